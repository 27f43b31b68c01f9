#include "SqlEngine.h"

#include "EngineFailure.h"
#include "Exception.h"
#include "RussianCollation.h"

#include <QSqlError>
#include <QSqlQuery>
#include <utility>
#include <QSqlRecord>
#include <QUuid>

#include <algorithm>
#include <numeric>

namespace {

const QString ReleaseMark = QStringLiteral("RELEASE SAVEPOINT studreg_mark");
const QString MakeMark = QStringLiteral("SAVEPOINT studreg_mark");

EDatabaseError rowsGone()
{
    return EDatabaseError(QStringLiteral("Запись уже удалена другим пользователем"));
}

// Key lists are bound in batches of these sizes, padded with the last key,
// so that a handful of prepared statements serve every fetch.
constexpr int batchSizes[] = {1, 10, 50};
constexpr int largestBatch = 50;   // a grid's page: TTablePrivate::rowAt

// The batch that holds N keys (N at most largestBatch).
int batchFor(int N)
{
    for (int size : batchSizes)
        if (size >= N)
            return size;
    return largestBatch;
}

// A value as the register holds it, typed by its field, or invalid for NULL:
// what is bound, and what a Qt SQL result gives back. A value that another
// tool stored with another type (text in a year, a year beyond 32 bits,
// bytes that are no valid UTF-8) stays as it is: the row is found by what it
// holds, and a field the user did not change is written back unchanged.
QVariant bindable(const QVariant &Value, TFieldType Type)
{
    if (!Value.isValid() || Value.isNull())
        return QVariant();
    switch (Value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::QByteArray:
        return Value;
    case QMetaType::QString:
        if (Type != TFieldType::ftString)
            return Value;
        break;
    case QMetaType::Double:
        if (Type == TFieldType::ftInteger)
            return Value;
        break;
    default:
        break;
    }
    switch (Type) {
    case TFieldType::ftInteger: return Value.toInt();
    case TFieldType::ftString: return Value.toString();
    case TFieldType::ftFloat: return Value.toDouble();
    }
    return Value;
}

SqlFailure failureOf(const QSqlError &Error)
{
    QString text = Error.databaseText();
    if (text.isEmpty())
        text = Error.text();
    return {text.trimmed(), Error.nativeErrorCode()};
}

// A statement through Qt SQL: what every engine can do.
class QtStatement : public SqlStatement
{
public:
    explicit QtStatement(QSqlDatabase &Db) : m_query(Db) { m_query.setForwardOnly(true); }
    bool prepare(const QString &Sql) { return m_query.prepare(Sql); }

    void bind(int Index, const QVariant &Value) override
    {
        // Qt binds an invalid QVariant as NULL of the column's type.
        m_query.bindValue(Index, Value.isValid() ? Value : QVariant(QMetaType::fromType<int>()));
    }
    bool exec() override { return m_query.exec(); }
    bool next() override { return m_query.next(); }
    qint64 int64(int Column) const override { return m_query.value(Column).toLongLong(); }
    QVariant value(int Column, TFieldType Type) const override
    {
        return bindable(m_query.value(Column), Type);
    }
    int rowsAffected() const override { return m_query.numRowsAffected(); }
    bool complete() override
    {
        while (m_query.next()) {
        }
        return !m_query.lastError().isValid();
    }
    void finish() override { m_query.finish(); }
    SqlFailure failure() const override { return failureOf(m_query.lastError()); }

private:
    QSqlQuery m_query;
};

} // namespace

