#pragma once

#include "KeySet.h"
#include "KeyStream.h"
#include "RegisterSchema.h"

#include <QHash>
#include <QObject>
#include <QVariant>
#include <QVector>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

struct AliasDefinition;

// One record's values, in the order of its TableDef's fields.
using TRow = QVector<QVariant>;

// A row key as a field's value, as the engines read a stored integer: an
// int where it fits, else the whole 64 bits (a code that another tool
// stored past 32 bits stays itself).
inline QVariant KeyValue(qint64 Key)
{
    if (Key >= std::numeric_limits<int>::min() && Key <= std::numeric_limits<int>::max())
        return QVariant(int(Key));
    return QVariant(qlonglong(Key));
}

// A row of a detail set: its fields equal to the master's value.
struct RowFilter
{
    int field;
    QVariant value;
};

// The storage under the table layer: one open connection to the database
// that an alias names. Every SQL text of the program is built inside the
// engines, from the identifiers of RegisterSchema and ? placeholders; the
// table layer above asks in terms of tables, fields, indexes and row keys.
//
// Rows are named by their row key (TableDef::keyField, or the hidden "id").
// An order is an index of the table or nullptr for the primary index; every
// order ends with the row key, so that it is total.
//
// Every failure is an EDatabaseError with a Russian message; a record
// refused for its key is an EKeyViolation.
class Engine : public QObject
{
    Q_OBJECT
public:
    ~Engine() override;

    enum class ConnectMode {
        Existing,        // the database must exist (the program)
        CreateIfMissing, // an SQLite file is made when missing (the admin command)
        Reading,         // as Existing, for work that only reads: a server that
                         // replicates the register (a standby) serves it, and
                         // is preferred where the alias names one
        ListReader       // a second connection of the program's, for key lists
                         // read in parts (StreamKeys): it only reads, on the
                         // server the first one is on, sends no signals and
                         // watches nothing
    };

    // The engine of Def's driver, connected. Raises EDatabaseError.
    static std::unique_ptr<Engine> Connect(const AliasDefinition &Def,
                                           ConnectMode Mode = ConnectMode::Existing);

    virtual QString DriverName() const = 0;

    // Raises EDatabaseError unless the table exists with every field of Def.
    virtual void CheckTable(const TableDef &Def) = 0;
    virtual bool HasIndex(const TableDef &Def, const IndexDef &Index) = 0;

    // Creates the table with its indexes, in one transaction; a table that
    // exists already is left as it is.
    virtual void CreateTable(const TableDef &Def) = 0;

    // The row keys of the whole table, or of the rows matching Filter, in
    // the order of Index.
    virtual KeySet SelectKeys(const TableDef &Def, const IndexDef *Index,
                              const std::optional<RowFilter> &Filter) = 0;

    // The same list of the whole table read in parts (KeyStream): the first
    // keys at once, the rest while the program goes on. Where the engine has
    // a second connection for it (Connect with ConnectMode::ListReader, made at
    // the first long list and kept), the rest comes on that one while other
    // statements run on this one. A list read whole at once here instead:
    // a short one (a few thousand keys) while there is no second connection
    // yet, one started while this connection's work is open (BeginWork) or
    // while the second one reads another list, and one for which the
    // second connection is refused. By default the list is read whole at
    // once (SelectKeys).
    virtual std::unique_ptr<KeyStream> StreamKeys(const TableDef &Def, const IndexDef *Index);

    // The rows matching Filter with their keys, in the order of Index: the
    // rows of a detail set. Where the rows of that set came along with a
    // master row just returned (see DeclareDetail), they are the answer,
    // without a statement.
    virtual QVector<std::pair<qint64, TRow>> SelectRows(const TableDef &Def, const IndexDef *Index,
                                                         const RowFilter &Filter) = 0;

