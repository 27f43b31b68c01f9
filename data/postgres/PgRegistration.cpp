// PostgreSQL's entry in the engine registry: its alias keys, what
// studreg-admin alias define takes and says for it, and how the tests make a
// throwaway register on the server scripts/test starts.
#include "PgEngine.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A Qt SQL connection named Name to Database on the servers of Def (its
// Server'th), or on libpq's default server where Def names none.
void openServer(const QString &Name, const QString &Database, const AliasDefinition &Def, int Server)
{
    // The connection stays registered with Qt under Name after this function returns, and the
    // local handle db is only a reference to it. Whoever calls this must later remove it by that
    // name, as onServer does.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    db.setDatabaseName(Database);
    const QString hosts = Def.value(QStringLiteral("Host"));
    if (!hosts.isEmpty()) {
        // value() gives an empty string for an index past the end instead of failing. With Host
        // "db1,db2", Server 0 is db1 and Server 1 is db2.
        db.setHostName(hosts.split(QLatin1Char(',')).value(Server));
        const QStringList ports = Def.value(QStringLiteral("Port")).split(QLatin1Char(','));
        // A single port serves every host, so its index is forced to 0: "5432" gives 5432 for
        // Server 1 as well, while "5432,5433" gives 5433.
        db.setPort(ports.value(ports.size() == 1 ? 0 : Server).toInt());
    }
    if (!Def.value(QStringLiteral("User")).isEmpty())
        db.setUserName(Def.value(QStringLiteral("User")));
    if (!db.open())
        throw EDatabaseError(QStringLiteral("cannot reach the PostgreSQL test server: ") + db.lastError().text());
}

// Runs Sql on the server's maintenance database.
void onServer(const AliasDefinition &Def, const QString &Sql)
{
    // Built from the database name, so work on two different throwaway databases never shares a Qt
    // connection.
    const QString name = QStringLiteral("studreg-throwaway-") + Def.database;
    // Carries the error text out of the block below. Throwing from inside it would skip
    // removeDatabase and leave the connection registered.
    QString failure;
    {
        // CREATE DATABASE and DROP DATABASE cannot be run from within the database concerned,
        // hence the connection to another one. Server 0 is the first host listed; it has to be one
        // that takes changes, since a standby refuses both commands.
        openServer(name, QStringLiteral("postgres"), Def, 0);
        // The false keeps database() from trying to open the connection again; openServer has
        // already done so or thrown.
        QSqlQuery q(QSqlDatabase::database(name, false));
        if (!q.exec(Sql))
            failure = q.lastError().text();
    }
    // Must come after the block: the query and its database handle have to be destroyed first, or
    // Qt warns that the connection is still in use and its queries stop working.
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty())
        throw EDatabaseError(Sql + QStringLiteral(": ") + failure);
}