SqlEngine::SqlEngine(const QString &QtDriver, SqlDialect Dialect)
    : m_dialect(std::move(Dialect)),
      m_connectionName(QStringLiteral("studreg-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_db = QSqlDatabase::addDatabase(QtDriver, m_connectionName);
    if (!m_db.isValid())
        throw EDatabaseError(QStringLiteral("Драйвер базы данных %1 не установлен").arg(QtDriver));
    // Rows brought along are as old as the statement that brought them.
    connect(this, &Engine::ChangedByOthers, this, [this] { m_brought.reset(); });
}

QString SqlEngine::columnType(TFieldType Type) const
{
    switch (Type) {
    case TFieldType::ftInteger: return m_dialect.integerType;
    case TFieldType::ftString: return m_dialect.textType;
    case TFieldType::ftFloat: return m_dialect.floatType;
    }
    return QString();
}

bool SqlEngine::isUniqueViolation(const SqlFailure &Failure) const
{
    return m_dialect.uniqueCodes.contains(Failure.nativeCode)
        || (!m_dialect.uniqueText.isEmpty() && Failure.text.contains(m_dialect.uniqueText));
}

SqlEngine::~SqlEngine()
{
    closeConnection();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlEngine::closeConnection()
{
    m_statementCache.clear();
    m_db.close();
}

bool SqlEngine::openDatabase(SqlFailure &Failure)
{
    if (m_db.open())
        return true;
    Failure = failureOf(m_db.lastError());
    return false;
}

EngineFailure::Kind SqlEngine::kindOf(const SqlFailure &Failure, bool Connecting) const
{
    return Failure.nativeCode == EngineFailure::StoppedCode() ? EngineFailure::Stopped
                                                             : failureKind(Failure, Connecting);
}

void SqlEngine::openConnection()
{
    SqlFailure failure;
    if (!openDatabase(failure)) {
        explainConnectFailure(failure.text);
        const EngineFailure::Kind kind = kindOf(failure, true);
        throw EDatabaseError(kind != EngineFailure::Other
                                 ? EngineFailure::Message(kind, failure.text)
                                 : QStringLiteral("Не удалось открыть базу данных.\nПодробности: ") + failure.text);
    }
    afterConnect();
}

void SqlEngine::ensureConnected()
{
    if (!m_lost)
        checkConnection();
    if (!m_lost)
        return;
    if (m_inWork)
        throw EDatabaseError(EngineFailure::Message(EngineFailure::ConnectionLost, QString()));
    m_statementCache.clear();
    beforeClose();
    m_db.close();
    SqlFailure failure;
    if (!openDatabase(failure)) {
        explainConnectFailure(failure.text);
        // A wait stopped, or servers that take no changes, are told as
        // such; anything else as a server away, whose words follow.
        const EngineFailure::Kind kind = kindOf(failure, true);
        if (kind == EngineFailure::Stopped || kind == EngineFailure::Standby)
            throw EDatabaseError(EngineFailure::Message(kind, failure.text));
        throw EDatabaseError(EngineFailure::Message(EngineFailure::Unreachable, QString())
                             + QStringLiteral(" Несохранённые данные не потеряны: повторите действие, "
                                              "когда связь появится.\nПодробности: ")
                             + failure.text.trimmed());
    }
    m_lost = false;
    try {
        afterConnect();
    } catch (...) {
        m_lost = true;
        throw;
    }
    if (!m_dropped)
        Q_EMIT ConnectionRestored(restoredMessage());
    m_dropped = false;
    // What others did meanwhile was not heard: read everything again.
    Q_EMIT ChangedByOthers(QString());
}

void SqlEngine::failInsideWait()
{
    throw EDatabaseError(QStringLiteral("Ошибка программы: запрос к базе данных во время ожидания ответа на "
                                        "другой запрос; действие не выполнено."));
}

void SqlEngine::failLost(const SqlFailure &Failure)
{
    m_lost = true;
    throw EDatabaseError(EngineFailure::Message(EngineFailure::ConnectionLost, Failure.text));
}

void SqlEngine::fail(const SqlFailure &Failure, const QString &What)
{
    if (Failure.nativeCode == RowsGoneCode)
        throw rowsGone();
    const EngineFailure::Kind kind = kindOf(Failure, false);
    if (kind == EngineFailure::ConnectionLost || connectionLost())
        failLost(Failure);
    explainFailure(Failure);
    if (kind == EngineFailure::Busy)
        throw EDatabaseBusy(EngineFailure::Message(kind, Failure.text, What));
    throw EDatabaseError(EngineFailure::Message(kind, Failure.text, What));
}

void SqlEngine::failKey(const TableDef &Def, const TRow &Values)
{
    throw EKeyViolation(QStringLiteral("Запись с таким ключом уже есть: %1 = %2")
                            .arg(Def.fields.at(Def.keyField).name, Values.value(Def.keyField).toString()));
}

QString SqlEngine::quoted(const QString &Identifier)
{
    return QLatin1Char('"') + Identifier + QLatin1Char('"');
}

QStringList SqlEngine::sortExpressions(const TableDef &Def, const IndexDef *Index) const
{
    QStringList terms;
    if (Index) {
        for (const IndexTerm &term : Index->terms) {
            const FieldDef &field = Def.fields.at(term.field);
            const QString column = quoted(field.name);
            if (term.collation == TCollation::Russian)
                terms << russianKey(column);
            else if (field.type == TFieldType::ftString)
                terms << binaryText(column);
            else
                terms << column;
        }
    }
    terms << quoted(Def.keyColumn());
    return terms;
}

QString SqlEngine::sortTerms(const TableDef &Def, const IndexDef *Index) const
{
    QStringList terms = sortExpressions(Def, Index);
    for (int i = 0; i + 1 < terms.size(); ++i)
        terms[i] += nullsFirst();
    return terms.join(QLatin1String(", "));
}

QString SqlEngine::selectList(const TableDef &Def) const
{
    QStringList columns{quoted(Def.keyColumn())};
    for (const FieldDef &field : Def.fields)
        columns << quoted(field.name);
    return columns.join(QLatin1String(", "));
}

TRow SqlEngine::rowFrom(const SqlStatement &Statement, int FirstColumn, const TableDef &Def) const
{
    TRow row(Def.fields.size());
    for (int i = 0; i < Def.fields.size(); ++i)
        row[i] = Statement.value(FirstColumn + i, Def.fields.at(i).type);
    return row;
}

std::unique_ptr<SqlStatement> SqlEngine::makeStatement(const QString &Sql, SqlFailure &Failure)
{
    auto statement = std::make_unique<QtStatement>(m_db);
    if (!statement->prepare(Sql)) {
        Failure = statement->failure();
        return nullptr;
    }
    return statement;
}

// A read goes in the same round trip as what waits before it (marks, the
// deletes), on an engine that can send them together; anything else waits
// for their answer first.
SqlStatement &SqlEngine::prepared(const QString &Sql)
{
    // What goes ahead must go with this statement: nothing may stop it
    // between here and its run.
    if (EngineWait::Active())
        failInsideWait();
    if (!sendsAhead() || !Sql.startsWith(QLatin1String("SELECT "))) {
        sendDeletes();
        sendRelease();
        return statement(Sql);
    }
    SqlStatement &query = statement(Sql);
    QStringList commands = waitingMarks();
    SqlStatement *counted = nullptr;
    QVector<qint64> counts;
    if (!m_deletes.isEmpty()) {
        QVariantList binds;
        const QVector<Deletes> tables = std::exchange(m_deletes, {});
        counted = &statement(deletesSql(tables, binds));
        for (int i = 0; i < binds.size(); ++i)
            counted->bind(i, binds.at(i));
        for (const Deletes &table : tables)
            counts << table.keys.size();
    }
    if (!commands.isEmpty() || counted) {
        m_statements += commands.size() + (counted ? 1 : 0);
        goAhead(commands, counted, counts);
    }
    return query;
}

QStringList SqlEngine::waitingMarks()
{
    QStringList commands;
    if (std::exchange(m_releaseWaiting, false))
        commands << ReleaseMark;
    if (std::exchange(m_markWaiting, false))
        commands << MakeMark;
    return commands;
}

SqlStatement &SqlEngine::statement(const QString &Sql)
{
    ensureConnected();
    auto it = m_statementCache.find(Sql);
    if (it == m_statementCache.end()) {
        SqlFailure failure;
        std::unique_ptr<SqlStatement> statement = makeStatement(Sql, failure);
        if (!statement) {
            if (connectionLost())
                failLost(failure);
            fail(failure, QStringLiteral("подготовка запроса"));
        }
        it = m_statementCache.emplace(Sql, std::move(statement)).first;
    }
    return *it->second;
}

void SqlEngine::run(SqlStatement &Statement, const QVariantList &Binds)
{
    for (int i = 0; i < Binds.size(); ++i)
        Statement.bind(i, Binds.at(i));
    countStatement();
    const bool ok = Statement.exec();
    afterStatement();
    if (!ok)
        fail(Statement.failure(), QStringLiteral("запрос"));
}

void SqlEngine::run(SqlStatement &Statement, const QVariantList &Binds,
                    const std::function<void(const SqlStatement &)> &Row)
{
    for (int i = 0; i < Binds.size(); ++i)
        Statement.bind(i, Binds.at(i));
    countStatement();
    bool ok;
    try {
        ok = Statement.execEach(Row);
    } catch (...) {
        // Row gave up (an export that cannot write): the run ends with it.
        afterStatement();
        Statement.finish();
        throw;
    }
    afterStatement();
    const SqlFailure failure = Statement.failure();
    Statement.finish();
    if (!ok)
        fail(failure, QStringLiteral("запрос"));
}

bool SqlEngine::execDirect(const QString &Sql, SqlFailure &Failure)
{
    QSqlQuery query(m_db);
    if (query.exec(Sql))
        return true;
    Failure = failureOf(query.lastError());
    return false;
}

void SqlEngine::runDirect(const QString &Sql)
{
    sendDeletes();
    // Marks that wait go in the same request (one round trip).
    QStringList commands = waitingMarks();
    const QString text = (commands << Sql).join(QLatin1String("; "));
    ensureConnected();
    countStatement();
    SqlFailure failure;
    const bool ok = execDirect(text, failure);
    afterStatement();
    if (!ok)
        fail(failure, QStringLiteral("изменение структуры"));
}

void SqlEngine::CheckTable(const TableDef &Def)
{
    // A table found complete stays so for the connection's life: opening a
    // table again asks nothing.
    if (m_checkedTables.contains(Def.name))
        return;
    if (!tableExists(Def.name))
        throw EDatabaseError(QStringLiteral("Таблица «%1» не найдена в базе данных").arg(Def.name));
    const QSqlRecord record = m_db.record(Def.name);
    QStringList missing;
    if (Def.keyField < 0 && record.indexOf(Def.keyColumn()) < 0)
        missing << Def.keyColumn();
    for (const FieldDef &field : Def.fields)
        if (record.indexOf(field.name) < 0)
            missing << field.name;
    if (!missing.isEmpty())
        throw EDatabaseError(QStringLiteral("В таблице «%1» нет поля «%2»")
                                 .arg(Def.name, missing.join(QStringLiteral("», «"))));
    m_checkedTables.insert(Def.name);
}

bool SqlEngine::HasIndex(const TableDef &Def, const IndexDef &Index)
{
    const QString key = Def.name + QLatin1Char('/') + Index.name;
    if (m_checkedTables.contains(key))
        return true;
    const bool found = indexExists(Def.name, Index.name);
    if (found)
        m_checkedTables.insert(key);
    return found;
}

void SqlEngine::CreateTable(const TableDef &Def)
{
    if (tableExists(Def.name))
        return;
    beforeChange();
    ensureConnected();
    if (!m_db.transaction())
        fail(failureOf(m_db.lastError()), QStringLiteral("начало транзакции"));
    m_inWork = true;
    try {
        runDirect(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(Def.name), tableColumns(Def)));
        for (const QString &index : indexStatements(Def))
            runDirect(index);
        createExtras(Def);
    } catch (...) {
        m_inWork = false;
        m_db.rollback();
        throw;
    }
    m_inWork = false;
    if (!m_db.commit())
        fail(failureOf(m_db.lastError()), QStringLiteral("завершение транзакции"));
}

const QString &SqlEngine::keyListSql(const TableDef &Def, const IndexDef *Index)
{
    return textOnce(Text::KeyList, Def, Index, [&]() -> QString {
        return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3").arg(quoted(Def.keyColumn()), quoted(Def.name),
                                                                  sortTerms(Def, Index))
            + walkOrder();
    });
}

KeySet SqlEngine::SelectKeys(const TableDef &Def, const IndexDef *Index,
                             const std::optional<RowFilter> &Filter)
{
    KeySet keys;
    const auto append = [&keys](const SqlStatement &Row) { keys.append(Row.int64(0)); };
    if (!Filter) {
        run(prepared(keyListSql(Def, Index)), {}, append);
        return keys;
    }
    const FieldDef &field = Def.fields.at(Filter->field);
    run(prepared(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4")
                     .arg(quoted(Def.keyColumn()), quoted(Def.name), quoted(field.name), sortTerms(Def, Index))),
        {bindable(Filter->value, field.type)}, append);
    return keys;
}

// A key list read in parts on the second connection. While it reads, it
// has that connection to itself (m_streaming); done, or given up, it lets
// it go.
class SqlEngine::KeyReader : public KeyStream
{
public:
    KeyReader(SqlEngine &Owner, SqlStatement &Statement) : m_owner(Owner), m_statement(Statement)
    {
        m_owner.m_streaming = true;
    }
    ~KeyReader() override
    {
        if (m_over)
            return;
        m_statement.finish();   // the rest is given up
        m_owner.m_streaming = false;
    }

