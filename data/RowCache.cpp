/*
 * Stamps each row with a growing clock when it is stored or found, and drops rows by that stamp.
 */
#include "RowCache.h"

#include <algorithm>

// The pointer holds only until the cache is next changed.
const TRow *RowCache::find(qint64 Key)
{
    auto it = m_rows.find(Key);
    if (it == m_rows.end())
        return nullptr;
    it->used = ++m_clock;
    return &it->row;
}

void RowCache::insert(qint64 Key, const TRow &Row)
{
    m_rows.insert(Key, Entry{Row, ++m_clock});
    if (m_rows.size() > m_capacity)
        evict();
}

void RowCache::evict()
{
    // Drop the older half at once, so that eviction costs O(1) per insert
    // on average.
    QVector<quint64> stamps;
    stamps.reserve(m_rows.size());
    for (const Entry &e : std::as_const(m_rows))
        stamps.append(e.used);
    auto middle = stamps.begin() + stamps.size() / 2;
    std::nth_element(stamps.begin(), middle, stamps.end());
    // Stamps are distinct: with 1025 rows, the 512 below the limit go and 513 stay, the newest
    // among them.
    const quint64 limit = *middle;
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (it->used < limit)
            it = m_rows.erase(it);
        else
            ++it;
    }
}
