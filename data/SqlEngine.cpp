/*
 * Builds the SQL that the database engines share and runs it over one Qt connection. Statements
 * with bound values come from prepared, which caches them by their text, while structure changes
 * go through runDirect; both first call ensureConnected. A failed statement ends in an exception,
 * and a lost connection also raises m_lost, which makes the next statement reconnect. Differences
 * between databases, such as sort expressions and null comparison, come from helpers like
 * russianKey and sameValue.
 */
#include "SqlEngine.h"

#include "Exception.h"
#include "RussianCollation.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>

namespace {

// Key lists are bound in batches of these sizes, padded with the last key,
// so that a handful of prepared statements serve every fetch.
constexpr int batchSizes[] = {1, 4, 16, 64};
// Must equal the last entry of batchSizes: FetchRows cuts its keys into pieces of this length, and
// a piece has to fit one of the sizes.
constexpr int largestBatch = 64;

// A null that still carries its type, so that an empty parameter is bound with the type of its
// column.
QVariant nullOf(TFieldType Type)
{
    switch (Type) {
    case TFieldType::ftInteger: return QVariant(QMetaType::fromType<int>());
    case TFieldType::ftString: return QVariant(QMetaType::fromType<QString>());
    case TFieldType::ftFloat: return QVariant(QMetaType::fromType<double>());
    }
    return QVariant();
}

// A value as it is bound: typed, and a typed null when empty.
QVariant bindable(const QVariant &Value, TFieldType Type)
{
    if (!Value.isValid() || Value.isNull())
        return nullOf(Type);
    switch (Type) {
    case TFieldType::ftInteger: return Value.toInt();
    case TFieldType::ftString: return Value.toString();
    case TFieldType::ftFloat: return Value.toDouble();
    }
    return Value;
}

} // namespace

