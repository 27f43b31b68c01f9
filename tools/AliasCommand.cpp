/*
 * Carries out the "alias" group: run() takes the first word as the action and hands the rest to
 * one handler, which parses them with Arguments and works on the alias files through AliasFile.
 * What differs between database engines comes from EngineRegistry, so both the help and define()
 * follow its table instead of naming engines in code. Results go out through Console::Print and
 * notes about what was changed or is broken through Console::Report. A handler signals trouble by
 * throwing; exists() alone answers through the exit code.
 */
#include "AliasCommand.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Arguments.h"
#include "Console.h"
#include "UsageError.h"

#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace {

// The name show() falls back to when none is given; help() prints the same constant, so the two
// agree.
const QString programAlias = QStringLiteral("Vedomost");

// An alias name becomes a section of an INI file: letters, digits and a few
// marks keep it readable there, and the same in every file.
void checkAliasName(const QString &Name)
{
    // The first character may not be a dot or a hyphen: "test.db-2" passes, "-test" and an empty
    // name are refused. A slash is refused too, which matters because QSettings takes it as a
    // separator between groups.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!allowed.match(Name).hasMatch())
        throw UsageError(QStringLiteral("недопустимое имя псевдонима «%1»: допустимы латинские "
                                        "буквы, цифры и знаки _ . -")
                             .arg(Name));
}

// What a definition points at, in one line: the file, or the server's
// connection words as its engine names them.
QString target(const AliasDefinition &Def)
{
    // Null for a driver the registry does not know; the raw database text is then shown, so a
    // listing still has something for it.
    const EngineKind *kind = EngineRegistry::Find(Def.driver);
    if (Def.isFileDatabase() || !kind)
        return Def.database;
    // Fields without a value are left out: words a, b, c with values 1, empty, 3 give "a=1 c=3".
    QStringList parts;
    for (const EngineKind::Field &field : kind->fields)
        if (!Def.value(field.key).isEmpty())
            parts << field.word + QLatin1Char('=') + Def.value(field.key);
    return parts.join(QLatin1Char(' '));
}

// Every alias name that some alias file defines, once each, in the order
// the files are searched (the user's first).
QStringList definedNames()
{
    QStringList names;
    for (const QString &file : AliasFile::Files()) {
        QSettings settings(file, QSettings::IniFormat);
        // Names are compared without regard to case and the first spelling wins: "Test" in the
        // user's file hides "test" in a later one.
        for (const QString &group : settings.childGroups())
            if (!names.contains(group, Qt::CaseInsensitive))
                names << group;
    }
    return names;
}

// Says exactly what the alias file got: which file (a link's target named),
// whether a definition was replaced or added.
void reportWritten(const AliasFile::Written &Where, const QString &Name)
{
    // The notes on a link and on a dropped password come before the closing line about the
    // definition itself. Two-argument arg() fills both places in one pass, so a "%1" inside a path
    // or name is left as it is.
    if (!Where.link.isEmpty())
        Console::Report(Where.linkLeavesConfig
                            ? QStringLiteral("Файл псевдонимов %1 — ссылка на файл %2 вне папки настроек; "
                                             "записан файл %2")
                                  .arg(Where.link, Where.file)
                            : QStringLiteral("Файл псевдонимов %1 — ссылка; записан файл %2").arg(Where.link, Where.file));
    if (Where.droppedPassword)
        Console::Report(QStringLiteral("Строка Password= псевдонима «%1» удалена: пароль задаётся в ~/.pgpass")
                            .arg(Name));
    Console::Report((Where.replaced ? QStringLiteral("Определение псевдонима «%1» заменено в файле %2")
                                    : QStringLiteral("Псевдоним «%1» определён в файле %2"))
                        .arg(Name, Where.file));
}

// Never returns. define() depends on that: after its check of the engine options it dereferences
// the chosen engine with no further test.
void defineUsage(const QString &Problem)
{
    throw UsageError(QStringLiteral("alias define: %1").arg(Problem));
}

} // namespace

QString AliasCommand::name() const
{
    return QStringLiteral("alias");
}

QString AliasCommand::summary() const
{
    return QStringLiteral("определить, показать, удалить псевдоним базы данных");
}