    bool Read(KeySet &Keys, int AtLeast, int Ms) override
    {
        if (m_over)
            return true;
        SqlEngine &reader = *m_owner.m_reader;
        reader.beginPart(AtLeast > 0);
        const SqlStatement::Part part = m_statement.readPart(
            [&Keys](const SqlStatement &Row) { Keys.append(Row.int64(0)); }, AtLeast, Ms);
        reader.afterStatement();
        if (part == SqlStatement::Part::More)
            return false;
        m_over = true;
        const SqlFailure failure = m_statement.failure();
        m_statement.finish();
        m_owner.m_streaming = false;
        if (part == SqlStatement::Part::Failed)
            reader.fail(failure, QStringLiteral("чтение списка записей"));
        return true;
    }

private:
    SqlEngine &m_owner;
    SqlStatement &m_statement;   // the reader's, kept there
    bool m_over = false;
};

SqlEngine &SqlEngine::reader()
{
    if (!m_reader) {
        std::unique_ptr<Engine> connected = ConnectAgain(ConnectMode::ListReader);
        auto *sql = dynamic_cast<SqlEngine *>(connected.get());
        if (!sql)
            throw EDatabaseError(QStringLiteral("Второе соединение с базой данных открыто не тем драйвером"));
        connected.release();
        m_reader.reset(sql);
        connect(sql, &Engine::StatementStarting, this, &Engine::StatementStarting);
        connect(sql, &Engine::WaitingForOthers, this, &Engine::WaitingForOthers);
    }
    return *m_reader;
}

void SqlEngine::beginPart(bool Waits)
{
    if (EngineWait::Active())
        failInsideWait();
    beforeStatement();
    if (Waits)
        Q_EMIT StatementStarting();
}

std::unique_ptr<KeyStream> SqlEngine::StreamKeys(const TableDef &Def, const IndexDef *Index)
{
    // Work that is open here may have changed the table: the list must see
    // it. A second list while one streams reads here too, whole.
    if (m_inWork || m_streaming)
        return Engine::StreamKeys(Def, Index);
    // Until a list has been long, lists are read here whole when they are
    // short (a few thousand keys take less than opening a connection): a
    // small register never has the second one.
    constexpr int shortList = 4096;
    if (!m_reader) {
        KeySet keys;
        run(prepared(textOnce(Text::KeyList, Def, Index, [&]() -> QString {
            return QStringLiteral("SELECT %1 FROM %2 ORDER BY %3 LIMIT %4")
                .arg(quoted(Def.keyColumn()), quoted(Def.name), sortTerms(Def, Index))
                .arg(shortList + 1);
        }, 1)), {}, [&keys](const SqlStatement &Row) { keys.append(Row.int64(0)); });
        if (keys.size() <= shortList)
            return WholeStream(std::move(keys));
    }
    const QString &sql = keyListSql(Def, Index);
    // A server that refuses a second connection (a limit on the clerk's
    // connections) has the list read here, whole.
    try {
        reader();
    } catch (const EDatabaseError &) {
        return Engine::StreamKeys(Def, Index);
    }
    SqlEngine &second = *m_reader;
    SqlStatement &statement = second.prepared(sql);
    ++m_statements;
    second.beginPart(true);
    const bool started = statement.start();
    second.afterStatement();
    if (!started) {
        const SqlFailure failure = statement.failure();
        statement.finish();
        second.fail(failure, QStringLiteral("чтение списка записей"));
    }
    return std::make_unique<KeyReader>(*this, statement);
}

namespace {

// A detail's filter value as brought and as asked for: the same number
// may come as int or as a wider integer.
bool sameMasterValue(const QVariant &A, const QVariant &B)
{
    if (!A.isValid() || !B.isValid())
        return false;
    const auto integral = [](const QVariant &V) {
        return V.typeId() == QMetaType::Int || V.typeId() == QMetaType::LongLong;
    };
    if (integral(A) && integral(B))
        return A.toLongLong() == B.toLongLong();
    return A == B;
}

} // namespace

void SqlEngine::bring(const DetailLink &Link, const QVariant &Value, QVector<std::pair<qint64, TRow>> &&Rows)
{
    m_brought = Brought{Link, Value, std::move(Rows), m_statements};
}

QVector<std::pair<qint64, TRow>> SqlEngine::SelectRows(const TableDef &Def, const IndexDef *Index,
                                                        const RowFilter &Filter)
{
    if (m_brought) {
        Brought brought = std::move(*m_brought);
        m_brought.reset();
        if (brought.at == m_statements && brought.link.detail == &Def && brought.link.index == Index
            && brought.link.field == Filter.field && sameMasterValue(brought.value, Filter.value))
            return std::move(brought.rows);
    }
    const FieldDef &field = Def.fields.at(Filter.field);
    const QString &sql = textOnce(Text::SelectRows, Def, Index, [&]() -> QString {
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4")
            .arg(selectList(Def), quoted(Def.name), quoted(field.name), sortTerms(Def, Index));
    }, Filter.field);
    QVector<std::pair<qint64, TRow>> rows;
    run(prepared(sql), {bindable(Filter.value, field.type)},
        [&](const SqlStatement &Row) { rows.append({Row.int64(0), rowFrom(Row, 1, Def)}); });
    return rows;
}

QVector<std::pair<qint64, TRow>> SqlEngine::FetchRows(const TableDef &Def, const QVector<qint64> &Keys,
                                                       std::optional<qint64> Current)
{
    if (Current) {
        m_brought.reset();
        if (auto rows = fetchRowsWithDetail(Def, Keys, *Current))
            return std::move(*rows);
    }
    // Reading rows by their keys leaves rows brought along as true as they were.
    const bool keep = m_brought && m_brought->at == m_statements;
    QVector<std::pair<qint64, TRow>> rows;
    rows.reserve(Keys.size());
    for (qsizetype start = 0; start < Keys.size(); start += largestBatch) {
        const int n = int(qMin<qsizetype>(largestBatch, Keys.size() - start));
        const int batch = batchFor(n);
        const QString &sql = textOnce(Text::FetchRows, Def, nullptr, [&]() -> QString {
            return QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4)")
                .arg(selectList(Def), quoted(Def.name), quoted(Def.keyColumn()),
                     QStringList(batch, QStringLiteral("?")).join(QLatin1Char(',')));
        }, batch);
        QVariantList binds;
        for (int i = 0; i < batch; ++i)
            binds << Keys.at(start + qMin(i, n - 1));
        run(prepared(sql), binds, [&](const SqlStatement &Row) { rows.append({Row.int64(0), rowFrom(Row, 1, Def)}); });
    }
    if (keep)
        m_brought->at = m_statements;
    return rows;
}

std::optional<QVector<std::pair<qint64, TRow>>> SqlEngine::fetchRowsWithDetail(const TableDef &Def,
                                                                               const QVector<qint64> &Keys,
                                                                               qint64 Current)
{
    // Where statements are round trips, a jump's page comes with the detail
    // rows of the row it lands on, when those follow the row key and their
    // order within one master's set is their key's: an order of the field
    // that follows alone (sorted here: an ORDER BY would sort the page's
    // rows too).
    const DetailLink *link = RoundTrips() ? DetailOf(Def) : nullptr;
    if (!link || link->masterField != Def.keyField || Keys.isEmpty() || Keys.size() > largestBatch)
        return std::nullopt;
    if (link->index && std::any_of(link->index->terms.cbegin(), link->index->terms.cend(),
                                   [link](const IndexTerm &T) { return T.field != link->field; }))
        return std::nullopt;
    const TableDef &dd = *link->detail;
    const FieldDef &follows = dd.fields.at(link->field);
    const int n = int(Keys.size());
    const int batch = batchFor(n);
    // The page's rows and the detail rows in one UNION ALL, told apart by
    // the first column.
    const QString &sql = textOnce(Text::FetchRowsWithDetail, Def, nullptr, [&]() -> QString {
        const QString none = QStringLiteral("NULL");
        QStringList page{QStringLiteral("0"), quoted(Def.keyColumn())}, detail{QStringLiteral("1"), none};
        for (const FieldDef &field : Def.fields) {
            page << quoted(field.name);
            detail << none;
        }
        page << none;
        detail << quoted(dd.keyColumn());
        for (const FieldDef &field : dd.fields) {
            page << none;
            detail << quoted(field.name);
        }
        return QStringLiteral("SELECT %1 FROM %2 WHERE %3 IN (%4) UNION ALL SELECT %5 FROM %6 WHERE %7 = ?")
            .arg(page.join(QLatin1String(", ")), quoted(Def.name), quoted(Def.keyColumn()),
                 QStringList(batch, QStringLiteral("?")).join(QLatin1Char(',')), detail.join(QLatin1String(", ")),
                 quoted(dd.name), quoted(follows.name));
    }, batch * 64 + link->field);
    QVariantList binds;
    for (int i = 0; i < batch; ++i)
        binds << Keys.at(qMin(i, n - 1));
    const QVariant master = KeyValue(Current);
    binds << bindable(master, follows.type);
    QVector<std::pair<qint64, TRow>> rows, detailRows;
    rows.reserve(n);
    const int detailColumn = 2 + int(Def.fields.size());
    run(prepared(sql), binds, [&](const SqlStatement &Row) {
        if (Row.int64(0) == 0)
            rows.append({Row.int64(1), rowFrom(Row, 2, Def)});
        else
            detailRows.append({Row.int64(detailColumn), rowFrom(Row, detailColumn + 1, dd)});
    });
    std::sort(detailRows.begin(), detailRows.end(), [](const auto &A, const auto &B) { return A.first < B.first; });
    bring(*link, master, std::move(detailRows));
    return rows;
}