// The checks of a definition that alias define is to write.
QString defineProblem(AliasDefinition &Def, const QSet<QString> &Given)
{
    const QString sslMode = Def.value(QStringLiteral("SslMode"));
    const QStringList &modes = AliasFile::SslModes();
    // Given holds the options that were passed, so a mode is judged here only when the command
    // named one; an omitted --sslmode is no error.
    if (Given.contains(QStringLiteral("sslmode")) && !modes.contains(sslMode))
        return QStringLiteral("неизвестный режим --sslmode «%1»: допустимы %2")
            .arg(sslMode, modes.join(QStringLiteral(", ")));
    if (Given.contains(QStringLiteral("sslrootcert")) && Def.value(QStringLiteral("SslRootCert")).isEmpty())
        return QStringLiteral("пустой путь к корневому сертификату");
    const QString service = Def.value(QStringLiteral("Service"));
    // Either one is enough, and both together pass too: a service may name the database itself.
    if (service.isEmpty() && Def.database.isEmpty())
        return QStringLiteral("для --postgres укажите --service СЛУЖБА или --dbname БАЗА");
    // Each is one word for libpq: a space, "=" or a quote would add
    // options of its own to the connection.
    static const QRegularExpression serviceWord(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (Given.contains(QStringLiteral("service")) && !serviceWord.match(service).hasMatch())
        return QStringLiteral("имя службы «%1» — не одно слово (латинские буквы, цифры, _ . -)").arg(service);
    const QString host = Def.value(QStringLiteral("Host")), port = Def.value(QStringLiteral("Port"));
    // An option given with an empty value is refused, while one left out passes and leaves the
    // choice to libpq.
    if ((Given.contains(QStringLiteral("host")) && host.isEmpty())
        || (Given.contains(QStringLiteral("port")) && port.isEmpty()))
        return QStringLiteral("пустой узел или порт");
    // Several servers (a primary and its standbys) are libpq's lists:
    // --host db1,db2 --port 5432,5433, or one port for all.
    const QString servers = PgEngine::ServerListProblem(host, port);
    if (!servers.isEmpty())
        return servers;
    // Splitting an empty string yields one empty element, which the loop below would turn into
    // port "0"; the empty list keeps an unset port unset.
    QStringList ports = port.isEmpty() ? QStringList() : port.split(QLatin1Char(','));
    for (QString &p : ports)
        p = QString::number(p.toInt());
    // Writes the ports back in plain decimal, so "05432" would be stored as "5432". This is the
    // function's only change to Def, and it comes after all the checks, so a rejected definition
    // is left as it was.
    Def.set(QStringLiteral("Port"), ports.join(QLatin1Char(',')));
    return QString();
}

} // namespace

