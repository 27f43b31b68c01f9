/*
 * Brings an alias's database to the state of a ready register: it connects, creating an SQLite
 * file if need be, then makes and checks the tables one after another, settles the register's
 * version and, on PostgreSQL, sets up the clerks' role. Running it again is expected, so what is
 * found is told apart from what is made, and this has to be noted before the step that makes it. A
 * check that fails throws and ends the run there, so the closing "ready" line means that the steps
 * before it went through.
 */
#include "CreateCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "ClerkCommand.h"
#include "Console.h"
#include "Engine.h"
#include "Exception.h"
#include "PgClerkRole.h"
#include "PgEngine.h"
#include "RegisterSchema.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList indexNames(const TableDef &Def)
{
    QStringList names;
    for (const IndexDef &index : Def.indexes)
        names << index.name;
    return names;
}

// Names come in the order of the tables and, within a table, of its indexes; the help text is
// built from them and so follows the schema.
QStringList allIndexNames()
{
    QStringList names;
    for (const TableDef *def : RegisterSchema::Tables())
        names << indexNames(*def);
    return names;
}

bool tableIsThere(Engine &Db, const TableDef &Def)
{
    // False means that the check failed with a database error, whatever the cause, and not
    // strictly that the table is missing. run repeats the check after CreateTable, outside this
    // try, so a cause that persists, such as a missing field, is reported there. Exceptions of
    // other types pass through.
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
               "Использование: studreg-admin create [ИМЯ] [--clerk-role РОЛЬ]\n"
               "\n"
               "Создаёт в базе данных псевдонима ИМЯ (по умолчанию «Vedomost») таблицы\n"
               "реестра %1 с индексами %2.\n"
               "Для SQLite создаются папка и файл базы данных, если их нет (доступные\n"
               "только владельцу: 0700 и 0600); пустой файл становится реестром, а файл\n"
               "другой программы и ссылка на несуществующий файл не принимаются;\n"
               "база данных PostgreSQL должна уже существовать.\n"
               "Таблица, которая уже есть, остаётся как есть, со всеми записями.\n"
               "\n"
               "На PostgreSQL таблицы, индексы и триггеры принадлежат роли, которая\n"
               "выполняет команду, а клерки работают через групповую роль РОЛЬ\n"
               "(по умолчанию «%3»): она создаётся, если её нет (нужно право\n"
               "CREATEROLE), и получает ровно права %4 на таблицы\n"
               "реестра, CONNECT на базу данных и USAGE на схему — без TRUNCATE,\n"
               "без CREATE в схеме, без владения. Клерков в неё включает\n"
               "studreg-admin clerk add.")
        .arg(tables.join(QStringLiteral(" и ")), allIndexNames().join(QStringLiteral(", ")), PgClerkRole::DefaultName,
             PgClerkRole::TableRights().join(QStringLiteral(", ")));
}

