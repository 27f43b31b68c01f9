#include "PgEngine.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "EngineWait.h"
#include "Exception.h"
#include "PgClerkRole.h"
#include "PgServerSearch.h"
#include "PgStatement.h"
#include "RussianCollation.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QSqlDriver>
#include <QSqlError>

#include <libpq-fe.h>
#include <poll.h>

#include <tuple>

namespace {
const QString channel = QStringLiteral("studreg_changes");
int answerWaitMs = PgEngine::DefaultAnswerWaitMs;
}

void PgEngine::SetAnswerWait(int Ms)
{
    answerWaitMs = Ms;
}

int PgEngine::AnswerWait()
{
    return answerWaitMs;
}

QString PgEngine::ServerListProblem(const QString &Host, const QString &Port)
{
    static const QRegularExpression hostWord(QStringLiteral("^[A-Za-z0-9_.:/%\\[\\]-]+$"));
    const QStringList hosts = Host.isEmpty() ? QStringList() : Host.split(QLatin1Char(','));
    for (const QString &host : hosts)
        if (!hostWord.match(host).hasMatch())
            return QStringLiteral("узел «%1» — не имя узла, адрес или папка сокета").arg(host);
    const QStringList ports = Port.isEmpty() ? QStringList() : Port.split(QLatin1Char(','));
    for (const QString &port : ports) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number < 1 || number > 65535)
            return QStringLiteral("порт «%1» не число от 1 до 65535").arg(port);
    }
    const qsizetype servers = qMax<qsizetype>(hosts.size(), 1);
    if (ports.size() > 1 && ports.size() != servers)
        return QStringLiteral("портов %1, а узлов %2: укажите один порт для всех узлов или по порту на каждый")
            .arg(ports.size())
            .arg(servers);
    return QString();
}

// What the engine connects with: libpq's options but the server, the
// servers they name, and the one connected to now.
struct PgEngine::Servers
{
    PgServerSearch::Options options;   // unquoted, for the search
    QStringList connectOptions;        // the same but dbname and user, as Qt's driver takes them
    QList<PgServerSearch::Server> list;
    QString aliasHost, aliasPort;      // as the alias has them
    PgServerSearch::Wanted wanted = PgServerSearch::Wanted::Primary;
    QString current;                   // the name of the server connected to
    bool moved = false;                // the last connection went to another server than the one before
    bool standby = false;              // the server connected to is a standby
};

