// studreg-admin: maintenance of the register outside the program. The
// program itself never defines an alias nor creates a table; this command
// does, and later migrates, exports and prints the register.

#include "AdminCommand.h"
#include "AliasCommand.h"
#include "BackupCommand.h"
#include "CheckCommand.h"
#include "ClerkCommand.h"
#include "Console.h"
#include "CreateCommand.h"
#include "CreateDefaultCommand.h"
#include "Engines.h"
#include "Exception.h"
#include "ExportCsvCommand.h"
#include "ExportParadoxCommand.h"
#include "ImportParadoxCommand.h"
#include "HistoryCommand.h"
#include "ReportCommand.h"
#include "RestoreCommand.h"
#include "UpgradeCommand.h"
#include "UsageError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

#include <exception>
#include <memory>
#include <vector>

namespace {

using Commands = std::vector<std::unique_ptr<AdminCommand>>;

// The one list of command groups; a new group is one line here.
Commands allCommands()
{
    // The general help lists the commands in this order.
    Commands all;
    all.push_back(std::make_unique<AliasCommand>());
    all.push_back(std::make_unique<CreateCommand>());
    all.push_back(std::make_unique<CreateDefaultCommand>());
    all.push_back(std::make_unique<UpgradeCommand>());
    all.push_back(std::make_unique<ClerkCommand>());
    all.push_back(std::make_unique<ImportParadoxCommand>());
    all.push_back(std::make_unique<ExportParadoxCommand>());
    all.push_back(std::make_unique<ExportCsvCommand>());
    all.push_back(std::make_unique<ReportCommand>());
    all.push_back(std::make_unique<CheckCommand>());
    all.push_back(std::make_unique<BackupCommand>());
    all.push_back(std::make_unique<HistoryCommand>());
    all.push_back(std::make_unique<RestoreCommand>());
    return all;
}

// The match is exact and case-sensitive. The pointer returned still belongs to All and is null
// when no command has the name.
AdminCommand *find(const Commands &All, const QString &Name)
{
    for (const auto &command : All)
        if (command->name() == Name)
            return command.get();
    return nullptr;
}

QString generalHelp(const Commands &All)
{
    QString text = QStringLiteral(
        "Использование: studreg-admin КОМАНДА [ПАРАМЕТРЫ...]\n"
        "\n"
        "Обслуживание реестра студентов studreg: псевдонимы баз данных и таблицы\n"
        "реестра, его клерки на PostgreSQL, перенос таблиц Paradox, выгрузка,\n"
        "печать, проверка и копия. Сама программа studreg не определяет\n"
        "псевдонимов и не создаёт таблиц.\n"
        "\n"
        "Команды:\n");
    // A width of -14 pads on the right: "upgrade" gets seven spaces, so the summaries line up. A
    // name longer than 14 characters is not cut but pushes its summary out of the column.
    for (const auto &command : All)
        text += QStringLiteral("  %1  %2\n").arg(command->name(), -14).arg(command->summary());
    // help is handled by dispatch() itself and is no AdminCommand, so the loop above does not list
    // it.
    text += QStringLiteral("  %1  %2\n").arg(QStringLiteral("help"), -14).arg(QStringLiteral("справка по команде"));
    text += QStringLiteral(
        "\n"
        "Справка по команде: studreg-admin КОМАНДА --help\n"
        "Реестр, который держит другая программа, команда ждёт до минуты и говорит,\n"
        "кто его держит; прервать ожидание: Ctrl+C (ничего не изменится).\n"
        "Коды завершения: 0 — успешно, 1 — ошибка, 2 — неверный вызов.");
    return text;
}

bool asksForHelp(const QStringList &Words)
{
    for (const QString &word : Words) {
        // Words after "--" are plain arguments: "upgrade -- --help" passes --help on to the
        // command instead of printing its help.
        if (word == QLatin1String("--"))
            return false;
        if (word == QLatin1String("--help") || word == QLatin1String("-h"))
            return true;
    }
    return false;
}

// How long a command waits for a register another program holds.
constexpr int BusyBoundMs = 60000;

int badUsage(const QString &Problem, const QString &HelpCommand)
{
    Console::Report(QStringLiteral("studreg-admin: %1").arg(Problem));
    // The space belongs to the command's name: "upgrade" gives "studreg-admin upgrade --help", and
    // an empty name gives "studreg-admin --help" without a double space.
    Console::Report(QStringLiteral("Справка: studreg-admin %1--help")
                        .arg(HelpCommand.isEmpty() ? QString() : HelpCommand + QLatin1Char(' ')));
    return AdminCommand::BadUsage;
}

// Turns the words after the program's name into one exit code. The general options and help are
// answered first; otherwise the first word picks the command and the rest go to its run().
int dispatch(const Commands &All, const QStringList &Words)
{
    if (Words.isEmpty())
        return badUsage(QStringLiteral("не указана команда"), QString());
    const QString first = Words.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        Console::Print(generalHelp(All));
        return AdminCommand::Success;
    }
    if (first == QLatin1String("--version")) {
        // The literals are joined by the compiler, so STUDREG_VERSION must be defined as a quoted
        // string.
        Console::Print(QStringLiteral("studreg-admin " STUDREG_VERSION));
        return AdminCommand::Success;
    }
    if (first == QLatin1String("help")) {
        if (Words.size() == 1) {
            Console::Print(generalHelp(All));
            return AdminCommand::Success;
        }
        const AdminCommand *command = find(All, Words.at(1));
        // help takes one command name. With more words all of them are quoted in the refusal:
        // "help upgrade now" reports «upgrade now», although upgrade exists.
        if (!command || Words.size() > 2)
            return badUsage(QStringLiteral("нет команды «%1»").arg(Words.mid(1).join(QLatin1Char(' '))), QString());
        Console::Print(command->help());
        return AdminCommand::Success;
    }