    // The rows of the given keys with their keys, in one query, in no
    // particular order; a key whose row is gone is missing from the result.
    // Current, when given, is the row among them that is about to become
    // its table's current one (a jump): the detail rows that follow it may
    // come along.
    virtual QVector<std::pair<qint64, TRow>> FetchRows(const TableDef &Def, const QVector<qint64> &Keys,
                                                       std::optional<qint64> Current = std::nullopt) = 0;

    // The first row in the order of Index whose text field Field begins
    // with Prefix, letter for letter in the same case (Prefix is plain text:
    // no character is a wildcard), with its key; nullopt when no row
    // matches. The plan is the engine's: the searches of a keystroke cost
    // one statement, the detail rows of the row found included.
    virtual std::optional<std::pair<qint64, TRow>> LocatePrefix(const TableDef &Def, const IndexDef *Index,
                                                                int Field, const QString &Prefix) = 0;

    // The key of the first row in the order of Index whose Field equals Value.
    virtual std::optional<qint64> LocateEqual(const TableDef &Def, const IndexDef *Index,
                                              int Field, const QVariant &Value) = 0;

    // The key of the first row after a row with Key and Values in the order
    // of Index (one indexed query), or nullopt when none follows. Where the
    // engine cannot tell in one query (empty sort values) it raises nothing
    // and returns the sentinel NoAnswer.
    static constexpr qint64 NoAnswer = std::numeric_limits<qint64>::min();
    virtual std::optional<qint64> KeyAfter(const TableDef &Def, const IndexDef *Index, qint64 Key,
                                           const TRow &Values) = 0;

    // A row stored by StoreRow: its key, and where it now stands in the
    // order asked for, as KeyAfter names it (the row that follows it,
    // nullopt when none does, NoAnswer when the engine cannot tell or no
    // order was asked).
    struct Stored
    {
        qint64 key;
        std::optional<qint64> next = NoAnswer;
    };
    // Stores Values, in a transaction of its own: a new row when Key is
    // nullopt, otherwise in place of the row Key, whose stored values were
    // Original when read (a row that no longer holds them is refused). With
    // Order, also the row that follows it there; which statements it takes
    // (one where it can) is the engine's.
    virtual Stored StoreRow(const TableDef &Def, std::optional<qint64> Key, const TRow &Original,
                            const TRow &Values, const IndexDef *Order = nullptr) = 0;
    // A new row; returns its key.
    qint64 InsertRow(const TableDef &Def, const TRow &Values) { return StoreRow(Def, std::nullopt, {}, Values).key; }
    // The row Key, whose stored values were Original when read, replaced by Values.
    void UpdateRow(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values)
    {
        StoreRow(Def, Key, Original, Values);
    }

    // Removes the row Key, in a transaction of its own.
    virtual void DeleteRow(const TableDef &Def, qint64 Key) = 0;

    // --- The register as a whole (studreg-admin) -------------------------
    // Work on whole tables runs in one transaction of the connection:
    // BeginWork, then the statements, then CommitWork; RollbackWork (or
    // the guard TWork) leaves the database as it was before BeginWork.
    // Reading work sees the whole database as it was at one moment, while
    // others go on writing; writing work holds the right to write from its
    // start (waiting for another writer as a single change does), so that
    // what it read stays true until it commits.
    enum class Work { Reading, Writing };
    virtual void BeginWork(Work Kind) = 0;
    virtual void CommitWork() = 0;
    virtual void RollbackWork() = 0;
    // Within writing work: a point to come back to (one at a time), kept
    // by KeepMark, or rolled back to (and given up) by BackToMark, which
    // leaves the work's changes before the mark.
    virtual void Mark() = 0;
    virtual void KeepMark() = 0;
    virtual void BackToMark() = 0;
    // Within writing work, first: the register's ways back (restore, a
    // change undone) run one at a time, each reading the history as the
    // one before it left it. Fails, naming the cause, while another
    // program's way back is at work.
    virtual void HoldWaysBack() = 0;

    virtual qint64 RowCount(const TableDef &Def) = 0;

