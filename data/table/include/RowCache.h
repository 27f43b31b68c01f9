#pragma once

#include "Engine.h"

#include <QHash>

#include <vector>

// The rows of a set that have been read, by key, up to a fixed number: when
// it is full the row least recently used goes. Every operation costs the
// same whatever the cache holds: the rows are kept in a list by use, most
// recent first, with a hash from key to place. Only the table that owns it
// reads or writes it.
class RowCache
{
public:
    // Twenty pages of a grid (TTablePrivate::rowAt): far more than a window
    // shows, small beside the key list of a large register.
    static constexpr int DefaultCapacity = 1024;

    explicit RowCache(int Capacity = DefaultCapacity) : m_capacity(qMax(1, Capacity)) {}

    const TRow *find(qint64 Key);        // nullptr when not cached
    void insert(qint64 Key, const TRow &Row);
    void remove(qint64 Key);
    void clear();
    int size() const { return int(m_places.size()); }
    int capacity() const { return m_capacity; }

private:
    struct Node
    {
        qint64 key = 0;
        TRow row;
        int newer = -1;   // towards the most recently used
        int older = -1;
    };
    void unlink(int Place);
    void pushFront(int Place);

    int m_capacity;
    std::vector<Node> m_nodes;     // grows up to the capacity, then reused
    std::vector<int> m_free;       // nodes of removed rows
    QHash<qint64, int> m_places;   // key -> node
    int m_newest = -1;
    int m_oldest = -1;
};
