#include "TTable.h"

#include "Exception.h"
#include "RussianCollation.h"
#include "TDataSource.h"
#include "TSession.h"
#include "TTablePrivate.h"

#include <QDebug>

#include <algorithm>

// ---------------------------------------------------------------------------
// Master link

void TMasterLink::ActiveChanged() { m_detail->refreshDetail(); }
void TMasterLink::DataSetChanged() { m_detail->refreshDetail(); }
void TMasterLink::DataSetScrolled(int) { m_detail->refreshDetail(); }

void TMasterLink::RecordChanged(TField *Field)
{
    if (!Field || Field->FieldName().compare(m_detail->masterFields, Qt::CaseInsensitive) == 0)
        m_detail->refreshDetail();
}

// ---------------------------------------------------------------------------
// Notifications: each change is told once, after it is made.

void TTablePrivate::notifyActive()
{
    for (TDataSource *s : QVector<TDataSource *>(sources))
        s->NotifyActiveChanged();
}

void TTablePrivate::notifyChanged()
{
    for (TDataSource *s : QVector<TDataSource *>(sources))
        s->NotifyDataSetChanged();
}

void TTablePrivate::notifyScrolled(int Distance)
{
    for (TDataSource *s : QVector<TDataSource *>(sources))
        s->NotifyDataSetScrolled(Distance);
}

void TTablePrivate::notifyRecord(TField *Field)
{
    for (TDataSource *s : QVector<TDataSource *>(sources))
        s->NotifyRecordChanged(Field);
}

void TTablePrivate::notifyState()
{
    for (TDataSource *s : QVector<TDataSource *>(sources))
        s->NotifyStateChanged();
}

// ---------------------------------------------------------------------------
// State and cursor

void TTablePrivate::checkActive() const
{
    if (state == TDataSetState::dsInactive)
        throw EDatabaseError(QStringLiteral("Таблица «%1» не открыта").arg(displayName()));
}

void TTablePrivate::checkWritable(const TField *Field) const
{
    checkActive();
    if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("Нельзя изменить поле «%1»: таблица «%2» не в режиме "
                                            "правки или вставки")
                                 .arg(Field->FieldName(), displayName()));
}

void TTablePrivate::checkBrowseMode()
{
    // The tables that follow this one leave their pending records first, so
    // that a refused post there stops the move here before anything moved.
    for (TTable *detail : QVector<TTable *>(details))
        if (detail->Active())
            detail->d->checkBrowseMode();
    if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) {
        if (modified)
            q->Post();
        else
            q->Cancel();
    }
}

void TTablePrivate::startNewRecord(bool AtEnd)
{
    checkActive();
    checkBrowseMode();
    pending = TRow(def->fields.size());
    if (isDetail())
        pending[detailField] = masterValue();
    // Before the current record, or after the last.
    transition(TDataSetState::dsInsert, {AtEnd ? int(keys.size()) : qMax(cur, 0), false, false}, Notice::Set);
}

TTablePrivate::Cursor TTablePrivate::settled(int Pos) const
{
    if (keys.isEmpty())
        return {-1, true, true};
    const int pos = qBound(0, Pos, int(keys.size()) - 1);
    return {pos, false, pos == 0};
}

void TTablePrivate::transition(TDataSetState State, Cursor At, Notice What)
{
    const TDataSetState oldState = state;
    const int old = cur;
    state = State;
    cur = At.pos;
    eof = At.eof;
    bof = At.bof;
    if (state != oldState)
        modified = false;
    switch (What) {
    case Notice::None: break;
    case Notice::Scroll:
        if (old != cur)
            notifyScrolled(cur - old);
        break;
    case Notice::Set: notifyChanged(); break;
    case Notice::Record: notifyRecord(nullptr); break;
    case Notice::Active: notifyActive(); break;
    }
    if (state == oldState)
        return;
    notifyState();
    if (state == TDataSetState::dsBrowse
        && (oldState == TDataSetState::dsEdit || oldState == TDataSetState::dsInsert))
        q->Session()->TableLeftPending(q);
}

void TTablePrivate::moveCursor(int Pos, bool AtEof, bool AtBof)
{
    const int old = cur;
    // A jump to a row not read yet brings its page and the marks that
    // follow it in one statement, where statements are round trips.
    TTable *detail = Pos != old && Pos >= 0 && Pos < keys.size() && engine->RoundTrips() ? keyDetail() : nullptr;
    if (detail && !cache.find(keys.at(Pos)))
        fetchPageWithDetail(Pos, detail);
    transition(state, {Pos, AtEof, AtBof}, Notice::Scroll);
    if (detail)
        detail->d->prefetched.reset();   // they serve only the move just made
}

