#pragma once

#include "SqlEngine.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>
#include <optional>

struct sqlite3;
class SqliteIntegrityCheck;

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
// While a statement works longer than a moment, or waits for another
// program's lock, the window lives on (EngineWait, when the program has a
// window): SQLite's progress handler lets it repaint between steps of the
// statement, and the lock is waited for in short slices. A statement the
// clerk stops, or one that outlasts EngineWait::StatementBoundMs, is
// interrupted (SQLITE_INTERRUPT) and fails as Stopped or Timeout.
//
// Changes by other programs are noticed by asking the file once a second
// for its data_version, which moves only when another connection commits.
//
// The file given is the register; no other file is made or changed:
//   - the program opens only a file that holds the register's tables
//     (an empty file, another SQLite database or any other file is
//     refused before anything is written), and never creates one;
//   - Create (the admin command) makes a missing file, and its missing
//     folders, readable by their owner only (0600, 0700; SQLite gives the
//     -wal and -shm files the file's own permissions); it takes an empty
//     file or a register, and refuses any other file and a symbolic link
//     to nothing.
//
// Two faults turn the register read-only for the rest of the session
// (every change raises; browsing goes on; ChangesRefused tells once):
//   - the path no longer names the open file (deleted, or replaced by
//     another): asked before every change and at every poll, by the file's
//     device and inode; the -wal and -shm of a deleted file are removed
//     when the engine closes, if nothing stands at the path then;
//   - PRAGMA quick_check finds the file damaged: run once after the program
//     opened it (from the event loop, so after the window shows), on a
//     read-only connection of its own, off the main thread.
//
// The code is in files of one duty each: the connection and its work
// (SqliteEngine.cpp), the statement (SqliteStatement.*), the dialect, the
// catalogue and the failure codes (SqliteDialect.cpp), the file's guard and
// checks (SqliteFileGuard.cpp, SqliteIntegrityCheck.*), the watch for others' changes
// (SqliteChangeWatch.cpp), the waits within a statement
// (SqliteLockWait.cpp) and the backup (SqliteBackup.cpp).
class SqliteEngine : public SqlEngine
{
    Q_OBJECT
public:
    // Reading: a second connection of the program, for key lists read in
    // parts (Engine::ConnectMode::ListReader): it polls and checks nothing.
    SqliteEngine(const QString &File, bool Create, bool Reading = false);
    ~SqliteEngine() override;

    // The driver name "SQLITE" in the engine registry: --sqlite FILE, and
    // Database= a file; the admin command makes a missing file.
    static QString Driver() { return QStringLiteral("SQLITE"); }
    static void Register();

    QString DriverName() const override { return Driver(); }
    bool RoundTrips() const override { return false; }
    QStringList IntegrityProblems() override;
    void BeginWork(Work Kind) override;
    void CommitWork() override;
    void RollbackWork() override;
    // Through SQLite's online backup, page by page, restarted when another
    // connection writes meanwhile; the copy is made under a temporary name
    // beside File and takes File's name only when complete.
    void BackupTo(const QString &File) override;

    // The URI that opens File without creating it, for reading and writing
    // ("rw") or for reading only ("ro").
    static QByteArray UriOf(const QString &File, const char *Mode = "rw");

    // Defines the register's SQL functions (ru_sort_key) on another open
    // QSQLITE connection, or on any SQLite connection of this process's
    // SQLite, so that it can change the students' table too (other programs
    // load sqlite/StudregExtension.c, built on the same key).
    static bool DefineFunctions(QSqlDatabase &Db);
    static bool DefineFunctions(sqlite3 *Db);

protected:
    EngineFailure::Kind failureKind(const SqlFailure &Failure, bool Connecting) const override;
    bool tableExists(const QString &Table) override;
    bool indexExists(const QString &Table, const QString &Index) override;
    QStringList primaryKeyColumns(const QString &Table) override;
    int storedVersion() override;
    QStringList historyStatements(int From) const override;
    QStringList limitStatements(int From) override;
    QStringList historyRepairStatements() const override;
    QList<std::pair<QString, QString>> historyTriggers() const;
    QStringList HistoryProblems() override;

    void afterConnect() override;
    void beforeChange() override;
    std::unique_ptr<SqlStatement> makeStatement(const QString &Sql, SqlFailure &Failure) override;
    void beforeStatement() override;
    void afterStatement() override;

private:
    // --- the connection (SqliteEngine.cpp) --------------------------------
    // The page cache of a connection outside writing work (see BeginWork).
    static inline const QString IdleCache = QStringLiteral("PRAGMA cache_size=-512");
    void endWork();              // after the commit or the rollback of work

    // --- the dialect, the catalogue, the failure codes (SqliteDialect.cpp)
    // This engine's SQL where it differs as data.
    static SqlDialect Dialect();
    bool exists(const QString &Type, const QString &Name, const QString &Table);

    // --- the file: what it must be, and that it stays (SqliteFileGuard.cpp)
    struct FileId
    {
        quint64 device = 0, inode = 0;
        bool operator==(const FileId &) const = default;
    };
    static std::optional<FileId> identityOf(const QString &File);
    void prepareFile();          // before the connection opens
    void checkIsRegister();      // on the open connection, before any write
    bool fileReplaced() const;
    // Refuses changes from now on when the path names another file (or
    // none); true when it did so now. Tell: ChangesRefused says so.
    bool refuseIfReplaced(bool Tell);
    bool noRoomLeft() const;     // the register's disk has (almost) no room
    void refuseChanges(const QString &Message, bool Tell);
    // The integrity check (SqliteIntegrityCheck), and its answer.
    void startCheck();
    void checked(const QString &Problem);

    // --- the watch for other programs' changes (SqliteChangeWatch.cpp) -----
    qint64 dataVersion();
    void pollOthers();

    // --- waits within a statement (SqliteLockWait.cpp) --------------------
    // SQLite's busy handler: waits for another program's lock in short
    // sleeps, at most LockWaitMs; the poll never waits.
    static int waitForLock(void *Engine, int Count);
    // SQLite's progress handler: lets the program live during a long
    // statement; non-zero interrupts it.
    static int progress(void *Engine);

    QString m_file;
    bool m_create;
    bool m_reading;
    std::optional<FileId> m_identity; // of the file opened
    QString m_refusal;                // why changes are refused; "" while they are not
    bool m_fileGone = false;          // the path named nothing when that was found
    bool m_writingWork = false;       // the work open now is writing work
    bool m_checkedInWork = false;     // the file was looked at within it
    bool m_cacheGrown = false;        // the page cache is writing work's (see BeginWork)
    QElapsedTimer m_workEnded;        // since the last work ended
    QTimer m_poll;
    qint64 m_dataVersion = 0;
    bool m_polling = false;
    QElapsedTimer m_waitingSince;
    // The statement running now, timed from its start (only where the
    // program has a window), and how its wait ended if it did.
    std::optional<EngineWait::Scope> m_wait;
    std::optional<EngineWait::End> m_waitEnd;

    // The integrity check while it runs (SqliteIntegrityCheck).
    std::unique_ptr<SqliteIntegrityCheck> m_check;
};