QStringList SqlEngine::textColumn(const QString &Sql, const QVariantList &Binds)
{
    QStringList texts;
    run(prepared(Sql), Binds, [&texts](const SqlStatement &Row) { texts << Row.value(0, TFieldType::ftString).toString(); });
    return texts;
}

std::optional<qint64> SqlEngine::firstKey(const QString &Sql, const QVariantList &Binds)
{
    SqlStatement &query = prepared(Sql);
    run(query, Binds);
    std::optional<qint64> found;
    if (query.next())
        found = query.int64(0);
    query.finish();
    return found;
}

const IndexDef *SqlEngine::rangeIndex(const TableDef &Def, int Field) const
{
    // An index whose first term is Field's Russian sort key.
    const IndexDef *range = nullptr;
    for (const IndexDef &index : Def.indexes)
        if (index.terms.first().field == Field && index.terms.first().collation == TCollation::Russian)
            range = &index;
    return range;
}

SqlEngine::Prefix SqlEngine::prefixValues(const TableDef &Def, const IndexDef *Index, int Field,
                                          const QString &Beginning) const
{
    Prefix p;
    if (Beginning.isEmpty()) {
        p.shape = Prefix::Empty;
        return p;
    }
    const IndexDef *range = rangeIndex(Def, Field);
    const bool ownOrder = Index && Index->terms.first().field == Field
        && Index->terms.first().collation == TCollation::Russian;
    p.shape = !range ? Prefix::Walk : ownOrder ? Prefix::Range : Prefix::Either;
    const QVariantList exact{int(Beginning.toUcs4().size()), Beginning};
    if (p.shape == Prefix::Walk) {
        p.binds = exact;
        return p;
    }
    const QString low = RussianCollation::SortKey(Beginning);
    const QString high = RussianCollation::PrefixUpperBound(low);
    p.bounded = !high.isEmpty();
    QVariantList bounds{low};
    if (p.bounded)
        bounds << high;
    if (p.shape == Prefix::Either)
        p.binds << bounds;   // the count of the range
    p.binds << bounds << exact;
    if (p.shape == Prefix::Either)
        p.binds << exact;    // the walk
    return p;
}

QString SqlEngine::prefixSql(const TableDef &Def, const IndexDef *Index, int Field, const Prefix &P,
                             QString &With) const
{
    With.clear();
    const QString column = quoted(Def.fields.at(Field).name);
    const QString table = quoted(Def.name);
    // The search finds the key alone, so that where the index holds all it
    // reads the index alone (the rest of the row would cost PostgreSQL a
    // plan of the whole table's rows); the row comes by its key.
    const QString row = quoted(Def.keyColumn()) + QStringLiteral(" AS k");
    const auto whole = [&](const QString &Search) {
        QStringList list{QStringLiteral("t.%1 AS k").arg(quoted(Def.keyColumn()))};
        for (int i = 0; i < Def.fields.size(); ++i)
            list << QStringLiteral("t.%1 AS f%2").arg(quoted(Def.fields.at(i).name)).arg(i);
        return QStringLiteral("SELECT %1 FROM (%2) AS s JOIN %3 AS t ON t.%4 = s.k")
            .arg(list.join(QLatin1String(", ")), Search, table, quoted(Def.keyColumn()));
    };
    const QString order = sortTerms(Def, Index);
    if (P.shape == Prefix::Empty)   // every name begins with the empty text: the first one in order
        return whole(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS NOT NULL ORDER BY %4 LIMIT 1")
                         .arg(row, table, column, order));
    // The walk of the order's own index, up to the first match.
    const QString walk = QStringLiteral("SELECT %1 FROM %2%3 WHERE substr(%4, 1, ?) = ? ORDER BY %5 LIMIT 1")
                             .arg(row, table, Index ? indexHint(*Index) : QString(), column, order);
    if (P.shape == Prefix::Walk)
        return whole(walk);
    // The names whose sort key begins with the text's key are one range of
    // the index; among them, the exact prefix in the same case.
    const IndexDef *range = rangeIndex(Def, Field);
    const QString rk = russianKey(column);
    QString bounds = rk + QStringLiteral(" >= ?");
    if (P.bounded)
        bounds += QStringLiteral(" AND ") + rk + QStringLiteral(" < ?");
    const QString where = bounds + QStringLiteral(" AND substr(%1, 1, ?) = ?").arg(column);
    // In another order the range is read apart and sorted after: a planner
    // that saw the order with the range would walk the order's index
    // instead, testing every row, once it no longer knows the prefix (a
    // generic plan).
    const QString inRange = Index == range || planFence().isEmpty()
        ? QStringLiteral("SELECT %1 FROM %2%3 WHERE %4 ORDER BY %5 LIMIT 1")
              .arg(row, table, indexHint(*range), where, order)
        : QStringLiteral("SELECT %1 FROM (SELECT * FROM %2 WHERE %3%4) AS found ORDER BY %5 LIMIT 1")
              .arg(row, table, where, planFence(), order);
    if (P.shape == Prefix::Range)
        return whole(inRange);
    // In another order the range is read whole to find its first row there,
    // while a walk of the order stops at the first match: the range while it
    // is short (at most EitherRows names: no name after them, looked for on
    // the index alone, once), the walk when the names are common enough for
    // it to stop soon. Each arm is limited to one row or none by that, a
    // limit that both engines take before they run the arm (a condition in
    // its WHERE clause SQLite would test row by row).
    const auto arm = [](const QString &Sql, const char *When) {
        return QStringLiteral("SELECT * FROM (SELECT * FROM (%1) AS a "
                              "LIMIT (SELECT CASE WHEN more %2 THEN 1 ELSE 0 END FROM n)) AS b")
            .arg(Sql, QLatin1String(When));
    };
    With = QStringLiteral("n(more) AS MATERIALIZED (SELECT (SELECT 1 FROM %1%2 WHERE %3 LIMIT 1 OFFSET %4))")
               .arg(table, indexHint(*range), bounds)
               .arg(EitherRows);
    return whole(QStringLiteral("SELECT * FROM (%1 UNION ALL %2) AS either LIMIT 1")
                     .arg(arm(inRange, "IS NULL"), arm(walk, "IS NOT NULL")));
}

std::optional<std::pair<qint64, TRow>> SqlEngine::LocatePrefix(const TableDef &Def, const IndexDef *Index,
                                                               int Field, const QString &Beginning)
{
    // found(k, f0, f1, …): the row found. Where a detail follows the
    // table's rows, its rows join it in the same statement, in their order,
    // and a row without any still comes back once, with empty detail
    // columns.
    const Prefix p = prefixValues(Def, Index, Field, Beginning);
    const DetailLink *link = DetailOf(Def);
    m_brought.reset();
    const int detailIndex = !link || !link->index ? 0 : 1 + int(link->index - link->detail->indexes.constData());
    const int variant = ((((p.shape * 2 + int(p.bounded)) * 64 + Field) * 64 + (link ? 1 + link->field : 0)) * 64
                         + (link ? 1 + link->masterField : 0)) * 16 + detailIndex;
    const QString &sql = textOnce(Text::Locate, Def, Index, [&]() -> QString {
        QString with;
        const QString search = prefixSql(Def, Index, Field, p, with);
        if (!link)
            return with.isEmpty() ? search : QStringLiteral("WITH ") + with + QLatin1Char(' ') + search;
        const TableDef &dd = *link->detail;
        return QStringLiteral("WITH %1found AS (%2) SELECT found.*, %3 FROM found LEFT JOIN %4 ON %5 = found.f%6 "
                              "ORDER BY %7")
            .arg(with.isEmpty() ? QString() : with + QStringLiteral(", "), search, selectList(dd), quoted(dd.name),
                 quoted(dd.fields.at(link->field).name))
            .arg(link->masterField)
            .arg(sortTerms(dd, link->index));
    }, variant);
    std::optional<std::pair<qint64, TRow>> found;
    QVector<std::pair<qint64, TRow>> detailRows;
    const int detailColumn = 1 + int(Def.fields.size());
    run(prepared(sql), p.binds, [&](const SqlStatement &Row) {
        if (!found)
            found.emplace(Row.int64(0), rowFrom(Row, 1, Def));
        if (link && Row.value(detailColumn, TFieldType::ftInteger).isValid())
            detailRows.append({Row.int64(detailColumn), rowFrom(Row, detailColumn + 1, *link->detail)});
    });
    if (found && link)
        bring(*link, found->second.value(link->masterField), std::move(detailRows));
    return found;
}

