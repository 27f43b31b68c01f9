#pragma once

#include "SqlEngine.h"
#include "PgStatement.h"

#include <memory>

class QSocketNotifier;
struct pg_result;
struct AliasDefinition;

// A register shared on a PostgreSQL server: the connection is opened and
// configured through Qt's QPSQL driver, and every prepared statement runs
// straight on its libpq connection (PgStatement). The alias names a libpq service or host, port, database and user;
// the password, and settings such as sslmode, come from libpq's own files
// (~/.pgpass, pg_service.conf), never from the alias file.
//
// Text columns are compared in the "C" collation, code point by code point,
// and "iFio" is an index on the same Russian sort key as on SQLite, built
// with translate() and replace(), so both engines give one order.
//
// Every connection names its objects in the schema public, with
// pg_catalog before it and temporary objects after it, whatever search_path
// the user has set for himself: nobody's own objects stand in for the
// register's tables or the server's functions.
//
// Every table has a trigger that sends the notification "studreg_changes"
// with the table's name after each statement that changes it; the engine
// listens, and tells of the notifications that other connections caused.
// A connection that broke while idle (the server restarted) is found before
// the next statement, which connects again (listening again too) and goes
// on; one lost in the middle of a statement fails it with a Russian
// message, and the next statement connects again.
//
// A replicated register: the alias (or its service) may name several
// servers, a primary and its standbys (libpq's lists, "host=db1,db2
// port=5432,5433"). Every connection is made to the server that suits its
// work (PgServerSearch): the primary, which takes changes, for the window
// and the admin's writing commands (libpq's target_session_attrs=read-write
// as well); a standby where there is one for work that only reads
// (ConnectMode::Reading, as prefer-standby would). When the primary goes and
// a standby is promoted, the next statement finds the new primary, waiting
// for it within the answer wait while there are several servers and none
// takes changes; the clerk is told once that the work goes on there. A
// standby is never written to: a change refused there (SQLSTATE 25006) says
// that the server is a standby.
//
// Every statement is written so that any plan of it, the generic one that
// PostgreSQL adopts after five runs included, seeks on the index it is
// meant for: the row that follows another is one row-value seek of the
// order's index, and the range of a name prefix is read from "iFio" apart
// from the order it is sorted in afterwards.
class PgEngine : public SqlEngine
{
    Q_OBJECT
public:
    // ListReader: a second connection of the program, for key lists read in
    // parts (Engine::ConnectMode::ListReader): it does not listen.
    explicit PgEngine(const AliasDefinition &Def, ConnectMode Mode = ConnectMode::Existing);
    ~PgEngine() override;

    // The driver name "POSTGRESQL" in the engine registry: --postgres, with
    // libpq's service or host, port, database, user and TLS settings.
    static QString Driver() { return QStringLiteral("POSTGRESQL"); }
    static void Register();

    QString DriverName() const override { return Driver(); }
    bool RoundTrips() const override { return true; }
    QStringList IntegrityProblems() override;

    // The server connected to ("db2.faculty.local:5432"), and whether it is
    // a standby (which serves reading only).
    QString ServerName() const;
    bool OnStandby() const;

    // Whether the servers Host and Port name (libpq's lists: one port for
    // all, or one each) can be matched up; "" when they can, else what is
    // wrong, in Russian.
    static QString ServerListProblem(const QString &Host, const QString &Port);

    // How long a statement waits for the server's answer before it is
    // cancelled and fails with the message that the server did not answer
    // in time (the record stays pending; see PgStatement).
    // The server ends a statement that runs that long itself
    // (statement_timeout); a server that does not answer at all (a stopped
    // process, a network gone silent) is given up on by the program.
    // Connections opened after a change take it.
    static constexpr int DefaultAnswerWaitMs = 30000;
    static void SetAnswerWait(int Ms);
    static int AnswerWait();

