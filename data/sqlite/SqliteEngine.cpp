#include "SqliteEngine.h"

#include "Exception.h"
#include "RussianCollation.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace {

// ru_sort_key(text): the Russian sort key of RussianCollation, as an SQL
// function. The index "iFio" is built on it; the same function in C++ and
// in SQL keeps the program's order and the engine's the same.
void ruSortKey(sqlite3_context *Context, int, sqlite3_value **Args)
{
    if (sqlite3_value_type(Args[0]) == SQLITE_NULL) {
        sqlite3_result_null(Context);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(Args[0]));
    const int bytes = sqlite3_value_bytes(Args[0]);
    const QByteArray key = RussianCollation::SortKeyUtf8(text, bytes);
    sqlite3_result_text(Context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

// A statement straight on SQLite's C API, on the connection Qt opened:
// the rows of a keyset and a grid's pages go through here without a
// QVariant per value.
class SqliteStatement : public SqlStatement
{
public:
    SqliteStatement(sqlite3 *Db, sqlite3_stmt *Statement) : m_db(Db), m_stmt(Statement) {}
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    void bind(int Index, const QVariant &Value) override
    {
        const int i = Index + 1;
        if (!Value.isValid() || Value.isNull()) {
            sqlite3_bind_null(m_stmt, i);
            return;
        }
        switch (Value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Bool:
            sqlite3_bind_int64(m_stmt, i, Value.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(m_stmt, i, Value.toDouble());
            return;
        default: {
            const QByteArray text = Value.toString().toUtf8();
            sqlite3_bind_text(m_stmt, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            return;
        }
        }
    }

    bool exec() override
    {
        sqlite3_reset(m_stmt);
        m_failed = false;
        m_pending = step();
        return !m_failed;
    }

    bool next() override
    {
        if (m_pending) {          // exec() stepped onto the first row already
            m_pending = false;
            return true;
        }
        if (!m_onRow)
            return false;
        return step();
    }

    qint64 int64(int Column) const override { return sqlite3_column_int64(m_stmt, Column); }

    QVariant value(int Column, TFieldType Type) const override
    {
        if (sqlite3_column_type(m_stmt, Column) == SQLITE_NULL)
            return QVariant();
        switch (Type) {
        case TFieldType::ftInteger: return int(sqlite3_column_int64(m_stmt, Column));
        case TFieldType::ftFloat: return sqlite3_column_double(m_stmt, Column);
        case TFieldType::ftString: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, Column));
            return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, Column));
        }
        }
        return QVariant();
    }

    int rowsAffected() const override { return m_changes; }

    bool complete() override
    {
        // Stepped to the end, the statement commits its change and lets
        // the connection checkpoint the write-ahead log, which a reset alone
        // would not.
        m_pending = false;
        while (m_onRow)
            step();
        return !m_failed;
    }

    void finish() override
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_onRow = m_pending = false;
    }

    SqlFailure failure() const override { return m_failure; }

private:
    // One step; true on a row. A failure is remembered for failure().
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        m_onRow = rc == SQLITE_ROW;
        if (rc == SQLITE_DONE)
            m_changes = sqlite3_changes(m_db);
        else if (rc != SQLITE_ROW) {
            m_failed = true;
            m_failure = {QString::fromUtf8(sqlite3_errmsg(m_db)),
                         QString::number(sqlite3_extended_errcode(m_db))};
            sqlite3_reset(m_stmt);
        }
        return m_onRow;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    bool m_onRow = false;
    bool m_pending = false;
    bool m_failed = false;
    int m_changes = 0;
    SqlFailure m_failure;
};

sqlite3 *handleOf(QSqlDatabase &Db)
{
    const QVariant handle = Db.driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3 *const *>(handle.constData()) : nullptr;
}

} // namespace

std::unique_ptr<SqlStatement> SqliteEngine::makeStatement(const QString &Sql, SqlFailure &Failure)
{
    sqlite3 *db = handleOf(database());
    if (!db)
        return SqlEngine::makeStatement(Sql, Failure);
    const QByteArray text = Sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        Failure = {QString::fromUtf8(sqlite3_errmsg(db)), QString::number(sqlite3_extended_errcode(db))};
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::make_unique<SqliteStatement>(db, statement);
}

SqliteEngine::SqliteEngine(const QString &File, bool Create)
    : SqlEngine(QStringLiteral("QSQLITE"))
{
    if (!Create && !QFileInfo(File).isFile())
        throw EDatabaseError(QStringLiteral("Файл базы данных %1 не найден").arg(File));
    database().setDatabaseName(File);
    openConnection();
    m_dataVersion = dataVersion();
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &SqliteEngine::pollOthers);
    m_poll.start();
}

void SqliteEngine::afterConnect()
{
    if (!DefineFunctions(database()))
        throw EDatabaseError(QStringLiteral("Не удалось подготовить файл базы данных %1")
                                 .arg(database().databaseName()));
    // Replaces Qt's busy timeout, which waits without a word.
    sqlite3_busy_handler(handleOf(database()), &SqliteEngine::waitForLock, this);
    runDirect(QStringLiteral("PRAGMA journal_mode=WAL"));
    runDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The key list and the row cache are the program's own memory; the
    // file's page cache needs no more than this.
    runDirect(QStringLiteral("PRAGMA cache_size=-512"));
}

