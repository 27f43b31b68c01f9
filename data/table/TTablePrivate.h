#pragma once

#include "Engine.h"
#include "OrderedKeySet.h"
#include "RowCache.h"
#include "TDataSource.h"
#include "TMasterLink.h"
#include "TTable.h"

#include <QPointer>
#include <QTimer>
#include <QVarLengthArray>
#include <memory>
#include <vector>

// The inside of a TTable. Its state, cursor and bounds flags change only in
// transition(), which tells the data sources exactly once per change, after
// the change; every operation of TTable that moves the cursor or changes
// the state ends there.
class TTablePrivate
{
public:
    explicit TTablePrivate(TTable *Q) : q(Q), keys(cache), masterLink(this)
    {
        // Its turn comes once the events waiting have been dealt with (a
        // paint, the clerk's keys).
        listTimer.setSingleShot(true);
        QObject::connect(&listTimer, &QTimer::timeout, q, [this] { readPart(); });
    }

    TTable *q;

    // Stored settings.
    QString databaseName;
    QString tableName;
    QString indexName;
    TSession *session = nullptr;

    // Resolved when the table opens.
    const TableDef *def = nullptr;
    std::shared_ptr<Engine> engine;
    std::vector<std::unique_ptr<TField>> fields;

    TDataSetState state = TDataSetState::dsInactive;

    // The set and the cursor. In insert state `cur` is the display row of
    // the new record, which stands before the key at that position. The
    // cache comes first: the set reads rows through it.
    mutable RowCache cache;
    OrderedKeySet keys;
    int cur = -1;
    bool eof = true;
    bool bof = true;

    // The pending record.
    TRow pending;
    TRow original;            // edit: the values as read
    qint64 editKey = 0;       // edit: the key of the record
    bool modified = false;

    // Our link to the master we follow, if any. The tables that follow us
    // are the master links among the links of our data sources.
    TMasterLink masterLink;

    QVector<TDataSource *> sources; // data sources whose DataSet is this table

    // --- helpers ---------------------------------------------------------
    bool isDetail() const { return masterLink.isSet(); }
    const IndexDef *index() const { return keys.index(); }   // nullptr: the primary index
    QString displayName() const { return tableName; }

    void checkActive() const;
    void checkBrowseMode();   // the pending-record rule
    void checkWritable(const TField *Field) const;

    QVariant fieldValue(int Field) const;
    void setFieldValue(int Field, const QVariant &Value);
    // The value a master offers its details: as stored (TTable::StoredValue).
    QVariant storedValue(int Field) const;
    // The same of the row at Pos, which the cursor is about to move to
    // (read now, if it was not, as the row about to become current).
    QVariant storedValueAt(int Pos, int Field);
    // Fetches the page around Pos; Current: Pos is about to become current.
    TRow rowAt(int Pos, bool Current = false) const;
    QVector<qint64> pageAround(int Pos) const;   // that page's keys not cached
    int keyPosForDisplayRow(int Row) const;

    bool belongsToSet(const TRow &Row) const;
    // Reads the set anew (KeepRows: the rows read stay cached, for the same
    // rows in another order); a failure leaves the set as it was.
    void loadSet(bool KeepRows = false);

    // A table's whole set (not a detail's) is read in parts: its first
    // FirstKeys keys before the table answers, the rest between events
    // (readPart), SliceMs at a time, on the engine's second connection
    // where it has one. Meanwhile RecordCount is the set's size as counted
    // (or, for another order of the same set, the size it had), and an
    // operation waits for what it needs of the rest, as for a statement:
    //   a key not read yet (Next, MoveBy, MoveTo, a row shown)   keyAt
    //   the whole list (Last, Append, Post, Delete, Locate)     wholeList
    // A list whose rest could not be read (the connection lost, the wait
    // stopped) keeps what it read: a key not read yet raises the failure,
    // wholeList reads the set anew, and the session reads it again between
    // event handlers.
    static constexpr int FirstKeys = 1024;
    static constexpr int SliceMs = 2;
    static int keysPerPart;        // at most so many keys a part (0: no limit); for the tests
    QTimer listTimer;              // the next part
    bool listResized = false;      // the list came out another size than counted: to be told
    QString listFailure;           // why the rest of the list did not come
    // The set's list read anew from its start, Expected rows in all when
    // the caller knows (-1: counted when the list does not come whole at
    // once).
    void readSet(bool KeepRows, int Expected);
    // readSet, the cursor staying on its record (found as the list comes),
    // the pending record kept.
    void rereadSet();
    int readUntil(qint64 Key);          // reads on until Key is read; its position, or -1
    bool readKeys(int AtLeast, int Ms); // true once whole; the set told when it came out another size
    bool keyAt(int Pos);                // the key at Pos read (waited for); false past the end
    void wholeList();                   // waits for the rest
    void readBehind();                  // the next part, from the event loop
    void readPart();
    // The detail's set built again for the master's value, when it is not
    // built for it already.
    void followMaster();

    // Fn(link) for each table that follows this one.
    template <class F> void forEachFollower(F &&Fn) const;

    // The cursor: a position in the set and its two bounds flags.
    struct Cursor
    {
        int pos;
        bool eof;
        bool bof;
    };
    Cursor here() const { return {cur, eof, bof}; }
    // Pos brought into the set, at rest: on an empty set -1 with both
    // flags; otherwise Bof on the first row and Eof never.
    Cursor settled(int Pos) const;

    // What a transition tells the data sources of the set and the cursor.
    enum class Notice {
        None,     // nothing but a new state, if any
        Scroll,   // the cursor moved within the same set (when it moved)
        Set,      // the set changed as a whole; the cursor may have moved
        Record,   // the pending record was dropped, the current one stays
        Active    // the table opened or closed
    };
    // The one transition of the table: its state, position and bounds
    // flags change here and nowhere else, all three together, and only then
    // are the data sources told, once: What first, then the new state if
    // it changed. A state entered starts unmodified; a pending record left
    // for browsing lets the session read again what others changed.
    void transition(TDataSetState State, Cursor At, Notice What);
    // A move in the same state. The tables that follow this one read the
    // sets they will show first, so that a move whose detail cannot be
    // read fails as a whole.
    void moveCursor(int Pos, bool AtEof, bool AtBof);
    void startNewRecord(bool AtEnd);   // Insert and Append

    void notifyActive();
    void notifyChanged();
    void notifyScrolled(int Distance);
    void notifyRecord(TField *Field);
    void notifyState();
};

template <class F> void TTablePrivate::forEachFollower(F &&Fn) const
{
    // Gathered first, since a follower told may change the links; on the
    // stack, since every move of the cursor asks.
    QVarLengthArray<TMasterLink *, 4> followers;
    for (const TDataSource *s : sources)
        for (TDataLink *link : s->m_links)
            if (auto *follower = dynamic_cast<TMasterLink *>(link))
                followers.append(follower);
    for (TMasterLink *follower : followers)
        Fn(follower);
}