namespace {

// A value as a libpq connection string takes it: quoted, with its
// backslashes and quotes escaped, unless it is one plain word.
QString conninfoValue(const QString &Value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.:/@+,-]+$"));
    if (plain.match(Value).hasMatch())
        return Value;
    QString quoted = Value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

PgEngine::PgEngine(const AliasDefinition &Def, ConnectMode Mode)
    : SqlEngine(QStringLiteral("QPSQL"), Dialect()), m_servers(std::make_unique<Servers>()),
      m_listReader(Mode == ConnectMode::ListReader)
{
    Servers &servers = *m_servers;
    const QString host = Def.value(QStringLiteral("Host")), port = Def.value(QStringLiteral("Port"));
    const QString user = Def.value(QStringLiteral("User")), service = Def.value(QStringLiteral("Service"));
    const QString sslMode = Def.value(QStringLiteral("SslMode")), sslRootCert = Def.value(QStringLiteral("SslRootCert"));
    servers.wanted = Mode == ConnectMode::Reading ? PgServerSearch::Wanted::Standby : PgServerSearch::Wanted::Primary;
    servers.aliasHost = host;
    servers.aliasPort = port;
    const QString problem = ServerListProblem(host, port);
    if (!problem.isEmpty())
        throw EDatabaseError(QStringLiteral("Псевдоним «%1»: %2").arg(Def.name, problem));
    QSqlDatabase &db = database();
    if (!Def.database.isEmpty())
        db.setDatabaseName(Def.database);
    if (!user.isEmpty())
        db.setUserName(user);
    // A server that cannot be reached fails the connection after ten
    // seconds instead of holding the window indefinitely. Over TCP a peer
    // gone silent is found by keepalives within about half a minute of
    // quiet, and data unacknowledged as long ends the connection; on a Unix
    // socket these do not apply, and the answer wait bounds every statement.
    const auto add = [&servers](const char *Key, const QString &Value) {
        servers.options.append(PgServerSearch::Option(QByteArray(Key), Value.toUtf8()));
        servers.connectOptions << QLatin1String(Key) + QLatin1Char('=') + conninfoValue(Value);
    };
    add("application_name", QStringLiteral("studreg"));
    add("connect_timeout", QString::number(PgServerSearch::ConnectWaitMs / 1000));
    add("keepalives", QStringLiteral("1"));
    add("keepalives_idle", QStringLiteral("15"));
    add("keepalives_interval", QStringLiteral("5"));
    add("keepalives_count", QStringLiteral("3"));
    add("tcp_user_timeout", QString::number(DefaultAnswerWaitMs));
    if (!service.isEmpty()) {
        // A service name is one word of libpq's service file; anything else
        // would add options of its own to the connection.
        static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        if (!word.match(service).hasMatch())
            throw EDatabaseError(QStringLiteral("Недопустимое имя службы PostgreSQL «%1»").arg(service));
        add("service", service);
    }
    if (!sslMode.isEmpty()) {
        if (!AliasFile::SslModes().contains(sslMode))
            throw EDatabaseError(QStringLiteral("Неизвестный режим защищённого соединения sslmode=%1").arg(sslMode));
        add("sslmode", sslMode);
    }
    if (!sslRootCert.isEmpty()) {
        // Qt's driver turns every ";" of the options into a space, so a
        // path holding one cannot be passed whole.
        if (sslRootCert.contains(QLatin1Char(';')))
            throw EDatabaseError(QStringLiteral("Путь к корневому сертификату «%1» содержит «;»: "
                                                "переименуйте файл или папку")
                                     .arg(sslRootCert));
        add("sslrootcert", sslRootCert);
    }
    // The search connects with all that Qt's driver is given.
    if (!Def.database.isEmpty())
        servers.options.append(PgServerSearch::Option("dbname", Def.database.toUtf8()));
    if (!user.isEmpty())
        servers.options.append(PgServerSearch::Option("user", user.toUtf8()));
    PgServerSearch::Options named = servers.options;
    if (!host.isEmpty())
        named.append(PgServerSearch::Option("host", host.toUtf8()));
    if (!port.isEmpty())
        named.append(PgServerSearch::Option("port", port.toUtf8()));
    servers.list = PgServerSearch::ServersOf(named);
    try {
        openConnection();
    } catch (const EDatabaseError &E) {
        // libpq's own text says which check failed; the clerk first needs
        // to know that it was the encrypted connection that was refused,
        // whether the alias, a service file or the environment asked for
        // it: the alias's mode, else what libpq said of SSL, decides.
        const QStringList &modes = AliasFile::SslModes();
        static const QStringList sslSigns{QStringLiteral("SSL"), QStringLiteral("certificate"),
                                          QStringLiteral("root.crt"), QStringLiteral("sslmode")};
        const bool aliasAsked = modes.indexOf(sslMode) >= modes.indexOf(QStringLiteral("require"));
        bool libpqSaid = false;
        for (const QString &sign : sslSigns)
            libpqSaid = libpqSaid || E.Message().contains(sign);
        if (!aliasAsked && !libpqSaid)
            throw;
        throw EDatabaseError(QStringLiteral("Не удалось установить защищённое соединение с сервером базы "
                                            "данных (sslmode=%1): сервер не поддерживает SSL, его "
                                            "сертификат не прошёл проверку или сервер недоступен.\n%2")
                                 .arg(aliasAsked ? sslMode : QStringLiteral("из настроек libpq"), E.Message()));
    }
}

bool PgEngine::openDatabase(SqlFailure &Failure)
{
    Servers &servers = *m_servers;
    // Several servers and no primary among them is a failover under way:
    // the clerk's work waits for the new primary, the program's own does not.
    const bool wait = servers.list.size() > 1 && servers.wanted == PgServerSearch::Wanted::Primary
        && !EngineWait::Unasked::InForce();
    const PgServerSearch::Outcome outcome =
        PgServerSearch::Find(servers.options, servers.list, servers.wanted, AnswerWait(), wait);
    if (!outcome.found) {
        Failure = outcome.failure;
        return false;
    }
    // Qt's driver connects to the very server the search chose, and libpq
    // refuses it there should it have stopped taking changes meanwhile.
    QSqlDatabase &db = database();
    const PgServerSearch::Server &chosen = outcome.server;
    QStringList options = servers.connectOptions;
    options << (servers.wanted == PgServerSearch::Wanted::Primary ? QStringLiteral("target_session_attrs=read-write")
                                                                  : QStringLiteral("target_session_attrs=any"));
    // No lists that libpq could match up: as the alias says, for libpq to refuse.
    const bool asAlias = chosen == PgServerSearch::Server();
    const QString port = asAlias ? servers.aliasPort : QString::fromUtf8(chosen.port);
    db.setHostName(asAlias ? servers.aliasHost : QString::fromUtf8(chosen.host));
    db.setPort(-1);
    if (!port.isEmpty())
        options << QStringLiteral("port=") + port;
    if (!chosen.hostaddr.isEmpty())
        options << QStringLiteral("hostaddr=") + conninfoValue(QString::fromUtf8(chosen.hostaddr));
    db.setConnectOptions(options.join(QLatin1Char(';')));
    // The server counts the search's own session of this login until its
    // backend has ended, a moment after the search let it go, and refuses
    // a login limited to that many connections meanwhile. The server has
    // just let this very login in: a refusal within that moment is tried
    // again until the moment has passed.
    const QDeadlineTimer settle(outcome.loggedIn ? SearchSessionEndMs : 0);
    while (!SqlEngine::openDatabase(Failure)) {
        if (settle.hasExpired())
            return false;
        ::poll(nullptr, 0, 20);
    }
    const QString name = chosen.Name();
    servers.moved = !servers.current.isEmpty() && name != servers.current;
    servers.current = name;
    servers.standby = outcome.standby;
    return true;
}

QString PgEngine::ServerName() const
{
    return m_servers->current;
}

bool PgEngine::OnStandby() const
{
    return m_servers->standby;
}

QString PgEngine::restoredMessage() const
{
    return m_servers->moved ? EngineFailure::MovedMessage(m_servers->current) : EngineFailure::RestoredMessage();
}

PgEngine::~PgEngine()
{
    m_notifier.reset();
}

void *PgEngine::connection()
{
    const QVariant handle = database().driver()->handle();
    // Qt names the type by libpq's struct: "pg_conn*" (older: "PGconn*").
    if (handle.isValid() && (qstrcmp(handle.typeName(), "pg_conn*") == 0
                             || qstrcmp(handle.typeName(), "PGconn*") == 0))
        return *static_cast<PGconn *const *>(handle.constData());
    return nullptr;
}

void PgEngine::afterConnect()
{
    runDirect(QStringLiteral("SET client_encoding TO 'UTF8'"));
    runDirect(QStringLiteral("SET search_path = public, pg_temp"));
    // A lock that another program holds fails the statement after a bounded
    // wait (SQLSTATE 55P03) instead of holding the window indefinitely.
    runDirect(QStringLiteral("SET lock_timeout = %1").arg(LockWaitMs));
    m_waitMs = AnswerWait();
    m_late = PgLate();
    runDirect(QStringLiteral("SET statement_timeout = %1").arg(m_waitMs));
    // Work that only reads hears no changes, and a standby cannot listen; a
    // second connection reads lists only: the first one listens.
    if (m_servers->wanted == PgServerSearch::Wanted::Primary && !m_listReader)
        runDirect(QStringLiteral("LISTEN ") + channel);
    auto *conn = static_cast<PGconn *>(connection());
    m_notifier.reset();
    if (!conn)
        return;
    m_backendPid = PQbackendPID(conn);
    PQsetNoticeReceiver(conn, &PgEngine::noticeReceived, this);
    if (m_listReader)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(PQsocket(conn), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &PgEngine::readNotifications);
}

void PgEngine::checkConnection()
{
    auto *conn = static_cast<PGconn *>(connection());
    if (!conn)
        return;
    if (m_late.awaiting) {
        // An answer given up on would hold up every statement after it
        // (a stopped server process): the connection goes, the next
        // statement connects again.
        dropConnection();
        return;
    }
    // Whatever came while the connection was idle is read now: the server's
    // notice that it shuts down, then the end of the connection, or
    // notifications. A few rounds at most: each reads all there is.
    for (int round = 0; round < 4; ++round) {
        pollfd socket{PQsocket(conn), POLLIN, 0};
        if (socket.fd < 0) {
            markLost();
            return;
        }
        if (::poll(&socket, 1, 0) <= 0)
            return;
        if (!PQconsumeInput(conn) || PQstatus(conn) == CONNECTION_BAD) {
            markLost();
            return;
        }
        afterStatement();
        if (lost())
            return;
    }
}

void PgEngine::noticeReceived(void *Engine, const pg_result *Notice)
{
    // The server's last words before it closes the connection (shut down,
    // the backend terminated) come as a notice while the connection is
    // idle, some time before the connection's end is seen: the connection
    // is lost from here on, and the next statement goes to a new one.
    const char *severity = PQresultErrorField(Notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && (qstrcmp(severity, "FATAL") == 0 || qstrcmp(severity, "PANIC") == 0))
        static_cast<PgEngine *>(Engine)->markLost();
    // A commit whose wait for the synchronous standby was cancelled (the
    // answer wait passed, or the clerk stopped it) is committed on the
    // primary alone: the server warns, in its English (lc_messages), and
    // the clerk is told once the statement ends.
    const char *primary = PQresultErrorField(Notice, PG_DIAG_MESSAGE_PRIMARY);
    if (severity && qstrcmp(severity, "WARNING") == 0 && primary
        && QByteArray(primary).contains("wait for synchronous replication"))
        static_cast<PgEngine *>(Engine)->m_unreplicated = true;
}

void PgEngine::beforeClose()
{
    // The socket is about to close: nothing may watch it any more, and
    // nothing is owed on it.
    m_notifier.reset();
    m_late = PgLate();
}

PGresult *PgEngine::execBounded(const QByteArray &Sql, SqlFailure *Cancelled)
{
    auto *conn = static_cast<PGconn *>(connection());
    if (!PQsendQuery(conn, Sql.constData()))
        return nullptr;   // the connection's failure
    bool abandoned = false;
    PGresult *r = PgStatement::Answer(conn, m_waitMs, &abandoned, Cancelled);
    if (abandoned) {
        m_late.awaiting = true;
        fail(*Cancelled, QStringLiteral("запрос"));
    }
    return r;
}

void PgEngine::readNotifications()
{
    // A statement waits on this very socket and reads what comes.
    if (EngineWait::Active())
        return;
    auto *conn = static_cast<PGconn *>(connection());
    if (!conn || !PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
        // The server is gone: say nothing now, the next statement connects again.
        if (m_notifier)
            m_notifier->setEnabled(false);
        markLost();
        Q_EMIT ChangedByOthers(QString());
        return;
    }
    afterStatement();
    if (lost()) {
        m_notifier->setEnabled(false);
        Q_EMIT ChangedByOthers(QString());
    }
}

void PgEngine::afterStatement()
{
    if (m_unreplicated) {
        m_unreplicated = false;
        Q_EMIT Told(EngineFailure::UnreplicatedMessage());
    }
    auto *conn = static_cast<PGconn *>(connection());
    if (!conn)
        return;
    while (PGnotify *notice = PQnotifies(conn)) {
        const bool ours = notice->be_pid == m_backendPid;
        const QString table = QString::fromUtf8(notice->extra);
        const bool relevant = channel == QLatin1String(notice->relname);
        PQfreemem(notice);
        if (relevant && !ours)
            Q_EMIT ChangedByOthers(table);
    }
}

bool PgEngine::connectionLost()
{
    return PgStatement::LostConnection(static_cast<PGconn *>(connection()));
}

std::unique_ptr<SqlStatement> PgEngine::makeStatement(const QString &Sql, SqlFailure &Failure)
{
    auto *conn = static_cast<PGconn *>(connection());
    if (!conn)
        return SqlEngine::makeStatement(Sql, Failure);
    const QByteArray name = "studreg_" + QByteArray::number(++m_statementNames);
    return PgStatement::Prepare(conn, name, Sql, Failure, &m_late, m_waitMs);
}

void PgEngine::goAhead(const QStringList &Commands, SqlStatement *Counted, const QVector<qint64> &Counts)
{
    SqlFailure failure;
    if (!sendAhead(failure))   // left by a statement that never ran
        fail(failure, QStringLiteral("запрос"));
    PgAhead &ahead = m_late.ahead;
    for (const QString &command : Commands)
        ahead.commands.push_back(command.toUtf8());
    ahead.counted = static_cast<PgStatement *>(Counted);
    ahead.counts.assign(Counts.cbegin(), Counts.cend());
}

bool PgEngine::sendAhead(SqlFailure &Failure)
{
    PgAhead &ahead = m_late.ahead;
    if (ahead.empty())
        return true;
    if (ahead.counted) {
        PgStatement *counted = ahead.counted;
        if (counted->sendAheadAlone())
            return true;
        Failure = counted->failure();
        return false;
    }
    // Commands alone go as one request of their own.
    QByteArray text;
    for (const QByteArray &command : std::exchange(ahead.commands, {}))
        text += command + "; ";
    SqlFailure cancelled;
    PGresult *r = execBounded(text, &cancelled);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        Failure = !cancelled.nativeCode.isEmpty() && PgStatement::IsCancelled(r)
            ? cancelled : PgStatement::FailureOf(static_cast<PGconn *>(connection()), r);
    PQclear(r);
    return ok;
}

bool PgEngine::execDirect(const QString &Sql, SqlFailure &Failure)
{
    auto *conn = static_cast<PGconn *>(connection());
    if (!conn)
        return SqlEngine::execDirect(Sql, Failure);
    if (!sendAhead(Failure))
        return false;
    SqlFailure cancelled;
    PGresult *r = execBounded(Sql.toUtf8(), &cancelled);
    const ExecStatusType status = PQresultStatus(r);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        Failure = !cancelled.nativeCode.isEmpty() && PgStatement::IsCancelled(r) ? cancelled
                                                                                  : PgStatement::FailureOf(conn, r);
    PQclear(r);
    return ok;
}

void PgEngine::createExtras(const TableDef &Def)
{
    runDirect(QStringLiteral(
        "CREATE OR REPLACE FUNCTION studreg_notify() RETURNS trigger LANGUAGE plpgsql "
        "SET search_path = pg_catalog AS $$ "
        "BEGIN PERFORM pg_notify('%1', TG_TABLE_NAME); RETURN NULL; END $$").arg(channel));
    runDirect(QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                             "FOR EACH STATEMENT EXECUTE FUNCTION studreg_notify()")
                  .arg(quoted(Def.name + QStringLiteral("_changes")), quoted(Def.name)));
}

