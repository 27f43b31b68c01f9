#pragma once

#include <map>
#include <tuple>

#include "Engine.h"
#include "EngineFailure.h"
#include "EngineWait.h"
#include "SqlDialect.h"
#include "SqlStatement.h"

#include <QSqlDatabase>
#include <memory>
#include <unordered_map>

// What the engines over Qt SQL share: the connection, prepared statements
// kept for reuse, and the SQL of every operation built from RegisterSchema's
// identifiers. An engine supplies its dialect as data (SqlDialect) at
// construction, and what must run differently through the hooks below; the
// SQL that differs between engines lives only in those two places.
class SqlEngine : public Engine
{
    Q_OBJECT
public:
    ~SqlEngine() override;

    void CheckTable(const TableDef &Def) override;
    bool HasIndex(const TableDef &Def, const IndexDef &Index) override;
    void CreateTable(const TableDef &Def) override;
    KeySet SelectKeys(const TableDef &Def, const IndexDef *Index,
                      const std::optional<RowFilter> &Filter) override;
    // The rest of the list on the second connection (ConnectMode::ListReader),
    // one list at a time; see Engine::StreamKeys.
    std::unique_ptr<KeyStream> StreamKeys(const TableDef &Def, const IndexDef *Index) override;
    QVector<std::pair<qint64, TRow>> SelectRows(const TableDef &Def, const IndexDef *Index,
                                                 const RowFilter &Filter) override;
    QVector<std::pair<qint64, TRow>> FetchRows(const TableDef &Def, const QVector<qint64> &Keys,
                                               std::optional<qint64> Current = std::nullopt) override;
    std::optional<std::pair<qint64, TRow>> LocatePrefix(const TableDef &Def, const IndexDef *Index, int Field,
                                                        const QString &Prefix) override;
    std::optional<qint64> LocateEqual(const TableDef &Def, const IndexDef *Index, int Field,
                                      const QVariant &Value) override;
    std::optional<qint64> KeyAfter(const TableDef &Def, const IndexDef *Index, qint64 Key,
                                   const TRow &Values) override;
    Stored StoreRow(const TableDef &Def, std::optional<qint64> Key, const TRow &Original, const TRow &Values,
                    const IndexDef *Order = nullptr) override;
    void DeleteRow(const TableDef &Def, qint64 Key) override;
    // Whether every statement is a round trip to a server, so that rows
    // asked for apart are better brought by one statement (a jump's page
    // with the detail rows of the row it lands on). An embedded engine
    // answers two small statements faster than their union.
    virtual bool RoundTrips() const = 0;

    void BeginWork(Work Kind) override;
    void CommitWork() override;
    void RollbackWork() override;
    void Mark() override;
    void KeepMark() override;
    void BackToMark() override;
    void HoldWaysBack() override;
    void RepairHistory() override;
    qint64 RowCount(const TableDef &Def) override;
    void ForEachRow(const TableDef &Def, const IndexDef *Index,
                    const std::function<void(const TRow &)> &Visit) override;
    void InsertRows(const TableDef &Def, const QVector<TRow> &Rows, const QVector<qint64> &Keys = {}) override;
    void DeleteAllRows(const TableDef &Def) override;
    QVector<TRow> Unmatched(const TableDef &Detail, int DetailField, const TableDef &Master,
                            int MasterField) override;
    QStringList KeyProblems(const TableDef &Def) override;
    int RegisterVersion() override;
    int UpgradeRegister() override;
    void ForEachChange(const HistoryQuery &Query, const std::function<void(const TRow &)> &Visit) override;
    qint64 PruneHistory(const QString &Before) override;

protected:
    SqlEngine(const QString &QtDriver, SqlDialect Dialect);

    QSqlDatabase &database() { return m_db; }
    // Opens m_db, configured by the engine, and runs afterConnect(); raises
    // EDatabaseError on failure.
    void openConnection();
    // Closes the connection with its prepared statements (the destructor
    // does too; an engine that must act after the close calls it first).
    void closeConnection();

