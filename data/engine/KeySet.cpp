/*
 * Keeps row keys in the order of their rows, in a chain of bounded blocks, and finds a key by
 * position or a position by key. m_starts runs parallel to the blocks, so an insert or a removal
 * renumbers the starts from the changed block on. The public methods choose the narrow or the wide
 * blocks and hand over to one template; a key that does not fit 32 bits widens the list before it
 * is stored.
 */
#include "KeySet.h"

#include <algorithm>

// The keys and the block borders stay the same, so m_starts, m_size and m_firstsVersion need no
// change.
void KeySet::widen()
{
    m_wideBlocks.reserve(m_narrowBlocks.size());
    for (const std::vector<qint32> &narrow : m_narrowBlocks) {
        std::vector<qint64> wide;
        wide.reserve(m_blockSize);
        wide.assign(narrow.cbegin(), narrow.cend());
        m_wideBlocks.push_back(std::move(wide));
    }
    Blocks<qint32>().swap(m_narrowBlocks);
    m_wide = true;
}

template <class T> void KeySet::appendIn(Blocks<T> &B, qint64 Key)
{
    if (B.empty() || int(B.back().size()) >= m_blockSize) {
        ++m_firstsVersion;
        // The new block starts at the old size: with blocks of 4, the fifth key finds m_size = 4
        // and m_starts becomes 0, 4.
        m_starts.push_back(m_size);
        B.emplace_back();
        B.back().reserve(m_blockSize);
    }
    B.back().push_back(T(Key));
    ++m_size;
}

void KeySet::append(qint64 Key)
{
    if (!m_wide && !fitsNarrow(Key))
        widen();
    if (m_wide)
        appendIn(m_wideBlocks, Key);
    else
        appendIn(m_narrowBlocks, Key);
}

void KeySet::clear()
{
    Blocks<qint32>().swap(m_narrowBlocks);
    Blocks<qint64>().swap(m_wideBlocks);
    m_wide = false;
    m_starts.clear();
    m_starts.shrink_to_fit();
    m_size = 0;
    m_lastBlock = 0;
    // The version goes on counting instead of returning to 0, so that a number remembered by a
    // caller does not match the next list.
    ++m_firstsVersion;
}

int KeySet::blockOf(int Pos) const
{
    // Reads mostly go row by row: the block of the last one, or the next.
    const int last = blockCount() - 1;
    // m_lastBlock may lie past the end after the list shrank, so it is only a hint and is cut to
    // the last block.
    const int b = qMin(m_lastBlock, last);
    if (b >= 0 && Pos >= m_starts[size_t(b)]) {
        if (b == last || Pos < m_starts[size_t(b) + 1])
            return b;
        if (b + 1 == last || Pos < m_starts[size_t(b) + 2])
            return b + 1;
    }
    const auto it = std::upper_bound(m_starts.cbegin(), m_starts.cend(), Pos);
    // The block before the first start above Pos: with starts 0, 4, 8 and Pos = 5 that start is 8,
    // at index 2, so the answer is 1.
    return qMax(0, int(it - m_starts.cbegin()) - 1);
}

qint64 KeySet::at(int Pos) const
{
    Q_ASSERT(Pos >= 0 && Pos < m_size);
    const int b = blockOf(Pos);
    m_lastBlock = b;
    const size_t i = size_t(Pos - m_starts[size_t(b)]);
    return m_wide ? m_wideBlocks[size_t(b)][i] : qint64(m_narrowBlocks[size_t(b)][i]);
}

template <class T> int KeySet::indexIn(const Blocks<T> &B, qint64 Key, int FromBlock) const
{
    const int count = int(B.size());
    const T key = T(Key);
    for (int i = 0; i < count; ++i) {
        const int b = (FromBlock + i) % count;
        const std::vector<T> &block = B[size_t(b)];
        const auto it = std::find(block.cbegin(), block.cend(), key);
        if (it != block.cend())
            return m_starts[size_t(b)] + int(it - block.cbegin());
    }
    return -1;
}