QString PgEngine::RussianKeyOf(const QString &Column)
{
    // translate() maps one letter to one; Ё and ё, which become two
    // characters, take a replace() after it: ё first becomes Ё, then Ё its
    // two-character key. The lists come from RussianCollation, made once.
    static const auto [from, to, twoTo] = [] {
        QString from, to, twoTo;
        for (const RussianCollation::Mapping &m : RussianCollation::Mappings()) {
            if (m.to.size() == 1) {
                from += QString::fromUcs4(&m.from, 1);
                to += m.to;
            } else {
                twoTo = m.to;
            }
        }
        from += QStringLiteral("ё");
        to += QStringLiteral("Ё");
        return std::tuple{from, to, twoTo};
    }();
    return QStringLiteral("(replace(translate(%1, '%2', '%3'), 'Ё', '%4') COLLATE \"C\")")
        .arg(Column, from, to, twoTo);
}

SqlDialect PgEngine::Dialect()
{
    SqlDialect d;
    d.integerType = QStringLiteral("integer");
    d.textType = QStringLiteral("text");
    d.floatType = QStringLiteral("double precision");
    d.wideIntegerType = QStringLiteral("bigint");
    d.hiddenKeyDeclaration = QStringLiteral("\"id\" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    d.russianKey = RussianKeyOf(QStringLiteral("%1"));
    d.binaryText = QStringLiteral("%1 COLLATE \"C\"");
    d.nullsFirst = QStringLiteral(" NULLS FIRST");
    d.seeksRowValues = true;
    d.planFence = QStringLiteral(" OFFSET 0");
    // The planner costs the name order's Russian key as one operator, not as
    // the translate() of every row that it is, and below some tens of
    // thousands of students reads the table and sorts it: 64 ms against 3 ms
    // for walking "iFio" at 10,000. A limit it cannot know beforehand (a
    // subquery; NULL is none) makes it plan for the first rows, as it plans a
    // cursor, and so walk the order's index.
    d.walkOrder = QStringLiteral(" LIMIT (SELECT NULL::bigint)");
    d.keysAsArray = true;
    d.sameValue = QStringLiteral("%1 IS NOT DISTINCT FROM ?");
    // One snapshot for every statement of reading work; writing work takes
    // the server's usual isolation, row locks doing the rest.
    d.beginReading = QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    d.beginWriting = QStringLiteral("BEGIN");
    // An advisory lock held to the transaction's end, under a number of the
    // register's own: taken or refused at once, never waited for.
    d.holdWaysBack = QStringLiteral("SELECT pg_catalog.pg_try_advisory_xact_lock(2027010535)::text");
    // The version in its own table; the comment, which programs before
    // version 4 read, says it too, so that they refuse a newer register.
    d.versionStatement = QStringLiteral("UPDATE public.%1 SET %2 = %3; COMMENT ON TABLE public.%4 IS 'studreg: версия реестра %3'")
                             .arg(quoted(QLatin1String(VersionTable)), quoted(QLatin1String(VersionColumn)),
                                  QStringLiteral("%1"), quoted(RegisterSchema::Spisok().name));
    // The change's own time: a transaction begun before a moment and
    // changing after it is found by that moment.
    d.historyStamp = QStringLiteral(
        "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), session_user, txid_current()");
    d.historyTable = QStringLiteral("public.") + quoted(RegisterSchema::History().name);
    d.lengthFunction = QStringLiteral("pg_catalog.char_length");
    d.uniqueCodes = QStringList{QStringLiteral("23505")};
    return d;
}

QString PgEngine::QuotedText(const QString &Text)
{
    QString text = Text;
    text.remove(QChar(0));
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) + QLatin1Char('\'');
}