    // --- connection --------------------------------------------------------
    // Opens m_db (at first and after a connection was lost); false and
    // Failure set when no connection was made. An engine with a choice of
    // servers chooses one here.
    virtual bool openDatabase(SqlFailure &Failure);
    // Settings of a new connection (also after a reconnection).
    virtual void afterConnect() {}
    // What the user is told of a connection opened again (ConnectionRestored).
    virtual QString restoredMessage() const { return EngineFailure::RestoredMessage(); }
    // Before a statement: a connection that broke while idle (the server
    // restarted) is found here and marked lost, so that the statement goes
    // to a new connection instead of failing on the old one.
    virtual void checkConnection() {}
    // The connection is about to be closed (to be opened again).
    virtual void beforeClose() {}
    // Extra objects of a new table (PostgreSQL: the change triggers).
    virtual void createExtras(const TableDef &) {}
    // The connection to the server is gone (a failed statement asks).
    virtual bool connectionLost() { return false; }
    // Called before every statement, and after it: a chance to time it,
    // and to read notices that came with its answer.
    virtual void beforeStatement() {}
    virtual void afterStatement() {}
    // A failure the engine can tell better than the server's own text (a
    // right the user lacks, say): raises its own EDatabaseError, or returns
    // and the general message is raised.
    virtual void explainFailure(const SqlFailure &) {}
    // The same for a connection that could not be made, with the driver's
    // text: a server that answered and refused is not "no connection".
    virtual void explainConnectFailure(const QString &) {}
    // Called before every change (and before writing work begins); raises
    // EDatabaseError when the database must not be changed any more.
    virtual void beforeChange() {}
    // A prepared statement for Sql; nullptr and Failure set when the
    // connection refuses it. Through Qt SQL unless the engine has a faster
    // way.
    virtual std::unique_ptr<SqlStatement> makeStatement(const QString &Sql, SqlFailure &Failure);
    // Runs Sql without values (settings, transactions, DDL); false and
    // Failure set when it fails. Through Qt SQL unless the engine has its own
    // way (a bounded wait).
    virtual bool execDirect(const QString &Sql, SqlFailure &Failure);

    // --- the register's version and history -------------------------------
    // The version the database records; 0 when it records none.
    virtual int storedVersion() = 0;
    // The statement that records Version.
    QString versionStatement(int Version) const { return m_dialect.versionStatement.arg(Version); }
    // The statements that bring the history of a register of version From
    // (1 or 2) to the current version: for 1, the table
    // RegisterSchema::History(), the triggers that fill it, and who may
    // touch it; for 2, what changed since (the triggers made again, in
    // place of those of version 2).
    virtual QStringList historyStatements(int From) const = 0;
    // The statements that make the history's triggers (and what they call)
    // again in place of whatever stands under their names.
    virtual QStringList historyRepairStatements() const = 0;
    // The SQL of a history row's stamp and its FROM clause (SqlDialect).
    const QString &historyStamp() const { return m_dialect.historyStamp; }
    const QString &historyStampSource() const { return m_dialect.historyStampSource; }
    // The columns of RegisterSchema::History() as CREATE TABLE declares
    // them, its number declared by Number, the required ones NOT NULL when
    // NotNull.
    QString historyColumns(const QString &Number, bool NotNull = true) const;
    // The INSERT … SELECT that records Action ("INSERT", "UPDATE",
    // "DELETE") on a row of Def, from the trigger's OLD and NEW rows as the
    // action has them.
    QString historyInsert(const TableDef &Def, const QString &Action) const;
    // The columns of Def's CREATE TABLE, and the statements of its indexes.
    QString tableColumns(const TableDef &Def) const;
    QStringList indexStatements(const TableDef &Def) const;
    // The constraint that keeps Field of Def within its maxLength, as a
    // column's declaration ends with it, and its name.
    QString lengthConstraint(const TableDef &Def, int Field) const;
    static QString lengthConstraintName(const TableDef &Def, int Field);
    // Raises EDatabaseError naming the first records whose texts are longer
    // than their fields' maxLength: the register cannot take the limits.
    void requireTextsWithinLimits();
    // The statements that give a register made before version 4 its
    // tables' length constraints (none where the tables have them).
    virtual QStringList limitStatements(int From) = 0;
    // A column of the history, quoted, named as in RegisterSchema::History().
    static QString historyColumn(const char *Name);