// The unique name gives each engine a Qt connection of its own, even for the same database.
// Nothing is opened yet; openConnection does that.
SqlEngine::SqlEngine(const QString &QtDriver)
    : m_connectionName(QStringLiteral("studreg-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_db = QSqlDatabase::addDatabase(QtDriver, m_connectionName);
    if (!m_db.isValid())
        throw EDatabaseError(QStringLiteral("Драйвер базы данных %1 не установлен").arg(QtDriver));
}

SqlEngine::~SqlEngine()
{
    // The order matters: the cached queries and the m_db handle refer to the connection, and Qt
    // warns that it is still in use if removeDatabase runs while they exist.
    m_statementCache.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlEngine::openConnection()
{
    if (!m_db.open())
        throw EDatabaseError(QStringLiteral("Не удалось открыть базу данных: %1")
                                 .arg(m_db.lastError().text()));
    afterConnect();
}

// Costs one test while the connection stands. After a loss it reconnects before the next
// statement, or throws and leaves m_lost set, so the following call tries again.
void SqlEngine::ensureConnected()
{
    if (!m_lost)
        return;
    // The cached statements were prepared in the old session and cannot be used in the new one.
    m_statementCache.clear();
    m_db.close();
    if (!m_db.open())
        throw EDatabaseError(QStringLiteral("Нет связи с сервером базы данных. Несохранённые данные "
                                            "не потеряны: повторите действие, когда связь появится"));
    // Lowered before afterConnect, because a statement run there through prepared or runDirect
    // comes back to this method and would reconnect again.
    m_lost = false;
    try {
        afterConnect();
    } catch (...) {
        m_lost = true;
        throw;
    }
    // What others did meanwhile was not heard: read everything again.
    emit ChangedByOthers(QString());
}

// Does not repeat the failed statement. The flag makes the next one reconnect, and the exception
// leaves it to the user to try again.
void SqlEngine::failLost(const QSqlError &Error)
{
    m_lost = true;
    throw EDatabaseError(QStringLiteral("Связь с сервером базы данных прервалась (%1). Несохранённые "
                                        "данные не потеряны: повторите действие, когда связь появится")
                             .arg(Error.text().trimmed()));
}

QString SqlEngine::quoted(const QString &Identifier)
{
    return QLatin1Char('"') + Identifier + QLatin1Char('"');
}

// Serves both CREATE INDEX and ORDER BY, so the expressions of an index and of the queries sorted
// by it agree. Without an Index the order is by key alone.
QString SqlEngine::sortTerms(const TableDef &Def, const IndexDef *Index) const
{
    QStringList terms;
    if (Index) {
        for (const IndexTerm &term : Index->terms) {
            const FieldDef &field = Def.fields.at(term.field);
            const QString column = quoted(field.name);
            if (term.collation == TCollation::Russian)
                terms << russianKey(column) + nullsFirst();
            else if (field.type == TFieldType::ftString)
                terms << binaryText(column) + nullsFirst();
            else
                terms << column + nullsFirst();
        }
    }
    // The key comes last to settle ties: rows with equal names keep one fixed order, and a set
    // read twice comes out the same.
    terms << quoted(Def.keyColumn());
    return terms.join(QLatin1String(", "));
}

// The key stands first, so callers read it from column 0 and pass 1 to rowFrom as the first field.
QString SqlEngine::selectList(const TableDef &Def) const
{
    QStringList columns{quoted(Def.keyColumn())};
    for (const FieldDef &field : Def.fields)
        columns << quoted(field.name);
    return columns.join(QLatin1String(", "));
}

TRow SqlEngine::rowFrom(const QSqlQuery &Query, int FirstColumn, const TableDef &Def) const
{
    TRow row(Def.fields.size());
    for (int i = 0; i < Def.fields.size(); ++i) {
        const QVariant v = Query.value(FirstColumn + i);
        // A NULL leaves the element as the row was constructed, without a value.
        if (v.isNull())
            continue;
        switch (Def.fields.at(i).type) {
        case TFieldType::ftInteger: row[i] = v.toInt(); break;
        case TFieldType::ftString: row[i] = v.toString(); break;
        case TFieldType::ftFloat: row[i] = v.toDouble(); break;
        }
    }
    return row;
}

// Returns a reference into the cache. Finish with it before calling prepared again, since a
// reconnection there empties the cache.
QSqlQuery &SqlEngine::prepared(const QString &Sql)
{
    ensureConnected();
    auto it = m_statementCache.find(Sql);
    if (it == m_statementCache.end()) {
        QSqlQuery query(m_db);
        // Results are read once from start to end, so the driver need not keep rows for going
        // back.
        query.setForwardOnly(true);
        if (!query.prepare(Sql)) {
            if (connectionLost())
                failLost(query.lastError());
            fail(query.lastError(), QStringLiteral("подготовка запроса"));
        }
        it = m_statementCache.insert(Sql, query);
    }
    return it.value();
}

// Binds by position, so Binds must follow the order of the question marks. afterStatement is
// called whether or not the statement succeeded, before the error is thrown.
void SqlEngine::run(QSqlQuery &Query, const QVariantList &Binds)
{
    for (int i = 0; i < Binds.size(); ++i)
        Query.bindValue(i, Binds.at(i));
    countStatement();
    const bool ok = Query.exec();
    afterStatement();
    if (!ok)
        fail(Query.lastError(), QStringLiteral("запрос"));
}

void SqlEngine::runDirect(const QString &Sql)
{
    ensureConnected();
    QSqlQuery query(m_db);
    countStatement();
    const bool ok = query.exec(Sql);
    afterStatement();
    if (!ok)
        fail(query.lastError(), QStringLiteral("изменение структуры"));
}

// Never returns: callers go on as if the statement had succeeded. The connection is checked first,
// so that a loss is reported as one and m_lost is raised.
void SqlEngine::fail(const QSqlError &Error, const QString &What)
{
    if (connectionLost())
        failLost(Error);

    QString detail = Error.databaseText();
    if (detail.isEmpty())
        detail = Error.text();
    throw EDatabaseError(QStringLiteral("Ошибка базы данных (%1): %2").arg(What, detail));
}

void SqlEngine::CheckTable(const TableDef &Def)
{
    if (!tableExists(Def.name))
        throw EDatabaseError(QStringLiteral("Таблица «%1» не найдена в базе данных").arg(Def.fileName));
    const QSqlRecord record = m_db.record(Def.name);
    QStringList missing;
    // A key outside the declared fields needs its own check; a key that is a field is covered by
    // the loop. Missing names are gathered so that one message lists them together.
    if (Def.keyField < 0 && record.indexOf(Def.keyColumn()) < 0)
        missing << Def.keyColumn();
    for (const FieldDef &field : Def.fields)
        if (record.indexOf(field.name) < 0)
            missing << field.name;
    if (!missing.isEmpty())
        throw EDatabaseError(QStringLiteral("В таблице «%1» нет поля «%2»")
                                 .arg(Def.fileName, missing.join(QStringLiteral("», «"))));
}

bool SqlEngine::HasIndex(const TableDef &Def, const IndexDef &Index)
{
    return indexExists(Def.name, Index.name);
}

// An existing table is left as it is, without comparing its columns; CheckTable does that.
void SqlEngine::CreateTable(const TableDef &Def)
{
    if (tableExists(Def.name))
        return;
    QStringList columns;
    if (Def.keyField < 0)
        columns << hiddenKeyDeclaration();
    for (int i = 0; i < Def.fields.size(); ++i) {
        const FieldDef &field = Def.fields.at(i);
        QString column = quoted(field.name) + QLatin1Char(' ') + columnType(field.type);
        if (i == Def.keyField)
            column += QLatin1String(" PRIMARY KEY");
        if (field.required)
            column += QLatin1String(" NOT NULL");
        columns << column;
    }
    // The table, its indexes and the extras are made in one transaction, so a failure halfway
    // leaves no table that a later call would take for finished.
    if (!m_db.transaction())
        fail(m_db.lastError(), QStringLiteral("начало транзакции"));
    try {
        runDirect(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(Def.name), columns.join(QLatin1String(", "))));
        for (const IndexDef &index : Def.indexes)
            runDirect(QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                          .arg(quoted(index.name), quoted(Def.name), sortTerms(Def, &index)));
        createExtras(Def);
    } catch (...) {
        m_db.rollback();
        throw;
    }
    if (!m_db.commit())
        fail(m_db.lastError(), QStringLiteral("завершение транзакции"));
}

// The text depends on the table, the index and the filtered field but not on the value, so one
// prepared statement serves each value. A filter with an empty value selects nothing, as "=" is
// never true for NULL.
QVector<qint64> SqlEngine::SelectKeys(const TableDef &Def, const IndexDef *Index,
                                      const std::optional<RowFilter> &Filter)
{
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(quoted(Def.keyColumn()), quoted(Def.name));
    QVariantList binds;
    if (Filter) {
        const FieldDef &field = Def.fields.at(Filter->field);
        sql += QStringLiteral(" WHERE %1 = ?").arg(quoted(field.name));
        binds << bindable(Filter->value, field.type);
    }
    sql += QStringLiteral(" ORDER BY ") + sortTerms(Def, Index);
    QSqlQuery &query = prepared(sql);
    run(query, binds);
    QVector<qint64> keys;
    while (query.next())
        keys.append(query.value(0).toLongLong());
    // Releases the result but keeps the statement prepared in the cache.
    query.finish();
    return keys;
}

// Uses the same condition and order as SelectKeys, but brings the rows along in one statement.
QVector<std::pair<qint64, TRow>> SqlEngine::SelectRows(const TableDef &Def, const IndexDef *Index,
                                                        const RowFilter &Filter)
{
    const FieldDef &field = Def.fields.at(Filter.field);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4")
                            .arg(selectList(Def), quoted(Def.name), quoted(field.name), sortTerms(Def, Index));
    QSqlQuery &query = prepared(sql);
    run(query, {bindable(Filter.value, field.type)});
    QVector<std::pair<qint64, TRow>> rows;
    while (query.next())
        rows.append({query.value(0).toLongLong(), rowFrom(query, 1, Def)});
    query.finish();
    return rows;
}

// Keys that no longer have a row are simply absent from the result, which has no order. With no
// keys no statement is run.
QHash<qint64, TRow> SqlEngine::FetchRows(const TableDef &Def, const QVector<qint64> &Keys)
{
    QHash<qint64, TRow> rows;
    for (qsizetype start = 0; start < Keys.size(); start += largestBatch) {
        const int n = int(qMin<qsizetype>(largestBatch, Keys.size() - start));
        // For 70 keys the first piece has 64. The second has 6 and takes size 16, with its last
        // key bound 11 times; a repeated key inside IN does not repeat the row.
        int batch = largestBatch;
        for (int size : batchSizes)
            if (size >= n) {
                batch = size;
                break;
            }
        QStringList marks(batch, QStringLiteral("?"));
        const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                                .arg(selectList(Def), quoted(Def.name), quoted(Def.keyColumn()),
                                     marks.join(QLatin1Char(',')));
        QVariantList binds;
        for (int i = 0; i < batch; ++i)
            binds << Keys.at(start + qMin(i, n - 1));
        QSqlQuery &query = prepared(sql);
        run(query, binds);
        while (query.next())
            rows.insert(query.value(0).toLongLong(), rowFrom(query, 1, Def));
        query.finish();
    }
    return rows;
}

std::optional<qint64> SqlEngine::LocatePrefix(const TableDef &Def, const IndexDef *Index, int Field,
                                              const QString &Prefix)
{
    const QString column = quoted(Def.fields.at(Field).name);
    const QString table = quoted(Def.name);
    const QString key = quoted(Def.keyColumn());
    QString sql;
    QVariantList binds;

    // Any index that begins with this field in Russian order will do for the range. It need not be
    // Index, which only sets which match comes first.
    const IndexDef *range = nullptr;
    for (const IndexDef &index : Def.indexes)
        if (index.terms.first().field == Field && index.terms.first().collation == TCollation::Russian)
            range = &index;

    if (Prefix.isEmpty()) {
        // Every name begins with the empty text: the first one in order.
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS NOT NULL ORDER BY %4 LIMIT 1")
                  .arg(key, table, column, sortTerms(Def, Index));
    } else if (range) {
        // The names whose sort key begins with the text's key are one range
        // of the index; among them, the exact prefix in the same case.
        const QString low = RussianCollation::SortKey(Prefix);
        // For "Ив" the key is "ИВ" and the bound "ИГ". For "Ё" the key is "Е" with U+10FFFF after
        // it, which is dropped, and the bound is "Ж".
        const QString high = RussianCollation::PrefixUpperBound(low);
        const QString rk = russianKey(column);
        QString where = rk + QStringLiteral(" >= ?");
        binds << low;
        // The bound is empty when the key has nothing but U+10FFFF in it; then the range is open
        // at the top.
        if (!high.isEmpty()) {
            where += QStringLiteral(" AND ") + rk + QStringLiteral(" < ?");
            binds << high;
        }
        where += QStringLiteral(" AND substr(%1, 1, ?) = ?").arg(column);
        // The length is in code points, as substr counts characters, while QString::size() would
        // count a letter above U+FFFF twice. The range ignores case, so this test is what rejects
        // "иванов" for "Ив".
        binds << int(Prefix.toUcs4().size()) << Prefix;
        // The hint follows the table name directly, so a hint that is not empty must begin with
        // its own space.
        sql = QStringLiteral("SELECT %1 FROM %2%3 WHERE %4 ORDER BY %5 LIMIT 1")
                  .arg(key, table, indexHint(*range), where, sortTerms(Def, Index));
    } else {
        // Without a suitable index there is no range to narrow the search, and the beginning of
        // the field is compared row by row.
        sql = QStringLiteral("SELECT %1 FROM %2 WHERE substr(%3, 1, ?) = ? ORDER BY %4 LIMIT 1")
                  .arg(key, table, column, sortTerms(Def, Index));
        binds << int(Prefix.toUcs4().size()) << Prefix;
    }
    QSqlQuery &query = prepared(sql);
    run(query, binds);
    std::optional<qint64> found;
    if (query.next())
        found = query.value(0).toLongLong();
    query.finish();
    return found;
}

// Gives the first match in the order of Index, or nullopt when there is none. An empty Value
// matches nothing.
std::optional<qint64> SqlEngine::LocateEqual(const TableDef &Def, const IndexDef *Index, int Field,
                                             const QVariant &Value)
{
    const FieldDef &field = Def.fields.at(Field);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4 LIMIT 1")
                            .arg(quoted(Def.keyColumn()), quoted(Def.name), quoted(field.name),
                                 sortTerms(Def, Index));
    QSqlQuery &query = prepared(sql);
    run(query, {bindable(Value, field.type)});
    std::optional<qint64> found;
    if (query.next())
        found = query.value(0).toLongLong();
    query.finish();
    return found;
}

qint64 SqlEngine::InsertRow(const TableDef &Def, const TRow &Values)
{
    QStringList columns, marks;
    QVariantList binds;
    for (int i = 0; i < Def.fields.size(); ++i) {
        columns << quoted(Def.fields.at(i).name);
        marks << QStringLiteral("?");
        binds << bindable(Values.value(i), Def.fields.at(i).type);
    }
    // RETURNING hands back the key in the same statement, whether the database made it or the row
    // brought it. Empty fields are listed too, so the text is the same for every row of a table.
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                            .arg(quoted(Def.name), columns.join(QLatin1String(", ")),
                                 marks.join(QLatin1String(", ")), quoted(Def.keyColumn()));
    QSqlQuery &query = prepared(sql);
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    // Done here instead of through run, because a repeated key has to become EKeyViolation before
    // fail turns it into a general error.
    countStatement();
    const bool ok = query.exec();
    afterStatement();
    if (!ok) {
        // The message names the key field, so a table without one gets the general error.
        if (isUniqueViolation(query.lastError()) && Def.keyField >= 0)
            throw EKeyViolation(QStringLiteral("Запись с таким ключом уже есть: %1 = %2")
                                    .arg(Def.fields.at(Def.keyField).name,
                                         Values.value(Def.keyField).toString()));
        fail(query.lastError(), QStringLiteral("добавление записи"));
    }
    if (!query.next())
        fail(query.lastError(), QStringLiteral("добавление записи"));
    const qint64 key = query.value(0).toLongLong();
    query.finish();
    return key;
}

void SqlEngine::UpdateRow(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values)
{
    // The row is changed only if it still holds what was read: another
    // program's change in between is never overwritten.
    QStringList sets, same;
    QVariantList binds;
    for (int i = 0; i < Def.fields.size(); ++i) {
        const FieldDef &field = Def.fields.at(i);
        sets << quoted(field.name) + QStringLiteral(" = ?");
        binds << bindable(Values.value(i), field.type);
    }
    // The binds follow the marks: for fields a and b they are new a, new b, Key, old a, old b.
    binds << Key;
    for (int i = 0; i < Def.fields.size(); ++i) {
        const FieldDef &field = Def.fields.at(i);
        // sameValue has to take exactly one mark and count two NULLs as equal. With a plain "=" a
        // row with an empty field would look changed by someone else.
        same << sameValue(quoted(field.name));
        binds << bindable(Original.value(i), field.type);
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? AND %4")
                            .arg(quoted(Def.name), sets.join(QLatin1String(", ")),
                                 quoted(Def.keyColumn()), same.join(QLatin1String(" AND ")));
    QSqlQuery &query = prepared(sql);
    for (int i = 0; i < binds.size(); ++i)
        query.bindValue(i, binds.at(i));
    countStatement();
    const bool ok = query.exec();
    afterStatement();
    if (!ok) {
        if (isUniqueViolation(query.lastError()) && Def.keyField >= 0)
            throw EKeyViolation(QStringLiteral("Запись с таким ключом уже есть: %1 = %2")
                                    .arg(Def.fields.at(Def.keyField).name,
                                         Values.value(Def.keyField).toString()));
        fail(query.lastError(), QStringLiteral("изменение записи"));
    }
    // Read before finish(), which ends the result it belongs to.
    const int affected = query.numRowsAffected();
    query.finish();
    if (affected > 0)
        return;

    // No row matched either because its contents differ or because it is gone; looking for the key
    // alone tells which message to give. The first query is not used past this point, as prepared
    // may empty the cache.
    QSqlQuery &exists = prepared(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
                                     .arg(quoted(Def.name), quoted(Def.keyColumn())));
    run(exists, {Key});
    const bool stillThere = exists.next();
    exists.finish();
    if (stillThere)
        throw EDatabaseError(QStringLiteral("Запись изменена другим пользователем, пока вы её правили; "
                                            "ваши изменения не записаны"));
    throw EDatabaseError(QStringLiteral("Запись удалена другим пользователем, пока вы её правили; "
                                        "ваши изменения не записаны"));
}

// Goes by the key alone and, unlike UpdateRow, does not compare the contents. No affected row
// means that the record was already gone.
void SqlEngine::DeleteRow(const TableDef &Def, qint64 Key)
{
    QSqlQuery &query = prepared(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                    .arg(quoted(Def.name), quoted(Def.keyColumn())));
    run(query, {Key});
    const int affected = query.numRowsAffected();
    query.finish();
    if (affected == 0)
        throw EDatabaseError(QStringLiteral("Запись уже удалена другим пользователем"));
}