qint64 SqliteEngine::dataVersion()
{
    SqlStatement &query = prepared(QStringLiteral("PRAGMA data_version"));
    run(query, {});
    const qint64 version = query.next() ? query.int64(0) : 0;
    query.finish();
    return version;
}

void SqliteEngine::pollOthers()
{
    m_polling = true;
    try {
        const qint64 version = dataVersion();
        if (version != m_dataVersion) {
            m_dataVersion = version;
            emit ChangedByOthers(QString());
        }
    } catch (const Exception &) {
        // A locked or vanished file: the next operation reports it.
    }
    m_polling = false;
}

int SqliteEngine::waitForLock(void *Engine, int Count)
{
    auto *self = static_cast<SqliteEngine *>(Engine);
    if (self->m_polling)
        return 0;
    if (Count == 0) {
        self->m_waitingSince.start();
        emit self->WaitingForOthers();
    }
    if (self->m_waitingSince.elapsed() >= LockWaitMs)
        return 0;
    sqlite3_sleep(20);
    return 1;
}

bool SqliteEngine::DefineFunctions(QSqlDatabase &Db)
{
    sqlite3 *db = handleOf(Db);
    return db && DefineFunctions(db);
}

bool SqliteEngine::DefineFunctions(sqlite3 *Db)
{
    return sqlite3_create_function_v2(Db, "ru_sort_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      ruSortKey, nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString SqliteEngine::columnType(TFieldType Type) const
{
    switch (Type) {
    case TFieldType::ftInteger: return QStringLiteral("INTEGER");
    case TFieldType::ftString: return QStringLiteral("TEXT");
    case TFieldType::ftFloat: return QStringLiteral("REAL");
    }
    return QString();
}

QString SqliteEngine::hiddenKeyDeclaration() const
{
    return QStringLiteral("\"id\" INTEGER PRIMARY KEY");
}

QString SqliteEngine::russianKey(const QString &Column) const
{
    return QStringLiteral("ru_sort_key(%1)").arg(Column);
}

QString SqliteEngine::indexHint(const IndexDef &Index) const
{
    return QStringLiteral(" INDEXED BY ") + quoted(Index.name);
}

QString SqliteEngine::sameValue(const QString &Column) const
{
    return Column + QStringLiteral(" IS ?");
}

bool SqliteEngine::isUniqueViolation(const SqlFailure &Failure) const
{
    // 1555 primary key, 2067 unique.
    return Failure.nativeCode == QLatin1String("1555") || Failure.nativeCode == QLatin1String("2067")
        || Failure.text.contains(QLatin1String("UNIQUE constraint failed"));
}

bool SqliteEngine::exists(const QString &Type, const QString &Name, const QString &Table)
{
    SqlStatement &query = prepared(QStringLiteral(
        "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ? AND tbl_name = ?"));
    run(query, {Type, Name, Table});
    const bool found = query.next();
    query.finish();
    return found;
}

bool SqliteEngine::tableExists(const QString &Table)
{
    return exists(QStringLiteral("table"), Table, Table);
}

bool SqliteEngine::indexExists(const QString &Table, const QString &Index)
{
    return exists(QStringLiteral("index"), Index, Table);
}

QStringList SqliteEngine::primaryKeyColumns(const QString &Table)
{
    return textColumn(QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk"), {Table});
}

QStringList SqliteEngine::IntegrityProblems()
{
    QStringList problems = textColumn(QStringLiteral("PRAGMA integrity_check"), {});
    problems.removeAll(QStringLiteral("ok"));
    return problems;
}

void SqliteEngine::BackupTo(const QString &File)
{
    if (QFileInfo::exists(File))
        throw EDatabaseError(QStringLiteral("Файл %1 уже есть; копия в него не записана").arg(File));
    sqlite3 *source = handleOf(database());
    if (!source)
        throw EDatabaseError(QStringLiteral("Копия базы данных недоступна: нет соединения SQLite"));
    const QString partial = File + QStringLiteral(".part");
    QFile::remove(partial);
    sqlite3 *target = nullptr;
    const QByteArray name = QFile::encodeName(partial);
    int rc = sqlite3_open_v2(name.constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString failure;
    if (rc == SQLITE_OK) {
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
        if (!backup) {
            failure = QString::fromUtf8(sqlite3_errmsg(target));
        } else {
            do {
                rc = sqlite3_backup_step(backup, 256);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                failure = QString::fromUtf8(sqlite3_errstr(rc));
        }
    } else {
        failure = QString::fromUtf8(target ? sqlite3_errmsg(target) : sqlite3_errstr(rc));
    }
    if (sqlite3_close(target) != SQLITE_OK && failure.isEmpty())
        failure = QStringLiteral("файл копии не закрыт");
    if (failure.isEmpty() && !QFile::rename(partial, File))
        failure = QStringLiteral("не удалось переименовать %1").arg(partial);
    if (!failure.isEmpty()) {
        QFile::remove(partial);
        throw EDatabaseError(QStringLiteral("Копия базы данных в %1 не сделана: %2").arg(File, failure));
    }
}

QString SqliteEngine::beginWork(Work Kind) const
{
    // A deferred transaction reads one snapshot of the file; an immediate
    // one takes the write lock at once, waiting for another writer.
    return Kind == Work::Writing ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN DEFERRED");
}
