#include "OrderedKeySet.h"

#include "RussianCollation.h"

#include <algorithm>

namespace {

// Which kind of value, in SQLite's order of kinds: empty, number, text.
int valueKind(const QVariant &V)
{
    if (!V.isValid())
        return 0;
    switch (V.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return 1;
    default:
        return 2;
    }
}

} // namespace

// Values compare as the engines order them: empty values first, numbers by
// value, texts by their Russian key or code point by code point. A value of
// another type than its field's (text in a year, stored by another tool)
// compares as SQLite would compare it.
int CompareValues(const QVariant &A, const QVariant &B, TCollation Collation)
{
    const int kindA = valueKind(A), kindB = valueKind(B);
    if (kindA != kindB)
        return kindA < kindB ? -1 : 1;
    if (kindA == 0)
        return 0;
    if (kindA == 1) {
        if (A.typeId() != QMetaType::Double && B.typeId() != QMetaType::Double) {
            const qlonglong a = A.toLongLong(), b = B.toLongLong();
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        const double a = A.toDouble(), b = B.toDouble();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (Collation == TCollation::Russian)
        return RussianCollation::CompareCodePoints(RussianCollation::SortKeyOfStored(A),
                                                   RussianCollation::SortKeyOfStored(B));
    if (A.typeId() == QMetaType::QByteArray || B.typeId() == QMetaType::QByteArray) {
        // Raw bytes: byte order is code point order.
        const QByteArray a = A.typeId() == QMetaType::QByteArray ? A.toByteArray() : A.toString().toUtf8();
        const QByteArray b = B.typeId() == QMetaType::QByteArray ? B.toByteArray() : B.toString().toUtf8();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    return RussianCollation::CompareCodePoints(A.toString(), B.toString());
}

namespace {

int compareKeys(qint64 A, qint64 B)
{
    return A < B ? -1 : (A > B ? 1 : 0);
}

// The order, as a comparison of one row (Key, Row) with the row of another
// key: the index's terms, then the key. The row's own Russian sort keys are
// made once: making them at every comparison was half the cost of a Post
// in "iFio".
class RowOrder
{
public:
    RowOrder(const IndexDef *Index, qint64 Key, const TRow &Row)
        : m_index(Index), m_key(Key), m_row(Row)
    {
        if (Index)
            for (const IndexTerm &term : Index->terms)
                m_ownKeys.append(term.collation == TCollation::Russian && Row.value(term.field).isValid()
                                     ? RussianCollation::SortKeyOfStored(Row.value(term.field)) : QString());
    }

    // < 0: the row comes before the row B of key K; > 0: after it.
    int operator()(qint64 K, const TRow &B) const
    {
        if (m_index) {
            for (int i = 0; i < m_index->terms.size(); ++i) {
                const IndexTerm &term = m_index->terms.at(i);
                const QVariant a = m_row.value(term.field), b = B.value(term.field);
                const int c = term.collation == TCollation::Russian && a.isValid() && b.isValid()
                    ? RussianCollation::CompareCodePoints(m_ownKeys.at(i), RussianCollation::SortKeyOfStored(b))
                    : CompareValues(a, b, term.collation);
                if (c != 0)
                    return c;
            }
        }
        return compareKeys(m_key, K);
    }

private:
    const IndexDef *m_index;
    qint64 m_key;
    const TRow &m_row;
    QVector<QString> m_ownKeys;
};

} // namespace

void OrderedKeySet::setTable(Engine *E, const TableDef *Def)
{
    m_engine = E;
    m_def = Def;
    m_fences.clear();
}

void OrderedKeySet::setIndex(const IndexDef *Index)
{
    m_index = Index;
}

void OrderedKeySet::assign(KeySet &&Keys)
{
    m_rest.reset();
    m_partial = false;
    m_keys = std::move(Keys);
    m_fences.clear();
}

void OrderedKeySet::assign(KeySet &&First, std::unique_ptr<KeyStream> Rest, int Expected)
{
    assign(std::move(First));
    m_rest = std::move(Rest);
    m_partial = bool(m_rest);
    m_expected = Expected;
}

bool OrderedKeySet::readOn(int AtLeast, int Ms)
{
    if (!m_rest)
        return !m_partial;
    bool whole;
    try {
        whole = m_rest->Read(m_keys, AtLeast, Ms);
    } catch (...) {
        m_rest.reset();
        throw;
    }
    if (whole) {
        m_rest.reset();
        m_partial = false;
    }
    return whole;
}

void OrderedKeySet::append(qint64 Key)
{
    m_keys.append(Key);
}

void OrderedKeySet::clear()
{
    m_rest.reset();
    m_partial = false;
    m_keys.clear();
    m_fences.clear();
}

int OrderedKeySet::find(qint64 Key, const TRow *Row) const
{
    return m_keys.indexOf(Key, blockFor(Key, Row));
}

int OrderedKeySet::blockFor(qint64 Key, const TRow *Row) const
{
    // A part is one block or a few; in the key's own order the keys alone
    // decide; in another order the blocks' first rows are compared.
    if (m_keys.blockCount() < 2 || m_extent == Extent::Part)
        return 0;
    if (!m_index)
        return m_keys.blockFor([Key](qint64 K) { return compareKeys(Key, K); });
    if (!Row)
        return 0;
    loadFences();
    const RowOrder order(m_index, Key, *Row);
    return m_keys.blockFor([&](qint64 K) {
        const auto it = m_fences.constFind(K);
        return it == m_fences.cend() ? 0 : order(K, *it);   // gone: the search looks further
    });
}

void OrderedKeySet::loadFences() const
{
    // Those not cached come in one query.
    if (m_fencesFor == m_keys.firstsVersion() && !m_fences.isEmpty())
        return;
    QVector<qint64> missing;
    for (int b = 0; b < m_keys.blockCount(); ++b) {
        const qint64 k = m_keys.blockFirst(b);
        if (m_fences.contains(k))
            continue;
        if (const TRow *row = m_cache.find(k))
            m_fences.insert(k, *row);
        else
            missing.append(k);
    }
    if (!missing.isEmpty())
        for (const auto &[k, row] : m_engine->FetchRows(*m_def, missing))
            m_fences.insert(k, row);
    m_fencesFor = m_keys.firstsVersion();
    // Keys that are no longer first of a block are let go now and then.
    if (m_fences.size() > 2 * m_keys.blockCount() + 16) {
        QHash<qint64, TRow> current;
        for (int b = 0; b < m_keys.blockCount(); ++b)
            if (const auto it = m_fences.constFind(m_keys.blockFirst(b)); it != m_fences.cend())
                current.insert(it.key(), *it);
        m_fences = std::move(current);
    }
}

TRow OrderedKeySet::rowByKey(qint64 Key) const
{
    if (const TRow *row = m_cache.find(Key))
        return *row;
    const auto rows = m_engine->FetchRows(*m_def, {Key});
    if (rows.isEmpty())
        return TRow(m_def->fields.size());
    m_cache.insert(Key, rows.first().second);
    return rows.first().second;
}

int OrderedKeySet::positionFor(qint64 Key, const TRow &Row) const
{
    if (!asksFollower())
        return halvedPosition(Key, Row);
    return positionBefore(m_engine->KeyAfter(*m_def, m_index, Key, Row), Key, Row);
}

int OrderedKeySet::positionBefore(Follower Next, qint64 Key, const TRow &Row) const
{
    // The row that follows in the table's order, named by the engine, stands
    // at the place, and the blocks' first rows tell where to look for it. A
    // row the engine cannot place (empty sort values), or one whose follower
    // is not in this list, is left to halving.
    if (!Next)
        return m_keys.size();
    if (*Next != Engine::NoAnswer) {
        const int pos = m_keys.indexOf(*Next, blockFor(Key, &Row));
        if (pos >= 0)
            return pos;
    }
    return halvedPosition(Key, Row);
}

int OrderedKeySet::halvedPosition(qint64 Key, const TRow &Row) const
{
    // In the key's own order the keys alone decide; in the others each probe
    // reads one row (mostly cached).
    const RowOrder order(m_index, Key, Row);
    int lo = 0, hi = m_keys.size();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const qint64 k = m_keys.at(mid);
        const int c = m_index ? order(k, rowByKey(k)) : compareKeys(Key, k);
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int OrderedKeySet::place(qint64 Key, const TRow &Row)
{
    const int pos = positionFor(Key, Row);
    m_keys.insert(pos, Key);
    return pos;
}

int OrderedKeySet::placeBefore(Follower Next, qint64 Key, const TRow &Row)
{
    const int pos = positionBefore(Next, Key, Row);
    m_keys.insert(pos, Key);
    return pos;
}

template <class Where> int OrderedKeySet::moveTo(int Pos, qint64 Key, Where &&Place)
{
    // The row's old values no longer tell its place: its fence goes too.
    m_fences.remove(m_keys.at(Pos));
    m_keys.removeAt(Pos);
    int pos = Pos;
    try {
        pos = Place();
    } catch (...) {
        m_keys.insert(Pos, Key);
        throw;
    }
    m_keys.insert(pos, Key);
    return pos;
}

int OrderedKeySet::move(int Pos, qint64 Key, const TRow &Row)
{
    return moveTo(Pos, Key, [&] { return positionFor(Key, Row); });
}

int OrderedKeySet::moveBefore(int Pos, Follower Next, qint64 Key, const TRow &Row)
{
    return moveTo(Pos, Key, [&] { return positionBefore(Next, Key, Row); });
}

void OrderedKeySet::remove(int Pos)
{
    m_fences.remove(m_keys.at(Pos));
    m_keys.removeAt(Pos);
}

void OrderedKeySet::sort(QVector<std::pair<qint64, TRow>> &Rows) const
{
    std::sort(Rows.begin(), Rows.end(), [this](const auto &A, const auto &B) {
        return RowOrder(m_index, A.first, A.second)(B.first, B.second) < 0;
    });
}