// Fills one EngineKind with texts, field names and callbacks, then hands it to the registry. The
// lambdas capture nothing, so they remain valid after this function's locals are gone; what they
// need arrives as arguments.
void PgEngine::Register()
{
    EngineKind kind;
    kind.driver = Driver();
    kind.option = QStringLiteral("postgres");
    kind.title = QStringLiteral("PostgreSQL");
    // The first string of an entry is the key that the code here passes to Def.value and Def.set,
    // and the lower-case names are those looked up in Given. Renaming one means changing
    // openServer, defineProblem and the callbacks below with it.
    kind.fields = {{QStringLiteral("Service"), QStringLiteral("service"), QStringLiteral("service")},
                   {QStringLiteral("Host"), QStringLiteral("host"), QStringLiteral("host")},
                   {QStringLiteral("Port"), QStringLiteral("port"), QStringLiteral("port")},
                   {QStringLiteral("Database"), QStringLiteral("dbname"), QStringLiteral("dbname")},
                   {QStringLiteral("User"), QStringLiteral("user"), QStringLiteral("user")},
                   {QStringLiteral("SslMode"), QStringLiteral("sslmode"), QStringLiteral("sslmode"), true},
                   {QStringLiteral("SslRootCert"), QStringLiteral("sslrootcert"), QStringLiteral("sslrootcert")}};
    kind.usage = QStringLiteral(
        "  studreg-admin alias define ИМЯ --postgres --service СЛУЖБА\n"
        "  studreg-admin alias define ИМЯ --postgres [--host УЗЕЛ[,УЗЕЛ...]] [--port ПОРТ[,ПОРТ...]]\n"
        "                             --dbname БАЗА [--user ПОЛЬЗОВАТЕЛЬ]\n"
        "      с --postgres также [--sslmode РЕЖИМ] [--sslrootcert ФАЙЛ]\n");
    // The %1 is filled from the same list that both checks use, so the help names exactly the
    // modes that are accepted.
    kind.defineHelp = QStringLiteral(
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
                          "          --sslmode — режим защищённого соединения libpq (%1).\n"
                          "          Для сервера в сети рекомендуется --sslmode verify-full:\n"
                          "          соединение шифруется, а сертификат сервера проверяется\n"
                          "          по корневому сертификату --sslrootcert (по умолчанию\n"
                          "          ~/.postgresql/root.crt) и по имени узла. Путь к нему\n"
                          "          отсчитывается от папки файла псевдонимов.\n")
                          .arg(AliasFile::SslModes().join(QStringLiteral(", ")));
    // SslMode and the lists of servers are checked and SslRootCert resolved
    // against the alias file here, so that a wrong value is named at once,
    // with its file.
    kind.checkAlias = [](AliasDefinition &Def, const QString &Name) {
        const QStringList &modes = AliasFile::SslModes();
        const QString sslMode = Def.value(QStringLiteral("SslMode"));
        // An empty mode passes, as the key is optional. Unlike defineProblem, which returns its
        // message, this callback throws.
        if (!sslMode.isEmpty() && !modes.contains(sslMode))
            throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2: неизвестный режим SslMode=%3 "
                                                "(допустимы %4)")
                                     .arg(Name, Def.sourceFile, sslMode, modes.join(QStringLiteral(", "))));
        const QString servers = ServerListProblem(Def.value(QStringLiteral("Host")), Def.value(QStringLiteral("Port")));
        if (!servers.isEmpty())
            throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2: %3").arg(Name, Def.sourceFile, servers));
        const QString rootCert = Def.value(QStringLiteral("SslRootCert"));
        // A relative path is taken from the alias file's folder, whatever the current directory:
        // with the file in /etc/studreg, "certs/root.crt" becomes /etc/studreg/certs/root.crt. An
        // absolute path keeps its place. An empty value must be skipped, since resolving it would
        // yield the folder itself.
        if (!rootCert.isEmpty())
            Def.set(QStringLiteral("SslRootCert"),
                    QFileInfo(QFileInfo(Def.sourceFile).absoluteDir(), rootCert).absoluteFilePath());
    };
    kind.checkDefine = defineProblem;
    kind.connect = [](const AliasDefinition &Def, Engine::ConnectMode Mode) -> std::unique_ptr<Engine> {
        return std::make_unique<PgEngine>(Def, Mode);
    };

    // The tests' server is the one scripts/test starts (STUDREG_TEST_PG=1,
    // libpq's PGHOST, PGPORT and PGUSER); STUDREG_TEST_PG=0 leaves it out.
    kind.throwaway.here = [] {
        // An unset variable reads as an empty array, which equals neither "1" nor "0" and so
        // counts as Missing, as does any other value.
        const QByteArray pg = qgetenv("STUDREG_TEST_PG");
        return pg == "1" ? EngineKind::Throwaway::Here::Yes
            : pg == "0"  ? EngineKind::Throwaway::Here::LeftOut
                         : EngineKind::Throwaway::Here::Missing;
    };
    kind.throwaway.missing = QStringLiteral("no PostgreSQL server (scripts/test starts one)");
    kind.throwaway.make = [](AliasDefinition &Def, const QString &) {
        static int serial = 0;
        // The process id keeps test programs running side by side apart, and the counter separates
        // registers within one: the second made by process 4711 is studreg_test_4711_2. Lower-case
        // letters, digits and underscores let the name stand unquoted in the SQL.
        Def.database = QStringLiteral("studreg_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        // Host and port are replaced together or not at all, so a definition that brings its own
        // servers keeps the ports that belong to them.
        if (Def.value(QStringLiteral("Host")).isEmpty()) {
            Def.set(QStringLiteral("Host"), QString::fromLocal8Bit(qgetenv("PGHOST")));
            Def.set(QStringLiteral("Port"), QString::fromLocal8Bit(qgetenv("PGPORT")));
        }
        // Set even when the definition had a user. With PGUSER unset it becomes empty, and
        // openServer then names no user.
        Def.set(QStringLiteral("User"), QString::fromLocal8Bit(qgetenv("PGUSER")));
        onServer(Def, QStringLiteral("CREATE DATABASE %1").arg(Def.database));
    };
    kind.throwaway.drop = [](const AliasDefinition &Def) {
        // FORCE ends sessions still connected to the database, which would otherwise make the drop
        // fail; IF EXISTS lets a repeated drop pass.
        onServer(Def, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(Def.database));
    };
    // Opens the server at the given place in the list, without PgEngine's choice between primary
    // and standby, so a test can look at each one. The caller owns the Qt connection and removes
    // it.
    kind.throwaway.openRaw = [](const QString &Connection, const AliasDefinition &Def, int Server) {
        openServer(Connection, Def.database, Def, Server);
    };
    // The kind is moved from here, so nothing may read or fill it after this call.
    EngineRegistry::Register(std::move(kind));
}
