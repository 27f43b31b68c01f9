#pragma once

#include <QVector>

#include <vector>

// The ordered list of row keys that is a table's set, held in blocks of at
// most BlockSize keys with each block's first position. A key is inserted,
// removed or moved within one or two blocks, so a record posted to the far
// end of a university's register moves a few kilobytes, not the whole list;
// and the list is read from the engine block by block, so it never needs
// room for itself twice.
//
// A position is found from a key by looking through the blocks, starting at
// a block the caller names. A caller that knows the set's order names it by
// comparing a row with the first rows of the blocks (the "fences"): one of
// about a hundred rows at N = 100,000, searched by halving.
class KeySet
{
public:
    static constexpr int BlockSize = 1024;

    void append(qint64 Key);   // at the end: how a set is read
    void clear();

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    qint64 at(int Pos) const;

    // -1 when absent. The blocks from FromBlock on are looked through first,
    // then the ones before it.
    int indexOf(qint64 Key, int FromBlock = 0) const;
    // The same, from the block that holds position Hint.
    int indexOfNear(qint64 Key, int Hint) const;

    int blockCount() const { return int(m_blocks.size()); }
    // Changes whenever a block's first key may have changed.
    quint64 firstsVersion() const { return m_firstsVersion; }
    qint64 blockFirst(int Block) const { return m_blocks[size_t(Block)].front(); }
    // The last block whose first key's row does not come after the wanted
    // one, with Compare(K) < 0 when the wanted row comes before the row of
    // key K, 0 when it is that row, > 0 after; 0 when there is none.
    template <class Compare> int blockFor(Compare &&Compare_) const;

    void insert(int Pos, qint64 Key);
    void removeAt(int Pos);

private:
    int blockOf(int Pos) const;   // the block holding position Pos (or the end)
    void renumberFrom(int Block);

    std::vector<std::vector<qint64>> m_blocks;   // none empty
    std::vector<int> m_starts;                   // each block's first position
    int m_size = 0;
    mutable int m_lastBlock = 0;                 // where the last at() looked
    quint64 m_firstsVersion = 0;
};

template <class Compare> int KeySet::blockFor(Compare &&Compare_) const
{
    int lo = 0, hi = int(m_blocks.size());   // the answer is below hi
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (Compare_(blockFirst(mid)) >= 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}