std::optional<qint64> SqlEngine::LocateEqual(const TableDef &Def, const IndexDef *Index, int Field,
                                             const QVariant &Value)
{
    const FieldDef &field = Def.fields.at(Field);
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ? ORDER BY %4 LIMIT 1")
                            .arg(quoted(Def.keyColumn()), quoted(Def.name), quoted(field.name),
                                 sortTerms(Def, Index));
    return firstKey(sql, {bindable(Value, field.type)});
}

namespace {

// A column that the index also holds inside an expression is held equal by
// two bounds, not by "=": SQLite would put the bound value in place of the
// column inside ru_sort_key("Fio"), which then no longer matches the index.
bool heldByBounds(const IndexDef *Index, int Term)
{
    if (!Index || Index->terms.at(Term).collation != TCollation::Binary)
        return false;
    const int field = Index->terms.at(Term).field;
    return std::any_of(Index->terms.cbegin(), Index->terms.cend(), [field](const IndexTerm &T) {
        return T.field == field && T.collation == TCollation::Russian;
    });
}

} // namespace

std::optional<QVariantList> SqlEngine::keyAfterValues(const TableDef &Def, const IndexDef *Index, qint64 Key,
                                                      const TRow &Values, std::optional<qint64> Excluded) const
{
    QVariantList values;
    if (Index) {
        for (const IndexTerm &term : Index->terms) {
            const QVariant v = Values.value(term.field);
            if (!v.isValid())
                return std::nullopt;
            values << (term.collation == TCollation::Russian ? QVariant(RussianCollation::SortKeyOfStored(v))
                                                              : bindable(v, Def.fields.at(term.field).type));
        }
    }
    values << Key;
    if (seeksRowValues()) {
        if (Excluded)
            values << *Excluded;
        return values;
    }
    // The arms' values, in the order of their marks.
    QVariantList binds;
    for (int last = int(values.size()) - 1; last >= 0; --last) {
        for (int i = 0; i < last; ++i) {
            binds << values.at(i);
            if (heldByBounds(Index, i))
                binds << values.at(i);
        }
        binds << values.at(last);
        if (Excluded)
            binds << *Excluded;
    }
    return binds;
}

QString SqlEngine::keyAfterSearch(const TableDef &Def, const IndexDef *Index, bool Excluding) const
{
    // The row after (v1, v2, key) in the order (t1, t2, key): where the
    // engine seeks a row value, the first row of (t1, t2, key) > (v1, v2, k),
    // one seek in any plan. Elsewhere (SQLite seeks a row value on its first
    // column only, and scans the rest) the first of
    //   t1 = v1 AND t2 = v2 AND key > k,   then
    //   t1 = v1 AND t2 > v2,               then
    //   t1 > v1,
    // each a seek in the index; their UNION ALL, taken in this order up to
    // the first row, is one statement.
    const QStringList terms = sortExpressions(Def, Index);
    const QString key = quoted(Def.keyColumn());
    const QString table = quoted(Def.name);
    if (seeksRowValues())
        return QStringLiteral("SELECT %1 FROM %2 WHERE (%3) > (%4)%5 ORDER BY %6 LIMIT 1")
            .arg(key, table, terms.join(QLatin1String(", ")), QStringList(terms.size(), QStringLiteral("?")).join(QLatin1String(", ")),
                 Excluding ? QString(QStringLiteral(" AND ") + key + QStringLiteral(" <> ?")) : QString(),
                 sortTerms(Def, Index));
    QStringList arms;
    for (int last = int(terms.size()) - 1; last >= 0; --last) {
        QStringList where;
        for (int i = 0; i < last; ++i)
            where << (heldByBounds(Index, i)
                          ? QString(terms.at(i) + QStringLiteral(" >= ? AND ") + terms.at(i) + QStringLiteral(" <= ?"))
                          : QString(terms.at(i) + QStringLiteral(" = ?")));
        where << terms.at(last) + QStringLiteral(" > ?");
        if (Excluding)
            where << key + QStringLiteral(" <> ?");
        // Each arm is ordered by the whole index but for the leading sort
        // keys held equal, which SQLite does not see as in order and would
        // sort for. Ordered by its last term alone, a planner may walk the
        // primary key instead and test every row.
        int first = 0;
        while (first < last && Index->terms.at(first).collation == TCollation::Russian)
            ++first;
        QStringList order = terms.mid(first);
        for (int i = 0; i + 1 < order.size(); ++i)
            order[i] += nullsFirst();
        arms << QStringLiteral("SELECT * FROM (SELECT %1 FROM %2%3 WHERE %4 ORDER BY %5 LIMIT 1) AS a%6")
                    .arg(key, table, Index ? indexHint(*Index) : QString(), where.join(QLatin1String(" AND ")),
                         order.join(QLatin1String(", ")))
                    .arg(last);
    }
    return QStringLiteral("SELECT * FROM (%1) AS after LIMIT 1").arg(arms.join(QLatin1String(" UNION ALL ")));
}

std::optional<qint64> SqlEngine::KeyAfter(const TableDef &Def, const IndexDef *Index, qint64 Key,
                                          const TRow &Values)
{
    // An empty sort value compares as unknown, so such a row is left to the
    // caller.
    const std::optional<QVariantList> binds = keyAfterValues(Def, Index, Key, Values, std::nullopt);
    if (!binds)
        return NoAnswer;
    return firstKey(textOnce(Text::KeyAfter, Def, Index, [&]() -> QString { return keyAfterSearch(Def, Index, false); }), *binds);
}

Engine::Stored SqlEngine::StoreRow(const TableDef &Def, std::optional<qint64> Key, const TRow &Original,
                                  const TRow &Values, const IndexDef *Order)
{
    if (!Key)
        return insertRow(Def, Values, Order);
    const qint64 newKey = Def.keyField >= 0 ? Values.value(Def.keyField).toLongLong() : *Key;
    if (Order)
        return {newKey, updateRowKeyAfter(Def, *Order, *Key, Original, Values)};
    updateRow(Def, *Key, Original, Values);
    return {newKey};
}

Engine::Stored SqlEngine::insertRow(const TableDef &Def, const TRow &Values, const IndexDef *Order)
{
    // A row whose key is its own learns the row that follows it from the
    // INSERT's RETURNING clause, which leaves the row itself out whether
    // it sees it (SQLite) or not (PostgreSQL's snapshot); a row whose key
    // the table gives asks after it is stored.
    const qint64 ownKey = Def.keyField >= 0 ? Values.value(Def.keyField).toLongLong() : 0;
    const std::optional<QVariantList> after = Order && Def.keyField >= 0
        ? keyAfterValues(Def, Order, ownKey, Values, ownKey) : std::nullopt;
    QStringList columns, marks;
    QVariantList binds;
    for (int i = 0; i < Def.fields.size(); ++i) {
        columns << quoted(Def.fields.at(i).name);
        marks << QStringLiteral("?");
        binds << bindable(Values.value(i), Def.fields.at(i).type);
    }
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                      .arg(quoted(Def.name), columns.join(QLatin1String(", ")),
                           marks.join(QLatin1String(", ")), quoted(Def.keyColumn()));
    if (after) {
        sql = textOnce(Text::InsertKeyAfter, Def, Order, [&]() -> QString {
            return sql + QStringLiteral(", (%1)").arg(keyAfterSearch(Def, Order, true));
        });
        binds << *after;
    }
    SqlStatement &query = prepared(sql);
    const QString what = QStringLiteral("добавление записи");
    const auto placed = [&](qint64 Key) {
        return Stored{Key, Order ? KeyAfter(Def, Order, Key, Values) : std::optional<qint64>(NoAnswer)};
    };
    if (!runChange(query, binds, Def, std::nullopt, Values, what))
        return placed(ownKey);   // stored by the try whose answer was lost
    if (!query.next()) {
        const SqlFailure failure = query.failure();
        query.finish();
        fail(failure, what);
    }
    const qint64 key = query.int64(0);
    std::optional<qint64> next = NoAnswer;
    if (after)
        next = query.value(1, TFieldType::ftInteger).isValid() ? std::optional<qint64>(query.int64(1)) : std::nullopt;
    completeChange(query, what);
    query.finish();
    m_inDoubt.reset();
    if (Order && !after)
        return placed(key);
    return {key, next};
}

