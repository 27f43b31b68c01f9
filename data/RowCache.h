#pragma once

#include "Engine.h"

#include <QHash>

// The rows of a set that have been read, by key, up to a fixed number: when
// it is full the rows least recently used go first. Only the table that
// owns it reads or writes it.
class RowCache
{
public:
    // Twenty pages of a grid (TTablePrivate::rowAt): far more than a window
    // shows, small beside the key list of a large register.
    static constexpr int DefaultCapacity = 1024;

    explicit RowCache(int Capacity = DefaultCapacity) : m_capacity(Capacity) {}

    const TRow *find(qint64 Key);        // nullptr when not cached
    void insert(qint64 Key, const TRow &Row);
    void remove(qint64 Key) { m_rows.remove(Key); }
    void clear() { m_rows.clear(); }
    int size() const { return int(m_rows.size()); }
    int capacity() const { return m_capacity; }

private:
    struct Entry
    {
        TRow row;
        quint64 used;
    };
    void evict();

    int m_capacity;
    quint64 m_clock = 0;
    QHash<qint64, Entry> m_rows;
};