// | kind             | SQLSTATE                                                   |
// |------------------|------------------------------------------------------------|
// | Busy             | 55P03 lock not available, 40P01 deadlock                   |
// | ReadOnly         | 25006 read-only transaction (explainFailure tells a        |
// |                  | standby apart), a server that takes no changes where the   |
// |                  | connection must make them                                  |
// | Standby          | no server but standbys where a primary is needed           |
// | DiskFull         | 53100 disk full                                            |
// | NotARegister     | XX001, XX002 data or index corrupted                       |
// | PermissionDenied | 42501 insufficient privilege, 28xxx authorization (a       |
// |                  | password refused)                                          |
// | Timeout          | 57014 statement cancelled: the server's own                |
// |                  | statement_timeout, or no answer in time                    |
// | Unreachable      | while connecting: class 08 connection exception,           |
// |                  | 57P01-57P03 server shut down                               |
// | ConnectionLost   | the same after the connection was made                     |
//
// Where libpq gives no code (Qt's driver on a failed connection) its text
// decides: a refused password or right, or no connection made (refused, no
// such host, timeout); a text in another language than libpq's English is
// an Other failure.
EngineFailure::Kind PgEngine::failureKind(const SqlFailure &Failure, bool Connecting) const
{
    using namespace EngineFailure;
    const QString &state = Failure.nativeCode;
    if (state == StandbyCode())
        return Standby;
    if (state.size() == 5) {
        if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
            return Busy;
        if (state == QLatin1String("25006"))
            return ReadOnly;
        if (state == QLatin1String("53100"))
            return DiskFull;
        if (state == QLatin1String("XX001") || state == QLatin1String("XX002"))
            return NotARegister;
        if (state == QLatin1String("42501") || state.startsWith(QLatin1String("28")))
            return PermissionDenied;
        if (state == QLatin1String("57014"))
            return Timeout;
        if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01")
            || state == QLatin1String("57P02") || state == QLatin1String("57P03"))
            return Connecting ? Unreachable : ConnectionLost;
    }
    const QString text = Failure.text.toLower();
    if (text.contains(QLatin1String("password authentication failed"))
        || text.contains(QLatin1String("permission denied")) || text.contains(QLatin1String("no pg_hba.conf entry")))
        return PermissionDenied;
    if (PgServerSearch::Away(text))
        return Connecting ? Unreachable : ConnectionLost;
    // libpq's words for a server that takes no changes where a connection
    // must make them (target_session_attrs).
    if (text.contains(QLatin1String("server is in hot standby mode")))
        return Standby;
    if (text.contains(QLatin1String("session is read-only")))
        return ReadOnly;
    if (!Connecting && (text.contains(QLatin1String("server closed the connection"))
                        || text.contains(QLatin1String("no connection to the server"))
                        || text.contains(QLatin1String("terminating connection"))))
        return ConnectionLost;
    return Other;
}

