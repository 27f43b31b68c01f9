// SqliteEngine's SQL: its dialect, the history's triggers, the catalogue
// it asks, and what its failure codes mean.

#include "SqliteEngine.h"

#include "EngineFailure.h"
#include "RegisterSchema.h"

#include <sqlite3.h>

SqlDialect SqliteEngine::Dialect()
{
    SqlDialect d;
    d.integerType = QStringLiteral("INTEGER");
    d.textType = QStringLiteral("TEXT");
    d.floatType = QStringLiteral("REAL");
    d.hiddenKeyDeclaration = QStringLiteral("\"id\" INTEGER PRIMARY KEY");
    d.russianKey = QStringLiteral("ru_sort_key(%1)");
    // nullsFirst stays "": SQLite's own ascending order puts them first.
    d.indexHint = QStringLiteral(" INDEXED BY %1");
    d.sameValue = QStringLiteral("%1 IS ?");
    // A deferred transaction reads one snapshot of the file; an immediate
    // one takes the write lock at once, waiting for another writer.
    d.beginReading = QStringLiteral("BEGIN DEFERRED");
    d.beginWriting = QStringLiteral("BEGIN IMMEDIATE");
    d.versionStatement = QStringLiteral("PRAGMA user_version = %1");
    d.lengthFunction = QStringLiteral("length");
    // The stamp comes from the table studreg_stamp (RegisterFunctions.h), not
    // from functions: a statement whose trigger calls a function gets a
    // statement journal in a transaction, a copy of every page it changes,
    // which would cost a mark's deletion in "Удалить" and "Очистить" more than
    // the deletion itself.
    d.historyStamp = QStringLiteral("s.\"Vremya\", s.\"Kto\", s.\"Tranzakciya\"");
    d.historyStampSource = QStringLiteral(" FROM studreg_stamp AS s");
    // 1555 primary key, 2067 unique.
    d.uniqueCodes = QStringList{QStringLiteral("1555"), QStringLiteral("2067")};
    d.uniqueText = QStringLiteral("UNIQUE constraint failed");
    return d;
}

int SqliteEngine::storedVersion()
{
    const QStringList version = textColumn(QStringLiteral("PRAGMA user_version"), {});
    return version.value(0).toInt();
}

// The history's triggers, three a table, each under the name that version
// 2 gave it: name and the statement that makes it. SQLite keeps that very
// text in sqlite_master, which is how a trigger changed since is told.
QList<std::pair<QString, QString>> SqliteEngine::historyTriggers() const
{
    QList<std::pair<QString, QString>> triggers;
    for (const TableDef *def : RegisterSchema::Tables()) {
        QStringList changed;
        for (const FieldDef &f : def->fields)
            changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(quoted(f.name));
        for (const char *action : {"INSERT", "UPDATE", "DELETE"}) {
            const QString name = def->name + QStringLiteral("_istoriya_") + QString::fromLatin1(action).toLower();
            const QString when = QLatin1String(action) == QLatin1String("UPDATE")
                ? QStringLiteral(" WHEN %1").arg(changed.join(QStringLiteral(" OR ")))
                : QString();
            triggers.append({name, QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 FOR EACH ROW%4 BEGIN %5; END")
                                       .arg(quoted(name), QLatin1String(action), quoted(def->name), when,
                                            historyInsert(*def, QLatin1String(action)))});
        }
    }
    return triggers;
}

QStringList SqliteEngine::historyRepairStatements() const
{
    QStringList statements;
    for (const auto &[name, make] : historyTriggers())
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(name)) << make;
    return statements;
}

QStringList SqliteEngine::HistoryProblems()
{
    QStringList problems;
    for (const auto &[name, make] : historyTriggers()) {
        const QStringList stored =
            textColumn(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?"), {name});
        if (stored.isEmpty())
            problems << QStringLiteral("нет триггера истории %1: такие изменения не записываются").arg(name);
        else if (stored.first() != make)
            problems << QStringLiteral("триггер истории %1 изменён").arg(name);
    }
    return problems;
}

// SQLite adds no constraint to a table: a table without them is made
// again beside it, with every row (a mark's hidden key too), and takes
// its name; its indexes and, where the register has a history, its
// triggers are made again.
QStringList SqliteEngine::limitStatements(int From)
{
    QStringList statements;
    for (const TableDef *def : RegisterSchema::Tables()) {
        bool limited = true;
        const QString made = textColumn(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {def->name}).value(0);
        for (int f = 0; f < def->fields.size(); ++f)
            if (def->fields.at(f).maxLength > 0 && !made.contains(lengthConstraintName(*def, f)))
                limited = false;
        if (limited)
            continue;
        const QString rebuilt = quoted(def->name + QStringLiteral("_4"));
        QStringList names;
        if (def->keyField < 0)
            names << quoted(def->keyColumn());
        for (const FieldDef &f : def->fields)
            names << quoted(f.name);
        statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(rebuilt, tableColumns(*def))
                   << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(rebuilt, names.join(QStringLiteral(", ")), quoted(def->name))
                   << QStringLiteral("DROP TABLE %1").arg(quoted(def->name))
                   << QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, quoted(def->name))
                   << indexStatements(*def);
        if (From >= 2)
            for (const auto &[name, make] : historyTriggers())
                if (name.startsWith(def->name + QLatin1Char('_')))
                    statements << make;
    }
    return statements;
}