QString AliasCommand::help() const
{
    // Both texts are gathered in one pass over the registry, so the usage lines and the longer
    // descriptions list the engines in the same order.
    QString usage, define;
    for (const EngineKind &kind : EngineRegistry::Kinds()) {
        usage += kind.fileDatabase
            ? QStringLiteral("  studreg-admin alias define ИМЯ --%1 ФАЙЛ\n").arg(kind.option)
            : kind.usage;
        define += kind.defineHelp;
    }
    // Each arg() binds to the literal just before it, not to the whole sum, so percent signs in
    // the engines' own texts are not taken for places to fill.
    return QStringLiteral("Использование:\n") + usage
        + QStringLiteral(
               "  studreg-admin alias show [ИМЯ]\n"
               "  studreg-admin alias exists ИМЯ\n"
               "  studreg-admin alias remove ИМЯ\n"
               "  studreg-admin alias list\n"
               "\n"
               "Псевдоним — имя, по которому программа находит таблицы реестра;\n"
               "studreg обращается к псевдониму «%1». Определения хранятся в файле\n"
               "псевдонимов пользователя\n"
               "  %2\n"
               "и в общих файлах studreg/aliases.ini системных папок настроек\n"
               "(XDG_CONFIG_DIRS, /etc/xdg); действует первое найденное определение.\n"
               "\n"
               "  define  записывает определение в файл пользователя (прежнее\n"
               "          определение того же имени заменяется).\n")
              .arg(programAlias, AliasFile::UserFilePath())
        + define
        + QStringLiteral(
               "  show    печатает определение (по умолчанию «%1») с полным путём\n"
               "          к файлу SQLite и файл псевдонимов, из которого оно взято.\n"
               "  exists  молча завершается с кодом 0, если псевдоним определён,\n"
               "          иначе с кодом 1.\n"
               "  remove  удаляет определение из файла пользователя.\n"
               "  list    перечисляет определённые псевдонимы: имя, драйвер, база.\n"
               "\n"
               "Пароля в файле псевдонимов нет и параметра для него нет: libpq берёт\n"
               "пароль из ~/.pgpass или из файла служб.")
              .arg(programAlias);
}

AdminCommand::ExitCode AliasCommand::run(const QStringList &Words)
{
    if (Words.isEmpty())
        throw UsageError(QStringLiteral("alias: не указано действие (define, show, exists, remove, list)"));
    const QString action = Words.first();
    const QStringList rest = Words.mid(1);
    // Handled apart from the others because its answer is the exit code; the remaining actions
    // return nothing, and reaching the end without an exception means Success.
    if (action == QLatin1String("exists"))
        return exists(rest);
    if (action == QLatin1String("define"))
        define(rest);
    else if (action == QLatin1String("show"))
        show(rest);
    else if (action == QLatin1String("remove"))
        remove(rest);
    else if (action == QLatin1String("list"))
        list(rest);
    else
        throw UsageError(QStringLiteral("alias: неизвестное действие «%1»").arg(action));
    return Success;
}

void AliasCommand::define(const QStringList &Words)
{
    // Done before Arguments parses the words, so the user is told where a password belongs. The
    // test is by prefix, which also catches "--password=x"; the message does not repeat the word,
    // so the password is not echoed.
    for (const QString &word : Words)
        if (word.startsWith(QLatin1String("--password")) || word.startsWith(QLatin1String("--passwd")))
            defineUsage(QStringLiteral("пароль в файле псевдонимов не хранится; задайте его в "
                                       "~/.pgpass или в файле служб libpq (pg_service.conf)"));

    // One option per registered engine: --FILE for one whose database is a
    // file, a flag with the options of its fields after it for a server's.
    QStringList files, flags, choices, fieldOptions;
    // Sorts the registry's options into those that take a value (files and fields) and plain
    // flags. Engines may share a field option, hence the check for duplicates.
    for (const EngineKind &kind : EngineRegistry::Kinds()) {
        (kind.fileDatabase ? files : flags) << kind.option;
        choices << QStringLiteral("--") + kind.option + (kind.fileDatabase ? QStringLiteral(" ФАЙЛ") : QString());
        for (const EngineKind::Field &field : kind.fields)
            if (!fieldOptions.contains(field.option))
                fieldOptions << field.option;
    }
    const Arguments args(Words, files + fieldOptions, flags);
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    AliasDefinition def;
    def.name = args.positional().first();
    checkAliasName(def.name);

    const EngineKind *chosen = nullptr;
    int given = 0;
    // The count is needed because chosen alone would just keep the last match: no engine option
    // gives 0, two give 2, and both are refused below.
    for (const EngineKind &kind : EngineRegistry::Kinds())
        if (args.has(kind.option)) {
            chosen = &kind;
            ++given;
        }
    if (given != 1)
        defineUsage(QStringLiteral("укажите ровно одно из %1").arg(choices.join(QStringLiteral(" и "))));
    def.driver = chosen->driver;

    // An option of another engine's fields is named with its engine.
    const auto owns = [](const EngineKind &Kind, const QString &Option) {
        return std::any_of(Kind.fields.cbegin(), Kind.fields.cend(),
                           [&Option](const EngineKind::Field &F) { return F.option == Option; });
    };
    // An option shared by several engines is accepted if the chosen one has it. With engine A
    // owning x and y, and B owning y, choosing B lets y through, while x is refused with A named.
    for (const QString &option : fieldOptions)
        if (args.has(option) && !owns(*chosen, option))
            for (const EngineKind &kind : EngineRegistry::Kinds())
                if (owns(kind, option)) {
                    defineUsage(QStringLiteral("параметр --%1 относится к --%2").arg(option, kind.option));
                }
    // Remembers which field options were given, apart from their values, so that checkDefine can
    // tell an option given with an empty value from one left out. It stays empty for a file
    // engine.
    QSet<QString> options;
    if (chosen->fileDatabase) {
        def.database = args.value(chosen->option);
        if (def.database.isEmpty())
            defineUsage(QStringLiteral("пустой путь к файлу %1").arg(chosen->title));
    } else {
        for (const EngineKind::Field &field : chosen->fields)
            if (args.has(field.option)) {
                options << field.option;
                def.set(field.key, args.value(field.option));
            }
    }
    // An engine may have no check of its own; where it has one, an empty string means the
    // definition is acceptable.
    if (chosen->checkDefine) {
        const QString problem = chosen->checkDefine(def, options);
        if (!problem.isEmpty())
            defineUsage(problem);
    }

    // The only step that writes. Everything that can refuse the command line comes earlier, so a
    // refused one leaves the alias file untouched.
    reportWritten(AliasFile::Define(def), def.name);
}

