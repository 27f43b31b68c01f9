#pragma once

#include <QHash>
#include <QVector>

// The ordered list of row keys that is a table's set. Positions are looked
// up by key through a map built on demand: a lookup right after a change
// scans the list, a second one before the next change builds the map.
class KeySet
{
public:
    void assign(QVector<qint64> Keys);
    void clear();

    int size() const { return int(m_keys.size()); }
    bool isEmpty() const { return m_keys.isEmpty(); }
    qint64 at(int Pos) const { return m_keys.at(Pos); }
    const QVector<qint64> &keys() const { return m_keys; }

    int indexOf(qint64 Key) const;   // -1 when absent

    void insert(int Pos, qint64 Key);
    void removeAt(int Pos);
    void replace(int Pos, qint64 Key);

private:
    void changed();

    QVector<qint64> m_keys;
    mutable QHash<qint64, int> m_positions;
    mutable bool m_positionsValid = false;
    mutable int m_lookupsSinceChange = 0;
};