    // --- dialect (SqlDialect, each as its field says) ----------------------
    const SqlDialect &dialect() const { return m_dialect; }
    QString columnType(TFieldType Type) const;
    QString wideIntegerType() const
    {
        return m_dialect.wideIntegerType.isEmpty() ? m_dialect.integerType : m_dialect.wideIntegerType;
    }
    const QString &hiddenKeyDeclaration() const { return m_dialect.hiddenKeyDeclaration; }
    QString russianKey(const QString &Column) const { return m_dialect.russianKey.arg(Column); }
    QString binaryText(const QString &Column) const { return m_dialect.binaryText.arg(Column); }
    const QString &nullsFirst() const { return m_dialect.nullsFirst; }
    QString indexHint(const IndexDef &Index) const
    {
        return m_dialect.indexHint.isEmpty() ? QString() : m_dialect.indexHint.arg(quoted(Index.name));
    }
    bool seeksRowValues() const { return m_dialect.seeksRowValues; }
    const QString &planFence() const { return m_dialect.planFence; }
    const QString &walkOrder() const { return m_dialect.walkOrder; }
    bool keysAsArray() const { return m_dialect.keysAsArray; }
    QString sameValue(const QString &Column) const { return m_dialect.sameValue.arg(Column); }
    bool isUniqueViolation(const SqlFailure &Failure) const;
    // The statement that begins work of that kind.
    const QString &beginWork(Work Kind) const
    {
        return Kind == Work::Writing ? m_dialect.beginWriting : m_dialect.beginReading;
    }

    // --- statements sent ahead ---------------------------------------------
    // An engine that sends several statements in one round trip takes
    // Commands (without values), then Counted (bound; its one row must hold
    // Counts, else the failure RowsGoneCode), to go before the next
    // statement of the connection. Only when sendsAhead().
    virtual bool sendsAhead() { return false; }
    virtual void goAhead(const QStringList &Commands, SqlStatement *Counted, const QVector<qint64> &Counts)
    {
        Q_UNUSED(Commands);
        Q_UNUSED(Counted);
        Q_UNUSED(Counts);
    }
    // What was to go ahead is given up with the work it belongs to.
    virtual void dropAhead() {}

    // --- failures and the catalogue ----------------------------------------
    // Which kind of failure Failure is, by the engine's own codes and texts
    // (EngineFailure.h); Connecting while the connection itself was being
    // made.
    virtual EngineFailure::Kind failureKind(const SqlFailure &Failure, bool Connecting) const = 0;
    virtual bool tableExists(const QString &Table) = 0;
    virtual bool indexExists(const QString &Table, const QString &Index) = 0;
    // The columns of the table's primary key, in key order.
    virtual QStringList primaryKeyColumns(const QString &Table) = 0;

    // --- shared helpers --------------------------------------------------
    static QString quoted(const QString &Identifier);
    // The sort terms of Index as SQL expressions, then the row key.
    QStringList sortExpressions(const TableDef &Def, const IndexDef *Index) const;
    QString sortTerms(const TableDef &Def, const IndexDef *Index) const;
    QString selectList(const TableDef &Def) const;   // key, then every field
    TRow rowFrom(const SqlStatement &Statement, int FirstColumn, const TableDef &Def) const;