// ---------------------------------------------------------------------------
// Rows

TRow TTablePrivate::rowByKey(qint64 Key) const
{
    if (const TRow *row = cache.find(Key))
        return *row;
    const auto rows = engine->FetchRows(*def, {Key});
    if (rows.isEmpty())
        return TRow(def->fields.size());   // removed by another program
    cache.insert(Key, rows.first().second);
    return rows.first().second;
}

QVector<qint64> TTablePrivate::pageAround(int Pos) const
{
    // The row and those around it not read yet: the rows a grid shows next.
    constexpr int before = 10, after = 40;
    const qint64 key = keys.at(Pos);
    QVector<qint64> wanted;
    wanted.reserve(before + after);
    const int from = qMax(0, Pos - before);
    const int to = qMin(keys.size(), Pos + after);
    for (int i = from; i < to; ++i) {
        const qint64 k = keys.at(i);
        if (k == key || !cache.find(k))
            wanted.append(k);
    }
    return wanted;
}

TRow TTablePrivate::rowAt(int Pos) const
{
    const qint64 key = keys.at(Pos);
    if (const TRow *row = cache.find(key))
        return *row;
    // One query for the page around the row. A row that another program
    // removed reads as empty.
    TRow found(def->fields.size());
    for (const auto &[k, row] : engine->FetchRows(*def, pageAround(Pos))) {
        cache.insert(k, row);
        if (k == key)
            found = row;
    }
    return found;
}

QVariant TTablePrivate::fieldValue(int Field) const
{
    checkActive();
    if (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert)
        return pending.value(Field);
    if (cur < 0 || cur >= keys.size())
        return QVariant();
    return rowAt(cur).value(Field);
}

void TTablePrivate::setFieldValue(int Field, const QVariant &Value)
{
    checkWritable(fields.at(Field).get());
    pending[Field] = Value;
    modified = true;
    notifyRecord(fields.at(Field).get());
}

int TTablePrivate::keyPosForDisplayRow(int Row) const
{
    if (state == TDataSetState::dsInsert) {
        if (Row == cur)
            return -1;
        return Row > cur ? Row - 1 : Row;
    }
    return Row;
}

// ---------------------------------------------------------------------------
// Order

