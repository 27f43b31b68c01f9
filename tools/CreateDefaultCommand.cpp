/*
 * Sets up the register for a first start. An alias that is already defined ends the run at once
 * with success; otherwise the alias is defined and create is run on it. The definition has to come
 * first, because create is handed nothing but the alias name. The exit code of create becomes that
 * of this command.
 */
#include "CreateDefaultCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "CreateCommand.h"
#include "SqliteEngine.h"

#include <QStandardPaths>

namespace {

const QString programAlias = QStringLiteral("Vedomost");

} // namespace

QString CreateDefaultCommand::DefaultRegisterPath()
{
    // GenericDataLocation carries no application name, so the studreg folder is added by hand and
    // the path is the same whichever program asks.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/studreg/vedomost.sqlite");
}

QString CreateDefaultCommand::name() const
{
    return QStringLiteral("create-default");
}

QString CreateDefaultCommand::summary() const
{
    return QStringLiteral("создать пустой реестр «%1» в папке данных пользователя").arg(programAlias);
}

QString CreateDefaultCommand::help() const
{
    // All three values go in through one arg call, so a path that itself holds something like %2
    // is not filled in again.
    return QStringLiteral(
               "Использование: studreg-admin create-default\n"
               "\n"
               "Готовит реестр для первого запуска studreg. Если псевдоним «%1»\n"
               "ещё не определён, он определяется в файле псевдонимов пользователя\n"
               "  %2\n"
               "для файла SQLite в папке данных пользователя\n"
               "  %3\n"
               "и в этом файле создаются таблицы реестра (как командой create).\n"
               "Если псевдоним уже определён (в любом файле псевдонимов, для любой\n"
               "базы данных), ни он, ни его база данных не меняются.")
        .arg(programAlias, AliasFile::UserFilePath(), DefaultRegisterPath());
}

AdminCommand::ExitCode CreateDefaultCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 0, QString());

    if (AliasFile::IsDefined(programAlias)) {
        Console::Report(QStringLiteral("Псевдоним «%1» уже определён в файле %2 и оставлен как есть")
                            .arg(programAlias, AliasFile::Find(programAlias).sourceFile));
        return Success;
    }
    AliasDefinition def;
    def.name = programAlias;
    def.driver = SqliteEngine::Driver();
    def.database = DefaultRegisterPath();
    AliasFile::Define(def);
    Console::Report(QStringLiteral("Псевдоним «%1» определён в файле %2")
                        .arg(programAlias, AliasFile::UserFilePath()));
    return CreateCommand().run({programAlias});
}
