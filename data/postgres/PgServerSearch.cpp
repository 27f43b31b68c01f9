#include "PgServerSearch.h"

#include "EngineFailure.h"
#include "EngineWait.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QStringList>

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

using End = EngineWait::End;
using Options = PgServerSearch::Options;
using Server = PgServerSearch::Server;

// What a server turned out to be.
enum class State { Primary, Standby, ReadOnly, Refused, Away };

struct Probe
{
    State state;
    QString text;   // in libpq's words: what the server said, or why there was none
};

// Options as libpq's two arrays, each ending in nullptr; they point into
// the options, which must outlive them.
struct Params
{
    explicit Params(const Options &O)
    {
        for (const auto &[key, value] : O) {
            keys.push_back(key.constData());
            values.push_back(value.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
    }
    std::vector<const char *> keys, values;
};

Options serverOptions(const Options &Base, const Server &S)
{
    Options options = Base;
    if (!S.host.isEmpty())
        options.append(PgServerSearch::Option("host", S.host));
    if (!S.hostaddr.isEmpty())
        options.append(PgServerSearch::Option("hostaddr", S.hostaddr));
    if (!S.port.isEmpty())
        options.append(PgServerSearch::Option("port", S.port));
    // What the server is, is asked of it here, not left to libpq.
    options.append(PgServerSearch::Option("target_session_attrs", "any"));
    return options;
}

// libpq's message, its first line: what failed, for which server.
QString errorText(const PGconn *Conn)
{
    const QString text = QString::fromUtf8(PQerrorMessage(Conn)).trimmed();
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

enum class Ready { Yes, ServerSlow, Ended };

// Waits in the slices of Wait until Conn's socket is ready for Events;
// ServerSlow once Server has passed, Ended (with End) when the whole wait
// ended. A broken socket is ready: libpq tells the failure.
Ready awaitSocket(PGconn *Conn, short Events, EngineWait::Scope &Wait, const QDeadlineTimer &Server, End *Ended)
{
    for (;;) {
        pollfd socket{PQsocket(Conn), Events, 0};
        if (socket.fd < 0)
            return Ready::Yes;
        const int slice = int(qMin<qint64>(Wait.SliceMs(), qMax<qint64>(0, Server.remainingTime())));
        int ready;
        do
            ready = ::poll(&socket, 1, slice);
        while (ready < 0 && errno == EINTR);
        if (ready != 0)
            return Ready::Yes;
        if (const std::optional<End> end = Wait.Tick()) {
            *Ended = *end;
            return Ready::Ended;
        }
        if (Server.hasExpired())
            return Ready::ServerSlow;
    }
}

// A server older than PostgreSQL 14 does not say what it is as the
// connection is made: it is asked. Standby and ReadOnly set from its
// answer; nullopt when it gave one, else the probe's outcome.
std::optional<Probe> askServer(PGconn *Conn, EngineWait::Scope &Wait, const QDeadlineTimer &Server, End *Ended,
                               bool *Standby, bool *ReadOnly, bool *WaitEnded)
{
    if (!PQsendQuery(Conn, "SELECT pg_catalog.pg_is_in_recovery(), pg_catalog.current_setting('transaction_read_only')"))
        return Probe{State::Away, errorText(Conn)};
    while (PQisBusy(Conn)) {
        switch (awaitSocket(Conn, POLLIN, Wait, Server, Ended)) {
        case Ready::Ended: *WaitEnded = true; return Probe{State::Away, QString()};
        case Ready::ServerSlow: return Probe{State::Away, QStringLiteral("timeout expired")};
        case Ready::Yes: break;
        }
        if (!PQconsumeInput(Conn))
            return Probe{State::Away, errorText(Conn)};
    }
    bool answered = false;
    while (PGresult *r = PQgetResult(Conn)) {
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            *Standby = qstrcmp(PQgetvalue(r, 0, 0), "t") == 0;
            *ReadOnly = qstrcmp(PQgetvalue(r, 0, 1), "on") == 0;
            answered = true;
        }
        PQclear(r);
    }
    if (!answered)
        return Probe{State::Refused, errorText(Conn)};
    return std::nullopt;
}

// Connects to S and says what it is; nullopt when the whole wait ended
// first (End says how).
std::optional<Probe> probe(const Options &Base, const Server &S, EngineWait::Scope &Wait, End *Ended)
{
    const Options options = serverOptions(Base, S);
    const Params params(options);
    PGconn *conn = PQconnectStartParams(params.keys.data(), params.values.data(), 0);
    const auto finish = qScopeGuard([conn] { PQfinish(conn); });
    if (!conn)
        return Probe{State::Refused, QStringLiteral("out of memory")};
    const QDeadlineTimer server(PgServerSearch::ConnectWaitMs);
    const auto failed = [&conn] {
        const QString text = errorText(conn);
        return Probe{PgServerSearch::Away(text) ? State::Away : State::Refused, text};
    };
    // Just after the start, as if the poll had asked to write.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQstatus(conn) == CONNECTION_BAD)
            return failed();
        switch (awaitSocket(conn, status == PGRES_POLLING_READING ? POLLIN : POLLOUT, Wait, server, Ended)) {
        case Ready::Ended: return std::nullopt;
        case Ready::ServerSlow: return Probe{State::Away, QStringLiteral("timeout expired")};
        case Ready::Yes: break;
        }
        status = PQconnectPoll(conn);
    }
    bool standby = false, readOnly = false;
    if (const char *hot = PQparameterStatus(conn, "in_hot_standby")) {
        standby = qstrcmp(hot, "on") == 0;
        const char *defaultReadOnly = PQparameterStatus(conn, "default_transaction_read_only");
        readOnly = defaultReadOnly && qstrcmp(defaultReadOnly, "on") == 0;
    } else {
        bool waitEnded = false;
        if (const std::optional<Probe> refused = askServer(conn, Wait, server, Ended, &standby, &readOnly, &waitEnded))
            return waitEnded ? std::nullopt : refused;
    }
    // libpq's own words for what it would have refused.
    if (standby)
        return Probe{State::Standby, QStringLiteral("server is in hot standby mode")};
    if (readOnly)
        return Probe{State::ReadOnly, QStringLiteral("session is read-only")};
    return Probe{State::Primary, QString()};
}

} // namespace