    // A prepared statement for Sql, kept for the life of the connection.
    SqlStatement &prepared(const QString &Sql);
    // SQL text that depends on nothing but a table's and an index's fixed
    // definitions (and a Variant of the statement's form), built once per
    // connection: building it anew was half of what a search keystroke
    // cost.
    enum class Text { Update, KeyAfter, UpdateKeyAfter, InsertKeyAfter, Locate, SelectRows, FetchRows,
                      FetchRowsWithDetail, KeyList };
    template <class Build>
    const QString &textOnce(Text Kind, const TableDef &Def, const IndexDef *Index, Build &&Make, int Variant = 0)
    {
        const auto key = std::make_tuple(int(Kind), &Def, Index, Variant);
        auto it = m_texts.find(key);
        if (it == m_texts.end())
            it = m_texts.emplace(key, QString(Make())).first;
        return it->second;
    }
    // Executes a prepared statement with Binds; raises EDatabaseError.
    void run(SqlStatement &Statement, const QVariantList &Binds);
    // The same, handing Row the result rows in turn as they come; a failure
    // after some rows fails the whole run, so that no caller takes a cut
    // answer for the whole one. What Row throws ends the run.
    void run(SqlStatement &Statement, const QVariantList &Binds,
             const std::function<void(const SqlStatement &)> &Row);
    void runDirect(const QString &Sql);    // a statement without values (DDL)
    // A prefix search: which form of its SQL it takes, and its values.
    //   form     where                                         reads
    //   Empty    an empty prefix                               the first named row in the order
    //   Range    the order is the name's own, or another       the range of the name's sort key,
    //            order when the field has a range index        up to its first row in the order
    //   Walk     the field has no range index                  the order up to the first match
    //   Either   another order, the field with a range index   the range when it holds at most
    //                                                          EitherRows names, else the walk
    struct Prefix
    {
        enum Shape { Empty, Range, Walk, Either } shape = Walk;
        bool bounded = false;   // the range has an upper bound
        QVariantList binds;
    };
    static constexpr int EitherRows = 256;
    Prefix prefixValues(const TableDef &Def, const IndexDef *Index, int Field, const QString &Beginning) const;
    // The SQL of a search of that form: one row or none, its key (k), then
    // every field (f0, f1, …); With, the common table it needs first ("").
    QString prefixSql(const TableDef &Def, const IndexDef *Index, int Field, const Prefix &P, QString &With) const;
    const IndexDef *rangeIndex(const TableDef &Def, int Field) const;
    // The first column of every row of Sql, as text.
    QStringList textColumn(const QString &Sql, const QVariantList &Binds);
    // The key in the first column of the first row of Sql, or nullopt.
    std::optional<qint64> firstKey(const QString &Sql, const QVariantList &Binds);
    [[noreturn]] void fail(const SqlFailure &Failure, const QString &What);
    // The kind of Failure: a wait the clerk stopped, or as the engine tells.
    EngineFailure::Kind kindOf(const SqlFailure &Failure, bool Connecting) const;
    // Before every statement; raises when a wait of an engine is in
    // progress (EngineWait): its connection is busy, and nothing of the
    // program may run a statement from inside the wait.
    void countStatement()
    {
        if (EngineWait::Active())
            failInsideWait();
        ++m_statements;
        beforeStatement();
        Q_EMIT StatementStarting();
    }
    // The connection was found gone outside a statement.
    void markLost() { m_lost = true; }
    // The engine gives the connection up itself (an answer it stopped
    // waiting for): the next statement opens a new one without a word.
    void dropConnection()
    {
        m_lost = true;
        m_dropped = true;
    }
    bool lost() const { return m_lost; }
    bool inWork() const { return m_inWork; }

    // Before every statement: a connection found lost is opened again
    // (ConnectionRestored), or the statement fails with the message that
    // the server cannot be reached. Within work (BeginWork) a lost
    // connection took the transaction with it: the statement fails, and
    // nothing more of the work runs on a new connection.
    void ensureConnected();

private:
    class KeyReader;
    // The second connection, made at the first stream; its statements'
    // beginnings are told as this connection's.
    SqlEngine &reader();
    // The key list of the whole table in the order of Index.
    const QString &keyListSql(const TableDef &Def, const IndexDef *Index);
    // Around a part of a stream read on this connection: as around a
    // statement (a wait of its own when Waits), but counted at its start.
    void beginPart(bool Waits);

