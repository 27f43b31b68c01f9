/*
 * Brings an existing register to RegisterSchema::Version and prints which of three outcomes
 * occurred: upgraded, history triggers made again, or nothing to change. run() resolves the alias,
 * connects, checks the tables and only then upgrades; the version found beforehand decides what
 * follows. Failures leave run() as exceptions, which the dispatcher turns into messages and exit
 * codes.
 */
#include "UpgradeCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Engine.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"

QString UpgradeCommand::name() const
{
    return QStringLiteral("upgrade");
}

QString UpgradeCommand::summary() const
{
    return QStringLiteral("обновить реестр, сделанный прежней версией studreg");
}

QString UpgradeCommand::help() const
{
    // The version and the history table's name are filled in from RegisterSchema, so these two
    // follow the schema; the descriptions of versions 2 and 3 are plain text to be extended by
    // hand.
    return QStringLiteral(
               "Использование: studreg-admin upgrade [ИМЯ]\n"
               "\n"
               "Приводит реестр псевдонима ИМЯ (по умолчанию «Vedomost») к версии %1, с которой\n"
               "работают studreg и studreg-admin этой версии. Реестр прежней версии они не\n"
               "открывают и называют эту команду. Версия 2 добавляет таблицу %2: историю\n"
               "изменений студентов и оценок, которую ведёт сама база данных; версия 3\n"
               "хранит в ней номера транзакций PostgreSQL в 64 битах и записывает одно\n"
               "время для всех изменений транзакции.\n"
               "Реестру этой версии, история которого перестала записываться (триггер\n"
               "удалён, отключён или изменён другой программой), команда делает триггеры\n"
               "истории снова; записи истории остаются.\n"
               "Всё делается одной транзакцией: при ошибке реестр остаётся как был;\n"
               "повторный вызов ничего не меняет. На PostgreSQL её выполняет владелец таблиц.")
        .arg(RegisterSchema::Version)
        .arg(RegisterSchema::History().name);
}

AdminCommand::ExitCode UpgradeCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {});
    // One optional word is accepted, the alias.
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    const AliasDefinition def = AliasFile::Find(RegisterRows::AliasName(args.positional(), 0));
    const std::unique_ptr<Engine> db = Engine::Connect(def, Engine::ConnectMode::Existing);
    // These checks come before UpgradeRegister(), so an exception from one of them ends the
    // command with the upgrade not begun.
    for (const TableDef *table : RegisterSchema::Tables())
        db->CheckTable(*table);
    // The version the register had before the call: the last message prints it as the old version,
    // and equality with the current one means there was no layout to upgrade.
    const int found = db->UpgradeRegister();
    if (found == RegisterSchema::Version) {
        // A register of this version whose history has stopped recording
        // (a trigger dropped or switched off by another tool) gets it back.
        const QStringList problems = db->HistoryProblems();
        if (problems.isEmpty()) {
            Console::Print(QStringLiteral("Реестр «%1» уже версии %2: ничего не изменено").arg(def.name).arg(found));
        } else {
            db->RepairHistory();
            // The problems were collected before the repair, so this lists what was wrong, not the
            // present state.
            for (const QString &problem : problems)
                Console::Print(QStringLiteral("  было: ") + problem);
            Console::Print(QStringLiteral("Реестр «%1» версии %2: триггеры истории сделаны снова, записи истории "
                                          "сохранены")
                               .arg(def.name)
                               .arg(found));
        }
    } else
        Console::Print(QStringLiteral("Реестр «%1» обновлён с версии %2 до версии %3")
                           .arg(def.name)
                           .arg(found)
                           .arg(RegisterSchema::Version));
    return Success;
}