QString PgServerSearch::Server::Name() const
{
    const QByteArray where = !host.isEmpty() ? host : hostaddr;
    const QString name = where.isEmpty() ? QStringLiteral("(по умолчанию)") : QString::fromUtf8(where);
    return port.isEmpty() ? name : name + QLatin1Char(':') + QString::fromUtf8(port);
}

bool PgServerSearch::Away(const QString &Text)
{
    static const QStringList signs{QStringLiteral("connection refused"), QStringLiteral("could not connect"),
                                   QStringLiteral("no such file or directory"),
                                   QStringLiteral("could not translate host name"), QStringLiteral("timeout expired"),
                                   QStringLiteral("network is unreachable"), QStringLiteral("no route to host"),
                                   QStringLiteral("the database system is starting up"),
                                   QStringLiteral("the database system is shutting down"),
                                   QStringLiteral("the database system is in recovery mode"),
                                   QStringLiteral("server closed the connection unexpectedly")};
    const QString text = Text.toLower();
    for (const QString &sign : signs)
        if (text.contains(sign))
            return true;
    return false;
}

QList<PgServerSearch::Server> PgServerSearch::ServersOf(const Options &Named)
{
    // libpq reads the service file and the environment as a connection
    // starts; the lists are read from the connection just started, which
    // is let go at once.
    const Params params(Named);
    PGconn *conn = PQconnectStartParams(params.keys.data(), params.values.data(), 0);
    const auto finish = qScopeGuard([conn] { PQfinish(conn); });
    QByteArray hosts, hostaddrs, ports;
    if (PQconninfoOption *info = conn ? PQconninfo(conn) : nullptr) {
        for (PQconninfoOption *o = info; o->keyword; ++o) {
            if (!o->val)
                continue;
            if (qstrcmp(o->keyword, "host") == 0)
                hosts = o->val;
            else if (qstrcmp(o->keyword, "hostaddr") == 0)
                hostaddrs = o->val;
            else if (qstrcmp(o->keyword, "port") == 0)
                ports = o->val;
        }
        PQconninfoFree(info);
    }
    const QList<QByteArray> h = hosts.isEmpty() ? QList<QByteArray>() : hosts.split(',');
    const QList<QByteArray> a = hostaddrs.isEmpty() ? QList<QByteArray>() : hostaddrs.split(',');
    const QList<QByteArray> p = ports.isEmpty() ? QList<QByteArray>() : ports.split(',');
    const qsizetype n = qMax(h.size(), a.size());
    // Lists that libpq would not match up are left to it to refuse.
    if (n == 0 || (!h.isEmpty() && h.size() != n) || (!a.isEmpty() && a.size() != n)
        || (p.size() > 1 && p.size() != n))
        return {Server()};
    QList<Server> servers;
    for (qsizetype i = 0; i < n; ++i)
        servers.append({h.value(i).trimmed(), a.value(i).trimmed(), p.size() == 1 ? p.first().trimmed() : p.value(i).trimmed()});
    return servers;
}