AdminCommand::ExitCode CreateCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {QStringLiteral("clerk-role")});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    // With no positional word value() gives the default, so a bare "create" works on "Vedomost".
    const QString name = args.positional().value(0, QStringLiteral("Vedomost"));
    const QString clerkRole = ClerkCommand::RoleOption(args);

    const AliasDefinition def = AliasFile::Find(name);
    // Asks whether the option was given, not what role came out, since RoleOption returns the
    // default role for an SQLite alias too. It stands before Connect, so that a refused command
    // creates no file.
    if (def.isFileDatabase() && args.has(QStringLiteral("clerk-role")))
        throw Exception(QStringLiteral("Роли клерков бывают только у реестра на PostgreSQL, а псевдоним «%1» "
                                       "указывает файл SQLite")
                            .arg(def.name));
    // The file has to be looked at before Connect, which may create it: afterwards a new file
    // could not be told from one that was there. For a server alias the database is not a path,
    // hence the isFileDatabase test in front of exists().
    const QFileInfo file(def.database);
    const bool fileWasThere = def.isFileDatabase() && file.exists();
    const bool fileWasEmpty = fileWasThere && file.size() == 0;
    const std::unique_ptr<Engine> db = Engine::Connect(def, Engine::ConnectMode::CreateIfMissing);
    if (def.isFileDatabase() && !fileWasThere)
        Console::Report(QStringLiteral("Создан файл %1 (доступен только владельцу)").arg(def.database));
    else if (fileWasEmpty)
        Console::Report(QStringLiteral("Файл %1 был пуст: в нём создаётся реестр").arg(def.database));

    // Counts the tables missing before this run. With two tables in the schema, a fresh database
    // gives 2 and the register is brought to the current version; if one was there already it
    // gives 1, and only the version is looked at.
    int madeNow = 0;
    for (const TableDef *table : RegisterSchema::Tables()) {
        // Has to be asked before CreateTable, after which the answer would be true for a new table
        // as well.
        const bool existed = tableIsThere(*db, *table);
        madeNow += existed ? 0 : 1;
        // Called for a table that exists too. The checks that follow apply to old and new tables
        // alike, so an old one lacking an index of the schema stops the command instead of being
        // reported as kept.
        db->CreateTable(*table);
        db->CheckTable(*table);
        for (const IndexDef &index : table->indexes)
            if (!db->HasIndex(*table, index))
                throw EDatabaseError(QStringLiteral("В таблице %1 нет индекса %2").arg(table->name, index.name));
        if (existed)
            Console::Report(QStringLiteral("Таблица %1 уже есть и оставлена как есть").arg(table->name));
        else
            Console::Report(QStringLiteral("Создана таблица %1 с %2 %3")
                                .arg(table->name,
                                     table->indexes.size() == 1 ? QStringLiteral("индексом")
                                                                : QStringLiteral("индексами"),
                                     indexNames(*table).join(QStringLiteral(", "))));
    }
    // A register made now is of the current version, its history kept by
    // the database; tables that were there already are upgraded only by
    // studreg-admin upgrade, when their administrator decides.
    if (madeNow == RegisterSchema::Tables().size()) {
        db->UpgradeRegister();
        Console::Report(QStringLiteral("Создана таблица %1 истории изменений; версия реестра %2")
                            .arg(RegisterSchema::History().name)
                            .arg(RegisterSchema::Version));
    } else if (const int version = db->RegisterVersion(); version < RegisterSchema::Version) {
        // Only advice: an older register is not changed here and the command still succeeds. A
        // register at the current version or a later one gets no line.
        Console::Report(QStringLiteral("Реестр версии %1: обновите его до версии %2 командой studreg-admin upgrade %3")
                            .arg(version)
                            .arg(RegisterSchema::Version)
                            .arg(def.name));
    }
    // Comes after the tables because the role's rights are rights on them. Ensure runs on each
    // pass, also when no table was made, and its result only chooses between "created" and
    // "already there".
    if (def.driver == PgEngine::Driver()) {
        // The clerks reach the tables through their group role only.
        PgClerkRole role(ClerkCommand::Postgres(*db), clerkRole);
        Console::Report(role.Ensure() ? QStringLiteral("Создана роль клерков %1").arg(clerkRole)
                                      : QStringLiteral("Роль клерков %1 уже есть").arg(clerkRole));
        Console::Report(QStringLiteral("У роли %1 права %2 на таблицы реестра, и только они")
                            .arg(clerkRole, PgClerkRole::TableRights().join(QStringLiteral(", "))));
    }
    // For a server alias with a Service the closing line names the service, for one without it the
    // database, and for SQLite the file. The two conditions joined by || are evaluated before the
    // choice.
    const QString where = def.isFileDatabase() || def.value(QStringLiteral("Service")).isEmpty() ? def.database
                                                                                   : def.value(QStringLiteral("Service"));
    // Warnings are shown to the person but don't change the exit code.
    for (const QString &warning : db->AccessWarnings())
        Console::Report(QStringLiteral("Внимание: ") + warning);
    Console::Report(QStringLiteral("Реестр «%1» готов: %2 %3").arg(def.name, def.driver, where));
    return Success;
}