    // Every row of the table in the order of Index, one call of Visit per
    // row, read in one statement.
    virtual void ForEachRow(const TableDef &Def, const IndexDef *Index,
                            const std::function<void(const TRow &)> &Visit) = 0;

    // Stores the rows, several to a statement; within BeginWork a failure
    // leaves the transaction to be rolled back. A table whose key is hidden
    // (Def.keyField < 0) takes Keys, one a row, as the rows' keys when they
    // are given: a row brought back keeps the identity it had.
    virtual void InsertRows(const TableDef &Def, const QVector<TRow> &Rows, const QVector<qint64> &Keys = {}) = 0;
    virtual void DeleteAllRows(const TableDef &Def) = 0;

    // The rows of Detail whose DetailField matches no row of Master by
    // MasterField (marks of no student), in the order of Detail's row key.
    virtual QVector<TRow> Unmatched(const TableDef &Detail, int DetailField, const TableDef &Master,
                                    int MasterField) = 0;

    // What is wrong with the table beyond its fields: a row key that is not
    // the table's primary key. Empty when sound.
    virtual QStringList KeyProblems(const TableDef &Def) = 0;

    // The engine's own check of the database's pages and indexes, in its
    // own words; empty when sound.
    virtual QStringList IntegrityProblems() = 0;

    // --- The register's version and its history ---------------------------
    // The version of the register's layout that the database records
    // (SQLite: PRAGMA user_version; PostgreSQL: the comment of the table
    // spisok, which only its owner can set); 1 for a register that records
    // none, made before versions were. Its tables must be there.
    virtual int RegisterVersion() = 0;
    // Raises EDatabaseError unless the register is of RegisterSchema::Version:
    // an older one names studreg-admin upgrade, a newer one says a newer
    // studreg made it. Asks the database once per engine.
    void CheckVersion();
    // Brings a register whose two tables are there from the version it
    // records to RegisterSchema::Version, in one transaction (nothing is
    // changed when it fails, nothing when it is current); a newer register
    // is refused. Returns the version found.
    virtual int UpgradeRegister() = 0;
    // What keeps the history from recording every change of a register of
    // the current version: a trigger missing, changed or switched off, and
    // on PostgreSQL a function of theirs changed or no longer run as the
    // owner with its fixed path. Empty when it records as made.
    virtual QStringList HistoryProblems() = 0;
    // Makes the history's triggers (and functions) again as this version
    // makes them, in one transaction; the rows of the history stay.
    virtual void RepairHistory() = 0;
    // Rights on the database that let every login make objects of his own
    // beside the register's (PostgreSQL: temporary tables, objects in the
    // schema public), each with the statement that takes them back. The
    // register does not rely on their absence; an administrator who
    // shares it should not leave them. Empty where the engine has none.
    virtual QStringList AccessWarnings() { return {}; }

    // Which rows of the history ForEachChange visits: every one given is
    // a condition. Times are UTC text in the history's own form, compared
    // as text ("2026-12-25" takes the whole day as its start).
    struct HistoryQuery
    {
        std::optional<qint64> number;     // that change only
        std::optional<qint64> student;    // his row and his marks' rows
        QString since, until;             // Vremya >= since, < until
        QString login;                    // Kto
        QString table;                    // Tablica
        QString action;                   // Deystvie
        bool oldestFirst = false;         // newest first otherwise
    };
    virtual void ForEachChange(const HistoryQuery &Query, const std::function<void(const TRow &)> &Visit) = 0;
    // Removes the history's rows recorded before Before and records that it
    // did (Deystvie PRUNE), in the current work; returns how many went.
    virtual qint64 PruneHistory(const QString &Before) = 0;

    // A consistent copy of the whole database into the new file File,
    // taken while others may be writing. Raises EDatabaseError where the
    // engine has no such copy (a server's database: its own dump tool).
    virtual void BackupTo(const QString &File);

