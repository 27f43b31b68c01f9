/*
 * Keeps rows by key within a fixed capacity, dropping the row unused for longest when a new key
 * finds no room. A hash gives each key's place in a node array, and the nodes form a chain by
 * array index from m_newest to m_oldest, with -1 at either end. Both find and insert bring their
 * row to the newest end. Places given up by remove are reused before the array grows.
 */
#include "RowCache.h"

void RowCache::unlink(int Place)
{
    Node &n = m_nodes[size_t(Place)];
    if (n.newer >= 0)
        m_nodes[size_t(n.newer)].older = n.older;
    else
        m_newest = n.older;
    if (n.older >= 0)
        m_nodes[size_t(n.older)].newer = n.newer;
    else
        m_oldest = n.newer;
    n.newer = n.older = -1;
}

void RowCache::pushFront(int Place)
{
    Node &n = m_nodes[size_t(Place)];
    n.newer = -1;
    n.older = m_newest;
    if (m_newest >= 0)
        m_nodes[size_t(m_newest)].newer = Place;
    m_newest = Place;
    if (m_oldest < 0)
        m_oldest = Place;
}

// The pointer leads into the node array, so use it before the next insert, remove or clear. With
// room for 2 rows, inserting 1 and 2, finding 1, then inserting 3 drops 2.
const TRow *RowCache::find(qint64 Key)
{
    const auto it = m_places.constFind(Key);
    if (it == m_places.cend())
        return nullptr;
    if (*it != m_newest) {
        unlink(*it);
        pushFront(*it);
    }
    return &m_nodes[size_t(*it)].row;
}

void RowCache::insert(qint64 Key, const TRow &Row)
{
    if (const auto it = m_places.constFind(Key); it != m_places.cend()) {
        m_nodes[size_t(*it)].row = Row;
        if (*it != m_newest) {
            unlink(*it);
            pushFront(*it);
        }
        return;
    }
    int place;
    if (!m_free.empty()) {
        place = m_free.back();
        m_free.pop_back();
    } else if (int(m_nodes.size()) < m_capacity) {
        place = int(m_nodes.size());
        m_nodes.emplace_back();
    } else {
        // Full: the least recently used row makes room.
        place = m_oldest;
        unlink(place);
        // The old key must leave the hash before the node is overwritten, or it would find the new
        // row.
        m_places.remove(m_nodes[size_t(place)].key);
    }
    Node &n = m_nodes[size_t(place)];
    n.key = Key;
    n.row = Row;
    m_places.insert(Key, place);
    pushFront(place);
}

void RowCache::remove(qint64 Key)
{
    const auto it = m_places.constFind(Key);
    if (it == m_places.cend())
        return;
    // Copied out because erasing invalidates the iterator.
    const int place = *it;
    m_places.erase(it);
    unlink(place);
    m_nodes[size_t(place)].row = TRow();
    m_free.push_back(place);
}

void RowCache::clear()
{
    // The nodes' room is kept: a detail's cache is emptied at every move
    // of its master, and refilled at once.
    m_nodes.clear();
    m_free.clear();
    m_places.clear();
    m_newest = m_oldest = -1;
}
