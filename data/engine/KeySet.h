#pragma once

#include <QVector>

#include <cstdint>
#include <vector>

// The ordered list of row keys that is a table's set, held in blocks of at
// most DefaultBlockSize keys (4 bytes a key while keys fit in 32 bits) with
// each block's first position; a list for a test of the borders between
// blocks may name smaller blocks. A key is inserted,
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
    static constexpr int DefaultBlockSize = 1024;

    explicit KeySet(int BlockSize = DefaultBlockSize) : m_blockSize(qMax(2, BlockSize)) {}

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

    int blockCount() const { return int(m_starts.size()); }
    // Changes whenever a block's first key may have changed.
    quint64 firstsVersion() const { return m_firstsVersion; }
    qint64 blockFirst(int Block) const
    {
        return m_wide ? m_wideBlocks[size_t(Block)].front() : qint64(m_narrowBlocks[size_t(Block)].front());
    }
    // The last block whose first key's row does not come after the wanted
    // one, with Compare(K) < 0 when the wanted row comes before the row of
    // key K, 0 when it is that row, > 0 after; 0 when there is none.
    template <class Compare> int blockFor(Compare &&Compare_) const;

    void insert(int Pos, qint64 Key);
    void removeAt(int Pos);

private:
    // The blocks hold 32-bit keys while every key fits, as a register's
    // codes and row numbers do: half the memory. The first key that does
    // not fit widens them all.
    template <class T> using Blocks = std::vector<std::vector<T>>;
    static bool fitsNarrow(qint64 Key) { return Key >= INT32_MIN && Key <= INT32_MAX; }
    void widen();
    template <class T> int indexIn(const Blocks<T> &B, qint64 Key, int FromBlock) const;
    template <class T> void insertIn(Blocks<T> &B, int Pos, qint64 Key);
    template <class T> void removeIn(Blocks<T> &B, int Pos);
    template <class T> void appendIn(Blocks<T> &B, qint64 Key);
    size_t blockSize(size_t Block) const { return m_wide ? m_wideBlocks[Block].size() : m_narrowBlocks[Block].size(); }

    int blockOf(int Pos) const;   // the block holding position Pos (or the end)
    void renumberFrom(int Block);

    int m_blockSize;                             // at most so many keys a block
    Blocks<qint32> m_narrowBlocks;               // none empty
    Blocks<qint64> m_wideBlocks;                 // once a key needs it
    bool m_wide = false;
    std::vector<int> m_starts;                   // each block's first position
    int m_size = 0;
    mutable int m_lastBlock = 0;                 // where the last at() looked
    quint64 m_firstsVersion = 0;
};

template <class Compare> int KeySet::blockFor(Compare &&Compare_) const
{
    int lo = 0, hi = blockCount();   // the answer is below hi
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (Compare_(blockFirst(mid)) >= 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}
