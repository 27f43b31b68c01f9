#include "KeySet.h"

#include <algorithm>
#include <numeric>

void KeySet::assign(QVector<qint64> Keys)
{
    m_keys = std::move(Keys);
    m_keys.squeeze();   // read row by row, the list grew by doubling
    changed();
}

void KeySet::clear()
{
    m_keys.clear();
    changed();
}

void KeySet::changed()
{
    m_byKey.clear();
    m_byKey.squeeze();
    m_positionsValid = false;
    m_lookupsSinceChange = 0;
}

bool KeySet::wantIndex() const
{
    if (m_positionsValid)
        return true;
    if (++m_lookupsSinceChange < 2 || m_keys.size() < 256)
        return false;
    m_ascending = std::is_sorted(m_keys.cbegin(), m_keys.cend());
    if (!m_ascending) {
        m_byKey.resize(m_keys.size());
        std::iota(m_byKey.begin(), m_byKey.end(), 0);
        std::sort(m_byKey.begin(), m_byKey.end(), [this](int A, int B) { return m_keys.at(A) < m_keys.at(B); });
    }
    m_positionsValid = true;
    return true;
}

int KeySet::lookUp(qint64 Key) const
{
    if (m_ascending) {
        const auto it = std::lower_bound(m_keys.cbegin(), m_keys.cend(), Key);
        return it != m_keys.cend() && *it == Key ? int(it - m_keys.cbegin()) : -1;
    }
    const auto it = std::lower_bound(m_byKey.cbegin(), m_byKey.cend(), Key,
                                     [this](int Pos, qint64 K) { return m_keys.at(Pos) < K; });
    return it != m_byKey.cend() && m_keys.at(*it) == Key ? *it : -1;
}

int KeySet::indexOf(qint64 Key) const
{
    if (wantIndex())
        return lookUp(Key);
    const auto it = std::find(m_keys.cbegin(), m_keys.cend(), Key);
    return it == m_keys.cend() ? -1 : int(it - m_keys.cbegin());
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

int KeySet::indexOfNear(qint64 Key, int Hint) const
{
    if (m_keys.isEmpty())
        return -1;
    if (wantIndex())
        return lookUp(Key);
    // Forward from the hint, then the part before it.
    Hint = qBound(0, Hint, int(m_keys.size()) - 1);
    auto it = std::find(m_keys.cbegin() + Hint, m_keys.cend(), Key);
    if (it == m_keys.cend()) {
        it = std::find(m_keys.cbegin(), m_keys.cbegin() + Hint, Key);
        if (it == m_keys.cbegin() + Hint)
            return -1;
    }
    return int(it - m_keys.cbegin());
}

void KeySet::move(int From, int To, qint64 Key)
{
    const qint64 old = m_keys.at(From);
    const bool keepIndex = m_positionsValid && !m_ascending && old == Key;
    // The moved key's entry in the index, found while the index is right.
    const qsizetype entry = keepIndex
        ? std::lower_bound(m_byKey.cbegin(), m_byKey.cend(), Key,
                           [this](int Pos, qint64 K) { return m_keys.at(Pos) < K; }) - m_byKey.cbegin()
        : -1;
    m_keys[From] = Key;
    auto first = m_keys.begin();
    if (To > From)
        std::rotate(first + From, first + From + 1, first + To + 1);
    else if (To < From)
        std::rotate(first + To, first + From, first + From + 1);
    if (!keepIndex) {
        // A list in key order whose record kept its place stays in order.
        if (!(m_positionsValid && m_ascending && old == Key && To == From))
            changed();
        return;
    }
    // The keys in between shift by one, in one branch-free pass (the
    // positions come in key order, at random); the moved key takes To.
    const int lo = qMin(From, To), hi = qMax(From, To);
    const int shift = To > From ? -1 : 1;
    for (int &pos : m_byKey)
        pos += shift * int(unsigned(pos - lo) <= unsigned(hi - lo));
    m_byKey[entry] = To;
}