bool PgEngine::tableExists(const QString &Table)
{
    SqlStatement &query = prepared(QStringLiteral(
        "SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND tablename = ?"));
    run(query, {Table});
    const bool found = query.next();
    query.finish();
    return found;
}

bool PgEngine::indexExists(const QString &Table, const QString &Index)
{
    SqlStatement &query = prepared(QStringLiteral(
        "SELECT 1 FROM pg_catalog.pg_indexes WHERE schemaname = current_schema() "
        "AND tablename = ? AND indexname = ?"));
    run(query, {Table, Index});
    const bool found = query.next();
    query.finish();
    return found;
}

QStringList PgEngine::primaryKeyColumns(const QString &Table)
{
    return textColumn(QStringLiteral(
        "SELECT a.attname FROM pg_catalog.pg_index i "
        "JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY (i.indkey) "
        "WHERE n.nspname = current_schema() AND c.relname = ? AND i.indisprimary "
        "ORDER BY array_position(i.indkey::int2[], a.attnum)"), {Table});
}

QStringList PgEngine::IntegrityProblems()
{
    // The server checks its pages as it reads them; what can be wrong
    // beside that is an index left unusable (a failed build). Where the
    // amcheck extension is installed, every B-tree index of the schema is
    // verified as well.
    QStringList problems;
    QStringList indexes;
    SqlStatement &query = prepared(QStringLiteral(
        "SELECT c.relname, i.indisvalid AND i.indisready, am.amname = 'btree' FROM pg_catalog.pg_index i "
        "JOIN pg_catalog.pg_class c ON c.oid = i.indexrelid "
        "JOIN pg_catalog.pg_am am ON am.oid = c.relam "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() ORDER BY c.relname"));
    run(query, {});
    while (query.next()) {
        const QString name = query.value(0, TFieldType::ftString).toString();
        if (!query.value(1, TFieldType::ftInteger).toBool())
            problems << QStringLiteral("индекс %1 недействителен (его построение не завершилось)").arg(name);
        else if (query.value(2, TFieldType::ftInteger).toBool())
            indexes << name;
    }
    query.finish();

    SqlStatement &amcheck = prepared(QStringLiteral("SELECT 1 FROM pg_catalog.pg_extension WHERE extname = 'amcheck'"));
    run(amcheck, {});
    const bool haveAmcheck = amcheck.next();
    amcheck.finish();
    if (!haveAmcheck)
        return problems;
    for (const QString &index : std::as_const(indexes)) {
        try {
            SqlStatement &check = prepared(QStringLiteral(
                "SELECT bt_index_check(c.oid) FROM pg_catalog.pg_class c "
                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                "WHERE n.nspname = current_schema() AND c.relname = ?"));
            run(check, {index});
            check.complete();
            check.finish();
        } catch (const EDatabaseError &E) {
            problems << QStringLiteral("индекс %1: %2").arg(index, E.Message());
        }
    }
    return problems;
}

// The version is the one row of the table studreg_versiya, which only the
// owner writes and every clerk reads. A register before version 4 kept it
// in the comment of spisok; where that comment says no version (an owner
// wrote his own), the layout tells it: no history, version 1; the
// history's key in 32 bits, 2; else 3.
int PgEngine::storedVersion()
{
    const QStringList found = textColumn(
        QStringLiteral("SELECT concat_ws('|', to_regclass(?) IS NOT NULL, "
                       "(SELECT a.atttypid::regtype::text FROM pg_catalog.pg_attribute a "
                       "WHERE a.attrelid = to_regclass(?) AND a.attname = ?), "
                       "obj_description(to_regclass(?), 'pg_class'))"),
        {QVariant(QStringLiteral("public.") + QLatin1String(VersionTable)),
         QVariant(QStringLiteral("public.") + RegisterSchema::History().name), QVariant(QStringLiteral("Klyuch")),
         QVariant(QStringLiteral("public.") + RegisterSchema::Spisok().name)});
    const QStringList parts = found.value(0).split(QLatin1Char('|'));
    if (parts.value(0) == QLatin1String("t")) {
        const QStringList version = textColumn(
            QStringLiteral("SELECT %1::text FROM public.%2").arg(quoted(QLatin1String(VersionColumn)), quoted(QLatin1String(VersionTable))), {});
        return version.value(0).toInt();
    }
    static const QRegularExpression mark(QStringLiteral("^studreg: версия реестра (\\d+)$"));
    const QRegularExpressionMatch said = mark.match(parts.mid(2).join(QLatin1Char('|')));
    if (said.hasMatch())
        return said.captured(1).toInt();
    const QString key = parts.value(1);
    if (key.isEmpty())
        return 0;
    return key == QLatin1String("integer") ? 2 : 3;
}

// A constraint added to the table; the server checks every row then.
QStringList PgEngine::limitStatements(int)
{
    QStringList statements;
    for (const TableDef *def : RegisterSchema::Tables())
        for (int f = 0; f < def->fields.size(); ++f)
            if (def->fields.at(f).maxLength > 0
                && textColumn(QStringLiteral("SELECT 1 FROM pg_catalog.pg_constraint WHERE conname = ? AND conrelid = to_regclass(?)"),
                              {QVariant(lengthConstraintName(*def, f)), QVariant(QStringLiteral("public.") + def->name)})
                       .isEmpty())
                statements << QStringLiteral("ALTER TABLE public.%1 ADD %2").arg(quoted(def->name), lengthConstraint(*def, f));
    return statements;
}

// The history belongs to the owner: the triggers write it through
// functions that run as the owner (SECURITY DEFINER, with a fixed search
// path), so that a clerk's change is recorded while the clerk can neither
// write, change nor delete a row of it, nor drop or disable a trigger (both
// need the table's ownership). Reading it is the owner's to grant.
QStringList PgEngine::historyStatements(int From) const
{
    const TableDef &h = RegisterSchema::History();
    QStringList statements;
    if (From < 4) {
        // The version's own table: the owner's, read by everyone.
        const QString version = QStringLiteral("public.") + quoted(QLatin1String(VersionTable));
        statements << QStringLiteral("CREATE TABLE %1 (%2 integer NOT NULL)").arg(version, quoted(QLatin1String(VersionColumn)))
                   << QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(version)
                   << QStringLiteral("GRANT SELECT ON %1 TO PUBLIC").arg(version)
                   << QStringLiteral("INSERT INTO %1 VALUES (0)").arg(version);
    }
    if (From < 2) {
        statements << QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(h.name), historyColumns(QStringLiteral("bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY")))
                   << QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(quoted(h.name));
    } else if (From == 2) {
        // Version 2 kept them in 32 bits: txid_current() passes 2^31 on a
        // server that has run that many transactions, and every change
        // would fail from then on.
        for (const FieldDef &f : h.fields)
            if (f.wide)
                statements << QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3").arg(quoted(h.name), quoted(f.name), wideIntegerType());
    }
    for (const TableDef *def : RegisterSchema::Tables()) {
        statements << historyFunctionStatements(*def);
        // The trigger of version 2 calls the function by name: it stays.
        if (From < 2)
            statements << historyTriggerStatement(*def);
    }
    return statements;
}

// The function that records the changes of Def's rows and the trigger
// that calls it: their names, and the text of the function's body as the
// server keeps it (pg_proc.prosrc).
QString PgEngine::historyFunctionName(const TableDef &Def)
{
    return QStringLiteral("studreg_istoriya_") + Def.name;
}

QString PgEngine::historyTriggerName(const TableDef &Def)
{
    return Def.name + QStringLiteral("_istoriya");
}

QString PgEngine::historyFunctionBody(const TableDef &Def) const
{
    // A number's sign is a change of its own: 0 and -0 are equal to the
    // server, their bits are not.
    QStringList changed{QStringLiteral("OLD IS DISTINCT FROM NEW")};
    for (const FieldDef &f : Def.fields)
        if (f.type == TFieldType::ftFloat)
            changed << QStringLiteral("pg_catalog.float8send(OLD.%1) IS DISTINCT FROM pg_catalog.float8send(NEW.%1)").arg(quoted(f.name));
    return QStringLiteral(" BEGIN "
                          "IF TG_OP = 'INSERT' THEN %1; "
                          "ELSIF TG_OP = 'UPDATE' THEN IF %4 THEN %2; END IF; "
                          "ELSE %3; END IF; RETURN NULL; END ")
        .arg(historyInsert(Def, QStringLiteral("INSERT")), historyInsert(Def, QStringLiteral("UPDATE")),
             historyInsert(Def, QStringLiteral("DELETE")), changed.join(QStringLiteral(" OR ")));
}

QStringList PgEngine::historyFunctionStatements(const TableDef &Def) const
{
    const QString function = quoted(historyFunctionName(Def));
    return {QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
                           "SET search_path = %2 AS $$%3$$")
                .arg(function, QLatin1String(HistorySearchPath), historyFunctionBody(Def)),
            QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function)};
}

