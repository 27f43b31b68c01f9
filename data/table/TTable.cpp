#include "TTable.h"

#include "EngineWait.h"

#include "Exception.h"
#include "TDataSource.h"
#include "TSession.h"
#include "TTablePrivate.h"

#include <QDebug>

#include <algorithm>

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
    forEachFollower([](TMasterLink *Follower) { Follower->leavePending(); });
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
    if (AtEnd)
        wholeList();
    pending = TRow(def->fields.size());
    if (isDetail())
        pending[masterLink.field()] = masterLink.masterValue();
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
    // The tables that follow this one read their sets for the row moved to
    // before the move (the statements they would make after it), so that a
    // move whose detail cannot be read fails as a whole and never shows one
    // student with another's marks.
    if (Pos != cur && Pos >= 0 && Pos < keys.size())
        forEachFollower([Pos](TMasterLink *Follower) { Follower->masterMoving(Pos); });
    transition(state, {Pos, AtEof, AtBof}, Notice::Scroll);
    forEachFollower([](TMasterLink *Follower) { Follower->moved(); });
}

// ---------------------------------------------------------------------------
// Rows

QVector<qint64> TTablePrivate::pageAround(int Pos) const
{
    // The row and those around it not read yet: the rows a grid shows next.
    constexpr int before = 10, after = 40;
    const qint64 key = keys.at(Pos);
    QVector<qint64> wanted;
    wanted.reserve(before + after);
    const int from = qMax(0, Pos - before);
    const int to = qMin(keys.loaded(), Pos + after);
    for (int i = from; i < to; ++i) {
        const qint64 k = keys.at(i);
        if (k == key || !cache.find(k))
            wanted.append(k);
    }
    return wanted;
}

