#include "AliasCommand.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Arguments.h"
#include "Console.h"
#include "UsageError.h"
#include "PgEngine.h"

#include <QRegularExpression>
#include <QSettings>

namespace {

const QString programAlias = QStringLiteral("Vedomost");

// An alias name becomes a section of an INI file: letters, digits and a few
// marks keep it readable there, and the same in every file.
void checkAliasName(const QString &Name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]*$"));
    if (!allowed.match(Name).hasMatch())
        throw UsageError(QStringLiteral("недопустимое имя псевдонима «%1»: допустимы латинские "
                                        "буквы, цифры и знаки _ . -")
                             .arg(Name));
}

// What a definition points at, in one line: the file, or the libpq
// connection parameters.
QString target(const AliasDefinition &Def)
{
    if (Def.isFileDatabase())
        return Def.database;
    QStringList parts;
    const auto add = [&parts](const char *Key, const QString &Value) {
        if (!Value.isEmpty())
            parts << QLatin1String(Key) + QLatin1Char('=') + Value;
    };
    add("service", Def.service);
    add("host", Def.host);
    add("port", Def.port);
    add("dbname", Def.database);
    add("user", Def.user);
    add("sslmode", Def.sslMode);
    add("sslrootcert", Def.sslRootCert);
    return parts.join(QLatin1Char(' '));
}