QStringList SqliteEngine::historyStatements(int From) const
{
    const TableDef &h = RegisterSchema::History();
    // Version 4 changed nothing of SQLite's layout: the stamp of each
    // change is its own time, which studreg_stamp gives.
    if (From >= 3)
        return {};
    QStringList statements;
    QStringList triggers;
    for (const auto &[name, make] : historyTriggers()) {
        if (From >= 2)
            statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(name));
        triggers << make;
    }
    // Rows only ever go on at the end: one page more for a change to write,
    // no index to keep (the admin's searches by time read the table). No
    // column is NOT NULL: a constraint that may fail gives a statement
    // journal as a function does; the triggers fill those columns always.
    const QString table = QStringLiteral("CREATE TABLE %1 (%2)");
    const QString columns = historyColumns(QStringLiteral("INTEGER PRIMARY KEY"), false);
    if (From < 2) {
        statements << table.arg(quoted(h.name), columns);
    } else {
        // Version 2 declared them NOT NULL, which SQLite cannot take back:
        // the table is made again, its rows (their numbers too) copied.
        const QString rebuilt = quoted(h.name + QStringLiteral("_3"));
        QStringList names;
        for (const FieldDef &f : h.fields)
            names << quoted(f.name);
        statements << table.arg(rebuilt, columns)
                   << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(rebuilt, names.join(QStringLiteral(", ")), quoted(h.name))
                   << QStringLiteral("DROP TABLE %1").arg(quoted(h.name))
                   << QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, quoted(h.name));
    }
    return statements + triggers;
}

// | kind             | result code (the primary code: the low byte of an extended one) |
// |------------------|------------------------------------------------------------------|
// | Busy             | SQLITE_BUSY, SQLITE_LOCKED                                       |
// | ReadOnly         | SQLITE_READONLY                                                  |
// | DiskFull         | SQLITE_FULL                                                      |
// | NotARegister     | SQLITE_CORRUPT, SQLITE_NOTADB                                    |
// | PermissionDenied | SQLITE_PERM, SQLITE_CANTOPEN, SQLITE_AUTH                        |
//
// A file is never away, nor is there a server to lose: no failure is
// Unreachable or ConnectionLost, opening or not. A statement interrupted
// at the statement bound is Timeout, one the clerk stopped Stopped.
EngineFailure::Kind SqliteEngine::failureKind(const SqlFailure &Failure, bool) const
{
    using namespace EngineFailure;
    // A statement interrupted, or a lock given up, as its wait ended.
    if (m_waitEnd == EngineWait::End::Stopped)
        return Stopped;
    if (m_waitEnd == EngineWait::End::Deadline)
        return Timeout;
    bool numeric = false;
    const int code = Failure.nativeCode.toInt(&numeric) & 0xFF;
    if (numeric) {
        switch (code) {
        case SQLITE_IOERR:
            // A write or the shared memory file refused for want of room
            // is told as an I/O error, not as a full disk.
            if (noRoomLeft())
                return DiskFull;
            break;
        case SQLITE_BUSY: case SQLITE_LOCKED: return Busy;
        case SQLITE_READONLY: return ReadOnly;
        case SQLITE_FULL: return DiskFull;
        case SQLITE_CORRUPT: case SQLITE_NOTADB: return NotARegister;
        case SQLITE_PERM: case SQLITE_CANTOPEN: case SQLITE_AUTH: return PermissionDenied;
        default: break;
        }
    }
    // Qt's own statements may carry no code: SQLite's texts then.
    const QString &text = Failure.text;
    if (text.contains(QLatin1String("is locked")))   // the database, or one of its tables
        return Busy;
    if (text.contains(QLatin1String("readonly database")))
        return ReadOnly;
    if (text.contains(QLatin1String("disk is full")))
        return DiskFull;
    if (text.contains(QLatin1String("not a database")) || text.contains(QLatin1String("malformed")))
        return NotARegister;
    return Other;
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
