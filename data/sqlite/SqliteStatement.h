#pragma once

#include "SqlStatement.h"

class QSqlDatabase;
struct sqlite3;
struct sqlite3_stmt;

// A statement straight on SQLite's C API, on the connection Qt opened:
// the rows of a keyset and a grid's pages go through here without a
// QVariant per value. It owns its sqlite3_stmt; the connection outlives it.
class SqliteStatement final : public SqlStatement
{
public:
    SqliteStatement(sqlite3 *Db, sqlite3_stmt *Statement) : m_db(Db), m_stmt(Statement) {}
    ~SqliteStatement() override;

    void bind(int Index, const QVariant &Value) override;
    bool exec() override;
    bool next() override;
    // A list read in parts: exec() has stepped onto its first row; the time
    // is looked at every 64 rows.
    Part readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast, int Ms) override;
    qint64 int64(int Column) const override;
    // The value as it is stored, whatever the column's type, so that it is
    // shown as it is and an unchanged row is found by exactly what it holds:
    //   INTEGER  int, or qlonglong beyond 32 bits (a double in a REAL column)
    //   REAL     double
    //   TEXT     QString, a leading U+FEFF kept; bytes that are no valid
    //            UTF-8 as a QByteArray of those bytes
    //   BLOB     QByteArray
    QVariant value(int Column, TFieldType Type) const override;
    int rowsAffected() const override { return m_changes; }
    bool complete() override;
    void finish() override;
    SqlFailure failure() const override { return m_failure; }

private:
    // One step; true on a row. A failure is remembered for failure().
    bool step();

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    bool m_onRow = false;     // the last step gave a row
    bool m_pending = false;   // exec() stepped onto the first row, which next() has not given yet
    bool m_failed = false;
    int m_changes = 0;        // the rows the last complete run changed
    SqlFailure m_failure;
};

// The SQLite connection under a QSQLITE connection of this process's SQLite,
// or nullptr when Db has none (not open, or another driver).
sqlite3 *SqliteHandle(QSqlDatabase &Db);
