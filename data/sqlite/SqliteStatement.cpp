// The statement on SQLite's C API (SqliteStatement.h).

#include "SqliteStatement.h"

#include "SqliteEngine.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QStringDecoder>

#include <sqlite3.h>

#include <limits>

// Runs one prepared SQLite statement: bind() fills its parameters, exec() resets it and takes the
// first step, and next() or readPart() hands out the rows. Stepping goes through step(), which
// notes whether a row is there, the change count or the failure. finish() has to come before
// values are bound again after a run, because SQLite refuses them on a statement stepped but not
// reset. makeStatement() compiles the text and gives the sqlite3_stmt to the object, whose
// destructor finalizes it.
SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_stmt);
}

void SqliteStatement::bind(int Index, const QVariant &Value)
{
    // Callers count parameters from 0, SQLite from 1.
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
    case QMetaType::QByteArray: {
        // Stored text that is no valid UTF-8, bound back byte for byte.
        const QByteArray bytes = Value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which are gone when this block ends.
        sqlite3_bind_text(m_stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QByteArray text = Value.toString().toUtf8();
        sqlite3_bind_text(m_stmt, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        return;
    }
    }
}

bool SqliteStatement::exec()
{
    sqlite3_reset(m_stmt);
    m_failed = false;
    m_pending = step();
    return !m_failed;
}

bool SqliteStatement::next()
{
    if (m_pending) {          // exec() stepped onto the first row already
        m_pending = false;
        return true;
    }
    // Stepping a finished statement would start it over, so the end stays the end until the next
    // exec().
    if (!m_onRow)
        return false;
    return step();
}

SqlStatement::Part SqliteStatement::readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast,
                                             int Ms)
{
    QElapsedTimer clock;
    clock.start();
    for (int got = 0;; ++got) {
        // The clock is asked before a row is taken, so a part that ends here loses none. With
        // AtLeast 100 the first look is at got = 128, the next multiple of 64.
        if (got >= AtLeast && got % 64 == 0 && clock.elapsed() >= Ms)
            return Part::More;
        if (!next())
            return m_failed ? Part::Failed : Part::End;
        Row(*this);
    }
}

qint64 SqliteStatement::int64(int Column) const
{
    return sqlite3_column_int64(m_stmt, Column);
}

QVariant SqliteStatement::value(int Column, TFieldType Type) const
{
    switch (sqlite3_column_type(m_stmt, Column)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_column_int64(m_stmt, Column);
        if (Type == TFieldType::ftFloat)
            return double(v);
        if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
            return int(v);
        return QVariant(qlonglong(v));
    }
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_stmt, Column);
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, Column));
        // This wraps SQLite's own buffer without copying; the buffer holds only until the
        // statement moves on, so the fallback below returns a real copy.
        const QByteArray bytes = QByteArray::fromRawData(text, sqlite3_column_bytes(m_stmt, Column));
        QStringDecoder decode(QStringDecoder::Utf8,
                              QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        // The decoding happens in this conversion to QString, so hasError() can answer only after
        // it.
        QString decoded = decode(bytes);
        if (!decode.hasError())
            return decoded;
        return QByteArray(text, bytes.size());
    }
    default: {
        const auto *blob = static_cast<const char *>(sqlite3_column_blob(m_stmt, Column));
        return QByteArray(blob, sqlite3_column_bytes(m_stmt, Column));
    }
    }
}

bool SqliteStatement::complete()
{
    // Stepped to the end, the statement commits its change and lets
    // the connection checkpoint the write-ahead log, which a reset alone
    // would not.
    m_pending = false;
    while (m_onRow)
        step();
    return !m_failed;
}

void SqliteStatement::finish()
{
    // The last failure and change count are kept, so they can still be read after this.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_onRow = m_pending = false;
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    m_onRow = rc == SQLITE_ROW;
    // A SELECT leaves sqlite3_changes() at the count of an earlier change, so m_changes has a
    // meaning only after a statement that changes rows.
    if (rc == SQLITE_DONE)
        m_changes = sqlite3_changes(m_db);
    else if (rc != SQLITE_ROW) {
        m_failed = true;
        // Message and code are taken at once, as later calls on the connection may replace them.
        m_failure = {QString::fromUtf8(sqlite3_errmsg(m_db)),
                     QString::number(sqlite3_extended_errcode(m_db))};
        sqlite3_reset(m_stmt);
    }
    return m_onRow;
}

sqlite3 *SqliteHandle(QSqlDatabase &Db)
{
    // The variant holds the pointer itself, so its type name is compared before constData() is
    // read as a pointer to a sqlite3 pointer.
    const QVariant handle = Db.driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3 *const *>(handle.constData()) : nullptr;
}

std::unique_ptr<SqlStatement> SqliteEngine::makeStatement(const QString &Sql, SqlFailure &Failure)
{
    sqlite3 *db = SqliteHandle(database());
    // With no SQLite handle to work on, the base class makes the statement instead.
    if (!db)
        return SqlEngine::makeStatement(Sql, Failure);
    const QByteArray text = Sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        Failure = {QString::fromUtf8(sqlite3_errmsg(db)), QString::number(sqlite3_extended_errcode(db))};
        // After a failed prepare the statement is null, which sqlite3_finalize() accepts; the
        // caller learns of the failure from the null result and Failure.
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::make_unique<SqliteStatement>(db, statement);
}
