#pragma once

#include "SqlEngine.h"

#include <QElapsedTimer>
#include <QTimer>

struct sqlite3;

// The embedded engine: one SQLite file through Qt's QSQLITE driver.
//
// The file is kept in WAL journal mode with synchronous=NORMAL: every
// statement is a transaction of its own and is in the file once it returns,
// so a crash of the program loses nothing; a power cut may lose the last
// transactions before the most recent checkpoint, never the file's
// consistency. Other programs may use the file at the same time; a writer
// waits up to five seconds for another's lock.
//
// The order "iFio" is an index on ru_sort_key("Fio"), an SQL function that
// every connection of the program defines. Other tools read the file as it
// is; to change the students' table they must define the function too
// (studreg-admin does).
//
// Changes by other programs are noticed by asking the file once a second
// for its data_version, which moves only when another connection commits.
class SqliteEngine : public SqlEngine
{
    Q_OBJECT
public:
    SqliteEngine(const QString &File, bool Create);

    QString DriverName() const override { return QStringLiteral("SQLITE"); }
    bool RoundTrips() const override { return false; }
    QStringList IntegrityProblems() override;
    // Through SQLite's online backup, page by page, restarted when another
    // connection writes meanwhile; the copy is made under a temporary name
    // beside File and takes File's name only when complete.
    void BackupTo(const QString &File) override;

    // Defines the register's SQL functions (ru_sort_key) on another open
    // QSQLITE connection, or on any SQLite connection (the loadable
    // extension), so that it can change the students' table too.
    static bool DefineFunctions(QSqlDatabase &Db);
    static bool DefineFunctions(sqlite3 *Db);

protected:
    QString columnType(TFieldType Type) const override;
    QString hiddenKeyDeclaration() const override;
    QString russianKey(const QString &Column) const override;
    QString binaryText(const QString &Column) const override { return Column; }
    QString nullsFirst() const override { return QString(); } // SQLite's own ascending order
    QString indexHint(const IndexDef &Index) const override;
    QString sameValue(const QString &Column) const override;
    bool isUniqueViolation(const SqlFailure &Failure) const override;
    bool tableExists(const QString &Table) override;
    bool indexExists(const QString &Table, const QString &Index) override;
    QStringList primaryKeyColumns(const QString &Table) override;
    QString beginWork(Work Kind) const override;

    void afterConnect() override;
    std::unique_ptr<SqlStatement> makeStatement(const QString &Sql, SqlFailure &Failure) override;

private:
    bool exists(const QString &Type, const QString &Name, const QString &Table);
    qint64 dataVersion();
    void pollOthers();
    // SQLite's busy handler: waits for another program's lock in short
    // sleeps, at most LockWaitMs; the poll never waits.
    static int waitForLock(void *Engine, int Count);

    QTimer m_poll;
    qint64 m_dataVersion = 0;
    bool m_polling = false;
    QElapsedTimer m_waitingSince;
};
