#pragma once

#include "ResultTable.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class BenchRegister;
class RawEngine;
class TApplication;

// The benchmark rows of one engine at one size, each run as Google
// Benchmark cases (ours, raw, and Qt's model where there is one) with
// manual timing: the set-up of an iteration is outside the timed part.
//
// The rows are a table: each names what it times and has a set-up of its
// own, untimed, run once before it, that puts the register's tables or the
// window as the row needs them, so that a row needs nothing from the one
// before it (--only runs any one of them alone).
// The rows that delete students come last; the register is a fresh copy at
// the start (BenchRegister::Reset).
class Suite
{
public:
    // App is the program's application object (a QApplication under it);
    // nullptr leaves out the window rows.
    Suite(BenchRegister &Register, TApplication *App, double MinTime, ResultTable &Out);
    ~Suite();

    void Run();
    // Runs only the rows whose name contains Text, and of them none whose
    // name contains Except (when it is not empty).
    void SetFilter(const QString &Text, const QString &Except = QString())
    {
        m_filter = Text;
        m_except = Except;
    }

    // One kind of work to time: Setup before every iteration (untimed),
    // Action timed; Statements, when set, counts the statements sent.
    struct Work
    {
        std::function<void()> setup;
        std::function<void()> action;
        std::function<quint64()> statements;
        int iterations = 0;   // 0: as many as the minimum time needs
        bool warmUp = true;   // one untimed pass before the timed ones
        bool turns = false;   // fixed iterations: that many in each round, not in all
        QString label{};      // a raw plan's name, when a row has several
    };

private:
    struct Figure
    {
        double us = -1;
        double statements = -1;
    };
    // A row of the table: its name and goals, its set-up and its works.
    struct Row;
    // The tables or the window that the rows' set-ups put in place.
    class Fixture;

    // Share: the part of the minimum time this run gets.
    Figure time(const QString &Label, const Work &W, bool WarmUp, int Share);
    // One row's figures; with several correct raw plans the limit is the
    // fastest.
    void row(Result R, const Work &Ours, const std::vector<Work> &Raw, const Work *Peer);
    // Each row in turn, its set-up first, but those the filter leaves out.
    void run(std::vector<Row> &Rows);

    void tableRows(Fixture &Fx);
    void windowRows(Fixture &Fx);
    void deletingRows(Fixture &Fx);
    void clearingRows(Fixture &Fx);
    // Row under its own name ", without the history", run with the
    // register's history triggers off (see BenchRegister::SetHistory).
    Row withoutHistory(Row Twin);

    BenchRegister &m_register;
    TApplication *m_app;
    double m_minTime;
    QString m_filter;
    QString m_except;
    ResultTable &m_out;
    std::unique_ptr<RawEngine> m_raw;
};