TRow TTablePrivate::rowAt(int Pos, bool Current) const
{
    // While an engine waits, a grid that paints gets what is cached; the
    // rest is painted again when the wait ends. A key not read yet is
    // waited for; one that will not come raises.
    if (Pos >= keys.loaded()) {
        if (EngineWait::Active() || !const_cast<TTablePrivate *>(this)->keyAt(Pos))
            return TRow(def->fields.size());
    }
    const qint64 key = keys.at(Pos);
    if (const TRow *row = cache.find(key))
        return *row;
    if (EngineWait::Active())
        return TRow(def->fields.size());
    // One query for the page around the row. A row that another program
    // removed reads as empty.
    TRow found(def->fields.size());
    for (const auto &[k, row] : engine->FetchRows(*def, pageAround(Pos), Current ? std::optional<qint64>(key) : std::nullopt)) {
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
// Master and detail

QVariant TTablePrivate::storedValue(int Field) const
{
    switch (state) {
    case TDataSetState::dsInactive:
    case TDataSetState::dsInsert: return QVariant();
    case TDataSetState::dsEdit: return original.value(Field);
    case TDataSetState::dsBrowse: break;
    }
    // The row key needs no row.
    if (Field == def->keyField && cur >= 0 && cur < keys.size())
        return KeyValue(keys.at(cur));
    return fieldValue(Field);
}

QVariant TTablePrivate::storedValueAt(int Pos, int Field)
{
    const TRow row = rowAt(Pos, true);
    if (Field == def->keyField)
        return KeyValue(keys.at(Pos));
    return row.value(Field);
}

QVariant TTable::StoredValue(const QString &Name) const
{
    const TField *f = FindField(Name);
    return f ? d->storedValue(f->Index()) : QVariant();
}

bool TTablePrivate::belongsToSet(const TRow &Row) const
{
    return !isDetail() || masterLink.belongs(Row);
}

void TTablePrivate::loadSet(bool KeepRows)
{
    keys.setExtent(isDetail() ? OrderedKeySet::Extent::Part : OrderedKeySet::Extent::Table);
    if (!isDetail()) {
        readSet(KeepRows, -1);
        return;
    }
    // A detail's set is read whole before anything of the old one goes: a
    // set that cannot be read (the server away) leaves the set and the
    // rows read before as they were.
    const TMasterLink::Rows rows = masterLink.build();
    cache.clear();
    keys.clear();
    for (const auto &[key, row] : rows) {
        keys.append(key);
        cache.insert(key, row);
    }
}

int TTablePrivate::keysPerPart = 0;

void TTablePrivate::readSet(bool KeepRows, int Expected)
{
    // The first keys are read before anything of the old list goes: a list
    // that cannot be begun (the server away) leaves the set and the rows
    // read before as they were, so that the register never looks emptier
    // than it is. The second connection reads one list at a time: one
    // still being read gives up its rest.
    listTimer.stop();
    listResized = false;
    keys.stopReading();
    try {
        std::unique_ptr<KeyStream> rest = engine->StreamKeys(*def, index());
        KeySet first;
        const bool whole = rest->Read(first, FirstKeys, 0);
        const int expected = whole ? first.size() : Expected >= 0 ? Expected : int(engine->RowCount(*def));
        if (!KeepRows)
            cache.clear();
        keys.clear();
        keys.assign(std::move(first), whole ? nullptr : std::move(rest), expected);
    } catch (const Exception &E) {
        if (keys.partial()) {
            // The old list's rest is given up: it is read again later.
            listFailure = E.Message();
            q->Session()->ReadAgain(q);
        }
        throw;
    }
    listFailure.clear();
    if (keys.reading())
        readBehind();
}

void TTablePrivate::rereadSet()
{
    // The record of the cursor: the one being edited, or the current one;
    // a new record keeps its row.
    std::optional<qint64> current;
    if (state == TDataSetState::dsEdit)
        current = editKey;
    else if (state == TDataSetState::dsBrowse && cur >= 0 && cur < keys.loaded())
        current = keys.at(cur);
    readSet(false, -1);
    // What others changed meanwhile is in the list read now.
    q->Session()->m_changed.remove(q);
    // The cursor stands on a key read, also when the list stops short
    // before the record is found.
    const auto settle = [this](int Pos) {
        if (Pos < 0)
            Pos = qMin(cur, keys.loaded() - (state == TDataSetState::dsInsert ? 0 : 1));
        if (state == TDataSetState::dsInsert)
            transition(state, {qMax(0, Pos), false, false}, Notice::Set);
        else
            transition(state, settled(Pos), Notice::Set);
    };
    int pos;
    try {
        pos = current ? readUntil(*current) : -1;
    } catch (...) {
        settle(-1);
        throw;
    }
    settle(pos);
}

int TTablePrivate::readUntil(qint64 Key)
{
    for (int from = 0;;) {
        for (int i = from; i < keys.loaded(); ++i)
            if (keys.at(i) == Key)
                return i;
        from = keys.loaded();
        if (!keys.reading())
            return -1;
        readKeys(16 * FirstKeys, 0);
    }
}

bool TTablePrivate::readKeys(int AtLeast, int Ms)
{
    const int before = keys.size();
    bool whole;
    try {
        whole = keys.readOn(AtLeast, Ms);
    } catch (const Exception &E) {
        listFailure = E.Message();
        q->Session()->ReadAgain(q);
        throw;
    }
    // Others changed the table between the count and the list: the list
    // is the set, and its sources are told so between events (the list may
    // have come whole while a grid paints).
    if (whole && keys.size() != before) {
        listResized = true;
        listTimer.start(0);
    }
    return whole;
}

bool TTablePrivate::keyAt(int Pos)
{
    if (Pos < keys.loaded())
        return true;
    if (!keys.partial())
        return false;
    if (!keys.reading())
        throw EDatabaseError(QStringLiteral("Список записей таблицы «%1» прочитан не весь и будет прочитан снова.\n%2")
                                 .arg(tableName, listFailure));
    const int atLeast = Pos - keys.loaded() + 1;
    readKeys(atLeast, 0);
    return Pos < keys.loaded();
}

void TTablePrivate::wholeList()
{
    if (!keys.partial())
        return;
    if (!keys.reading())
        rereadSet();
    if (keys.partial())
        readKeys(KeyStream::Whole, 0);
}

void TTablePrivate::readBehind()
{
    listTimer.start(0);
}

void TTablePrivate::readPart()
{
    if (listResized && !keys.partial()) {
        listResized = false;
        Cursor at = here();
        if (state != TDataSetState::dsInsert && at.pos >= keys.size())
            at = settled(at.pos);
        try {
            transition(state, at, Notice::Set);
        } catch (const Exception &) {
            // A detail that could not follow says so at the next operation.
        }
        return;
    }
    if (!keys.reading())
        return;
    // While an engine waits its connections are busy: the part waits.
    if (EngineWait::Active()) {
        listTimer.start(EngineWait::PumpEveryMs);
        return;
    }
    try {
        if (!readKeys(keysPerPart > 0 ? keysPerPart : 0, keysPerPart > 0 ? 0 : SliceMs))
            readBehind();
    } catch (const Exception &) {
        // The rest could not be read: the session reads the set again
        // (readKeys asked it), and an operation meanwhile says why.
    }
}

void TTablePrivate::followMaster()
{
    if (state == TDataSetState::dsInactive || !isDetail())
        return;
    if (masterLink.followsMaster())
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
    for (TDataSource *s : QVector<TDataSource *>(d->sources))
        s->SetDataSet(nullptr);
}

QString TTable::DatabaseName() const { return d->databaseName; }
QString TTable::TableName() const { return d->tableName; }
QString TTable::MasterFields() const { return d->masterLink.fields(); }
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
bool TTable::KeysPending() const { return Active() && d->keys.partial(); }

void TTable::SetKeysPerPart(int Keys)
{
    TTablePrivate::keysPerPart = qMax(0, Keys);
}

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
    d->masterLink.setFields(Fields);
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
    d->masterLink.forget();
    d->masterLink.SetDataSource(Source);   // builds the set again when open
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
    const QString masterFields = d->masterLink.fields();
    int detailField = -1;
    if (!masterFields.isEmpty()) {
        detailField = def->fieldIndex(masterFields);
        if (detailField < 0)
            throw EDatabaseError(QStringLiteral("В таблице «%1» нет поля «%2»").arg(d->tableName, masterFields));
    }
    if (d->databaseName.isEmpty())
        throw EDatabaseError(QStringLiteral("У таблицы «%1» не указан псевдоним базы данных").arg(d->tableName));

    std::shared_ptr<Engine> engine = Session()->EngineFor(d->databaseName);
    // The register is taken whole: both tables, then the version of its
    // layout (each asked once per connection).
    for (const TableDef *table : RegisterSchema::Tables())
        engine->CheckTable(*table);
    engine->CheckVersion();
    if (index && !engine->HasIndex(*def, *index))
        throw EDatabaseError(QStringLiteral("Индекс «%1» таблицы «%2» не найден в базе данных")
                                 .arg(index->name, d->tableName));

    d->def = def;
    d->engine = std::move(engine);
    d->keys.setTable(d->engine.get(), def);
    d->keys.setIndex(index);
    d->masterLink.setField(detailField);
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
    d->listTimer.stop();
    d->keys.clear();
    d->cache.clear();
    d->masterLink.forget();
    d->masterLink.withdraw();
    d->keys.setTable(nullptr, d->def);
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
    const IndexDef *oldIndex = d->index();
    d->keys.setIndex(index);
    try {
        // Rows stay valid across orders: the cache is kept. A list that
        // cannot be begun leaves the old one, in the old order. The same
        // rows in another order are as many as before.
        if (d->isDetail()) {
            d->masterLink.forget();
            d->loadSet(true);
        } else {
            d->readSet(true, d->keys.size());
        }
    } catch (...) {
        d->keys.setIndex(oldIndex);
        throw;
    }
    d->indexName = Name;
    d->transition(d->state, d->settled(0), TTablePrivate::Notice::Set);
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
    d->wholeList();
    d->moveCursor(d->keys.size() - 1, true, d->keys.isEmpty());
}

void TTable::Next()
{
    d->checkActive();
    d->checkBrowseMode();
    if (d->cur + 1 < d->keys.size() && d->keyAt(d->cur + 1))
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
    // The target read first: a list that turns out shorter is whole then.
    if (!d->keyAt(qBound(0, d->cur + Distance, d->keys.size() - 1)))
        d->wholeList();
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
    if (keyPos < 0 || keyPos >= d->keys.size() || !d->keyAt(keyPos))
        return;
    // The row is named by its key: posting this table's pending record may
    // move rows (a detail's pending record moves none of ours).
    const bool rowsMayMove = d->state != TDataSetState::dsBrowse;
    const qint64 key = d->keys.at(keyPos);
    d->checkBrowseMode();
    const int pos = rowsMayMove ? d->keys.findNear(key, keyPos) : keyPos;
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
    for (int i = 0; i < d->def->fields.size(); ++i) {
        const FieldDef &field = d->def->fields.at(i);
        if (field.required && !d->pending.value(i).isValid())
            throw EDatabaseError(QStringLiteral("Поле «%1» должно иметь значение").arg(field.name));
        if (field.maxLength > 0 && d->pending.value(i).toString().size() > field.maxLength)
            throw EDatabaseError(QStringLiteral("Текст поля «%1» длиннее %2 знаков (в нём %3): сократите его")
                                     .arg(field.name)
                                     .arg(field.maxLength)
                                     .arg(d->pending.value(i).toString().size()));
    }
    // A record finds its place in the whole list.
    d->wholeList();

    const TRow values = d->pending;
    int at = d->cur;   // where the stored record stands, or the row that takes its place
    const bool inserting = d->state == TDataSetState::dsInsert;
    if (inserting || d->modified) {
        const qint64 key = inserting || d->def->keyField < 0 ? d->editKey : values.value(d->def->keyField).toLongLong();
        const bool belongs = d->belongsToSet(values);
        // When nothing that orders the set changed, the record keeps its row.
        const bool samePlace = !inserting && key == d->editKey && belongs
            && (!d->index() || std::all_of(d->index()->terms.cbegin(), d->index()->terms.cend(), [&](const IndexTerm &T) {
                   return values.value(T.field) == d->original.value(T.field)
                       && values.value(T.field).isValid() == d->original.value(T.field).isValid();
               }));
        // A record that may move learns the row that now follows it from
        // the engine that stores it.
        const IndexDef *order = !samePlace && belongs && d->keys.asksFollower() ? d->index() : nullptr;
        const Engine::Stored stored = d->engine->StoreRow(*d->def, inserting ? std::nullopt : std::optional<qint64>(d->editKey),
                                                          d->original, values, order);
        if (!inserting)
            d->cache.remove(d->editKey);
        d->cache.insert(stored.key, values);
        if (inserting) {
            if (belongs)
                at = order ? d->keys.placeBefore(stored.next, stored.key, values) : d->keys.place(stored.key, values);
        } else if (!samePlace) {
            // The record leaves the set, or its place for one among the
            // others (where finding it fails, it stays where it stood).
            if (!belongs)
                d->keys.remove(d->cur);
            else
                at = order ? d->keys.moveBefore(d->cur, stored.next, stored.key, values)
                           : d->keys.move(d->cur, stored.key, values);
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
    d->wholeList();
    if (d->keys.isEmpty())
        throw EDatabaseError(QStringLiteral("Нечего удалять: в таблице «%1» нет записей").arg(d->tableName));
    const qint64 key = d->keys.at(d->cur);
    d->engine->DeleteRow(*d->def, key);
    d->keys.remove(d->cur);
    d->cache.remove(key);
    // The row that followed takes its place; the one before when none did.
    d->transition(TDataSetState::dsBrowse, d->settled(d->cur), TTablePrivate::Notice::Set);
    if (!d->isDetail())
        Session()->RecordStep(this, true);
}

void TTable::Refresh()
{
    d->checkActive();
    d->checkBrowseMode();
    if (!d->isDetail()) {
        d->rereadSet();
        return;
    }
    const bool hadCurrent = d->cur >= 0 && d->cur < d->keys.size();
    const qint64 current = hadCurrent ? d->keys.at(d->cur) : 0;
    d->masterLink.forget();
    d->loadSet();
    const int pos = hadCurrent ? d->keys.find(current) : -1;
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
    // The found row's place is told by the whole list.
    d->wholeList();

    std::optional<qint64> found;
    if (d->isDetail()) {
        // A detail set is one student's marks: look through it here.
        const QString text = KeyValues.toString();
        for (int i = 0; i < d->keys.size() && !found; ++i) {
            const QVariant v = d->rowAt(i).value(field->Index());
            if (v.isValid() && (partial ? v.toString().startsWith(text) : v == KeyValues))
                found = d->keys.at(i);
        }
    } else if (partial) {
        // The row found comes whole: it is the current one next.
        if (auto row = d->engine->LocatePrefix(*d->def, d->index(), field->Index(), KeyValues.toString())) {
            found = row->first;
            d->cache.insert(row->first, std::move(row->second));
        }
    } else {
        found = d->engine->LocateEqual(*d->def, d->index(), field->Index(), KeyValues);
    }
    // The found row's place: its values of the order's fields tell which
    // part of the list holds it.
    const int pos = !found ? -1 : d->keys.find(*found, d->cache.find(*found));
    if (pos >= 0)
        d->moveCursor(pos, false, pos == 0);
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