QString SqlEngine::updateSql(const TableDef &Def) const
{
    // The row is changed only if it still holds what was read: another
    // program's change in between is never overwritten.
    QStringList sets, same;
    for (const FieldDef &field : Def.fields) {
        sets << quoted(field.name) + QStringLiteral(" = ?");
        same << sameValue(quoted(field.name));
    }
    return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? AND %4")
        .arg(quoted(Def.name), sets.join(QLatin1String(", ")), quoted(Def.keyColumn()),
             same.join(QLatin1String(" AND ")));
}

QVariantList SqlEngine::updateValues(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values) const
{
    QVariantList binds;
    for (int i = 0; i < Def.fields.size(); ++i)
        binds << bindable(Values.value(i), Def.fields.at(i).type);
    binds << Key;
    for (int i = 0; i < Def.fields.size(); ++i)
        binds << bindable(Original.value(i), Def.fields.at(i).type);
    return binds;
}

bool SqlEngine::runChange(SqlStatement &Query, const QVariantList &Binds, const TableDef &Def,
                          std::optional<qint64> Key, const TRow &Values, const QString &What)
{
    beforeChange();
    for (int i = 0; i < Binds.size(); ++i)
        Query.bind(i, Binds.at(i));
    countStatement();
    const bool ok = Query.exec();
    afterStatement();
    if (ok)
        return true;   // the caller resets m_inDoubt once it knows the change made
    const SqlFailure failure = Query.failure();
    Query.finish();
    if (isUniqueViolation(failure) && Def.keyField >= 0) {
        if (doneBefore(Def, Key, Values))
            return false;
        failKey(Def, Values);
    }
    // An answer lost with the connection, or given up on, leaves the change
    // in doubt: the server may have made it.
    const EngineFailure::Kind kind = kindOf(failure, false);
    if (!m_inWork && (kind == EngineFailure::ConnectionLost || kind == EngineFailure::Timeout || connectionLost()))
        m_inDoubt = InDoubt{&Def, Key, Values};
    else
        m_inDoubt.reset();
    fail(failure, What);
}

bool SqlEngine::doneBefore(const TableDef &Def, std::optional<qint64> Key, const TRow &Values)
{
    const std::optional<InDoubt> doubt = std::exchange(m_inDoubt, std::nullopt);
    if (!doubt || doubt->def != &Def || doubt->key != Key || doubt->values != Values)
        return false;
    // The row as it is now, found by the key it was to have.
    const qint64 key = Def.keyField >= 0 ? Values.value(Def.keyField).toLongLong() : Key.value_or(-1);
    SqlStatement &row = prepared(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                     .arg(selectList(Def), quoted(Def.name), quoted(Def.keyColumn())));
    run(row, {key});
    bool same = row.next();
    for (int i = 0; same && i < Def.fields.size(); ++i)
        same = bindable(row.value(1 + i, Def.fields.at(i).type), Def.fields.at(i).type)
            == bindable(Values.value(i), Def.fields.at(i).type);
    row.finish();
    return same;
}

void SqlEngine::completeChange(SqlStatement &Query, const QString &What)
{
    if (Query.complete())
        return;
    const SqlFailure failure = Query.failure();
    Query.finish();
    fail(failure, What);
}

void SqlEngine::updateRow(const TableDef &Def, qint64 Key, const TRow &Original, const TRow &Values)
{
    const QVariantList binds = updateValues(Def, Key, Original, Values);
    SqlStatement &query = prepared(textOnce(Text::Update, Def, nullptr, [&]() -> QString { return updateSql(Def); }));
    if (!runChange(query, binds, Def, Key, Values, QStringLiteral("изменение записи")))
        return;   // made by the try whose answer was lost
    const int affected = query.rowsAffected();
    query.finish();
    if (affected <= 0 && !doneBefore(Def, Key, Values))
        failUnchanged(Def, Key);
    m_inDoubt.reset();
}

std::optional<qint64> SqlEngine::updateRowKeyAfter(const TableDef &Def, const IndexDef &Index, qint64 Key,
                                                   const TRow &Original, const TRow &Values)
{
    // The search runs in the UPDATE's RETURNING clause. Whether it sees the
    // row as it was (PostgreSQL's snapshot) or as it is now (SQLite), the
    // row itself is left out of it, so the answer is the same.
    const qint64 newKey = Def.keyField >= 0 ? Values.value(Def.keyField).toLongLong() : Key;
    const std::optional<QVariantList> after = keyAfterValues(Def, &Index, newKey, Values, Key);
    if (!after) {
        updateRow(Def, Key, Original, Values);
        return NoAnswer;
    }
    const QVariantList binds = updateValues(Def, Key, Original, Values) + *after;
    SqlStatement &query = prepared(textOnce(Text::UpdateKeyAfter, Def, &Index, [&]() -> QString {
        return updateSql(Def) + QStringLiteral(" RETURNING (%1)").arg(keyAfterSearch(Def, &Index, true));
    }));
    if (!runChange(query, binds, Def, Key, Values, QStringLiteral("изменение записи")))
        return KeyAfter(Def, &Index, newKey, Values);   // made by the try whose answer was lost
    const bool changed = query.next();
    std::optional<qint64> next;
    if (changed && query.value(0, TFieldType::ftInteger).isValid())
        next = query.int64(0);
    completeChange(query, QStringLiteral("изменение записи"));
    query.finish();
    if (!changed) {
        if (doneBefore(Def, Key, Values))
            return KeyAfter(Def, &Index, newKey, Values);
        failUnchanged(Def, Key);
    }
    m_inDoubt.reset();
    return next;
}