    AdminCommand *command = find(All, first);
    if (!command)
        return badUsage(QStringLiteral("неизвестная команда «%1»").arg(first), QString());
    const QStringList rest = Words.mid(1);
    // Looked for before run(), so help is printed without connecting to a register and even when
    // the other words are wrong.
    if (asksForHelp(rest)) {
        Console::Print(command->help());
        return AdminCommand::Success;
    }
    try {
        // A register another program holds is waited for, as the window
        // waits: the command, all or nothing, runs again once a second
        // until it gets through or BusyBoundMs have passed; Ctrl+C stops
        // it meanwhile, nothing changed.
        QElapsedTimer waited;
        // Started once, outside the loop, so the bound covers the attempts themselves as well as
        // the pauses between them.
        waited.start();
        QString told;
        for (;;) {
            try {
                // Each attempt calls run() again on the same object with the same words, so a
                // command must not keep state from an attempt that ended in EDatabaseBusy.
                return command->run(rest);
            } catch (const EDatabaseBusy &E) {
                // The time is checked only after an attempt has failed: a run in progress is never
                // cut short, and the last one may begin just before the 60 seconds are up. The
                // rethrown exception goes to the handlers of the outer try.
                if (waited.hasExpired(BusyBoundMs))
                    throw;
                // told starts empty and then holds the last message, so the same holder is
                // reported once and not every second; a changed message is printed again.
                if (E.Message() != told)
                    Console::Report(QStringLiteral("studreg-admin: %1\nЖдём, пока реестр освободится (до %2 с; "
                                                   "прервать: Ctrl+C)…")
                                        .arg(E.Message())
                                        .arg(BusyBoundMs / 1000));
                told = E.Message();
                QThread::msleep(1000);
            }
        }
    } catch (const UsageError &E) {
        return badUsage(E.Message(), command->name());
    } catch (const Exception &E) {
        Console::Report(QStringLiteral("studreg-admin: %1").arg(E.Message()));
        return AdminCommand::Failure;
    } catch (const std::exception &E) {
        // what() returns bytes, not a QString; they are decoded in the encoding of the locale.
        Console::Report(QStringLiteral("studreg-admin: %1").arg(QString::fromLocal8Bit(E.what())));
        return AdminCommand::Failure;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The report lays out text with Qt's fonts, which a GUI application
    // provides; it draws into a file and needs no display.
    std::unique_ptr<QCoreApplication> app;
    // The kind of application has to be chosen before Qt's own argument list exists, hence the
    // look at argv. Only the first word counts, so "help report" runs with the plain
    // QCoreApplication.
    if (argc > 1 && qstrcmp(argv[1], "report") == 0) {
        // QGuiApplication loads its platform plugin while it is constructed, so the variable must
        // be set before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    RegisterEngines();
    const Commands all = allCommands();
    // The first argument is the program's name and is dropped. The command objects live in all,
    // which outlasts the call.
    return dispatch(all, QCoreApplication::arguments().mid(1));
}
