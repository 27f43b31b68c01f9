#include "SqliteEngine.h"

#include "Exception.h"
#include "RussianCollation.h"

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
    const QByteArray key = RussianCollation::SortKey(QString::fromUtf8(text, bytes)).toUtf8();
    sqlite3_result_text(Context, key.constData(), int(key.size()), SQLITE_TRANSIENT);
}

} // namespace

SqliteEngine::SqliteEngine(const QString &File, bool Create)
    : SqlEngine(QStringLiteral("QSQLITE"))
{
    if (!Create && !QFileInfo(File).isFile())
        throw EDatabaseError(QStringLiteral("Файл базы данных %1 не найден").arg(File));
    database().setDatabaseName(File);
    database().setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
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
    runDirect(QStringLiteral("PRAGMA journal_mode=WAL"));
    runDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

qint64 SqliteEngine::dataVersion()
{
    QSqlQuery &query = prepared(QStringLiteral("PRAGMA data_version"));
    run(query, {});
    const qint64 version = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return version;
}

void SqliteEngine::pollOthers()
{
    try {
        const qint64 version = dataVersion();
        if (version != m_dataVersion) {
            m_dataVersion = version;
            emit ChangedByOthers(QString());
        }
    } catch (const Exception &) {
        // A locked or vanished file: the next operation reports it.
    }
}

bool SqliteEngine::DefineFunctions(QSqlDatabase &Db)
{
    const QVariant handle = Db.driver()->handle();
    sqlite3 *db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3 *const *>(handle.constData()) : nullptr;
    return db && sqlite3_create_function_v2(db, "ru_sort_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, ruSortKey, nullptr, nullptr, nullptr) == SQLITE_OK;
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

bool SqliteEngine::isUniqueViolation(const QSqlError &Error) const
{
    // 1555 primary key, 2067 unique, 19 any constraint (older drivers).
    const QString code = Error.nativeErrorCode();
    if (code == QLatin1String("1555") || code == QLatin1String("2067"))
        return true;
    return Error.databaseText().contains(QLatin1String("UNIQUE constraint failed"));
}

bool SqliteEngine::exists(const QString &Type, const QString &Name, const QString &Table)
{
    QSqlQuery &query = prepared(QStringLiteral(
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