namespace {

int compareValues(const QVariant &A, const QVariant &B, TFieldType Type, TCollation Collation)
{
    const bool nullA = !A.isValid(), nullB = !B.isValid();
    if (nullA || nullB)
        return nullA == nullB ? 0 : (nullA ? -1 : 1);   // empty values first
    switch (Type) {
    case TFieldType::ftInteger: {
        const int a = A.toInt(), b = B.toInt();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case TFieldType::ftFloat: {
        const double a = A.toDouble(), b = B.toDouble();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case TFieldType::ftString:
        if (Collation == TCollation::Russian)
            return RussianCollation::CompareCodePoints(RussianCollation::SortKey(A.toString()),
                                                       RussianCollation::SortKey(B.toString()));
        return RussianCollation::CompareCodePoints(A.toString(), B.toString());
    }
    return 0;
}

// The order of the set, as a comparison of one row (Key, Row) with the row
// of another key: the index's terms, then the key. The row's own Russian
// sort keys are made once: making them at every comparison was half the
// cost of a Post in "iFio".
class RowOrder
{
public:
    RowOrder(const TableDef &Def, const IndexDef *Index, qint64 Key, const TRow &Row)
        : m_def(Def), m_index(Index), m_key(Key), m_row(Row)
    {
        if (Index)
            for (const IndexTerm &term : Index->terms)
                m_ownKeys.append(term.collation == TCollation::Russian && Row.value(term.field).isValid()
                                     ? RussianCollation::SortKey(Row.value(term.field).toString()) : QString());
    }

    // < 0: the row comes before the row B of key K; > 0: after it.
    int operator()(qint64 K, const TRow &B) const
    {
        if (m_index) {
            for (int i = 0; i < m_index->terms.size(); ++i) {
                const IndexTerm &term = m_index->terms.at(i);
                const QVariant a = m_row.value(term.field), b = B.value(term.field);
                const int c = term.collation == TCollation::Russian && a.isValid() && b.isValid()
                    ? RussianCollation::CompareCodePoints(m_ownKeys.at(i), RussianCollation::SortKey(b.toString()))
                    : compareValues(a, b, m_def.fields.at(term.field).type, term.collation);
                if (c != 0)
                    return c;
            }
        }
        return m_key < K ? -1 : (m_key > K ? 1 : 0);
    }

private:
    const TableDef &m_def;
    const IndexDef *m_index;
    qint64 m_key;
    const TRow &m_row;
    QVector<QString> m_ownKeys;
};

} // namespace

int TTablePrivate::blockFor(qint64 Key, const TRow *Row) const
{
    // A detail set is one block or a few; a set in the primary order is in
    // key order; in another order the blocks' first rows are compared.
    if (keys.blockCount() < 2 || isDetail())
        return 0;
    if (!index)
        return keys.blockFor([Key](qint64 K) { return Key < K ? -1 : (Key > K ? 1 : 0); });
    if (!Row)
        return 0;
    loadFences();
    const RowOrder order(*def, index, Key, *Row);
    return keys.blockFor([&](qint64 K) {
        const auto it = fences.constFind(K);
        return it == fences.cend() ? 0 : order(K, *it);   // gone: the search looks further
    });
}

void TTablePrivate::loadFences() const
{
    // The rows of the blocks' first keys: kept apart from the row cache, so
    // that paging through the grid never pushes them out; those not cached
    // come in one query.
    if (fencesFor == keys.firstsVersion() && !fences.isEmpty())
        return;
    QVector<qint64> missing;
    for (int b = 0; b < keys.blockCount(); ++b) {
        const qint64 k = keys.blockFirst(b);
        if (fences.contains(k))
            continue;
        if (const TRow *row = cache.find(k))
            fences.insert(k, *row);
        else
            missing.append(k);
    }
    if (!missing.isEmpty())
        for (const auto &[k, row] : engine->FetchRows(*def, missing))
            fences.insert(k, row);
    fencesFor = keys.firstsVersion();
    // Keys that are no longer first of a block are let go now and then.
    if (fences.size() > 2 * keys.blockCount() + 16) {
        QHash<qint64, TRow> current;
        for (int b = 0; b < keys.blockCount(); ++b)
            if (const auto it = fences.constFind(keys.blockFirst(b)); it != fences.cend())
                current.insert(it.key(), *it);
        fences = std::move(current);
    }
}

Engine::PrefixPlan TTablePrivate::prefixPlan(int Field, const QString &Prefix) const
{
    // In the order of the field's own sort key the range is the walk. In
    // another order the range of names with the prefix must be read whole
    // to find its first row there, while a walk of the order stops at the
    // first match. A sample of the set, rows spread evenly through its
    // order, tells which costs less: a prefix that a sampled row has is
    // common enough for the walk to stop early (at that row at the latest);
    // one that none has is rare, so its range is short.
    const bool ownOrder = index && index->terms.first().field == Field
        && index->terms.first().collation == TCollation::Russian;
    if (ownOrder || Prefix.isEmpty() || keys.size() <= sampleRows)
        return Engine::PrefixPlan::Range;
    if (sampleFor != keys.firstsVersion() || sampleField != Field) {
        // The blocks' first rows where there are enough of them; otherwise
        // rows as far apart, read once.
        sampleTexts.clear();
        if (keys.blockCount() >= sampleRows) {
            loadFences();
            for (const TRow &row : std::as_const(fences))
                sampleTexts.push_back(row.value(Field).toString());
        } else {
            QVector<qint64> missing;
            for (int i = 0; i < sampleRows; ++i) {
                const qint64 k = keys.at(int(qint64(i) * keys.size() / sampleRows));
                if (const TRow *row = cache.find(k))
                    sampleTexts.push_back(row->value(Field).toString());
                else
                    missing.append(k);
            }
            if (!missing.isEmpty())
                for (const auto &[k, row] : engine->FetchRows(*def, missing))
                    sampleTexts.push_back(row.value(Field).toString());
        }
        std::sort(sampleTexts.begin(), sampleTexts.end());
        sampleFor = keys.firstsVersion();
        sampleField = Field;
    }
    // Sorted, the first text not before the prefix begins with it if any does.
    const auto it = std::lower_bound(sampleTexts.cbegin(), sampleTexts.cend(), Prefix);
    return it != sampleTexts.cend() && it->startsWith(Prefix) ? Engine::PrefixPlan::Walk
                                                              : Engine::PrefixPlan::Range;
}

int TTablePrivate::positionOf(qint64 Key, const TRow *Row) const
{
    return keys.indexOf(Key, blockFor(Key, Row));
}

bool TTablePrivate::placedByEngine() const
{
    // A detail set is small and cached: halving costs it no query.
    return index && !isDetail();
}

int TTablePrivate::orderedPosition(qint64 Key, const TRow &Row) const
{
    if (!placedByEngine())
        return halvedPosition(Key, Row);
    return positionBefore(engine->KeyAfter(*def, index, Key, Row), Key, Row);
}

int TTablePrivate::positionBefore(std::optional<qint64> Next, qint64 Key, const TRow &Row) const
{
    // The row that follows in the table's order, named by the engine, stands
    // at the place, and the blocks' first rows tell where to look for it. A
    // row the engine cannot place (empty sort values), or one whose follower
    // is not in this set, is left to halving.
    if (!Next)
        return keys.size();
    if (*Next != Engine::NoAnswer) {
        const int pos = keys.indexOf(*Next, blockFor(Key, &Row));
        if (pos >= 0)
            return pos;
    }
    return halvedPosition(Key, Row);
}

int TTablePrivate::halvedPosition(qint64 Key, const TRow &Row) const
{
    // Binary search over the keyset; in the primary order the keys alone
    // decide, in the others each probe reads one row (mostly cached).
    const RowOrder order(*def, index, Key, Row);
    int lo = 0, hi = keys.size();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const qint64 k = keys.at(mid);
        const int c = index ? order(k, rowByKey(k)) : (Key < k ? -1 : (Key > k ? 1 : 0));
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

TTable *TTablePrivate::keyDetail() const
{
    // The one table following this one's row key (a student's marks), when
    // it is browsing: its rows can come with ours.
    TTable *detail = details.size() == 1 ? details.first() : nullptr;
    if (!detail || !detail->Active() || def->keyField < 0 || detail->State() != TDataSetState::dsBrowse)
        return nullptr;
    return def->fieldIndex(detail->d->masterFields) == def->keyField ? detail : nullptr;
}

void TTablePrivate::fetchPageWithDetail(int Pos, TTable *Detail)
{
    const qint64 key = keys.at(Pos);
    const QVariant master = QVariant(int(key));
    TTablePrivate &dd = *Detail->d;
    Engine::DetailFetch fetch{dd.def, dd.index, dd.detailField, def->keyField, {}, {}};
    for (const auto &[k, row] : engine->FetchRowsWithDetail(*def, pageAround(Pos), master, fetch))
        cache.insert(k, row);
    std::sort(fetch.rows.begin(), fetch.rows.end(), [&dd](const auto &A, const auto &B) {
        return RowOrder(*dd.def, dd.index, A.first, A.second)(B.first, B.second) < 0;
    });
    dd.prefetched.emplace(master, std::move(fetch.rows));
}

// ---------------------------------------------------------------------------
// Master and detail

QVariant TTablePrivate::masterValue() const
{
    // The master's stored value, not a pending one: a code typed into a
    // student being entered or changed names nobody's marks until it is
    // posted (else the marks of whoever holds that code would show under
    // him, for the average to read and "Удалить" to delete). A new student
    // has no marks yet.
    TTable *m = master();
    if (!m || !m->Active())
        return QVariant();
    TField *f = m->FindField(masterFields);
    if (!f)
        return QVariant();
    TTablePrivate *md = m->d.get();
    switch (md->state) {
    case TDataSetState::dsInsert: return QVariant();
    case TDataSetState::dsEdit: return md->original.value(f->Index());
    default:
        // Following the master's row key needs no row of it.
        if (f->Index() == md->def->keyField && md->cur >= 0 && md->cur < md->keys.size())
            return QVariant(int(md->keys.at(md->cur)));
        return f->Value();
    }
}

bool TTablePrivate::belongsToSet(const TRow &Row) const
{
    if (!isDetail())
        return true;
    const QVariant mv = masterValue();
    return mv.isValid() && Row.value(detailField).isValid()
        && compareValues(Row.value(detailField), mv, def->fields.at(detailField).type, TCollation::Binary) == 0;
}

void TTablePrivate::loadSet()
{
    cache.clear();
    fences.clear();
    if (!isDetail()) {
        keys.clear();   // the list is never held twice
        keys = engine->SelectKeys(*def, index, std::nullopt);
        return;
    }
    const QVariant mv = masterValue();
    loadedMasterValue = mv;
    detailLoaded = true;
    if (!mv.isValid()) {
        keys.clear();
        return;
    }
    QVector<std::pair<qint64, TRow>> rows;
    if (prefetched && prefetched->first == mv)
        rows = std::move(prefetched->second);
    else
        rows = engine->SelectRows(*def, index, RowFilter{detailField, mv});
    prefetched.reset();
    keys.clear();
    for (const auto &[key, row] : rows) {
        keys.append(key);
        cache.insert(key, row);
    }
}

void TTablePrivate::refreshDetail()
{
    if (state == TDataSetState::dsInactive || !isDetail())
        return;
    const QVariant mv = masterValue();
    if (detailLoaded && mv == loadedMasterValue && mv.isValid() == loadedMasterValue.isValid())
        return;   // the same student: his marks are the set already
    checkBrowseMode();
    loadSet();
    transition(state, settled(0), Notice::Set);
}

// ---------------------------------------------------------------------------
// TTable

TTable::TTable(QObject *AOwner)
    : QObject(AOwner), d(std::make_unique<TTablePrivate>(this))
{
}

TTable::~TTable()
{
    try {
        Close();
    } catch (const Exception &e) {
        // Nothing can be kept pending past this point.
        qWarning("studreg: a pending record of %s was lost when its table closed: %s",
                 qPrintable(d->tableName), e.what());
        // Close stopped before telling the session: a table gone must not
        // be refreshed later.
        Session()->TableClosed(this);
    }
    if (TTable *m = d->master())
        m->d->details.removeAll(this);
    for (TDataSource *s : QVector<TDataSource *>(d->sources))
        s->SetDataSet(nullptr);
}

QString TTable::DatabaseName() const { return d->databaseName; }
QString TTable::TableName() const { return d->tableName; }
QString TTable::MasterFields() const { return d->masterFields; }
QString TTable::IndexName() const { return d->indexName; }
TDataSource *TTable::MasterSource() const { return d->masterLink.DataSource(); }
TSession *TTable::Session() const { return d->session ? d->session : &TSession::Default(); }
bool TTable::Active() const { return d->state != TDataSetState::dsInactive; }
TDataSetState TTable::State() const { return d->state; }
bool TTable::Modified() const { return d->modified; }
bool TTable::Eof() const { return d->eof; }
bool TTable::Bof() const { return d->bof; }
bool TTable::IsEmpty() const { return d->keys.isEmpty() && d->state != TDataSetState::dsInsert; }
int TTable::RecordCount() const { return Active() ? d->keys.size() : 0; }
int TTable::RecNo() const { return d->cur; }

namespace {
[[noreturn]] void closedOnly(const char *What)
{
    throw EDatabaseError(QStringLiteral("Свойство %1 нельзя менять у открытой таблицы").arg(QLatin1String(What)));
}
} // namespace

void TTable::SetDatabaseName(const QString &Name)
{
    if (Active())
        closedOnly("DatabaseName");
    d->databaseName = Name;
}

void TTable::SetTableName(const QString &Name)
{
    if (Active())
        closedOnly("TableName");
    d->tableName = Name;
}

void TTable::SetMasterFields(const QString &Fields)
{
    if (Active())
        closedOnly("MasterFields");
    d->masterFields = Fields;
}

void TTable::SetSession(TSession *Session)
{
    if (Active())
        closedOnly("Session");
    d->session = Session;
}

void TTable::SetMasterSource(TDataSource *Source)
{
    if (Source == MasterSource())
        return;
    if (TTable *m = d->master())
        m->d->details.removeAll(this);
    d->detailLoaded = false;
    d->masterLink.SetDataSource(Source);   // refreshes the set when open
    if (TTable *m = d->master())
        if (!m->d->details.contains(this))
            m->d->details.append(this);
}

void TTable::SetActive(bool Value)
{
    if (Value)
        Open();
    else
        Close();
}

void TTable::Open()
{
    if (Active())
        return;
    const TableDef *def = RegisterSchema::FindTable(d->tableName);
    if (!def)
        throw EDatabaseError(QStringLiteral("Неизвестная таблица «%1»").arg(d->tableName));
    const IndexDef *index = nullptr;
    if (!d->indexName.isEmpty()) {
        index = def->findIndex(d->indexName);
        if (!index)
            throw EDatabaseError(QStringLiteral("У таблицы «%1» нет индекса «%2»").arg(d->tableName, d->indexName));
    }
    int detailField = -1;
    if (!d->masterFields.isEmpty()) {
        detailField = def->fieldIndex(d->masterFields);
        if (detailField < 0)
            throw EDatabaseError(QStringLiteral("В таблице «%1» нет поля «%2»").arg(d->tableName, d->masterFields));
    }
    if (d->databaseName.isEmpty())
        throw EDatabaseError(QStringLiteral("У таблицы «%1» не указан псевдоним базы данных").arg(d->tableName));

    std::shared_ptr<Engine> engine = Session()->EngineFor(d->databaseName);
    engine->CheckTable(*def);
    if (index && !engine->HasIndex(*def, *index))
        throw EDatabaseError(QStringLiteral("Индекс «%1» таблицы «%2» не найден в базе данных")
                                 .arg(index->name, d->tableName));

    d->def = def;
    d->index = index;
    d->engine = std::move(engine);
    d->detailField = detailField;
    if (d->fields.empty())
        for (int i = 0; i < def->fields.size(); ++i)
            d->fields.emplace_back(new TField(this, i, def->fields.at(i)));
    d->pending = TRow(def->fields.size());
    try {
        d->loadSet();
    } catch (...) {
        d->engine.reset();
        throw;
    }
    Session()->TableOpened(this);
    d->transition(TDataSetState::dsBrowse, d->settled(0), TTablePrivate::Notice::Active);
}

void TTable::Close()
{
    if (!Active())
        return;
    d->checkBrowseMode();
    d->keys.clear();
    d->cache.clear();
    d->fences.clear();
    d->detailLoaded = false;
    d->engine.reset();
    Session()->TableClosed(this);
    d->transition(TDataSetState::dsInactive, {-1, true, true}, TTablePrivate::Notice::Active);
}

void TTable::SetIndexName(const QString &Name)
{
    if (Name.compare(d->indexName, Qt::CaseInsensitive) == 0)
        return;
    if (!Active()) {
        d->indexName = Name;
        return;
    }
    const IndexDef *index = nullptr;
    if (!Name.isEmpty()) {
        index = d->def->findIndex(Name);
        if (!index || !d->engine->HasIndex(*d->def, *index))
            throw EDatabaseError(QStringLiteral("У таблицы «%1» нет индекса «%2»").arg(d->tableName, Name));
    }
    d->checkBrowseMode();
    const bool hadCurrent = d->cur >= 0 && d->cur < d->keys.size();
    const qint64 current = hadCurrent ? d->keys.at(d->cur) : 0;
    const IndexDef *oldIndex = d->index;
    d->index = index;
    try {
        if (d->isDetail()) {
            d->detailLoaded = false;
            d->loadSet();
        } else {
            // Rows stay valid across orders: keep the cache. The list in the
            // old order goes first, so that it is never held twice.
            d->keys.clear();
            d->fences.clear();
            d->keys = d->engine->SelectKeys(*d->def, index, std::nullopt);
        }
    } catch (...) {
        d->index = oldIndex;
        if (!d->isDetail()) {
            bool restored = true;
            try {
                d->keys = d->engine->SelectKeys(*d->def, oldIndex, std::nullopt);
            } catch (...) {
                restored = false;
            }
            if (!restored)   // the set stays empty: nothing of it is shown
                d->transition(d->state, d->settled(-1), TTablePrivate::Notice::Set);
            else if (hadCurrent)   // the old order again, the same rows: nothing to tell
                d->transition(d->state, d->settled(qMax(0, d->keys.indexOf(current))), TTablePrivate::Notice::None);
        }
        throw;
    }
    d->indexName = Name;
    const int pos = hadCurrent ? d->keys.indexOf(current) : -1;
    d->transition(d->state, d->settled(qMax(0, pos)), TTablePrivate::Notice::Set);
}

void TTable::First()
{
    d->checkActive();
    d->checkBrowseMode();
    d->moveCursor(d->keys.isEmpty() ? -1 : 0, d->keys.isEmpty(), true);
}

void TTable::Last()
{
    d->checkActive();
    d->checkBrowseMode();
    d->moveCursor(d->keys.size() - 1, true, d->keys.isEmpty());
}

void TTable::Next()
{
    d->checkActive();
    d->checkBrowseMode();
    if (d->cur + 1 < d->keys.size())
        d->moveCursor(d->cur + 1, false, false);
    else
        d->transition(d->state, {d->cur, true, d->bof}, TTablePrivate::Notice::None);
    if (!d->isDetail())
        Session()->RecordStep(this, false);
}

void TTable::Prior()
{
    d->checkActive();
    d->checkBrowseMode();
    if (d->cur > 0)
        d->moveCursor(d->cur - 1, false, false);
    else
        d->transition(d->state, {d->cur, d->eof, true}, TTablePrivate::Notice::None);
}

void TTable::MoveBy(int Distance)
{
    d->checkActive();
    d->checkBrowseMode();
    if (d->keys.isEmpty())
        return;
    const int target = qBound(0, d->cur + Distance, d->keys.size() - 1);
    const bool atEof = Distance > 0 && d->cur + Distance >= d->keys.size();
    const bool atBof = Distance < 0 && d->cur + Distance < 0;
    d->moveCursor(target, atEof, atBof);
}

void TTable::MoveTo(int Row)
{
    d->checkActive();
    if (Row == d->cur && d->state != TDataSetState::dsBrowse)
        return;   // the pending record itself
    const int keyPos = d->keyPosForDisplayRow(Row);
    if (keyPos < 0 || keyPos >= d->keys.size())
        return;
    // The row is named by its key: posting this table's pending record may
    // move rows (a detail's pending record moves none of ours).
    const bool rowsMayMove = d->state != TDataSetState::dsBrowse;
    const qint64 key = d->keys.at(keyPos);
    d->checkBrowseMode();
    const int pos = rowsMayMove ? d->keys.indexOfNear(key, keyPos) : keyPos;
    if (pos >= 0)
        d->moveCursor(pos, false, false);
}

void TTable::CheckBrowseMode()
{
    if (Active())
        d->checkBrowseMode();
}

void TTable::Insert()
{
    d->startNewRecord(false);
}

void TTable::Append()
{
    d->startNewRecord(true);
}

void TTable::Edit()
{
    d->checkActive();
    if (d->state == TDataSetState::dsEdit || d->state == TDataSetState::dsInsert)
        return;
    if (d->keys.isEmpty()) {
        Append();
        return;
    }
    d->editKey = d->keys.at(d->cur);
    d->original = d->rowAt(d->cur);
    d->pending = d->original;
    d->transition(TDataSetState::dsEdit, d->here(), TTablePrivate::Notice::None);
}

void TTable::Post()
{
    d->checkActive();
    if (d->state != TDataSetState::dsEdit && d->state != TDataSetState::dsInsert)
        throw EDatabaseError(QStringLiteral("Таблица «%1» не в режиме правки или вставки").arg(d->tableName));
    for (int i = 0; i < d->def->fields.size(); ++i)
        if (d->def->fields.at(i).required && !d->pending.value(i).isValid())
            throw EDatabaseError(QStringLiteral("Поле «%1» должно иметь значение").arg(d->def->fields.at(i).name));

    const TRow values = d->pending;
    int at = d->cur;   // where the stored record stands, or the row that takes its place
    if (d->state == TDataSetState::dsInsert) {
        const qint64 key = d->engine->InsertRow(*d->def, values);
        d->cache.insert(key, values);
        if (d->belongsToSet(values)) {
            at = d->orderedPosition(key, values);
            d->keys.insert(at, key);
        }
    } else if (d->modified) {
        const qint64 key = d->def->keyField >= 0 ? values.value(d->def->keyField).toLongLong() : d->editKey;
        const bool samePlace = key == d->editKey && d->belongsToSet(values)
            && (!d->index || std::all_of(d->index->terms.cbegin(), d->index->terms.cend(), [&](const IndexTerm &T) {
                   return values.value(T.field) == d->original.value(T.field)
                       && values.value(T.field).isValid() == d->original.value(T.field).isValid();
               }));
        // A record that may move learns the row that now follows it from
        // the statement that changes it.
        const bool askNext = !samePlace && d->belongsToSet(values) && d->placedByEngine();
        std::optional<qint64> next;
        if (askNext)
            next = d->engine->UpdateRowKeyAfter(*d->def, *d->index, d->editKey, d->original, values);
        else
            d->engine->UpdateRow(*d->def, d->editKey, d->original, values);
        d->cache.remove(d->editKey);
        d->cache.insert(key, values);
        // When nothing that orders the set changed, the record keeps its row.
        if (!samePlace) {
            if (!d->belongsToSet(values)) {
                d->keys.removeAt(d->cur);
            } else {
                // The record leaves its place and is placed anew among the
                // others; should that fail, it stays where it stood.
                d->keys.removeAt(d->cur);
                d->fences.remove(d->editKey);
                int pos = d->cur;
                try {
                    pos = askNext ? d->positionBefore(next, key, values) : d->orderedPosition(key, values);
                } catch (...) {
                    d->keys.insert(pos, key);
                    throw;
                }
                d->keys.insert(pos, key);
                at = pos;
            }
        }
    }
    d->transition(TDataSetState::dsBrowse, d->settled(at), TTablePrivate::Notice::Set);
}

void TTable::Cancel()
{
    d->checkActive();
    if (d->state == TDataSetState::dsInsert)
        d->transition(TDataSetState::dsBrowse, d->settled(d->cur), TTablePrivate::Notice::Set);
    else if (d->state == TDataSetState::dsEdit)
        d->transition(TDataSetState::dsBrowse, d->here(), TTablePrivate::Notice::Record);
}

void TTable::Delete()
{
    d->checkActive();
    if (d->state == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (d->keys.isEmpty())
        throw EDatabaseError(QStringLiteral("Нечего удалять: в таблице «%1» нет записей").arg(d->tableName));
    const qint64 key = d->keys.at(d->cur);
    d->engine->DeleteRow(*d->def, key);
    d->keys.removeAt(d->cur);
    d->cache.remove(key);
    d->fences.remove(key);
    // The row that followed takes its place; the one before when none did.
    d->transition(TDataSetState::dsBrowse, d->settled(d->cur), TTablePrivate::Notice::Set);
    if (!d->isDetail())
        Session()->RecordStep(this, true);
}

void TTable::Refresh()
{
    d->checkActive();
    d->checkBrowseMode();
    const bool hadCurrent = d->cur >= 0 && d->cur < d->keys.size();
    const qint64 current = hadCurrent ? d->keys.at(d->cur) : 0;
    d->detailLoaded = false;
    d->loadSet();
    const int pos = hadCurrent ? d->keys.indexOf(current) : -1;
    d->transition(d->state, d->settled(pos >= 0 ? pos : d->cur), TTablePrivate::Notice::Set);
}

int TTable::FieldCount() const
{
    return int(d->fields.size());
}

TField *TTable::Fields(int Index) const
{
    return d->fields.at(Index).get();
}

TField *TTable::FindField(const QString &Name) const
{
    for (const auto &f : d->fields)
        if (f->FieldName().compare(Name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TTable::FieldByName(const QString &Name) const
{
    if (TField *f = FindField(Name))
        return f;
    throw EDatabaseError(QStringLiteral("В таблице «%1» нет поля «%2»").arg(d->tableName, Name));
}

bool TTable::Locate(const QString &KeyFields, const QVariant &KeyValues, TLocateOptions Options)
{
    d->checkActive();
    TField *field = FieldByName(KeyFields);
    if (Options.testFlag(loCaseInsensitive))
        throw EDatabaseError(QStringLiteral("Поиск без учёта регистра не поддерживается"));
    const bool partial = Options.testFlag(loPartialKey) && field->DataType() == TFieldType::ftString;
    d->checkBrowseMode();

    std::optional<qint64> found;
    std::optional<TRow> foundOrder;
    if (d->isDetail()) {
        // A detail set is one student's marks: look through it here.
        const QString text = KeyValues.toString();
        for (int i = 0; i < d->keys.size() && !found; ++i) {
            const QVariant v = d->rowAt(i).value(field->Index());
            if (v.isValid() && (partial ? v.toString().startsWith(text) : v == KeyValues))
                found = d->keys.at(i);
        }
    } else if (partial) {
        // With one detail following the row key (the marks of a student),
        // the search brings the found row's detail rows in the same
        // statement: one round trip for a keystroke.
        if (TTable *detail = d->keyDetail()) {
            Engine::DetailFetch fetch{detail->d->def, detail->d->index, detail->d->detailField, d->def->keyField,
                                      {}, {}};
            found = d->engine->LocatePrefixWithDetail(*d->def, d->index, field->Index(), KeyValues.toString(),
                                                      d->prefixPlan(field->Index(), KeyValues.toString()), fetch);
            if (found) {
                detail->d->prefetched.emplace(QVariant(int(*found)), std::move(fetch.rows));
                foundOrder = std::move(fetch.found);
            }
        } else {
            found = d->engine->LocatePrefix(*d->def, d->index, field->Index(), KeyValues.toString(),
                                            d->prefixPlan(field->Index(), KeyValues.toString()));
        }
    } else {
        found = d->engine->LocateEqual(*d->def, d->index, field->Index(), KeyValues);
    }
    // The found row's place: its values of the order's fields tell which
    // part of the list holds it.
    const int pos = !found ? -1 : d->positionOf(*found, foundOrder ? &*foundOrder : d->cache.find(*found));
    if (pos >= 0)
        d->moveCursor(pos, false, pos == 0);
    // Rows brought along serve only the move just made.
    for (TTable *detail : std::as_const(d->details))
        detail->d->prefetched.reset();
    return pos >= 0;
}

int TTable::DisplayRowCount() const
{
    if (!Active())
        return 0;
    return d->keys.size() + (d->state == TDataSetState::dsInsert ? 1 : 0);
}

QVariant TTable::DisplayValue(int Row, int FieldIndex) const
{
    if (!Active())
        return QVariant();
    if (Row == d->cur && (d->state == TDataSetState::dsInsert || d->state == TDataSetState::dsEdit))
        return d->pending.value(FieldIndex);
    const int pos = d->keyPosForDisplayRow(Row);
    if (pos < 0 || pos >= d->keys.size())
        return QVariant();
    return d->rowAt(pos).value(FieldIndex);
}