QString PgEngine::historyTriggerStatement(const TableDef &Def)
{
    return QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW EXECUTE FUNCTION %3()")
        .arg(quoted(historyTriggerName(Def)), quoted(Def.name), quoted(historyFunctionName(Def)));
}

QStringList PgEngine::historyRepairStatements() const
{
    QStringList statements;
    for (const TableDef *def : RegisterSchema::Tables())
        statements << historyFunctionStatements(*def)
                   << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(quoted(historyTriggerName(*def)), quoted(def->name))
                   << historyTriggerStatement(*def);
    return statements;
}

// PUBLIC's rights as PostgreSQL gives them by default to every login:
// TEMPORARY on a database made without REVOKE, and before PostgreSQL 15
// CREATE on the schema public.
QStringList PgEngine::AccessWarnings()
{
    const QStringList found = textColumn(
        QStringLiteral("SELECT concat_ws(' ', pg_catalog.has_database_privilege('public', pg_catalog.current_database(), "
                       "'TEMPORARY'), pg_catalog.has_schema_privilege('public', 'public', 'CREATE'), "
                       "pg_catalog.quote_ident(pg_catalog.current_database()))"),
        {});
    const QStringList state = found.value(0).split(QLatin1Char(' '));
    QStringList warnings;
    if (state.value(0) == QLatin1String("t"))
        warnings << QStringLiteral("любой вход (PUBLIC) может создавать временные таблицы в базе данных; закройте это: "
                                   "REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC")
                        .arg(state.mid(2).join(QLatin1Char(' ')));
    if (state.value(1) == QLatin1String("t"))
        warnings << QStringLiteral("любой вход (PUBLIC) может создавать объекты в схеме public; закройте это: "
                                   "REVOKE CREATE ON SCHEMA public FROM PUBLIC");
    return warnings;
}