    // The Russian sort key of a text column as this engine's SQL, the very
    // expression of the index "iFio" (for tools that query the register by
    // hand, such as the benchmarks' raw side).
    static QString RussianKeyOf(const QString &Column);

    // Text as an SQL string literal (standard_conforming_strings, which
    // every supported server has on): for the few statements that take no
    // bound values, such as COMMENT.
    static QString QuotedText(const QString &Text);

protected:
    bool sendsAhead() override { return connection() != nullptr; }
    void goAhead(const QStringList &Commands, SqlStatement *Counted, const QVector<qint64> &Counts) override;
    void dropAhead() override { m_late.ahead = PgAhead(); }
    // Sends what waits to go ahead (PgLate::ahead) by itself; false
    // (Failure set) when it failed.
    bool sendAhead(SqlFailure &Failure);
    EngineFailure::Kind failureKind(const SqlFailure &Failure, bool Connecting) const override;
    bool tableExists(const QString &Table) override;
    bool indexExists(const QString &Table, const QString &Index) override;
    QStringList primaryKeyColumns(const QString &Table) override;
    int storedVersion() override;
    QStringList historyStatements(int From) const override;
    QStringList limitStatements(int From) override;
    QStringList historyRepairStatements() const override;
    QStringList HistoryProblems() override;
    QStringList AccessWarnings() override;
    // The history's functions and triggers, one of each a table.
    // Temporary objects last: a session's own table named like the
    // history's is never the one the functions write (they name
    // public.istoriya besides).
    static constexpr const char *HistorySearchPath = "pg_catalog, public, pg_temp";
    // The register's version (see storedVersion).
    static constexpr const char *VersionTable = "studreg_versiya";
    static constexpr const char *VersionColumn = "versiya";
    static QString historyFunctionName(const TableDef &Def);
    static QString historyTriggerName(const TableDef &Def);
    QString historyFunctionBody(const TableDef &Def) const;
    QStringList historyFunctionStatements(const TableDef &Def) const;
    static QString historyTriggerStatement(const TableDef &Def);
    bool openDatabase(SqlFailure &Failure) override;
    void afterConnect() override;
    QString restoredMessage() const override;
    void checkConnection() override;
    void beforeClose() override;
    void createExtras(const TableDef &Def) override;
    bool connectionLost() override;
    void afterStatement() override;
    void explainFailure(const SqlFailure &Failure) override;
    void explainConnectFailure(const QString &Detail) override;
    std::unique_ptr<SqlStatement> makeStatement(const QString &Sql, SqlFailure &Failure) override;
    bool execDirect(const QString &Sql, SqlFailure &Failure) override;

private:
    friend class PgClerkRole;   // its statements run on this connection
    // This engine's SQL where it differs as data.
    static SqlDialect Dialect();

    // The servers, the connection's options and which server was chosen.
    struct Servers;
    std::unique_ptr<Servers> m_servers;
    void *connection();        // the libpq PGconn of the Qt connection
    void readNotifications();  // the socket is readable
    static void noticeReceived(void *Engine, const pg_result *Notice);

    bool m_listReader;          // a second connection: lists only
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_backendPid = 0;
    bool m_explaining = false;   // explainFailure's own statements are running
    bool m_unreplicated = false; // the server warned that a commit is on the primary alone
    int m_statementNames = 0;   // studreg_1, studreg_2, ... on the connection
    // How long a login just let in by the server search is tried again
    // when the server refuses it (see openDatabase).
    static constexpr int SearchSessionEndMs = 3000;
    int m_waitMs = DefaultAnswerWaitMs;   // the answer wait of this connection
    PgLate m_late;              // an answer given up on: the connection goes
    // A text query (no values) with the bounded wait; raises EDatabaseError
    // when the answer was given up on. Cancelled: the failure to report
    // when the answer is that of a cancel.
    pg_result *execBounded(const QByteArray &Sql, SqlFailure *Cancelled);
};
