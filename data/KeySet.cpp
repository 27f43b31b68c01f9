#include "KeySet.h"

#include <algorithm>

void KeySet::assign(QVector<qint64> Keys)
{
    m_keys = std::move(Keys);
    changed();
}

void KeySet::clear()
{
    m_keys.clear();
    changed();
}

void KeySet::changed()
{
    m_positions.clear();
    m_positionsValid = false;
    m_lookupsSinceChange = 0;
}

int KeySet::indexOf(qint64 Key) const
{
    if (m_positionsValid)
        return m_positions.value(Key, -1);
    if (++m_lookupsSinceChange < 2 || m_keys.size() < 256) {
        const auto it = std::find(m_keys.cbegin(), m_keys.cend(), Key);
        return it == m_keys.cend() ? -1 : int(it - m_keys.cbegin());
    }
    m_positions.reserve(m_keys.size());
    for (int i = 0; i < m_keys.size(); ++i)
        m_positions.insert(m_keys.at(i), i);
    m_positionsValid = true;
    return m_positions.value(Key, -1);
}

void KeySet::insert(int Pos, qint64 Key)
{
    m_keys.insert(Pos, Key);
    changed();
}

void KeySet::removeAt(int Pos)
{
    m_keys.removeAt(Pos);
    changed();
}

void KeySet::replace(int Pos, qint64 Key)
{
    m_keys[Pos] = Key;
    changed();
}