// Each table's trigger as the server has it: there, on (a trigger fires in
// ordinary sessions when enabled as origin or always), calling the
// table's function, which runs as the table's owner (SECURITY DEFINER)
// with the fixed path and the body this version gives it.
QStringList PgEngine::HistoryProblems()
{
    QStringList problems;
    for (const TableDef *def : RegisterSchema::Tables()) {
        const QString trigger = historyTriggerName(*def);
        const QStringList found = textColumn(
            QStringLiteral("SELECT concat_ws(' ', t.tgenabled, p.proname = ?, p.prosecdef AND p.proowner = c.relowner, "
                           "coalesce(p.proconfig, '{}') = ARRAY['search_path=' || ?], p.prosrc = ?) "
                           "FROM pg_catalog.pg_trigger t JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid "
                           "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                           "JOIN pg_catalog.pg_proc p ON p.oid = t.tgfoid "
                           "WHERE n.nspname = 'public' AND c.relname = ? AND t.tgname = ?"),
            {historyFunctionName(*def), QLatin1String(HistorySearchPath), historyFunctionBody(*def), def->name, trigger});
        if (found.isEmpty()) {
            problems << QStringLiteral("нет триггера истории %1 на таблице %2: её изменения не записываются").arg(trigger, def->name);
            continue;
        }
        // The trigger's state, then four truths ("t" or "f").
        const QStringList state = found.first().split(QLatin1Char(' '));
        const auto holds = [&state](int Which) { return state.value(Which) == QLatin1String("t"); };
        if (state.value(0) != QLatin1String("O") && state.value(0) != QLatin1String("A"))
            problems << QStringLiteral("триггер истории %1 отключён: изменения таблицы %2 не записываются").arg(trigger, def->name);
        if (!holds(1))
            problems << QStringLiteral("триггер истории %1 вызывает не функцию %2").arg(trigger, historyFunctionName(*def));
        else if (!holds(2) || !holds(3) || !holds(4))
            problems << QStringLiteral("функция истории %1 изменена").arg(historyFunctionName(*def));
    }
    return problems;
}