void SqlEngine::failUnchanged(const TableDef &Def, qint64 Key)
{
    SqlStatement &exists = prepared(QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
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

// Within work (a transaction of BeginWork) a delete waits and goes with
// the next statement of the connection, together with the deletes made
// meanwhile: the marks of a student deleted one by one, then the student,
// cost a statement or three, not one each (and on a server one round trip
// in all).
// What the database says of them it says before the next statement runs,
// so within the same work and before its mark is kept; a read sees them
// done, and a commit sends them first. Outside work every delete is sent at
// once, its failure raised by the delete itself.
void SqlEngine::DeleteRow(const TableDef &Def, qint64 Key)
{
    beforeChange();
    if (m_inWork) {
        // No statement runs now, so rows brought along must go by hand: they
        // may be the very rows deleted.
        m_brought.reset();
        constexpr qsizetype MostWaiting = 256;
        const qsizetype waiting = std::accumulate(m_deletes.cbegin(), m_deletes.cend(), qsizetype(0),
                                                  [](qsizetype n, const Deletes &D) { return n + D.keys.size(); });
        if (waiting >= MostWaiting)
            sendDeletes();
        auto table = std::find_if(m_deletes.begin(), m_deletes.end(),
                                  [&Def](const Deletes &D) { return D.def == &Def; });
        if (table == m_deletes.end())
            table = m_deletes.insert(m_deletes.end(), Deletes{&Def, {}});
        table->keys.push_back(Key);
        return;
    }
    SqlStatement &query = prepared(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                       .arg(quoted(Def.name), quoted(Def.keyColumn())));
    run(query, {Key});
    const int affected = query.rowsAffected();
    query.finish();
    if (affected == 0)
        throw EDatabaseError(QStringLiteral("Запись уже удалена другим пользователем"));
}

void SqlEngine::sendDeletes()
{
    if (m_deletes.isEmpty())
        return;
    const QVector<Deletes> tables = std::exchange(m_deletes, {});
    const auto gone = [] { return rowsGone(); };
    if (keysAsArray()) {
        QVariantList binds;
        SqlStatement &query = prepared(deletesSql(tables, binds));
        run(query, binds);
        bool whole = query.next();
        for (qsizetype i = 0; whole && i < tables.size(); ++i)
            whole = query.int64(int(i)) == tables.at(i).keys.size();
        query.finish();
        if (!whole)
            throw gone();
        return;
    }
    for (const Deletes &table : tables) {
        const QVector<qint64> &keys = table.keys;
        // A few sizes, so that a few prepared statements serve every count.
        for (qsizetype done = 0; done < keys.size();) {
            qsizetype n = 64;
            while (n > keys.size() - done)
                n /= 4;
            n = qMax<qsizetype>(n, 1);
            const QStringList marks(n, QStringLiteral("?"));
            SqlStatement &query = prepared(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
                                               .arg(quoted(table.def->name), quoted(table.def->keyColumn()),
                                                    marks.join(QLatin1Char(','))));
            QVariantList binds;
            binds.reserve(n);
            for (qsizetype i = 0; i < n; ++i)
                binds << keys.at(done + i);
            run(query, binds);
            const int affected = query.rowsAffected();
            query.finish();
            if (affected != n)
                throw gone();
            done += n;
        }
    }
}

// One statement for every table, each table's keys one array, answering
// how many rows of each it deleted.
QString SqlEngine::deletesSql(const QVector<Deletes> &Tables, QVariantList &Binds) const
{
    QStringList steps, counts;
    for (const Deletes &table : Tables) {
        const QString step = QStringLiteral("d%1").arg(steps.size());
        steps << QStringLiteral("%1 AS (DELETE FROM %2 WHERE %3 = ANY(?) RETURNING 1)")
                     .arg(step, quoted(table.def->name), quoted(table.def->keyColumn()));
        counts << QStringLiteral("(SELECT count(*) FROM %1)").arg(step);
        QStringList numbers;
        numbers.reserve(table.keys.size());
        for (qint64 k : table.keys)
            numbers << QString::number(k);
        Binds << QVariant(QLatin1Char('{') + numbers.join(QLatin1Char(',')) + QLatin1Char('}'));
    }
    return QStringLiteral("WITH %1 SELECT %2").arg(steps.join(QLatin1String(", ")), counts.join(QLatin1String(", ")));
}

void SqlEngine::BeginWork(Work Kind)
{
    if (Kind == Work::Writing)
        beforeChange();
    runDirect(beginWork(Kind));
    m_inWork = true;
}

void SqlEngine::RepairHistory()
{
    CheckVersion();
    TWork work(*this, Work::Writing);
    for (const QString &statement : historyRepairStatements())
        runDirect(statement);
    work.Commit();
}

void SqlEngine::HoldWaysBack()
{
    Q_ASSERT(m_inWork);
    if (m_dialect.holdWaysBack.isEmpty())
        return;
    if (textColumn(m_dialect.holdWaysBack, {}).value(0) != QLatin1String("true"))
        throw EDatabaseError(QStringLiteral("Реестр сейчас возвращает к прежнему другая команда (restore или "
                                            "history undo): повторите, когда она закончится. Ничего не изменено."));
}

void SqlEngine::CommitWork()
{
    runDirect(QStringLiteral("COMMIT"));
    m_inWork = false;
}

void SqlEngine::RollbackWork()
{
    // A statement left open would keep the transaction's snapshot.
    dropDeletes();
    m_releaseWaiting = false;
    m_markWaiting = false;
    dropAhead();
    for (auto &cached : m_statementCache)
        cached.second->finish();
    m_inWork = false;
    runDirect(QStringLiteral("ROLLBACK"));
}

// Both engines speak the standard's savepoints. On an engine that pays per
// round trip a mark and a kept mark's release go with the next statement
// (the next student's deletes and the read after them, the commit), in
// their order: one that fails fails with it, before anything of the work
// runs after it. A mark that nothing followed is never made.
void SqlEngine::Mark()
{
    if (!RoundTrips()) {
        runDirect(MakeMark);
        return;
    }
    sendDeletes();   // those made before the mark
    m_markWaiting = true;
}

void SqlEngine::KeepMark()
{
    if (!RoundTrips()) {
        runDirect(ReleaseMark);
        return;
    }
    if (m_markWaiting) {
        if (m_deletes.isEmpty()) {
            m_markWaiting = false;   // nothing was made after it
            return;
        }
        sendDeletes();   // the mark with them, its release after them
    }
    m_releaseWaiting = true;
}

void SqlEngine::sendRelease()
{
    const QStringList commands = waitingMarks();
    if (!commands.isEmpty())
        runDirect(commands.join(QLatin1String("; ")));
}

void SqlEngine::BackToMark()
{
    dropDeletes();   // all made after the mark: Mark sent those before
    if (std::exchange(m_markWaiting, false))
        return;      // nothing was sent after it
    for (auto &cached : m_statementCache)
        cached.second->finish();
    runDirect(QStringLiteral("ROLLBACK TO SAVEPOINT studreg_mark"));
    runDirect(ReleaseMark);
}

qint64 SqlEngine::RowCount(const TableDef &Def)
{
    SqlStatement &query = prepared(QStringLiteral("SELECT count(*) FROM %1").arg(quoted(Def.name)));
    run(query, {});
    const qint64 n = query.next() ? query.int64(0) : 0;
    query.finish();
    return n;
}

void SqlEngine::ForEachRow(const TableDef &Def, const IndexDef *Index,
                           const std::function<void(const TRow &)> &Visit)
{
    SqlStatement &query = prepared(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                                       .arg(selectList(Def), quoted(Def.name), sortTerms(Def, Index)));
    run(query, {}, [&](const SqlStatement &Row) { Visit(rowFrom(Row, 1, Def)); });
}

void SqlEngine::InsertRows(const TableDef &Def, const QVector<TRow> &Rows, const QVector<qint64> &Keys)
{
    Q_ASSERT(Keys.isEmpty() || (Def.keyField < 0 && Keys.size() == Rows.size()));
    const bool keyed = !Keys.isEmpty();
    // Rows go in groups of a fixed size, each group one statement kept
    // prepared; the last, smaller group takes one of its own.
    constexpr int group = 100;
    QStringList columns, marks;
    for (const FieldDef &field : Def.fields) {
        columns << quoted(field.name);
        marks << QStringLiteral("?");
    }
    if (keyed) {
        columns << quoted(Def.keyColumn());
        marks << QStringLiteral("?");
    }
    const QString one = QLatin1Char('(') + marks.join(QLatin1String(", ")) + QLatin1Char(')');
    const auto sqlFor = [&](int N) {
        return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
            .arg(quoted(Def.name), columns.join(QLatin1String(", ")), QStringList(N, one).join(QLatin1String(", ")));
    };
    for (qsizetype start = 0; start < Rows.size(); start += group) {
        const int n = int(qMin<qsizetype>(group, Rows.size() - start));
        QVariantList binds;
        binds.reserve(n * Def.fields.size());
        for (int r = 0; r < n; ++r) {
            const TRow &row = Rows.at(start + r);
            for (int i = 0; i < Def.fields.size(); ++i)
                binds << bindable(row.value(i), Def.fields.at(i).type);
            if (keyed)
                binds << Keys.at(start + r);
        }
        SqlStatement &query = prepared(sqlFor(n));
        run(query, binds);
        query.finish();
    }
}

void SqlEngine::DeleteAllRows(const TableDef &Def)
{
    SqlStatement &query = prepared(QStringLiteral("DELETE FROM %1").arg(quoted(Def.name)));
    run(query, {});
    query.finish();
}

QVector<TRow> SqlEngine::Unmatched(const TableDef &Detail, int DetailField, const TableDef &Master, int MasterField)
{
    SqlStatement &query = prepared(
        QStringLiteral("SELECT %1 FROM %2 AS d WHERE NOT EXISTS (SELECT 1 FROM %3 AS m WHERE m.%4 = d.%5) "
                       "ORDER BY d.%6")
            .arg(selectList(Detail), quoted(Detail.name), quoted(Master.name),
                 quoted(Master.fields.at(MasterField).name), quoted(Detail.fields.at(DetailField).name),
                 quoted(Detail.keyColumn())));
    QVector<TRow> rows;
    run(query, {}, [&](const SqlStatement &Row) { rows << rowFrom(Row, 1, Detail); });
    return rows;
}

QStringList SqlEngine::KeyProblems(const TableDef &Def)
{
    const QStringList key = primaryKeyColumns(Def.name);
    if (key == QStringList{Def.keyColumn()})
        return {};
    return {QStringLiteral("первичный ключ таблицы %1 — «%2», а должен быть «%3»")
                .arg(Def.name, key.join(QStringLiteral(", ")), Def.keyColumn())};
}

QString SqlEngine::historyColumn(const char *Name)
{
    const TableDef &h = RegisterSchema::History();
    return quoted(h.fields.at(h.fieldIndex(QLatin1String(Name))).name);
}

int SqlEngine::RegisterVersion()
{
    const int stored = storedVersion();
    return stored == 0 ? 1 : stored;
}

int SqlEngine::UpgradeRegister()
{
    const int found = RegisterVersion();
    if (found > RegisterSchema::Version)
        CheckVersion();   // raises: a newer studreg made it
    if (found == RegisterSchema::Version)
        return found;
    TWork work(*this, Work::Writing);
    if (found < 4) {
        requireTextsWithinLimits();
        for (const QString &statement : limitStatements(found))
            runDirect(statement);
    }
    for (const QString &statement : historyStatements(found))
        runDirect(statement);
    runDirect(versionStatement(RegisterSchema::Version));
    work.Commit();
    return found;
}

void SqlEngine::ForEachChange(const HistoryQuery &Query, const std::function<void(const TRow &)> &Visit)
{
    const TableDef &h = RegisterSchema::History();
    QStringList where;
    QVariantList binds;
    if (Query.number) {
        where << historyColumn("Nomer") + QStringLiteral(" = ?");
        binds << *Query.number;
    }
    if (Query.student) {
        // Under the code before a change and the code after: a change of
        // code is the student's under both.
        where << QStringLiteral("(%1 IN ('spisok', 'ocenki') AND (%2 = ? OR %3 = ?))")
                     .arg(historyColumn("Tablica"), historyColumn("BylShifr"), historyColumn("StalShifr"));
        binds << *Query.student << *Query.student;
    }
    const auto text = [&](const char *Name, const char *Op, const QString &Value) {
        if (Value.isEmpty())
            return;
        where << historyColumn(Name) + QLatin1Char(' ') + QLatin1String(Op) + QStringLiteral(" ?");
        binds << Value;
    };
    text("Vremya", ">=", Query.since);
    text("Vremya", "<", Query.until);
    text("Kto", "=", Query.login);
    text("Tablica", "=", Query.table);
    text("Deystvie", "=", Query.action);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectList(h), quoted(h.name));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY %1 %2").arg(historyColumn("Nomer"), Query.oldestFirst ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    run(prepared(sql), binds, [&](const SqlStatement &Row) { Visit(rowFrom(Row, 1, h)); });
}

qint64 SqlEngine::PruneHistory(const QString &Before)
{
    const TableDef &h = RegisterSchema::History();
    // The record of the pruning goes in first and stays: the numbers go on
    // from the highest, never given again.
    run(prepared(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) SELECT %8, 'istoriya', 'PRUNE', ?%9")
                     .arg(quoted(h.name), historyColumn("Vremya"), historyColumn("Kto"), historyColumn("Tranzakciya"), historyColumn("Tablica"),
                          historyColumn("Deystvie"), historyColumn("Primechanie"), historyStamp(), historyStampSource())),
        {Before});
    qint64 record = 0;
    run(prepared(QStringLiteral("SELECT max(%1) FROM %2").arg(historyColumn("Nomer"), quoted(h.name))), {},
        [&record](const SqlStatement &Row) { record = Row.int64(0); });
    qint64 removed = 0;
    const QString which = QStringLiteral("%1 < ? AND %2 < ?").arg(historyColumn("Vremya"), historyColumn("Nomer"));
    run(prepared(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(quoted(h.name), which)), {Before, record},
        [&removed](const SqlStatement &Row) { removed = Row.int64(0); });
    run(prepared(QStringLiteral("DELETE FROM %1 WHERE %2").arg(quoted(h.name), which)), {Before, record});
    run(prepared(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(quoted(h.name), historyColumn("Klyuch"), historyColumn("Nomer"))),
        {removed, record});
    return removed;
}

