#pragma once

#include <QHash>
#include <QVector>

// The ordered list of row keys that is a table's set. Positions are looked
// up by key through an index built on demand: a lookup right after a change
// scans the list, a second one before the next change builds the index. The
// index is the list's positions in key order (4 bytes a row, searched by
// halving); a list in key order already (the primary order) needs none. A
// record moved within the list (an edit posted) keeps the index, updated in
// one pass; other changes drop it.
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
    // The same, looking outward from Hint first while no index is built: a
    // record moved by an edit mostly lands near where it was.
    int indexOfNear(qint64 Key, int Hint) const;

    void insert(int Pos, qint64 Key);
    void removeAt(int Pos);
    // The key at From becomes Key and goes to position To of the list (To
    // counts the positions without it); only the keys in between shift.
    void move(int From, int To, qint64 Key);

private:
    void changed();
    bool wantIndex() const;            // builds the position index when it pays
    int lookUp(qint64 Key) const;      // with the index built

    QVector<qint64> m_keys;
    mutable QVector<int> m_byKey;          // positions, by ascending key
    mutable bool m_ascending = false;      // m_keys itself is in key order
    mutable bool m_positionsValid = false;
    mutable int m_lookupsSinceChange = 0;
};