PgServerSearch::Outcome PgServerSearch::Find(const Options &Base, const QList<Server> &Servers, Wanted Want,
                                             int BoundMs, bool Wait)
{
    const QList<Server> servers = Servers.isEmpty() ? QList<Server>{Server()} : Servers;
    EngineWait::Scope wait(EngineWait::Cause::Server, BoundMs);
    const auto found = [](const Server &S, bool Standby, bool LoggedIn = true) {
        Outcome outcome;
        outcome.found = true;
        outcome.server = S;
        outcome.standby = Standby;
        outcome.loggedIn = LoggedIn;
        return outcome;
    };
    // What the servers were in the last round that asked them all.
    struct Round
    {
        QStringList said;   // in libpq's words
        bool standbys = false;
        bool readOnly = false;
    };
    std::optional<Round> complete;
    for (;;) {
        Round round;
        std::optional<Server> answered, refused;
        std::optional<End> ended;
        for (const Server &s : servers) {
            End end = End::Ready;
            const std::optional<Probe> p = probe(Base, s, wait, &end);
            if (!p) {
                ended = end;
                round.said << s.Name() + QStringLiteral(": timeout expired");
                break;
            }
            round.said << (s.host.isEmpty() || p->text.contains(QString::fromUtf8(s.host))
                               ? p->text : s.Name() + QStringLiteral(": ") + p->text);
            switch (p->state) {
            case State::Primary:
                if (Want == Wanted::Primary)
                    return found(s, false);
                answered = answered ? answered : s;
                break;
            case State::Standby:
                if (Want == Wanted::Standby)
                    return found(s, true);
                round.standbys = true;
                break;
            case State::ReadOnly:
                // A primary that takes no changes serves reading all the same.
                if (Want == Wanted::Standby)
                    answered = answered ? answered : s;
                round.readOnly = true;
                break;
            case State::Refused:
                refused = refused ? refused : s;
                break;
            case State::Away:
                break;
            }
        }
        if (!ended) {
            if (answered)
                return found(*answered, false);
            if (refused)
                return found(*refused, false, false);
            complete = round;
        }
        if (!ended && Wait) {
            // No primary now: one of the servers is being made one.
            wait.SetCause(EngineWait::Cause::Primary);
            const QDeadlineTimer pause(RetryEveryMs);
            while (!ended && !pause.hasExpired()) {
                ::poll(nullptr, 0, int(qMin<qint64>(wait.SliceMs(), pause.remainingTime())));
                ended = wait.Tick();
            }
            if (!ended)
                continue;
        }
        const Round &last = complete ? *complete : round;
        Outcome outcome;
        outcome.failure.text = last.said.join(QLatin1Char('\n'));
        if (ended == End::Stopped)
            outcome.failure.nativeCode = EngineFailure::StoppedCode();
        else if (last.standbys)
            outcome.failure.nativeCode = EngineFailure::StandbyCode();
        else if (last.readOnly)
            outcome.failure.nativeCode = QStringLiteral("25006");
        return outcome;
    }
}
