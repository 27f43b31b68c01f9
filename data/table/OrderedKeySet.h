#pragma once

#include "Engine.h"
#include "KeySet.h"
#include "RowCache.h"

#include <QHash>
#include <memory>
#include <optional>

// Two values of one field in an order: empty values first, then numbers by
// value and texts by Collation. < 0, 0 or > 0.
int CompareValues(const QVariant &A, const QVariant &B, TCollation Collation);

// A table's set in its order: the list of its rows' keys (a KeySet) with
// what it takes to find a row's place in it. The order is an index's terms,
// each by its collation, then the row key, so that no two rows tie.
//
//   part        holds                                       kept true by
//   list        every key of the set once, in the order     place, move, remove; assign and append
//               (its first loaded() keys while the rest     take a list read in the order; readOn
//               comes)                                      appends the rest
//   order       the table, the index (nullptr: the key's    setTable, setIndex; the comparison of
//               own order), the extent                      two rows lives here only
//   fences      the rows of the blocks' first keys, read    read again when a block's first key
//               apart from the row cache so that paging     changes (KeySet::firstsVersion); a key
//               never pushes them out                       removed or moved takes its fence along
//
// The extent tells what finding a place may cost:
//   Table   the whole table in its order. A new row's place is where the
//           row the engine names as its follower stands (Engine::KeyAfter,
//           one indexed query), looked for first in the block the fences
//           point to; a row the engine cannot place, or whose follower is
//           not in the list, is placed by halving.
//   Part    a detail set, the rows of one master value, all in the row
//           cache: halving costs no query, and every search starts at the
//           first block.
//
// Worked through in the order of names, keys 7 "Б", 3 "В", 9 "Г":
//   place(8, "Б")     after 7 (the same name, a greater key): [7, 8, 3, 9], 1
//   find(3, "В")      2, looked for first in the block of "В"
//   move(2, 3, "А")   3, renamed "А", goes first: [3, 7, 8, 9], 0
//   remove(0)         [7, 8, 9]
//
// A whole table's list may come in parts (Engine::StreamKeys): the first
// keys are the list at once, the rest are appended as readOn() reads them,
// and until the last has come the set counts the rows it was told it has
// (size()), of which loaded() are in the list. Only the keys read are
// looked at: finding a place, moving and removing wait for a whole list.
//
//   assign(first 1,024 keys, the rest, 100,000)   size() 100,000, loaded() 1,024
//   readOn(0, 8)                                  the keys that came within 8 ms
//   readOn(KeyStream::Whole, 0)                   whole: size() is loaded()
//
// Rows are read through the table's row cache and, when not cached, from
// the engine; a read that fails raises (EDatabaseError) and leaves the list
// as it was.
class OrderedKeySet
{
public:
    enum class Extent { Table, Part };
    // The engine's answer to "which row follows this one": a key, none
    // (nullopt: the row goes last) or Engine::NoAnswer.
    using Follower = std::optional<qint64>;

    explicit OrderedKeySet(RowCache &Cache) : m_cache(Cache) {}

    // The table whose rows the keys name, and the engine that stores them;
    // both outlive the set's use until the next setTable.
    void setTable(Engine *E, const TableDef *Def);
    // The order; a list in another order is assigned after it.
    void setIndex(const IndexDef *Index);
    const IndexDef *index() const { return m_index; }
    void setExtent(Extent X) { m_extent = X; }
    // A place is found by the engine's naming the row's follower, so that
    // the statement storing the row may bring the answer along
    // (Engine::StoreRow) for placeBefore and moveBefore.
    bool asksFollower() const { return m_index && m_extent == Extent::Table; }

    // The list.
    int size() const { return m_partial ? qMax(m_expected, m_keys.size()) : m_keys.size(); }
    bool isEmpty() const { return size() == 0; }
    qint64 at(int Pos) const { return m_keys.at(Pos); }   // Pos < loaded()
    void assign(KeySet &&Keys);     // a list read in this order
    void append(qint64 Key);        // at the end: how a set is read
    void clear();                   // frees the list and the fences, gives up its rest

    // The list in parts: First is the list, Rest reads the others, Expected
    // of them in all as far as anyone knows (a count, the size of the same
    // set in another order).
    void assign(KeySet &&First, std::unique_ptr<KeyStream> Rest, int Expected);
    bool partial() const { return m_partial; }       // keys still to come
    bool reading() const { return bool(m_rest); }    // and a stream reads them
    int loaded() const { return m_keys.size(); }
    // Reads on (KeyStream::Read); true once the list is whole. A failure
    // raises and leaves the list partial without its stream.
    bool readOn(int AtLeast, int Ms);
    // Gives up the rest: the list stays partial, without its stream.
    void stopReading() { m_rest.reset(); }

    // The position of Key, -1 when absent. Row, the key's values where
    // known (at least those of the order's fields), tells which block to
    // look through first; any block gives the same answer.
    int find(qint64 Key, const TRow *Row = nullptr) const;
    // The same, looking first near position Hint (where the key stood).
    int findNear(qint64 Key, int Hint) const { return m_keys.indexOfNear(Key, Hint); }

    // Inserts Key, whose row Row is not in the list, at its place; returns
    // the position.
    int place(qint64 Key, const TRow &Row);
    // The same, Next the follower the engine named already.
    int placeBefore(Follower Next, qint64 Key, const TRow &Row);
    // The key at Pos, its row changed to Row and its key to Key, leaves its
    // place for the one Row has in the order; returns the new position.
    // Should finding it fail, Key stays at Pos and the failure is raised.
    int move(int Pos, qint64 Key, const TRow &Row);
    int moveBefore(int Pos, Follower Next, qint64 Key, const TRow &Row);
    void remove(int Pos);

    // Rows of this table, put in the order.
    void sort(QVector<std::pair<qint64, TRow>> &Rows) const;


private:
    int blockFor(qint64 Key, const TRow *Row) const;
    void loadFences() const;
    int positionFor(qint64 Key, const TRow &Row) const;                     // asks the engine
    int positionBefore(Follower Next, qint64 Key, const TRow &Row) const;   // answered already
    int halvedPosition(qint64 Key, const TRow &Row) const;
    TRow rowByKey(qint64 Key) const;   // a row removed by another program reads empty
    template <class Where> int moveTo(int Pos, qint64 Key, Where &&Place);

    RowCache &m_cache;                   // the table's: rows read are shared with it
    Engine *m_engine = nullptr;
    const TableDef *m_def = nullptr;
    const IndexDef *m_index = nullptr;
    Extent m_extent = Extent::Table;
    KeySet m_keys;
    std::unique_ptr<KeyStream> m_rest;   // reads the keys still to come
    bool m_partial = false;              // keys are still to come
    int m_expected = 0;                  // the set's size while they are
    mutable QHash<qint64, TRow> m_fences;
    mutable quint64 m_fencesFor = ~quint64(0);   // the list's firstsVersion they are for
};