void PgEngine::explainFailure(const SqlFailure &Failure)
{
    if (m_explaining)
        return;
    // 25006, read_only_sql_transaction: a standby (reached by work that
    // only reads, or by a server too old to say what it is) or a primary
    // that takes no changes. A server since PostgreSQL 14 says which as the
    // connection is made and whenever it changes; an older one is asked.
    if (Failure.nativeCode == QLatin1String("25006")) {
        auto *conn = static_cast<PGconn *>(connection());
        const char *hot = conn ? PQparameterStatus(conn, "in_hot_standby") : nullptr;
        bool standby = hot && qstrcmp(hot, "on") == 0;
        if (!hot) {
            m_explaining = true;
            try {
                standby = textColumn(QStringLiteral("SELECT pg_catalog.pg_is_in_recovery()::text"), {}).value(0)
                    == QLatin1String("true");
            } catch (const Exception &) {
                // The server's own words have to do.
            }
            m_explaining = false;
        }
        if (standby)
            throw EDatabaseError(EngineFailure::Message(EngineFailure::Standby, Failure.text));
        return;
    }
    // 55P03, lock_not_available: the lock wait ended at lock_timeout.
    // Which sessions hold a lock on the register's tables is asked of the
    // server (pg_locks and the sessions' logins are everyone's to read),
    // so that the message names them and the command that ends them.
    if (Failure.nativeCode == QLatin1String("55P03")) {
        m_explaining = true;
        QStringList holders;
        try {
            holders = textColumn(QStringLiteral(
                "SELECT DISTINCT concat(c.relname, ': ', coalesce(a.usename::text, '?'), ' (процесс ', l.pid, ')') "
                "FROM pg_catalog.pg_locks l JOIN pg_catalog.pg_class c ON c.oid = l.relation "
                "LEFT JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid "
                "WHERE l.granted AND l.pid <> pg_catalog.pg_backend_pid() AND l.mode <> 'AccessShareLock' "
                "AND c.relnamespace = pg_catalog.to_regnamespace('public') AND c.relname IN ('spisok', 'ocenki', 'istoriya') "
                "ORDER BY 1"), {});
        } catch (const Exception &) {
            holders.clear();   // inside aborted work nothing more can be asked: the general message
        }
        m_explaining = false;
        if (holders.isEmpty())
            return;
        throw EDatabaseBusy(EngineFailure::Message(EngineFailure::Busy, Failure.text)
                             + QStringLiteral("\nТаблицы держат сеансы: %1. Сеансы клерка завершает владелец реестра "
                                              "(studreg-admin clerk end ЛОГИН).")
                                   .arg(holders.join(QStringLiteral("; "))));
    }
    // 42501, insufficient_privilege: which of the rights a clerk needs on
    // the register's tables this user does not hold, asked of the server.
    if (Failure.nativeCode != QLatin1String("42501"))
        return;
    m_explaining = true;
    QStringList missing;
    QString user;
    try {
        user = PgClerkRole::CurrentUser(*this);
        missing = PgClerkRole::RightsOnTables(*this, user, PgClerkRole::TableRights(), false);
    } catch (const Exception &) {
        missing.clear();   // the server's own text has to do
    }
    m_explaining = false;
    if (missing.isEmpty())
        return;   // a right on something else: the general message
    throw EDatabaseError(QStringLiteral("У пользователя «%1» нет прав %2. Права клерка даёт администратор "
                                        "реестра (studreg-admin clerk add).\nПодробности: %3")
                             .arg(user, missing.join(QLatin1String("; ")), Failure.text));
}

void PgEngine::explainConnectFailure(const QString &Detail)
{    // pg_hba.conf has no line for this login to this database (a clerk
    // taken out of the role, under the README's "+studreg_clerk"): the
    // server does not let him in at all, which no right would change.
    if (Detail.contains(QLatin1String("no pg_hba.conf entry")) || Detail.contains(QLatin1String("pg_hba.conf rejects")))
        throw EDatabaseError(QStringLiteral("Сервер базы данных не впускает этого пользователя к базе данных реестра "
                                            "(pg_hba.conf): клерков, включённых в роль клерков, впускает; включает "
                                            "их администратор реестра (studreg-admin clerk add).\nПодробности: %1")
                                 .arg(Detail.trimmed()));
    // libpq gives no SQLSTATE for a refused connection, only the server's
    // text; the DETAIL line of a missing CONNECT right names the right in
    // the server's English (its lc_messages), and a server in another
    // language gets the general message.
    if (Detail.contains(QLatin1String("CONNECT privilege")))
        throw EDatabaseError(QStringLiteral("Нет права CONNECT на базу данных реестра: права клерка даёт "
                                            "администратор реестра (studreg-admin clerk add).\nПодробности: %1")
                                 .arg(Detail.trimmed()));
}
