#include "CreateCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Engine.h"
#include "Exception.h"
#include "RegisterSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QStringList indexNames(const TableDef &Def)
{
    QStringList names;
    for (const IndexDef &index : Def.indexes)
        names << index.name;
    return names;
}

QStringList allIndexNames()
{
    QStringList names;
    for (const TableDef *def : RegisterSchema::Tables())
        names << indexNames(*def);
    return names;
}

// An SQLite register starts as an empty file, which is an empty database:
// the engine opens only a file that is there.
void prepareSqliteFile(const QString &Path)
{
    const QFileInfo file(Path);
    if (file.exists())
        return;
    if (!QDir().mkpath(file.absolutePath()))
        throw EDatabaseError(QStringLiteral("Не удалось создать папку %1").arg(file.absolutePath()));
    QFile empty(Path);
    if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EDatabaseError(QStringLiteral("Не удалось создать файл %1: %2").arg(Path, empty.errorString()));
    Console::Report(QStringLiteral("Создан файл %1").arg(Path));
}

bool tableIsThere(Engine &Db, const TableDef &Def)
{
    try {
        Db.CheckTable(Def);
        return true;
    } catch (const EDatabaseError &) {
        return false;
    }
}

} // namespace

QString CreateCommand::name() const
{
    return QStringLiteral("create");
}

QString CreateCommand::summary() const
{
    return QStringLiteral("создать таблицы реестра в базе данных псевдонима");
}

QString CreateCommand::help() const
{
    QStringList tables;
    for (const TableDef *def : RegisterSchema::Tables())
        tables << def->name;
    return QStringLiteral(
               "Использование: studreg-admin create [ИМЯ]\n"
               "\n"
               "Создаёт в базе данных псевдонима ИМЯ (по умолчанию «Vedomost») таблицы\n"
               "реестра %1 с индексами %2.\n"
               "Для SQLite сначала создаются папка и файл базы данных, если их нет;\n"
               "база данных PostgreSQL должна уже существовать.\n"
               "Таблица, которая уже есть, остаётся как есть, со всеми записями.")
        .arg(tables.join(QStringLiteral(" и ")), allIndexNames().join(QStringLiteral(", ")));
}

void CreateCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    const QString name = args.positional().value(0, QStringLiteral("Vedomost"));

    const AliasDefinition def = AliasFile::Find(name);
    if (def.isSqlite())
        prepareSqliteFile(def.database);
    const std::unique_ptr<Engine> db = Engine::Connect(def);

    for (const TableDef *table : RegisterSchema::Tables()) {
        const bool existed = tableIsThere(*db, *table);
        db->CreateTable(*table);
        db->CheckTable(*table);
        for (const IndexDef &index : table->indexes)
            if (!db->HasIndex(*table, index))
                throw EDatabaseError(QStringLiteral("В таблице %1 нет индекса %2").arg(table->name, index.name));
        if (existed)
            Console::Report(QStringLiteral("Таблица %1 уже есть и оставлена как есть").arg(table->name));
        else
            Console::Report(QStringLiteral("Создана таблица %1 с индексами %2")
                                .arg(table->name, indexNames(*table).join(QStringLiteral(", "))));
    }
    Console::Report(QStringLiteral("Реестр «%1» готов: %2 %3")
                        .arg(def.name, def.driver, def.isSqlite() ? def.database : def.database.isEmpty() ? def.service : def.database));
}
