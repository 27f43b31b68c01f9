#pragma once

#include "RawEngine.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>

// A register of N students with 20 marks each, for one engine, reached by
// the program through the alias "Vedomost".
//
// The generated register is kept (an SQLite file in the folder, or a
// database "studreg_bench_<N>" on the server of the run) and reused while
// it holds N students and 20·N marks; the benchmarks work on a copy of it
// (a copied file, or a database made from it as a template), made afresh
// by Reset, since some of them delete students.
//
// Generation: the tables and indexes are made by the program's own engine
// (Engine::CreateTable); the rows go in through the C API in one
// transaction, students by code, marks subject by subject (so that one
// student's marks lie apart, as when a dean's office enters an exam's
// results); then ANALYZE. The history begins after them, empty, or holding
// HistoryRows rows of years of clerks' work (see fillHistory), made by one
// INSERT … SELECT; such a register is kept under a name of its own.
class BenchRegister
{
public:
    // Engine is "sqlite" or "postgres"; Folder holds the SQLite files and
    // the alias file (XDG_CONFIG_HOME must point into it already).
    BenchRegister(const QString &Engine, int N, const QString &Folder, qint64 HistoryRows = 0);
    ~BenchRegister();

    QString engine() const { return m_engine; }
    int n() const { return m_n; }
    qint64 historyRows() const { return m_historyRows; }
    bool isPostgres() const { return m_engine == QLatin1String("postgres"); }
    bool reused() const { return m_reused; }
    double generationSeconds() const { return m_generationSeconds; }

    // A fresh working copy under the alias; every connection of the default
    // session is dropped first.
    void Reset();

    // The generated register itself under the alias, for work that
    // changes nothing (the memory probes).
    void UsePristine();

    // A raw connection of its own to the working copy.
    std::unique_ptr<RawEngine> Raw() const;
    // A Qt connection of its own to the working copy, named Name (one by
    // that name is closed first), for the QSqlTableModel figures.
    QSqlDatabase QtConnection(const QString &Name) const;
    // The working copy: the SQLite file or the PostgreSQL database name.
    QString Target() const { return m_work; }

    // The register's history kept (the triggers that write it there) or
    // not, in the working copy and in every copy Reset makes until it is
    // kept again: the rows "… without the history" measure what the
    // history costs a change. PostgreSQL disables and enables the triggers;
    // SQLite, which cannot, drops them and makes them again from their own
    // text.
    void SetHistory(bool Kept);

private:
    void generate();
    void generateSqlite(const QString &File);
    void generatePg(const QString &Database);
    void fillHistory();
    bool holdsRegister();
    void defineAlias(const QString &Target);
    void applyHistory();

    QString m_engine;
    int m_n;
    qint64 m_historyRows;
    QString m_folder;
    QString m_pristine;   // file or database name
    QString m_work;
    bool m_reused = false;
    bool m_historyKept = true;
    QStringList m_historyTriggers;   // SQLite: the dropped triggers' text
    double m_generationSeconds = 0;
};