int KeySet::indexOf(qint64 Key, int FromBlock) const
{
    if (m_starts.empty())
        return -1;
    FromBlock = qBound(0, FromBlock, blockCount() - 1);
    if (m_wide)
        return indexIn(m_wideBlocks, Key, FromBlock);
    // A cast would keep only the low 32 bits, and 2^32 + 5 would be found as 5; such a key cannot
    // be in narrow blocks.
    return fitsNarrow(Key) ? indexIn(m_narrowBlocks, Key, FromBlock) : -1;
}

int KeySet::indexOfNear(qint64 Key, int Hint) const
{
    return indexOf(Key, m_starts.empty() ? 0 : blockOf(qBound(0, Hint, m_size - 1)));
}

void KeySet::renumberFrom(int Block)
{
    int start = Block > 0 ? m_starts[size_t(Block) - 1] + int(blockSize(size_t(Block) - 1)) : 0;
    for (size_t b = size_t(Block); b < m_starts.size(); ++b) {
        m_starts[b] = start;
        start += int(blockSize(b));
    }
}

template <class T> void KeySet::insertIn(Blocks<T> &B, int Pos, qint64 Key)
{
    // At a block's border the key joins the block before it, so that
    // appending at the end fills the last block.
    int b = blockOf(Pos);
    if (b > 0 && Pos == m_starts[size_t(b)])
        --b;
    if (int(B[size_t(b)].size()) >= m_blockSize) {
        // A full block first gives its second half to a new one after it.
        ++m_firstsVersion;
        std::vector<T> &full = B[size_t(b)];
        std::vector<T> second;
        second.reserve(m_blockSize);
        second.assign(full.begin() + m_blockSize / 2, full.end());
        full.erase(full.begin() + m_blockSize / 2, full.end());
        B.insert(B.begin() + b + 1, std::move(second));
        m_starts.insert(m_starts.begin() + b + 1, m_starts[size_t(b)] + m_blockSize / 2);
        // With blocks of 4, an insert at 4 splits the full block 0 into starts 0 and 2; 4 > 2, so
        // the key goes into the second half at offset 2. An insert at exactly 2 ends the first
        // half, and the second keeps its first key.
        if (Pos > m_starts[size_t(b) + 1])
            ++b;
    }
    std::vector<T> &block = B[size_t(b)];
    if (Pos == m_starts[size_t(b)])
        ++m_firstsVersion;
    block.insert(block.begin() + (Pos - m_starts[size_t(b)]), T(Key));
    ++m_size;
    renumberFrom(b);
}

void KeySet::insert(int Pos, qint64 Key)
{
    Q_ASSERT(Pos >= 0 && Pos <= m_size);
    if (m_starts.empty()) {
        append(Key);
        return;
    }
    if (!m_wide && !fitsNarrow(Key))
        widen();
    if (m_wide)
        insertIn(m_wideBlocks, Pos, Key);
    else
        insertIn(m_narrowBlocks, Pos, Key);
}

template <class T> void KeySet::removeIn(Blocks<T> &B, int Pos)
{
    const int b = blockOf(Pos);
    std::vector<T> &block = B[size_t(b)];
    if (Pos == m_starts[size_t(b)])
        ++m_firstsVersion;
    block.erase(block.begin() + (Pos - m_starts[size_t(b)]));
    --m_size;
    if (block.empty()) {
        // An empty block must not stay, since blockFirst() takes the front of a block.
        B.erase(B.begin() + b);
        m_starts.erase(m_starts.begin() + b);
        m_lastBlock = 0;
    }
    if (b < blockCount())
        renumberFrom(b);
}

void KeySet::removeAt(int Pos)
{
    Q_ASSERT(Pos >= 0 && Pos < m_size);
    if (m_wide)
        removeIn(m_wideBlocks, Pos);
    else
        removeIn(m_narrowBlocks, Pos);
}
