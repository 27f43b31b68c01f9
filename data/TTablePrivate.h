#pragma once

#include "Engine.h"
#include "KeySet.h"
#include "RowCache.h"
#include "TDataLink.h"
#include "TTable.h"

#include <QPointer>
#include <optional>
#include <memory>
#include <vector>

class TTablePrivate;

// The link of a detail table to its master's data source: every move of the
// master's cursor, and every change of its key field, rebuilds the detail's
// set.
class TMasterLink : public TDataLink
{
public:
    explicit TMasterLink(TTablePrivate *Detail) : m_detail(Detail) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int Distance) override;
    void RecordChanged(TField *Field) override;

private:
    TTablePrivate *m_detail;
};

// The inside of a TTable. Its state, cursor and bounds flags change only in
// transition(), which tells the data sources exactly once per change, after
// the change; every operation of TTable that moves the cursor or changes
// the state ends there.
class TTablePrivate
{
public:
    explicit TTablePrivate(TTable *Q) : q(Q), masterLink(this) {}

    TTable *q;

    // Stored settings.
    QString databaseName;
    QString tableName;
    QString indexName;
    QString masterFields;
    TSession *session = nullptr;

    // Resolved when the table opens.
    const TableDef *def = nullptr;
    const IndexDef *index = nullptr;   // nullptr: the primary index
    std::shared_ptr<Engine> engine;
    std::vector<std::unique_ptr<TField>> fields;
    int detailField = -1;              // our field that follows the master

    TDataSetState state = TDataSetState::dsInactive;

    // The set and the cursor. In insert state `cur` is the display row of
    // the new record, which stands before the key at that position.
    KeySet keys;
    mutable RowCache cache;
    mutable QHash<qint64, TRow> fences;   // the rows of the blocks' first keys
    mutable quint64 fencesFor = ~quint64(0);   // the list's firstsVersion they are for
    // A sample of one field's texts, rows spread evenly through the set,
    // sorted: which prefixes are common (see prefixPlan).
    static constexpr int sampleRows = 256;
    mutable std::vector<QString> sampleTexts;
    mutable int sampleField = -1;
    mutable quint64 sampleFor = ~quint64(0);   // the list's firstsVersion it is for
    int cur = -1;
    bool eof = true;
    bool bof = true;

    // The pending record.
    TRow pending;
    TRow original;            // edit: the values as read
    qint64 editKey = 0;       // edit: the key of the record
    bool modified = false;

    // Master and detail.
    TMasterLink masterLink;
    QVariant loadedMasterValue;     // the master value the detail set was built for
    bool detailLoaded = false;
    // Rows the master's search brought along for the master value they
    // follow, taken by the next loadSet instead of a query of its own.
    std::optional<std::pair<QVariant, QVector<std::pair<qint64, TRow>>>> prefetched;
    QVector<TTable *> details;      // tables following this one

    QVector<TDataSource *> sources; // data sources whose DataSet is this table

    // --- helpers ---------------------------------------------------------
    bool isDetail() const { return masterLink.DataSource() != nullptr && !masterFields.isEmpty(); }
    TTable *master() const { return masterLink.DataSet(); }
    QString displayName() const { return tableName; }

    void checkActive() const;
    void checkBrowseMode();   // the pending-record rule
    void checkWritable(const TField *Field) const;

    QVariant fieldValue(int Field) const;
    void setFieldValue(int Field, const QVariant &Value);
    TRow rowAt(int Pos) const;            // fetches the page around Pos
    QVector<qint64> pageAround(int Pos) const;   // that page's keys not cached
    TTable *keyDetail() const;            // the detail that follows our key, browsing
    void fetchPageWithDetail(int Pos, TTable *Detail);
    TRow rowByKey(qint64 Key) const;      // fetches one row
    int keyPosForDisplayRow(int Row) const;

    QVariant masterValue() const;
    bool belongsToSet(const TRow &Row) const;
    void loadSet();
    void refreshDetail();
    // Positions in the set. A row's values, where known, tell which block
    // to look through first; any block will do for the answer.
    int positionOf(qint64 Key, const TRow *Row) const;          // -1 when absent
    int blockFor(qint64 Key, const TRow *Row) const;
    void loadFences() const;
    Engine::PrefixPlan prefixPlan(int Field, const QString &Prefix) const;
    bool placedByEngine() const;   // the engine names a new row's follower
    int orderedPosition(qint64 Key, const TRow &Row) const;     // the row not in the set
    int positionBefore(std::optional<qint64> Next, qint64 Key, const TRow &Row) const;
    int halvedPosition(qint64 Key, const TRow &Row) const;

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
    // A move in the same state; a row not read yet may bring its detail
    // rows along.
    void moveCursor(int Pos, bool AtEof, bool AtBof);
    void startNewRecord(bool AtEnd);   // Insert and Append

    void notifyActive();
    void notifyChanged();
    void notifyScrolled(int Distance);
    void notifyRecord(TField *Field);
    void notifyState();
};
