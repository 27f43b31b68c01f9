#pragma once

#include "RawEngine.h"

#include <QHash>

struct sqlite3;
struct sqlite3_stmt;

// The raw limit on SQLite: sqlite3_* on the register's file, in the journal
// mode the program uses (WAL, synchronous=NORMAL), with the same
// ru_sort_key function that the "iFio" index is built on.
class RawSqlite : public RawEngine
{
public:
    explicit RawSqlite(const QString &File);
    ~RawSqlite() override;

    std::vector<qint64> KeyList(Order O) override;
    std::vector<qint64> FirstStudents(Order O, int Count) override;
    std::vector<Mark> Marks(qint64 Shifr) override;
    std::vector<qint32> NarrowKeyList(Order O) override;
    int FetchStudents(const qint64 *Keys, int Count, std::vector<Student> *Into = nullptr) override;
    std::optional<qint64> LocatePrefix(const QString &Prefix, Order O, Plan P) override;
    void UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp) override;
    void DeleteMark(qint64 Id) override;
    void DeleteStudent(qint64 Shifr) override;
    void Begin() override;
    void Commit() override;
    void DeleteAllStudents() override;
    qint64 CountStudents() override;

    // Registers ru_sort_key on Db (also used by the generator).
    static void DefineSortKey(sqlite3 *Db);

private:
    sqlite3_stmt *statement(const char *Sql);
    void step(sqlite3_stmt *S, int Expect);

    sqlite3 *m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_statements;
};
