/*
 * Carries out the clerk actions by handing each one to a PgClerkRole built on the alias's
 * database. run checks the action, the options and the login before it connects, so a mistyped
 * command never reaches the server. What a script may want to read (members, session rows) goes
 * out through Console::Print; counts and outcomes go through Console::Report. RoleOption and
 * Postgres are static because the create command makes the same two checks for its own
 * --clerk-role.
 */
#include "ClerkCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Engine.h"
#include "Exception.h"
#include "PgClerkRole.h"
#include "PgEngine.h"
#include "UsageError.h"

namespace {

// Name as given, when it is a role name; What says which role it names.
QString roleName(const QString &Name, const QString &What)
{
    // Both texts go into the message in a single arg call, so a refused name that itself holds
    // "%1" is shown as typed and not filled in.
    if (!PgClerkRole::IsRoleName(Name))
        throw UsageError(QStringLiteral("недопустимое имя %1 «%2»: допустимы латинские буквы, цифры и знаки "
                                        "_ . -, в начале буква или _")
                             .arg(What, Name));
    return Name;
}

} // namespace

QString ClerkCommand::name() const
{
    return QStringLiteral("clerk");
}

QString ClerkCommand::summary() const
{
    return QStringLiteral("включить клерка в роль клерков, исключить, перечислить");
}

QString ClerkCommand::help() const
{
    // The text passes through arg for the default role's name, so a percent sign followed by a
    // digit, if added here, would be taken as a place to fill.
    return QStringLiteral(
               "Использование:\n"
               "  studreg-admin clerk add ЛОГИН [--alias ИМЯ] [--clerk-role РОЛЬ]\n"
               "  studreg-admin clerk remove ЛОГИН [--alias ИМЯ] [--clerk-role РОЛЬ]\n"
               "  studreg-admin clerk list [--alias ИМЯ] [--clerk-role РОЛЬ]\n"
               "  studreg-admin clerk sessions [--alias ИМЯ] [--clerk-role РОЛЬ]\n"
               "  studreg-admin clerk end ЛОГИН [--alias ИМЯ] [--clerk-role РОЛЬ]\n"
               "\n"
               "Клерк реестра на PostgreSQL входит в базу данных под своим именем\n"
               "(роль входа ЛОГИН) и получает права через групповую роль клерков РОЛЬ\n"
               "(по умолчанию «%1»), которую создаёт studreg-admin create.\n"
               "Псевдоним ИМЯ (по умолчанию «Vedomost») указывает сервер и базу данных;\n"
               "команду выполняет администратор реестра.\n"
               "\n"
               "  add     включает роль входа ЛОГИН в роль клерков. Роль входа\n"
               "          создаёт администратор сервера (CREATE ROLE ЛОГИН LOGIN), пароль\n"
               "          задаётся в psql командой \\password ЛОГИН или берётся из\n"
               "          проверки подлинности сервера; studreg пароля не касается.\n"
               "  remove  исключает ЛОГИН из роли клерков: права пропадают сразу,\n"
               "          и в уже открытых соединениях тоже; его сеансы завершаются\n"
               "          (с блокировками, которые они держали).\n"
               "  list    печатает клерков, по одному в строке.\n"
               "  sessions печатает сеансы клерков в базе данных реестра, по одному в\n"
               "          строке: логин, процесс, адрес, начало, состояние, с какого\n"
               "          времени, блокировки таблиц реестра.\n"
               "  end     завершает все сеансы клерка ЛОГИН в базе данных реестра.\n"
               "sessions, end и завершение сеансов в remove работают через две функции,\n"
               "которые однажды создаёт суперпользователь сервера (PostgreSQL позволяет\n"
               "завершать только свои сеансы); без них sessions печатает их текст.")
        .arg(PgClerkRole::DefaultName);
}

QString ClerkCommand::RoleOption(const Arguments &Args)
{
    // The default is returned without the name check; a name from the command line has to pass it.
    if (!Args.has(QStringLiteral("clerk-role")))
        return PgClerkRole::DefaultName;
    return roleName(Args.value(QStringLiteral("clerk-role")), QStringLiteral("роли"));
}

PgEngine &ClerkCommand::Postgres(Engine &Db)
{
    // The cast is made on a pointer, so another engine gives null and an error naming its driver,
    // where a cast to a reference would throw std::bad_cast. The reference returned is to the
    // caller's own engine and is valid only as long as that engine lives.
    auto *pg = dynamic_cast<PgEngine *>(&Db);
    if (!pg)
        throw Exception(QStringLiteral("Роли клерков бывают только у реестра на PostgreSQL, а этот реестр — %1")
                            .arg(Db.DriverName()));
    return *pg;
}

