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

int KeySet::indexOf(qint64 Key) const
{
    if (!m_positionsValid) {
        if (++m_lookupsSinceChange < 2 || m_keys.size() < 256) {
            const auto it = std::find(m_keys.cbegin(), m_keys.cend(), Key);
            return it == m_keys.cend() ? -1 : int(it - m_keys.cbegin());
        }
        m_ascending = std::is_sorted(m_keys.cbegin(), m_keys.cend());
        if (!m_ascending) {
            m_byKey.resize(m_keys.size());
            std::iota(m_byKey.begin(), m_byKey.end(), 0);
            std::sort(m_byKey.begin(), m_byKey.end(), [this](int A, int B) { return m_keys.at(A) < m_keys.at(B); });
        }
        m_positionsValid = true;
    }
    if (m_ascending) {
        const auto it = std::lower_bound(m_keys.cbegin(), m_keys.cend(), Key);
        return it != m_keys.cend() && *it == Key ? int(it - m_keys.cbegin()) : -1;
    }
    const auto it = std::lower_bound(m_byKey.cbegin(), m_byKey.cend(), Key,
                                     [this](int Pos, qint64 K) { return m_keys.at(Pos) < K; });
    return it != m_byKey.cend() && m_keys.at(*it) == Key ? *it : -1;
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

int KeySet::indexOfNear(qint64 Key, int Hint) const
{
    if (m_positionsValid || m_keys.isEmpty())
        return indexOf(Key);
    const int n = int(m_keys.size());
    Hint = qBound(0, Hint, n - 1);
    for (int d = 0; Hint - d >= 0 || Hint + d < n; ++d) {
        if (Hint + d < n && m_keys.at(Hint + d) == Key)
            return Hint + d;
        if (d > 0 && Hint - d >= 0 && m_keys.at(Hint - d) == Key)
            return Hint - d;
    }
    return -1;
}

void KeySet::move(int From, int To, qint64 Key)
{
    m_keys[From] = Key;
    auto first = m_keys.begin();
    if (To > From)
        std::rotate(first + From, first + From + 1, first + To + 1);
    else if (To < From)
        std::rotate(first + To, first + From, first + From + 1);
    changed();
}