void AliasCommand::show(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    const QString name = args.positional().value(0, programAlias);

    // Looked up before anything is printed, so a failed lookup leaves no half-written section on
    // the output.
    const AliasDefinition def = AliasFile::Find(name);
    // A semicolon starts a comment in an INI file, so the whole output still reads as a section of
    // one.
    Console::Print(QStringLiteral("; файл псевдонимов %1").arg(def.sourceFile));
    Console::Print(QStringLiteral("[%1]").arg(def.name));
    Console::Print(QStringLiteral("Driver=%1").arg(def.driver));
    const auto line = [](const QString &Key, const QString &Value) {
        if (!Value.isEmpty())
            Console::Print(Key + QLatin1Char('=') + Value);
    };
    // Driver is skipped because it was printed above, ahead of the other keys; keys with empty
    // values are dropped by line().
    for (const QString &key : AliasFile::Keys())
        if (key != QLatin1String("Driver"))
            line(key, def.value(key));
}

AdminCommand::ExitCode AliasCommand::exists(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    // Prints nothing either way, so a script can test the exit code: 0 for a defined alias, 1 for
    // an undefined one.
    return AliasFile::IsDefined(args.positional().first()) ? Success : Failure;
}

void AliasCommand::remove(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    const QString name = args.positional().first();
    // Empty when the user's file had nothing to remove. The alias may still be defined in a shared
    // file, which this command leaves alone, so the two failures get different messages.
    const std::optional<AliasFile::Written> removed = AliasFile::Remove(name);
    if (!removed) {
        if (AliasFile::IsDefined(name))
            throw Exception(QStringLiteral("Псевдоним «%1» определён не в файле пользователя, а в %2; "
                                           "этот файл команда не меняет")
                                .arg(name, AliasFile::Find(name).sourceFile));
        throw Exception(QStringLiteral("Псевдоним «%1» не определён в файле %2")
                            .arg(name, AliasFile::UserFilePath()));
    }
    Console::Report(QStringLiteral("Псевдоним «%1» удалён из файла %2").arg(name, removed->file));
    // Removing the user's definition can uncover one of the same name in a shared file; the alias
    // then still works but may lead to another database, so the user is told.
    if (AliasFile::IsDefined(name))
        Console::Report(QStringLiteral("Теперь действует определение из файла %1")
                            .arg(AliasFile::Find(name).sourceFile));
}

void AliasCommand::list(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 0, QString());
    // One bad definition does not end the listing: its message is reported, the loop goes on, and
    // the count becomes an exception after the last name. With three aliases and one broken, two
    // lines are printed and the command still fails.
    int broken = 0;
    for (const QString &name : definedNames()) {
        try {
            const AliasDefinition def = AliasFile::Find(name);
            // Tab-separated name, driver and target, one alias to a line.
            Console::Print(QStringList{def.name, def.driver, target(def)}.join(QLatin1Char('\t')));
        } catch (const Exception &E) {
            Console::Report(E.Message());
            ++broken;
        }
    }
    if (broken > 0)
        throw Exception(QStringLiteral("Неверных определений псевдонимов: %1").arg(broken));
}