AdminCommand::ExitCode ClerkCommand::run(const QStringList &Words)
{
    // Must come before first(), which may not be called on an empty list.
    if (Words.isEmpty())
        throw UsageError(QStringLiteral("clerk: не указано действие (add, remove, list, sessions, end)"));
    const QString action = Words.first();
    // The actions that name no clerk.
    const bool list = action == QLatin1String("list") || action == QLatin1String("sessions");
    // The chain of branches below ends in a plain else that means remove, and this check is what
    // makes that true. A new action needs its name here and its own branch before that else, or it
    // would run as a removal.
    if (!list && action != QLatin1String("add") && action != QLatin1String("remove") && action != QLatin1String("end"))
        throw UsageError(QStringLiteral("clerk: неизвестное действие «%1»").arg(action));
    // The action is cut off first, so the positional words left are the login alone: "add ivanov
    // --alias X" leaves "ivanov".
    const Arguments args(Words.mid(1), {QStringLiteral("alias"), QStringLiteral("clerk-role")});
    if (list)
        args.expectPositional(0, 0, QString());
    else
        args.expectPositional(1, 1, QStringLiteral("имя роли входа клерка"));
    const QString role = RoleOption(args);
    // first() relies on the count required just above. The two listing actions have no login and
    // keep an empty one, which their branches don't use.
    const QString login = list ? QString() : roleName(args.positional().first(), QStringLiteral("роли входа"));
    const QString alias = args.has(QStringLiteral("alias")) ? args.value(QStringLiteral("alias"))
                                                            : QStringLiteral("Vedomost");

    // Owns the engine that clerks is built on. Being declared first, it is destroyed last, and
    // that order has to stay.
    const std::unique_ptr<Engine> db = Engine::Connect(AliasFile::Find(alias));
    // An alias of another engine is refused here, after the connection is made, since the check
    // looks at the engine object itself.
    PgClerkRole clerks(Postgres(*db), role);
    if (action == QLatin1String("list")) {
        for (const QString &member : clerks.Members())
            Console::Print(member);
    } else if (action == QLatin1String("sessions")) {
        // Seven columns separated by tabs, which Print lets through. A session without locks gets
        // "-" in the last one, so that no row ends in an empty column. The count below goes to
        // standard error and doesn't mix with the rows a script reads.
        const QVector<PgClerkRole::Session> sessions = clerks.Sessions();
        for (const PgClerkRole::Session &s : sessions)
            Console::Print(QStringList{s.login, s.pid, s.client, s.started, s.state, s.since,
                                       s.locks.isEmpty() ? QStringLiteral("-") : s.locks}
                               .join(QLatin1Char('\t')));
        Console::Report(QStringLiteral("Сеансов клерков: %1").arg(sessions.size()));
    } else if (action == QLatin1String("end")) {
        // The sessions are ended while the message is being put together, so a failure there
        // throws before anything is reported. The login has passed the role name check and holds
        // no percent sign, so the second arg can't land inside it.
        Console::Report(QStringLiteral("Сеансов клерка %1 завершено: %2").arg(login).arg(clerks.EndSessions(login)));
    } else if (action == QLatin1String("add")) {
        // Adding a member twice is no failure: the result only chooses the wording, and the
        // command still ends in Success.
        Console::Report(clerks.AddMember(login)
                            ? QStringLiteral("Роль %1 включена в роль клерков %2").arg(login, role)
                            : QStringLiteral("Роль %1 уже входит в роль клерков %2").arg(login, role));
    } else {
        // His sessions end first, while he is a member (the functions end
        // only members' sessions); what he held (locks, a transaction)
        // goes with them. Without the functions his rights still go.
        const bool ends = clerks.CanSeeSessions();
        // Zero stands here both for "none were open" and for "could not be ended"; ends tells the
        // two apart further down.
        const int ended = ends ? clerks.EndSessions(login) : 0;
        // A login that is not a member ends the command with an exception, so neither of the
        // reports below appears for it.
        if (!clerks.RemoveMember(login))
            throw Exception(QStringLiteral("Роль %1 не входит в роль клерков %2").arg(login, role));
        Console::Report(QStringLiteral("Роль %1 исключена из роли клерков %2").arg(login, role));
        // Asks ends and not ended: with the functions in place and no session open, the person
        // reads that 0 were ended, not that his sessions were left running.
        if (ends)
            Console::Report(QStringLiteral("Его сеансов завершено: %1").arg(ended));
        else
            Console::Report(QStringLiteral("Его открытые сеансы не завершены (права в них пропали): сеансы клерков "
                                           "завершает владелец через функции, которые создаёт суперпользователь "
                                           "(studreg-admin clerk sessions называет их)"));
    }
    return Success;
}