// Every alias name that some alias file defines, once each, in the order
// the files are searched (the user's first).
QStringList definedNames()
{
    QStringList names;
    for (const QString &file : AliasFile::Files()) {
        QSettings settings(file, QSettings::IniFormat);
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
    return QStringLiteral(
               "Использование:\n"
               "  studreg-admin alias define ИМЯ --sqlite ФАЙЛ\n"
               "  studreg-admin alias define ИМЯ --postgres --service СЛУЖБА\n"
               "  studreg-admin alias define ИМЯ --postgres [--host УЗЕЛ[,УЗЕЛ...]] [--port ПОРТ[,ПОРТ...]]\n"
               "                             --dbname БАЗА [--user ПОЛЬЗОВАТЕЛЬ]\n"
               "      с --postgres также [--sslmode РЕЖИМ] [--sslrootcert ФАЙЛ]\n"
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
               "          определение того же имени заменяется). Относительный путь\n"
               "          к файлу SQLite отсчитывается от папки файла псевдонимов.\n"
               "          Для PostgreSQL нужна служба libpq (pg_service.conf) или база\n"
               "          данных; не указанные узел, порт и пользователь libpq берёт\n"
               "          по умолчанию.\n"
               "          Реестр на основном сервере и его резервных (standby) — это\n"
               "          несколько узлов через запятую (--host db1,db2) с одним портом\n"
               "          для всех или по порту на каждый (--port 5432,5433); так же их\n"
               "          задаёт файл служб. studreg и изменяющие команды соединяются\n"
               "          с тем, который сейчас основной (target_session_attrs=read-write),\n"
               "          а после его отказа — с новым основным; report, export-csv,\n"
               "          export-paradox, check и history читают резервный, если он есть.\n"
               "          --sslmode — режим защищённого соединения libpq (%3).\n"
               "          Для сервера в сети рекомендуется --sslmode verify-full:\n"
               "          соединение шифруется, а сертификат сервера проверяется\n"
               "          по корневому сертификату --sslrootcert (по умолчанию\n"
               "          ~/.postgresql/root.crt) и по имени узла. Путь к нему\n"
               "          отсчитывается от папки файла псевдонимов.\n"
               "  show    печатает определение (по умолчанию «%1») с полным путём\n"
               "          к файлу SQLite и файл псевдонимов, из которого оно взято.\n"
               "  exists  молча завершается с кодом 0, если псевдоним определён,\n"
               "          иначе с кодом 1.\n"
               "  remove  удаляет определение из файла пользователя.\n"
               "  list    перечисляет определённые псевдонимы: имя, драйвер, база.\n"
               "\n"
               "Пароля в файле псевдонимов нет и параметра для него нет: libpq берёт\n"
               "пароль из ~/.pgpass или из файла служб.")
        .arg(programAlias, AliasFile::UserFilePath(), AliasFile::SslModes().join(QStringLiteral(", ")));
}

AdminCommand::ExitCode AliasCommand::run(const QStringList &Words)
{
    if (Words.isEmpty())
        throw UsageError(QStringLiteral("alias: не указано действие (define, show, exists, remove, list)"));
    const QString action = Words.first();
    const QStringList rest = Words.mid(1);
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
    const QStringList postgresOptions{QStringLiteral("service"), QStringLiteral("host"),
                                      QStringLiteral("port"), QStringLiteral("dbname"),
                                      QStringLiteral("user"), QStringLiteral("sslmode"),
                                      QStringLiteral("sslrootcert")};
    for (const QString &word : Words)
        if (word.startsWith(QLatin1String("--password")) || word.startsWith(QLatin1String("--passwd")))
            defineUsage(QStringLiteral("пароль в файле псевдонимов не хранится; задайте его в "
                                       "~/.pgpass или в файле служб libpq (pg_service.conf)"));

    // One option per registered engine: --FILE for one whose database is a
    // file, a flag with the libpq options after it for the server.
    QStringList files, flags, choices;
    for (const EngineKind &kind : EngineRegistry::Kinds()) {
        (kind.fileDatabase ? files : flags) << kind.option;
        choices << QStringLiteral("--") + kind.option + (kind.fileDatabase ? QStringLiteral(" ФАЙЛ") : QString());
    }
    const Arguments args(Words, files + postgresOptions, flags);
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    AliasDefinition def;
    def.name = args.positional().first();
    checkAliasName(def.name);

    const EngineKind *chosen = nullptr;
    int given = 0;
    for (const EngineKind &kind : EngineRegistry::Kinds())
        if (args.has(kind.option)) {
            chosen = &kind;
            ++given;
        }
    if (given != 1)
        defineUsage(QStringLiteral("укажите ровно одно из %1").arg(choices.join(QStringLiteral(" и "))));
    def.driver = chosen->driver;

    if (chosen->fileDatabase) {
        for (const QString &option : postgresOptions)
            if (args.has(option))
                defineUsage(QStringLiteral("параметр --%1 относится к --postgres").arg(option));
        def.database = args.value(chosen->option);
        if (def.database.isEmpty())
            defineUsage(QStringLiteral("пустой путь к файлу SQLite"));
    } else {
        def.service = args.value(QStringLiteral("service"));
        def.host = args.value(QStringLiteral("host"));
        def.port = args.value(QStringLiteral("port"));
        def.database = args.value(QStringLiteral("dbname"));
        def.user = args.value(QStringLiteral("user"));
        def.sslMode = args.value(QStringLiteral("sslmode"));
        def.sslRootCert = args.value(QStringLiteral("sslrootcert"));
        if (args.has(QStringLiteral("sslmode")) && !AliasFile::SslModes().contains(def.sslMode))
            defineUsage(QStringLiteral("неизвестный режим --sslmode «%1»: допустимы %2")
                            .arg(def.sslMode, AliasFile::SslModes().join(QStringLiteral(", "))));
        if (args.has(QStringLiteral("sslrootcert")) && def.sslRootCert.isEmpty())
            defineUsage(QStringLiteral("пустой путь к корневому сертификату"));
        if (def.service.isEmpty() && def.database.isEmpty())
            defineUsage(QStringLiteral("для --postgres укажите --service СЛУЖБА или --dbname БАЗА"));
        // Each is one word for libpq: a space, "=" or a quote would add
        // options of its own to the connection.
        static const QRegularExpression serviceWord(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        if (args.has(QStringLiteral("service")) && !serviceWord.match(def.service).hasMatch())
            defineUsage(QStringLiteral("имя службы «%1» — не одно слово (латинские буквы, цифры, _ . -)").arg(def.service));
        if ((args.has(QStringLiteral("host")) && def.host.isEmpty())
            || (args.has(QStringLiteral("port")) && def.port.isEmpty()))
            defineUsage(QStringLiteral("пустой узел или порт"));
        // Several servers (a primary and its standbys) are libpq's lists:
        // --host db1,db2 --port 5432,5433, or one port for all.
        const QString servers = PgEngine::ServerListProblem(def.host, def.port);
        if (!servers.isEmpty())
            defineUsage(servers);
        QStringList ports = def.port.isEmpty() ? QStringList() : def.port.split(QLatin1Char(','));
        for (QString &port : ports)
            port = QString::number(port.toInt());
        def.port = ports.join(QLatin1Char(','));
    }

    reportWritten(AliasFile::Define(def), def.name);
}

void AliasCommand::show(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 1, QStringLiteral("имя псевдонима"));
    const QString name = args.positional().value(0, programAlias);

    const AliasDefinition def = AliasFile::Find(name);
    Console::Print(QStringLiteral("; файл псевдонимов %1").arg(def.sourceFile));
    Console::Print(QStringLiteral("[%1]").arg(def.name));
    Console::Print(QStringLiteral("Driver=%1").arg(def.driver));
    const auto line = [](const char *Key, const QString &Value) {
        if (!Value.isEmpty())
            Console::Print(QLatin1String(Key) + QLatin1Char('=') + Value);
    };
    line("Database", def.database);
    line("Service", def.service);
    line("Host", def.host);
    line("Port", def.port);
    line("User", def.user);
    line("SslMode", def.sslMode);
    line("SslRootCert", def.sslRootCert);
}

AdminCommand::ExitCode AliasCommand::exists(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    return AliasFile::IsDefined(args.positional().first()) ? Success : Failure;
}

void AliasCommand::remove(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(1, 1, QStringLiteral("имя псевдонима"));
    const QString name = args.positional().first();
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
    if (AliasFile::IsDefined(name))
        Console::Report(QStringLiteral("Теперь действует определение из файла %1")
                            .arg(AliasFile::Find(name).sourceFile));
}

void AliasCommand::list(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(0, 0, QString());
    int broken = 0;
    for (const QString &name : definedNames()) {
        try {
            const AliasDefinition def = AliasFile::Find(name);
            Console::Print(QStringList{def.name, def.driver, target(def)}.join(QLatin1Char('\t')));
        } catch (const Exception &E) {
            Console::Report(E.Message());
            ++broken;
        }
    }
    if (broken > 0)
        throw Exception(QStringLiteral("Неверных определений псевдонимов: %1").arg(broken));
}