QString SqlEngine::historyColumns(const QString &Number, bool NotNull) const
{
    const TableDef &h = RegisterSchema::History();
    QStringList columns{quoted(h.fields.first().name) + QLatin1Char(' ') + Number};
    for (int i = 1; i < h.fields.size(); ++i) {
        const FieldDef &f = h.fields.at(i);
        columns << quoted(f.name) + QLatin1Char(' ') + (f.wide ? wideIntegerType() : columnType(f.type))
                       + (f.required && NotNull ? QStringLiteral(" NOT NULL") : QString());
    }
    return columns.join(QStringLiteral(", "));
}

QString SqlEngine::tableColumns(const TableDef &Def) const
{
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
        if (field.maxLength > 0)
            column += QLatin1Char(' ') + lengthConstraint(Def, i);
        columns << column;
    }
    return columns.join(QLatin1String(", "));
}

QStringList SqlEngine::indexStatements(const TableDef &Def) const
{
    QStringList statements;
    for (const IndexDef &index : Def.indexes)
        statements << QStringLiteral("CREATE INDEX %1 ON %2 (%3)").arg(quoted(index.name), quoted(Def.name), sortTerms(Def, &index));
    return statements;
}

QString SqlEngine::lengthConstraintName(const TableDef &Def, int Field)
{
    return Def.name + QLatin1Char('_') + Def.fields.at(Field).name + QStringLiteral("_dlina");
}

QString SqlEngine::lengthConstraint(const TableDef &Def, int Field) const
{
    const FieldDef &f = Def.fields.at(Field);
    return QStringLiteral("CONSTRAINT %1 CHECK (%2(%3) <= %4)")
        .arg(quoted(lengthConstraintName(Def, Field)), m_dialect.lengthFunction, quoted(f.name))
        .arg(f.maxLength);
}

void SqlEngine::requireTextsWithinLimits()
{
    QStringList found;
    for (const TableDef *def : RegisterSchema::Tables()) {
        for (int f = 0; f < def->fields.size(); ++f) {
            const FieldDef &field = def->fields.at(f);
            if (field.maxLength <= 0)
                continue;
            const int shifr = def->fieldIndex(QStringLiteral("Shifr"));
            SqlStatement &query = prepared(QStringLiteral("SELECT %1, %2(%3) FROM %4 WHERE %2(%3) > ? ORDER BY %5 LIMIT 10")
                                               .arg(quoted(def->fields.at(shifr).name), m_dialect.lengthFunction,
                                                    quoted(field.name), quoted(def->name), quoted(def->keyColumn())));
            run(query, {field.maxLength}, [&](const SqlStatement &Row) {
                found << QStringLiteral("%1, шифр %2: поле %3 длиной %4 знаков")
                             .arg(def->name, Row.value(0, TFieldType::ftInteger).toString(), field.name,
                                  Row.value(1, TFieldType::ftInteger).toString());
            });
        }
    }
    if (!found.isEmpty())
        throw EDatabaseError(QStringLiteral("Реестр не обновлён: в нём есть тексты длиннее %1 знаков, а версия %2 "
                                            "их не держит (%3). Сократите их и повторите обновление")
                                 .arg(RegisterSchema::TextLimit)
                                 .arg(RegisterSchema::Version)
                                 .arg(found.join(QStringLiteral("; "))));
}

QString SqlEngine::historyInsert(const TableDef &Def, const QString &Action) const
{
    const TableDef &h = RegisterSchema::History();
    const bool before = Action != QLatin1String("INSERT");
    const bool after = Action != QLatin1String("DELETE");
    QStringList columns{historyColumn("Vremya"), historyColumn("Kto"), historyColumn("Tranzakciya"), historyColumn("Tablica"), historyColumn("Klyuch"),
                        historyColumn("Deystvie")};
    QStringList values{historyStamp(), QStringLiteral("'%1'").arg(Def.name),
                       (after ? QStringLiteral("NEW.") : QStringLiteral("OLD.")) + quoted(Def.keyColumn()),
                       QStringLiteral("'%1'").arg(Action)};
    for (int f = 0; f < Def.fields.size(); ++f) {
        if (before) {
            columns << quoted(h.fields.at(RegisterSchema::HistoryField(Def, f, true)).name);
            values << QStringLiteral("OLD.") + quoted(Def.fields.at(f).name);
        }
        if (after) {
            columns << quoted(h.fields.at(RegisterSchema::HistoryField(Def, f, false)).name);
            values << QStringLiteral("NEW.") + quoted(Def.fields.at(f).name);
        }
    }
    return QStringLiteral("INSERT INTO %1 (%2) SELECT %3%4")
        .arg(m_dialect.historyTable.isEmpty() ? quoted(h.name) : m_dialect.historyTable, columns.join(QStringLiteral(", ")), values.join(QStringLiteral(", ")), historyStampSource());
}