    // Statements sent to the database since the connection opened (for the
    // benchmarks' round-trip counts, and the tests').
    quint64 StatementCount() const { return m_statements; }

    // --- Master and detail ------------------------------------------------
    // The rows of table detail whose field equals a master row's
    // masterField, in the order of index, are that row's detail set: a
    // table that follows a master (TMasterLink) declares so once it reads
    // its set, again when its order changes, and withdraws when it closes.
    // An engine that pays per statement may then bring a row's detail set
    // along with the row (LocatePrefix, FetchRows' Current) and answer the
    // SelectRows that follows from it; what it brings is its own decision.
    struct DetailLink
    {
        const TableDef *master = nullptr;
        int masterField = -1;
        const TableDef *detail = nullptr;
        const IndexDef *index = nullptr;
        int field = -1;
        bool operator==(const DetailLink &) const = default;
    };
    // Owner names the declaring table: one declaration each.
    void DeclareDetail(const void *Owner, const DetailLink &Link);
    void WithdrawDetail(const void *Owner);

    // How long a statement waits for a lock that another program holds on
    // the register before it fails with the message that another program
    // holds it (EngineFailure::Busy).
    static constexpr int LockWaitMs = 3000;

Q_SIGNALS:
    // A statement is about to go to the database.
    void StatementStarting();

    // A statement waits for a lock that another program holds (at most
    // LockWaitMs); sent inside the statement, before the wait.
    void WaitingForOthers();

    // The connection to the server was found broken before a statement (the
    // server restarted, the network came back) and has been opened again;
    // the statement goes on over the new one, and ChangedByOthers("")
    // follows, for what others did meanwhile went unheard. Message is what
    // the user is told of it, once.
    void ConnectionRestored(const QString &Message);

    // What the user is told, once, as information, of a change that was
    // made but not as safely as usual: on a replicated register, stored on
    // the primary alone after the wait for its standby was stopped.
    void Told(const QString &Message);

    // Another program changed Table ("" when the engine cannot tell which)
    // since the last notice. PostgreSQL says so through notifications that
    // the tables' triggers send; SQLite is asked once a second whether the
    // file changed. May be sent inside a call: receivers take it queued.
    void ChangedByOthers(const QString &Table);

    // From now on the engine refuses every change, for the reason Message
    // tells (the file was deleted or replaced, the check found it damaged);
    // browsing goes on. Sent once, when found outside a change; a change
    // refused raises with the same message instead.
    void ChangesRefused(const QString &Message);

protected:
    Engine() = default;
    quint64 m_statements = 0;   // counted by the engine as it sends each statement
    // Another connection to the same database, made as this one was made
    // (Connect), in Mode.
    std::unique_ptr<Engine> ConnectAgain(ConnectMode Mode) const;
    // A stream of a list read whole already.
    static std::unique_ptr<KeyStream> WholeStream(KeySet &&Keys);
    // The detail set that follows Master's rows: the one declared, or
    // nullptr when none is or several different ones are.
    const DetailLink *DetailOf(const TableDef &Master) const;

private:
    bool m_versionChecked = false;
    std::shared_ptr<const AliasDefinition> m_definition;   // what Connect made this engine from
    QHash<const void *, DetailLink> m_details;               // DeclareDetail's, by their owners
};

// One transaction of BeginWork for the life of a scope: rolled back unless
// Commit was called (reading work is simply let go).
class TWork
{
public:
    TWork(Engine &Db, Engine::Work Kind) : m_db(Db) { m_db.BeginWork(Kind); }
    ~TWork()
    {
        if (!m_done) {
            try {
                m_db.RollbackWork();
            } catch (...) {
                // The connection is gone: so is the transaction.
            }
        }
    }
    void Commit()
    {
        m_db.CommitWork();
        m_done = true;
    }
    TWork(const TWork &) = delete;
    TWork &operator=(const TWork &) = delete;

private:
    Engine &m_db;
    bool m_done = false;
};