    [[noreturn]] void failLost(const SqlFailure &Failure);
    [[noreturn]] static void failInsideWait();
    [[noreturn]] void failKey(const TableDef &Def, const TRow &Values);
    // The parts of KeyAfter: the search (every arm without the row Excluded
    // when asked to), and its values (nullopt for an empty sort value).
    QString keyAfterSearch(const TableDef &Def, const IndexDef *Index, bool Excluding) const;
    std::optional<QVariantList> keyAfterValues(const TableDef &Def, const IndexDef *Index, qint64 Key,
                                               const TRow &Values, std::optional<qint64> Excluded) const;
    QString updateSql(const TableDef &Def) const;
    QVariantList updateValues(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values) const;
    // Runs a change of Def's row Key (nullopt: a new row) to Values (What
    // names it in the message); a failure raises, a duplicate key with the
    // key's own message. False when the change was found made already by
    // the try whose answer was lost (doneBefore).
    bool runChange(SqlStatement &Query, const QVariantList &Binds, const TableDef &Def, std::optional<qint64> Key,
                   const TRow &Values, const QString &What);
    // A change whose answer was lost with its connection, or given up on:
    // made or not, only the server knew (a primary failing after its
    // commit, before its answer). Tried again, the same change is taken as
    // made, once, when it is refused (a key taken, a row that no longer
    // holds what was read) and the row holds just what it was to hold. A
    // new row without a key of its own (a mark) cannot be told from another
    // like it, and is added again.
    struct InDoubt
    {
        const TableDef *def = nullptr;
        std::optional<qint64> key;
        TRow values;
    };
    bool doneBefore(const TableDef &Def, std::optional<qint64> Key, const TRow &Values);
    // Stores a new row, telling where it lands in Order (StoreRow).
    Stored insertRow(const TableDef &Def, const TRow &Values, const IndexDef *Order);
    void updateRow(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values);
    std::optional<qint64> updateRowKeyAfter(const TableDef &Def, const IndexDef &Index, qint64 Key,
                                            const TRow &Original, const TRow &Values);
    // Detail rows brought along with a master row (DetailOf) in the same
    // statement, for the SelectRows that asks for them next: served once,
    // and only while no statement but a read of rows by key (FetchRows)
    // ran after the one that brought them, and no change of others was
    // heard.
    struct Brought
    {
        DetailLink link;
        QVariant value;   // the master row's value of link.masterField
        QVector<std::pair<qint64, TRow>> rows;
        quint64 at = 0;   // m_statements as they came
    };
    void bring(const DetailLink &Link, const QVariant &Value, QVector<std::pair<qint64, TRow>> &&Rows);
    // A page and the detail rows of its row Current in one statement,
    // where they can come so.
    std::optional<QVector<std::pair<qint64, TRow>>> fetchRowsWithDetail(const TableDef &Def,
                                                                        const QVector<qint64> &Keys,
                                                                        qint64 Current);
    // Runs a change that returned rows to its end, where SQLite commits it.
    void completeChange(SqlStatement &Query, const QString &What);
    // After an UPDATE that changed nothing: why.
    [[noreturn]] void failUnchanged(const TableDef &Def, qint64 Key);
    // Sends the deletes that wait (see DeleteRow), many rows a statement;
    // a row already gone fails as DeleteRow fails.
    void sendDeletes();
    // The deletes that wait are given up with the work they belong to.
    void dropDeletes() { m_deletes.clear(); }
    // Sends the marks that wait (see KeepMark) by themselves.
    void sendRelease();
    // The marks that wait, as commands in their order; they no longer wait.
    QStringList waitingMarks();
    // The statement of Sql, prepared once per connection.
    SqlStatement &statement(const QString &Sql);

    const SqlDialect m_dialect;
    QSqlDatabase m_db;
    QString m_connectionName;
    std::unordered_map<QString, std::unique_ptr<SqlStatement>> m_statementCache;
    std::map<std::tuple<int, const TableDef *, const IndexDef *, int>, QString> m_texts;
    QSet<QString> m_checkedTables;    // tables found complete on this connection
    bool m_lost = false;
    bool m_dropped = false;  // lost because the engine gave the connection up
    bool m_inWork = false;   // a transaction of BeginWork or CreateTable is open
    // Rows deleted within work and not yet sent, table by table in the
    // order the tables were first deleted from.
    struct Deletes
    {
        const TableDef *def = nullptr;
        QVector<qint64> keys;
    };
    QVector<Deletes> m_deletes;
    // The one statement that deletes Tables' rows, its values added to Binds.
    QString deletesSql(const QVector<Deletes> &Tables, QVariantList &Binds) const;
    bool m_releaseWaiting = false;   // a kept mark's release goes with the next statement
    bool m_markWaiting = false;      // a new mark goes with the next statement, after that release
    std::optional<InDoubt> m_inDoubt;   // the last change, when its answer was lost
    std::unique_ptr<SqlEngine> m_reader;   // the second connection, once a list was streamed
    bool m_streaming = false;              // a stream reads on m_reader now
    std::optional<Brought> m_brought;
};
