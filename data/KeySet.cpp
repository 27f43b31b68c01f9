/*
 * Keeps the key list in two parallel vectors: the blocks and the position each one starts at.
 * Every change must leave no block empty and the starts in step with the block sizes, since
 * blockOf relies on both. m_firstsVersion goes up whenever a first key may change, so that a
 * caller can tell when first rows it remembers are out of date.
 */
#include "KeySet.h"

#include <algorithm>

void KeySet::append(qint64 Key)
{
    if (m_blocks.empty() || int(m_blocks.back().size()) >= BlockSize) {
        ++m_firstsVersion;
        m_starts.push_back(m_size);
        m_blocks.emplace_back();
        m_blocks.back().reserve(BlockSize);
    }
    m_blocks.back().push_back(Key);
    ++m_size;
}

void KeySet::clear()
{
    m_blocks.clear();
    m_blocks.shrink_to_fit();
    m_starts.clear();
    m_starts.shrink_to_fit();
    m_size = 0;
    m_lastBlock = 0;
    ++m_firstsVersion;
}

int KeySet::blockOf(int Pos) const
{
    // Reads mostly go row by row: the block of the last one, or the next.
    const int last = int(m_blocks.size()) - 1;
    // m_lastBlock is only a hint and may point past the end after blocks were removed, so it is
    // clamped.
    const int b = qMin(m_lastBlock, last);
    if (b >= 0 && Pos >= m_starts[size_t(b)]) {
        if (b == last || Pos < m_starts[size_t(b) + 1])
            return b;
        if (b + 1 == last || Pos < m_starts[size_t(b) + 2])
            return b + 1;
    }
    // With starts 0 and 1024, position 1500 gives the end of the list, index 2, and so block 1.
    const auto it = std::upper_bound(m_starts.cbegin(), m_starts.cend(), Pos);
    return qMax(0, int(it - m_starts.cbegin()) - 1);
}

qint64 KeySet::at(int Pos) const
{
    Q_ASSERT(Pos >= 0 && Pos < m_size);
    const int b = blockOf(Pos);
    m_lastBlock = b;
    return m_blocks[size_t(b)][size_t(Pos - m_starts[size_t(b)])];
}

int KeySet::indexOf(qint64 Key, int FromBlock) const
{
    const int count = int(m_blocks.size());
    if (count == 0)
        return -1;
    FromBlock = qBound(0, FromBlock, count - 1);
    for (int i = 0; i < count; ++i) {
        // Wraps round: with three blocks and FromBlock 2 the order is 2, 0, 1.
        const int b = (FromBlock + i) % count;
        const std::vector<qint64> &block = m_blocks[size_t(b)];
        const auto it = std::find(block.cbegin(), block.cend(), Key);
        if (it != block.cend())
            return m_starts[size_t(b)] + int(it - block.cbegin());
    }
    return -1;
}

int KeySet::indexOfNear(qint64 Key, int Hint) const
{
    // The empty set is handled apart because the bounds 0 and m_size - 1 would be reversed.
    return indexOf(Key, m_blocks.empty() ? 0 : blockOf(qBound(0, Hint, m_size - 1)));
}

void KeySet::renumberFrom(int Block)
{
    int start = Block > 0 ? m_starts[size_t(Block) - 1] + int(m_blocks[size_t(Block) - 1].size()) : 0;
    for (size_t b = size_t(Block); b < m_blocks.size(); ++b) {
        m_starts[b] = start;
        start += int(m_blocks[b].size());
    }
}

void KeySet::insert(int Pos, qint64 Key)
{
    Q_ASSERT(Pos >= 0 && Pos <= m_size);
    if (m_blocks.empty()) {
        append(Key);
        return;
    }
    // At a block's border the key joins the block before it, so that
    // appending at the end fills the last block.
    int b = blockOf(Pos);
    if (b > 0 && Pos == m_starts[size_t(b)])
        --b;
    if (int(m_blocks[size_t(b)].size()) >= BlockSize) {
        // A full block first gives its second half to a new one after it.
        ++m_firstsVersion;
        std::vector<qint64> &full = m_blocks[size_t(b)];
        std::vector<qint64> second;
        second.reserve(BlockSize);
        second.assign(full.begin() + BlockSize / 2, full.end());
        full.erase(full.begin() + BlockSize / 2, full.end());
        m_blocks.insert(m_blocks.begin() + b + 1, std::move(second));
        m_starts.insert(m_starts.begin() + b + 1, m_starts[size_t(b)] + BlockSize / 2);
        // A full block starting at 0 splits into starts 0 and 512. Position 512 stays at the end
        // of the first half; position 700 goes to the second, at offset 188.
        if (Pos > m_starts[size_t(b) + 1])
            ++b;
    }
    std::vector<qint64> &block = m_blocks[size_t(b)];
    // Border positions went to the block before, so this holds only for position 0.
    if (Pos == m_starts[size_t(b)])
        ++m_firstsVersion;
    block.insert(block.begin() + (Pos - m_starts[size_t(b)]), Key);
    ++m_size;
    renumberFrom(b);
}

void KeySet::removeAt(int Pos)
{
    Q_ASSERT(Pos >= 0 && Pos < m_size);
    const int b = blockOf(Pos);
    std::vector<qint64> &block = m_blocks[size_t(b)];
    if (Pos == m_starts[size_t(b)])
        ++m_firstsVersion;
    block.erase(block.begin() + (Pos - m_starts[size_t(b)]));
    --m_size;
    // A block that loses its only key loses its first key too, so the version has already gone up.
    if (block.empty()) {
        m_blocks.erase(m_blocks.begin() + b);
        m_starts.erase(m_starts.begin() + b);
        m_lastBlock = 0;
    }
    if (b < int(m_blocks.size()))
        renumberFrom(b);
}
