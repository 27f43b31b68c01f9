// studreg-admin as a clerk or a script runs it: a real process with a
// configuration folder of its own, judged by its exit code, what it says,
// and what it leaves in the alias file and in the register's database.

#include "AdminRun.h"
#include "Alias.h"
#include "Engine.h"
#include "RegisterSchema.h"
#include "SqliteEngine.h"
#include "TestRegister.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Tells a message meant for the clerk from bare option names or an English library text: three
// Cyrillic letters in a row are enough.
bool isRussian(const QString &Text)
{
    // Ё and ё stand outside the ranges А-Я and а-я in Unicode, so they are listed on their own.
    static const QRegularExpression word(QStringLiteral("[А-Яа-яЁё]{3,}"));
    return word.match(Text).hasMatch();
}

QString readFile(const QString &Path)
{
    // A file that is missing or cannot be opened reads as empty text. Comparisons of before and
    // after rely on this: a file absent both times compares equal, and one that appeared with
    // content does not.
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// QVERIFY returns from this helper alone: the failure is recorded, but the calling test goes on.
// The file is closed, and so flushed, when the helper returns, before any command is started on
// it.
void writeFile(const QString &Path, const QByteArray &Text)
{
    QVERIFY(QDir().mkpath(QFileInfo(Path).absolutePath()));
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Text);
}

} // namespace

// Each test gets an empty folder from init(), acts through admin(), and judges the result by the
// files in that folder or through a connection named "raw". What lives on the server outlasts the
// folder, so its names are kept in m_pgDatabase and m_roles. A failed QVERIFY leaves a test at
// once, but QtTest still calls cleanup(), which works from these names; a test therefore records a
// role before it makes it.
class tst_Admin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void aliasRoundTrip_data();
    void aliasRoundTrip();
    void relativeSqlitePathFollowsAliasFile();
    void serverListsWrittenByHand_data();
    void serverListsWrittenByHand();
    void createMakesTablesAndIndexes();
    void createMakesPrivateFiles();
    void createTakesAnEmptyFile();
    void defineKeepsTheRestOfTheFile();
    void defineThroughALink_data();
    void defineThroughALink();
    void aliasFileThatCannotBeRead();
    void passwordLineRefused();
    void createTwiceKeepsData();
    void createDefaultMakesRegister();
    void createDefaultKeepsDefinedAlias_data();
    void createDefaultKeepsDefinedAlias();
    void badUsage_data();
    void badUsage();
    void failures_data();
    void failures();
    void aliasValueWithControlCharacterIsRefused_data();
    void aliasValueWithControlCharacterIsRefused();
    void driversNamedByTheRegistry_data();
    void driversNamedByTheRegistry();
    void passwordNeverStored_data();
    void passwordNeverStored();
    void help_data();
    void help();
    void backupOfAnEncryptedAlias();
    void clerkRoleHoldsTheProgramsRightsOnly();
    void clerksAddedListedRemoved();
    void clerkRoleAttemptsRefused_data();
    void clerkRoleAttemptsRefused();
    void sharedRegisterSetupAsTheReadmeGivesIt();

private:
    // Runs the command to its end and returns what it gave; it does not judge the exit code, which
    // is left to EXPECT_EXIT.
    Run admin(const QStringList &Args);
    QString path(const QString &Relative) const { return m_dir->filePath(Relative); }
    // These three paths follow from the XDG variables that admin() sets for the command; changing
    // a folder's name there means changing it here too.
    QString aliasFile() const { return path(QStringLiteral("config/studreg/aliases.ini")); }
    QString systemAliasFile() const { return path(QStringLiteral("system/studreg/aliases.ini")); }
    QString defaultRegister() const { return path(QStringLiteral("data/studreg/vedomost.sqlite")); }

    // Defines "Vedomost" for a register that does not exist yet: an SQLite
    // file in a folder still to be made, or a new empty database on the test
    // server. raw() is a connection of the test's own to the same database.
    void defineNewRegister(const QString &Engine);
    // QSqlDatabase::database opens a closed connection when it can, so a test that cares calls
    // raw().open() first and checks it.
    QSqlDatabase raw() const { return QSqlDatabase::database(QStringLiteral("raw")); }
    QStringList indexesOfRaw();
    // The server of m_definition, as alias define's --host and --port take it.
    QString host() const { return m_definition.value(QStringLiteral("Host")); }
    // Taken from what defineNewRegister stored, for the tests that define a second alias to the
    // same server under another user.
    QString port() const { return m_definition.value(QStringLiteral("Port")); }

    // Held by pointer so that init() can make a new folder for each test and cleanup() can delete
    // it at a chosen moment.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_engine;
    AliasDefinition m_definition;   // what defineNewRegister defined
    // Empty on an SQLite row, which is how cleanup() knows that there is nothing to drop on a
    // server.
    QString m_pgDatabase;
    QStringList m_roles;            // roles of the server to drop after the test
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_Admin::initTestCase_data()
{
    // Data of the whole program: QtTest multiplies these rows with each test's own, so a test with
    // five rows is started ten times when two engines are present, and RUN_ONCE brings that back
    // to five.
    TestRegister::addEngineRows();
}

// The run is evaluated once; a wrong exit code shows what the command said.
#define EXPECT_EXIT(run, expected)                                                          \
    do {                                                                                    \
        const Run done_ = (run);                                                            \
        QVERIFY2(done_.code == (expected),                                                  \
                 qPrintable(QStringLiteral("exit %1\n%2").arg(done_.code).arg(done_.err))); \
    } while (false)

void tst_Admin::init()
{
    // Made anew for every row, so no alias file, register or stray folder of an earlier row can
    // make a later one pass or fail.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

namespace {

// Registers the connection without opening it, so the caller can still change it, such as its
// user, and can check open() itself. Server and user come from the PG variables, the same ones
// defineNewRegister passes to alias define.
QSqlDatabase pgConnection(const QString &Name, const QString &Database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    db.setHostName(QString::fromLocal8Bit(qgetenv("PGHOST")));
    db.setPort(qEnvironmentVariableIntValue("PGPORT"));
    db.setUserName(QString::fromLocal8Bit(qgetenv("PGUSER")));
    db.setDatabaseName(Database);
    return db;
}

// CREATE and DROP DATABASE on the server's own database; the name is the
// test's, made of letters, digits and the process id.
bool onServer(const QString &Sql)
{
    // Collects both kinds of failure, no connection and a refused statement, into one false. Tests
    // check it with QVERIFY, while cleanup ignores it.
    bool done = false;
    {
        // The block ends before removeDatabase because Qt wants no handle or query alive when a
        // connection is removed. The database "postgres" is used since PostgreSQL cannot drop the
        // database a session is connected to.
        QSqlDatabase server = pgConnection(QStringLiteral("server"), QStringLiteral("postgres"));
        done = server.open() && QSqlQuery(server).exec(Sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("server"));
    return done;
}

} // namespace

void tst_Admin::cleanup()
{
    // Asked for with false, so a connection that was never opened is not opened now. When a test
    // made no "raw" at all, this works on an invalid handle and does nothing.
    QSqlDatabase::database(QStringLiteral("raw"), false).close();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    if (!m_pgDatabase.isEmpty()) {
        // FORCE ends sessions still connected to the database, which would otherwise make
        // PostgreSQL refuse the drop after a test that stopped halfway.
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        // Roles are the server's: what a test made goes with it, the
        // database's rights having gone with the database.
        for (const QString &role : std::as_const(m_roles) + QStringList{QStringLiteral("studreg_clerk")})
            onServer(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(role));
    }
    // Cleared so that the next row, perhaps an SQLite one, does not try to drop the same names
    // again.
    m_pgDatabase.clear();
    m_roles.clear();
    // Last, after the "raw" connection is closed, because on SQLite its database file lies in this
    // folder.
    m_dir.reset();
}

// Makes the alias but not the register: create is left to the test. The checks inside return from
// this function alone, so each caller looks at QTest::currentTestFailed() and stops when the
// definition did not succeed.
void tst_Admin::defineNewRegister(const QString &Engine)
{
    m_engine = Engine;
    m_definition = AliasDefinition();
    m_definition.name = QStringLiteral("Vedomost");
    QSqlDatabase db;
    if (Engine == QLatin1String("postgres")) {
        // Counts the databases made by this process. Together with the process id it keeps names
        // apart between rows and between test programs running at once: process 4711 makes
        // studreg_admin_4711_1, then studreg_admin_4711_2.
        static int serial = 0;
        // Lower case, digits and underscores, because the name goes unquoted into CREATE DATABASE.
        // It is stored before the database is made, so cleanup() knows it even if the next step
        // fails.
        m_pgDatabase = QStringLiteral("studreg_admin_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase)));
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--postgres",
                           "--host", qEnvironmentVariable("PGHOST"), "--port", qEnvironmentVariable("PGPORT"),
                           "--user", qEnvironmentVariable("PGUSER"), "--dbname", m_pgDatabase}),
                    0);
        // Added but not opened: the tests open it after create has run, and so see what the other
        // process has committed.
        db = pgConnection(QStringLiteral("raw"), m_pgDatabase);
        // Mirrors the alias just defined. The test's own process does not have the temporary
        // configuration folder in its environment, so Engine::Connect is handed this definition
        // instead of looking the alias up.
        m_definition.driver = QStringLiteral("POSTGRESQL");
        m_definition.set(QStringLiteral("Host"), db.hostName());
        m_definition.set(QStringLiteral("Port"), QString::number(db.port()));
        m_definition.set(QStringLiteral("User"), db.userName());
        m_definition.database = m_pgDatabase;
    } else {
        // The folders data and data/studreg do not exist yet, which makes create responsible for
        // them.
        const QString file = path(QStringLiteral("data/studreg/vedomost.sqlite"));
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", file}), 0);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(file);
        m_definition.driver = QStringLiteral("SQLITE");
        m_definition.database = file;
    }
}

// "name@table" for every index of the raw connection's database, lower case.
QStringList tst_Admin::indexesOfRaw()
{
    // On PostgreSQL the question is limited to the current schema, to leave out the system
    // catalogue's own indexes. Both engines' names are lowered so that one expected spelling, such
    // as "ifio@spisok", fits either.
    const QString sql = m_engine == QLatin1String("postgres")
        ? QStringLiteral("SELECT lower(indexname), lower(tablename) FROM pg_indexes WHERE schemaname = current_schema()")
        : QStringLiteral("SELECT lower(name), lower(tbl_name) FROM sqlite_master WHERE type = 'index'");
    QSqlQuery q(raw());
    QStringList found;
    // An error comes back as the only entry of the list, so the failing check prints the server's
    // words in place of an unexplained empty list.
    if (!q.exec(sql))
        return {q.lastError().text()};
    while (q.next())
        found << q.value(0).toString() + '@' + q.value(1).toString();
    return found;
}

// The command with the temporary folder as the user's configuration folder,
// as the only system-wide one and as the user's data folder.
Run tst_Admin::admin(const QStringList &Args)
{
    // Starts from the real environment, since the command needs what the test run was given, and
    // then overrides the variables that decide where its files are.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    // Replaces the system-wide folders altogether, so an alias file installed on the machine has
    // no say in the result.
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), path(QStringLiteral("system")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    // A fixed locale with UTF-8, since RunAdmin decodes both streams as UTF-8 and the tests look
    // for Cyrillic text in them.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The working folder is the temporary one too, so a path wrongly taken as relative to it
    // leaves a trace that a test can look for, as relativeSqlitePathFollowsAliasFile does.
    return RunAdmin(QStringLiteral(STUDREG_ADMIN), env, Args, 60000, m_dir->path());
}


void tst_Admin::aliasRoundTrip_data()
{
    // Arguments that follow "alias define Shared", and the lines that must then appear in "alias
    // show Shared". The first expected line is the driver's, because aliasRoundTrip takes the
    // driver's name for "alias list" from it.
    QTest::addColumn<QStringList>("driverArgs");
    QTest::addColumn<QStringList>("shown");   // lines of "alias show"; @ is the temporary folder

    QTest::newRow("sqlite_absolute_path")
        << QStringList{"--sqlite", "@/registers/vedomost.sqlite"}
        << QStringList{"Driver=SQLITE", "Database=@/registers/vedomost.sqlite"};
    QTest::newRow("postgres_service")
        << QStringList{"--postgres", "--service", "studreg"}
        << QStringList{"Driver=POSTGRESQL", "Service=studreg"};
    QTest::newRow("postgres_host_port_dbname_user")
        << QStringList{"--postgres", "--host", "db.faculty.local", "--port", "5433",
                       "--dbname", "studreg", "--user", "clerk"}
        << QStringList{"Driver=POSTGRESQL", "Host=db.faculty.local", "Port=5433",
                       "Database=studreg", "User=clerk"};
    QTest::newRow("postgres_verify_full_with_root_certificate")
        << QStringList{"--postgres", "--host", "db.faculty.local", "--dbname", "studreg",
                       "--sslmode", "verify-full", "--sslrootcert", "@/ca/faculty.crt"}
        << QStringList{"Driver=POSTGRESQL", "Host=db.faculty.local", "Database=studreg",
                       "SslMode=verify-full", "SslRootCert=@/ca/faculty.crt"};
    // The second port is given as 05433 and expected back as 5433: ports are stored as numbers in
    // a normal form, also inside a list.
    QTest::newRow("postgres_primary_and_standby")
        << QStringList{"--postgres", "--host", "db1.faculty.local,db2.faculty.local", "--port", "5432,05433",
                       "--dbname", "studreg"}
        << QStringList{"Driver=POSTGRESQL", "Host=db1.faculty.local,db2.faculty.local", "Port=5432,5433",
                       "Database=studreg"};
    // The --name=value spelling, here with a socket's folder as the host, must give the same alias
    // as two separate words would.
    QTest::newRow("postgres_options_with_equals")
        << QStringList{"--postgres", "--host=/run/postgresql", "--dbname=studreg"}
        << QStringList{"Driver=POSTGRESQL", "Host=/run/postgresql", "Database=studreg"};
}

// Takes an alias through its whole life: defined, shown, listed, found, removed, and then missing
// for each of the commands that ask for it.
void tst_Admin::aliasRoundTrip()
{
    RUN_ONCE();
    QFETCH(QStringList, driverArgs);
    QFETCH(QStringList, shown);
    // The folder's name is not known when the data rows are made, so @ stands for it and is
    // replaced in both lists alike.
    driverArgs.replaceInStrings(QStringLiteral("@"), m_dir->path());
    shown.replaceInStrings(QStringLiteral("@"), m_dir->path());

    const Run define = admin(QStringList{"alias", "define", "Shared"} + driverArgs);
    EXPECT_EXIT(define, 0);
    QVERIFY(QFile::exists(aliasFile()));

    const Run show = admin({"alias", "show", "Shared"});
    EXPECT_EXIT(show, 0);
    const QStringList lines = show.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("[Shared]")), qPrintable(show.out));
    // Lines are compared whole, so "Port=5433" would not be satisfied by a longer line that merely
    // contains it.
    for (const QString &line : shown)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in\n") + show.out));
    QVERIFY2(show.out.contains(aliasFile()), qPrintable(show.out));

    const Run list = admin({"alias", "list"});
    EXPECT_EXIT(list, 0);
    // The list is tab-separated for scripts. From "Driver=SQLITE" section('=', 1) takes "SQLITE",
    // so the output must begin with Shared, a tab, SQLITE and another tab.
    QVERIFY2(list.out.startsWith(QStringLiteral("Shared\t") + shown.first().section('=', 1) + '\t'),
             qPrintable(list.out));

    EXPECT_EXIT(admin({"alias", "exists", "Shared"}), 0);
    EXPECT_EXIT(admin({"alias", "remove", "Shared"}), 0);
    const Run exists = admin({"alias", "exists", "Shared"});
    // Exit code 1 is an answer here and not an error, hence the silence on both streams. "alias
    // show" for the same missing name must explain itself.
    EXPECT_EXIT(exists, 1);
    QCOMPARE(exists.out + exists.err, QString());   // a plain "no" for scripts
    const Run gone = admin({"alias", "show", "Shared"});
    EXPECT_EXIT(gone, 1);
    QVERIFY2(isRussian(gone.err), qPrintable(gone.err));
    QCOMPARE(admin({"alias", "list"}).out, QString());
}

void tst_Admin::relativeSqlitePathFollowsAliasFile()
{
    ONLY_ON("sqlite");
    // Redefining replaces the earlier definition of the same name.
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("elsewhere.sqlite")}), 0);
    // The path stays relative in the file and is resolved when the alias is read, against the
    // folder of the alias file. The checks below see both sides: the full path in what show says,
    // the short one in the file.
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", "registers/vedomost.sqlite"}), 0);

    const QString expected = path(QStringLiteral("config/studreg/registers/vedomost.sqlite"));
    const Run show = admin({"alias", "show"});
    EXPECT_EXIT(show, 0);
    QVERIFY2(show.out.contains(QStringLiteral("Database=") + expected + '\n'), qPrintable(show.out));
    // Proves that the second define replaced the first instead of adding another Database line.
    QVERIFY(!show.out.contains(QStringLiteral("elsewhere")));
    QVERIFY(readFile(aliasFile()).contains(QStringLiteral("Database=registers/vedomost.sqlite")));

    EXPECT_EXIT(admin({"create"}), 0);
    QVERIFY(QFile::exists(expected));
    // The command's working folder is the temporary folder itself, so a register made relative to
    // that would have appeared here.
    QVERIFY(!QFile::exists(path(QStringLiteral("registers"))));
}

void tst_Admin::serverListsWrittenByHand_data()
{
    QTest::addColumn<QByteArray>("lines");   // of the section [Shared]
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");       // in "alias show"
    // Lines as an administrator types them, with a bare comma between the servers: both lists must
    // survive reading in full, not cut at the first comma.
    QTest::newRow("lists without quotes are read whole")
        << QByteArray("Host=db1,db2\nPort=5432,5433\n") << 0 << QStringLiteral("Host=db1,db2\nPort=5432,5433\n");
    // Three hosts with two ports cannot be paired. The expected text says "ports 2, but hosts 3",
    // the same words that badUsage expects from alias define for the same mistake.
    QTest::newRow("ports that do not match the hosts are refused with the file")
        << QByteArray("Host=db1,db2,db3\nPort=5432,5433\n") << 1 << QStringLiteral("портов 2, а узлов 3");
}

// An alias file written by hand names several servers as libpq does,
// whether the lists are quoted or not.
void tst_Admin::serverListsWrittenByHand()
{
    RUN_ONCE();
    QFETCH(QByteArray, lines);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // Written directly, without alias define, because define would check and format the values
    // before they reached the file.
    writeFile(aliasFile(), "[Shared]\nDriver=POSTGRESQL\nDatabase=studreg\n" + lines);
    const Run show = admin({"alias", "show", "Shared"});
    EXPECT_EXIT(show, exitCode);
    const QString told = show.out + show.err;
    QVERIFY2(told.contains(said), qPrintable(told));
    // The mistake sits in a file, so its path must be in the message; at the command line there
    // would be no file to point to.
    if (exitCode != 0)
        QVERIFY2(show.err.contains(aliasFile()), qPrintable(show.err));
}

void tst_Admin::createMakesTablesAndIndexes()
{
    QFETCH_GLOBAL(QString, engine);
    defineNewRegister(engine);
    // A failure inside defineNewRegister does not end this function, and without this stop the
    // test would go on with an alias that is not there.
    if (QTest::currentTestFailed())
        return;
    const Run create = admin({"create", "Vedomost"});
    EXPECT_EXIT(create, 0);
    // The report goes to the error stream even on success, as in the other tests of create.
    QVERIFY2(isRussian(create.err), qPrintable(create.err));

    QVERIFY(raw().open());
    QStringList spisok, ocenki;
    // The columns are asked of the database driver, so the check holds for what was really made
    // and not for what RegisterSchema says.
    const QSqlRecord spisokRecord = raw().record(QStringLiteral("spisok"));
    const QSqlRecord ocenkiRecord = raw().record(QStringLiteral("ocenki"));
    for (int i = 0; i < spisokRecord.count(); ++i)
        spisok << spisokRecord.fieldName(i);
    for (int i = 0; i < ocenkiRecord.count(); ++i)
        ocenki << ocenkiRecord.fieldName(i);
    // Compared without regard to case: the test asks that the columns exist, not how an engine
    // spells them.
    for (const char *field : {"Shifr", "Fio", "Gr", "Gp", "SrBall"})
        QVERIFY2(spisok.contains(QLatin1String(field), Qt::CaseInsensitive), field);
    for (const char *field : {"Shifr", "Predmet", "Ocenka"})
        QVERIFY2(ocenki.contains(QLatin1String(field), Qt::CaseInsensitive), field);

    // The indexes are checked together with their table, so an index of the right name on the
    // wrong table does not pass.
    const QStringList found = indexesOfRaw();
    for (const char *index : {"ifio@spisok", "igr@spisok", "ishifr@ocenki"})
        QVERIFY2(found.contains(QLatin1String(index)), qPrintable(found.join(' ')));
}

// A second create on a register in use must succeed, say that it is there already, and leave its
// rows as they were.
void tst_Admin::createTwiceKeepsData()
{
    QFETCH_GLOBAL(QString, engine);
    defineNewRegister(engine);
    if (QTest::currentTestFailed())
        return;
    EXPECT_EXIT(admin({"create"}), 0);
    {
        // Seeded through the engine: the register's indexes may need what
        // only the engine brings to a connection.
        const auto db = Engine::Connect(m_definition);
        db->InsertRow(RegisterSchema::Spisok(), {101, QStringLiteral("Иванова Ольга Петровна"), 2001, 2019, QVariant()});
        db->InsertRow(RegisterSchema::Ocenki(), {101, QStringLiteral("Математика"), 5.0});
    }

    // Runs after the block above has released the engine's connection, as a separate process
    // opening a register that nobody holds.
    const Run again = admin({"create"});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.err.contains(QStringLiteral("уже есть")), qPrintable(again.err));

    QVERIFY(raw().open());
    QSqlQuery q(raw());
    // The join gives exactly one row when both rows are still there once. A lost row would give
    // none, and a doubled one two, which the final next() would notice.
    QVERIFY(q.exec(QStringLiteral("SELECT s.\"Fio\", o.\"Predmet\" FROM spisok s "
                                  "JOIN ocenki o ON o.\"Shifr\" = s.\"Shifr\"")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Иванова Ольга Петровна"));
    QCOMPARE(q.value(1).toString(), QStringLiteral("Математика"));
    QVERIFY(!q.next());
}

// The first start after installing: the alias for a register in the user's
// data folder, the tables in it; a second run changes nothing.
void tst_Admin::createDefaultMakesRegister()
{
    ONLY_ON("sqlite");
    // No alias and no data folder exist at this point; the command has to make both from nothing.
    const Run first = admin({"create-default"});
    EXPECT_EXIT(first, 0);
    QVERIFY2(isRussian(first.err), qPrintable(first.err));
    const Run show = admin({"alias", "show", "Vedomost"});
    EXPECT_EXIT(show, 0);
    // Driver and Database are expected as neighbouring lines with the full path, which lies under
    // XDG_DATA_HOME as admin() sets it.
    QVERIFY2(show.out.contains(QStringLiteral("Driver=SQLITE\nDatabase=") + defaultRegister() + '\n'),
             qPrintable(show.out));
    {
        // Written out by hand, because defineNewRegister was not used here and m_definition says
        // nothing of this register.
        AliasDefinition made;
        made.name = QStringLiteral("Vedomost");
        made.driver = QStringLiteral("SQLITE");
        made.database = defaultRegister();
        const auto db = Engine::Connect(made);
        db->InsertRow(RegisterSchema::Spisok(), {7, QStringLiteral("Сидоров Семён"), 2002, 2020, QVariant()});
    }
    // Taken after the row is inserted and before the second run, to show that "already defined"
    // means the file's text is not touched at all.
    const QString aliasesBefore = readFile(aliasFile());

    const Run again = admin({"create-default"});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.err.contains(QStringLiteral("уже определён")), qPrintable(again.err));
    QCOMPARE(readFile(aliasFile()), aliasesBefore);
    // Named "raw" so that cleanup() closes and removes it along with the others.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
    db.setDatabaseName(defaultRegister());
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT \"Fio\" FROM spisok")));
    // The row entered between the two runs is still there, so the second run did not make the
    // register anew.
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("Сидоров Семён"));
}

void tst_Admin::createDefaultKeepsDefinedAlias_data()
{
    QTest::addColumn<bool>("systemFile");
    QTest::addColumn<QByteArray>("definition");

    // The section's name is in capitals and still counts as the alias "Vedomost". The host's name
    // ends in .invalid, which never resolves, so the command can succeed only if it does not need
    // the server.
    QTest::newRow("server alias in the system file")
        << true << QByteArray("[VEDOMOST]\nDriver=POSTGRESQL\nHost=db.invalid\nDatabase=studreg\n");
    // The alias names a file that does not exist. It must stay missing: create-default makes no
    // register for an alias that somebody else defined.
    QTest::newRow("user's alias for a file not made yet")
        << false << QByteArray("[Vedomost]\nDriver=SQLITE\nDatabase=elsewhere.sqlite\n");
}

// A defined alias is the administrator's choice: neither it nor its
// database is touched, and the command still succeeds.
void tst_Admin::createDefaultKeepsDefinedAlias()
{
    RUN_ONCE();
    QFETCH(bool, systemFile);
    QFETCH(QByteArray, definition);
    writeFile(systemFile ? systemAliasFile() : aliasFile(), definition);

    const Run run = admin({"create-default"});
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.err.contains(QStringLiteral("оставлен как есть")), qPrintable(run.err));
    // Equal to !systemFile: with the definition in the system file no user's file may appear, and
    // with the user's own file it must still be there.
    QCOMPARE(QFile::exists(aliasFile()), !systemFile);
    QCOMPARE(readFile(systemFile ? systemAliasFile() : aliasFile()), QString::fromUtf8(definition));
    // The relative path would lead beside the alias file, so that is where an unwanted register
    // would show.
    QVERIFY(!QFile::exists(path(QStringLiteral("config/studreg/elsewhere.sqlite"))));
    // The default register's folder must be missing as well, or the command would have made a
    // second register beside the defined one.
    QVERIFY(!QFile::exists(path(QStringLiteral("data"))));
}

// Command lines that cannot be carried out whatever the state of the machine. Each row gives the
// word the message has to contain, mostly the offending argument itself, so that the clerk sees
// what to correct.
void tst_Admin::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");   // what the message must point at

    // Common beginnings: define still lacks a driver, while postgres is complete and valid, so a
    // row built on it fails for the one thing it adds.
    const QStringList define{"alias", "define", "Shared"};
    const QStringList postgres = define + QStringList{"--postgres", "--dbname", "studreg"};

    QTest::newRow("no_arguments") << QStringList{} << "команда";
    QTest::newRow("unknown_command") << QStringList{"frobnicate"} << "frobnicate";
    QTest::newRow("help_for_unknown_command") << QStringList{"help", "frobnicate"} << "frobnicate";
    QTest::newRow("alias_without_action") << QStringList{"alias"} << "define";
    QTest::newRow("alias_unknown_action") << QStringList{"alias", "rename", "Shared"} << "rename";
    QTest::newRow("define_without_name") << QStringList{"alias", "define", "--sqlite", "v.sqlite"} << "имя";
    QTest::newRow("define_without_driver") << define << "--sqlite";
    QTest::newRow("define_both_drivers") << postgres + QStringList{"--sqlite", "v.sqlite"} << "--postgres";
    QTest::newRow("define_option_without_value") << define + QStringList{"--sqlite"} << "--sqlite";
    // A repeated option is refused rather than settled by the last value, even though each of the
    // two would be valid alone.
    QTest::newRow("define_option_twice")
        << define + QStringList{"--sqlite", "a.sqlite", "--sqlite", "b.sqlite"} << "--sqlite";
    QTest::newRow("define_unknown_option") << define + QStringList{"--sqlite", "v.sqlite", "--colour", "red"} << "--colour";
    QTest::newRow("define_single_dash_option") << define + QStringList{"--sqlite", "v.sqlite", "-f"} << "-f";
    // A flag takes no value: --postgres=yes is refused and not read as --postgres.
    QTest::newRow("define_flag_with_value") << define + QStringList{"--postgres=yes", "--dbname", "d"} << "--postgres";
    QTest::newRow("define_empty_sqlite_path") << define + QStringList{"--sqlite", ""} << "SQLite";
    QTest::newRow("define_postgres_option_for_sqlite")
        << define + QStringList{"--sqlite", "v.sqlite", "--host", "db"} << "--host";
    QTest::newRow("define_postgres_without_database")
        << define + QStringList{"--postgres", "--host", "db"} << "--dbname";
    QTest::newRow("define_port_not_a_number") << postgres + QStringList{"--port", "пять"} << "пять";
    // A number in form but above 65535, the highest port there is.
    QTest::newRow("define_port_out_of_range") << postgres + QStringList{"--port", "70000"} << "70000";
    QTest::newRow("define_ports_not_one_per_host")
        << postgres + QStringList{"--host", "db1,db2,db3", "--port", "5432,5433"} << "портов 2, а узлов 3";
    QTest::newRow("define_port_in_a_list_not_a_number")
        << postgres + QStringList{"--host", "db1,db2", "--port", "5432,пять"} << "пять";
    // The middle host of "db1,,db2" is empty, and the message quotes it as an empty pair of «».
    QTest::newRow("define_empty_host_in_a_list") << postgres + QStringList{"--host", "db1,,db2"} << "«»";
    QTest::newRow("create_default_with_a_name") << QStringList{"create-default", "Shared"} << "Shared";
    QTest::newRow("define_cyrillic_alias_name")
        << QStringList{"alias", "define", "Ведомость", "--sqlite", "v.sqlite"} << "Ведомость";
    QTest::newRow("define_alias_name_with_bracket")
        << QStringList{"alias", "define", "a]b", "--sqlite", "v.sqlite"} << "a]b";
    QTest::newRow("define_extra_word") << define + QStringList{"extra", "--sqlite", "v.sqlite"} << "extra";
    QTest::newRow("show_two_names") << QStringList{"alias", "show", "Vedomost", "Shared"} << "Shared";
    QTest::newRow("exists_without_name") << QStringList{"alias", "exists"} << "имя";
    QTest::newRow("list_with_name") << QStringList{"alias", "list", "Vedomost"} << "Vedomost";
    QTest::newRow("create_two_names") << QStringList{"create", "Vedomost", "Shared"} << "Shared";
    QTest::newRow("create_unknown_option") << QStringList{"create", "--force"} << "--force";
    QTest::newRow("define_unknown_sslmode") << postgres + QStringList{"--sslmode", "strict"} << "strict";
    QTest::newRow("define_sslmode_for_sqlite")
        << define + QStringList{"--sqlite", "v.sqlite", "--sslmode", "require"} << "--sslmode";
    // A role's name ends up inside SQL, so anything that is not a plain identifier is refused at
    // the command line, before a connection is needed.
    QTest::newRow("create_clerk_role_not_an_identifier")
        << QStringList{"create", "--clerk-role", "x\"; DROP TABLE spisok; --"} << "DROP TABLE";
    // In libpq's connection string a blank begins the next option, so a value with one could
    // change the alias's encryption. The same holds for the host in the next row.
    QTest::newRow("alias_define_service_with_options")
        << QStringList{"alias", "define", "X", "--postgres", "--service", "studreg sslmode=disable"} << "sslmode=disable";
    QTest::newRow("alias_define_host_with_options")
        << QStringList{"alias", "define", "X", "--postgres", "--host", "db sslmode=disable", "--dbname", "studreg"}
        << "sslmode=disable";
    QTest::newRow("clerk_without_action") << QStringList{"clerk"} << "add";
    QTest::newRow("clerk_unknown_action") << QStringList{"clerk", "promote", "ivanov"} << "promote";
    QTest::newRow("clerk_add_without_login") << QStringList{"clerk", "add"} << "имя";
    QTest::newRow("clerk_add_login_not_an_identifier") << QStringList{"clerk", "add", "Иванов"} << "Иванов";
    QTest::newRow("clerk_remove_quote_in_login")
        << QStringList{"clerk", "remove", "a\"b"} << "a\"b";
    QTest::newRow("clerk_list_with_login") << QStringList{"clerk", "list", "ivanov"} << "ivanov";
}

void tst_Admin::badUsage()
{
    RUN_ONCE();
    QFETCH(QStringList, args);
    QFETCH(QString, named);

    const Run run = admin(args);
    // Exit code 2 is kept for a wrong command line; a command that was understood but could not be
    // done gives 1, as in failures().
    EXPECT_EXIT(run, 2);
    QVERIFY2(run.err.contains(named), qPrintable(run.err));
    QVERIFY2(isRussian(run.err), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("--help")), qPrintable(run.err));
    // Nothing on standard output, so a script that captures it does not take a complaint for data.
    QCOMPARE(run.out, QString());
    // Refused before anything is written: several rows begin with a valid definition and spoil it
    // further on.
    QVERIFY(!QFile::exists(aliasFile()));
}

// The drivers a message offers are the registered engines', in the order
// they register: an engine left out of RegisterEngines() shows here.
void tst_Admin::driversNamedByTheRegistry_data()
{
    QTest::addColumn<QByteArray>("aliases");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");

    // Expects the drivers in the form used in the alias file, joined by "или", with SQLite before
    // PostgreSQL.
    QTest::newRow("alias file: unknown driver")
        << QByteArray("[Shared]\nDriver=MYSQL\nDatabase=studreg\n") << QStringList{"alias", "show", "Shared"} << 1
        << QStringLiteral("не указывает известный драйвер (Driver=SQLITE или Driver=POSTGRESQL)");
    // The same registry, but offered as options: --sqlite with its argument's name and --postgres
    // without one. Exit code 2 here, as the command line is at fault, against 1 for the file.
    QTest::newRow("alias define: no driver")
        << QByteArray() << QStringList{"alias", "define", "Vedomost"} << 2
        << QStringLiteral("укажите ровно одно из --sqlite ФАЙЛ и --postgres");
}

void tst_Admin::driversNamedByTheRegistry()
{
    RUN_ONCE();
    QFETCH(QByteArray, aliases);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);

    // An empty text means that the row needs no alias file, and none is made for it.
    if (!aliases.isEmpty())
        writeFile(aliasFile(), aliases);
    const Run run = admin(args);
    EXPECT_EXIT(run, exitCode);
    QVERIFY2(run.err.contains(says), qPrintable(run.err));
}

void tst_Admin::aliasValueWithControlCharacterIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    // Written as it stands, this path would end its line and start a section [Vedomost] with
    // another driver, replacing the alias that the test defines first.
    QTest::newRow("a line break and another section in the file's path")
        << QStringList{"alias", "define", "Shared", "--sqlite", "v.sqlite\n[Vedomost]\nDriver=POSTGRESQL\nService=evil"};
    // Some readers take a lone carriage return for the end of a line, so it counts as a control
    // character like the line feed.
    QTest::newRow("a carriage return in the database's name")
        << QStringList{"alias", "define", "Shared", "--postgres", "--host", "db", "--dbname", "studreg\rService=evil"};
    // An escape sequence that erases the line on a terminal: the name would be harmless in the
    // file but would garble what "alias show" prints.
    QTest::newRow("an escape in the user")
        << QStringList{"alias", "define", "Shared", "--postgres", "--host", "db", "--dbname", "studreg", "--user", "clerk\x1b[2K"};
}

// No value of an alias holds a control character: a line break would
// write a section of its own into the file. Refused, the file as it was.
void tst_Admin::aliasValueWithControlCharacterIsRefused()
{
    RUN_ONCE();
    QFETCH(QStringList, args);
    // Gives the file a content worth keeping; with no file beforehand, an unchanged one would
    // prove little.
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    QFile file(aliasFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Raw bytes, not decoded text, so that even a change in line ends or encoding would be seen.
    const QByteArray before = file.readAll();
    file.close();

    const Run refused = admin(args);
    // The command line is well formed and the value is what is refused, so the code is 1 and not
    // 2.
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("управляющий знак")), qPrintable(refused.err));
    // Opens the path afresh, so the comparison also holds if the command had put a new file in the
    // place of the old one.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

// Commands that are written correctly but cannot succeed. The first column names what failures()
// prepares beforehand; an empty one means a folder with no alias in it.
void tst_Admin::failures_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QStringList>("args");

    QTest::newRow("show_undefined_alias") << "" << QStringList{"alias", "show", "Nowhere"};
    QTest::newRow("show_default_alias_undefined") << "" << QStringList{"alias", "show"};
    QTest::newRow("remove_undefined_alias") << "" << QStringList{"alias", "remove", "Nowhere"};
    // An alias from the system-wide file can be seen by the user but is not his to remove.
    QTest::newRow("remove_alias_of_system_file") << "system_alias" << QStringList{"alias", "remove", "Shared"};
    QTest::newRow("show_alias_without_driver") << "alias_without_driver" << QStringList{"alias", "show", "Shared"};
    QTest::newRow("list_alias_without_driver") << "alias_without_driver" << QStringList{"alias", "list"};
    QTest::newRow("create_undefined_alias") << "" << QStringList{"create", "Nowhere"};
    QTest::newRow("create_on_file_that_is_no_database") << "not_a_database" << QStringList{"create"};
    QTest::newRow("create_under_a_plain_file") << "folder_is_a_file" << QStringList{"create"};
    QTest::newRow("create_over_a_foreign_spisok_table") << "foreign_table" << QStringList{"create"};
    // Clerks' roles are a matter of the PostgreSQL server, so on an SQLite alias both this option
    // and the clerk command must say no instead of being passed over in silence.
    QTest::newRow("create_clerk_role_on_sqlite") << "sqlite_alias" << QStringList{"create", "--clerk-role", "clerks"};
    QTest::newRow("clerk_list_on_sqlite") << "sqlite_alias" << QStringList{"clerk", "list"};
    QTest::newRow("clerk_add_undefined_alias") << "" << QStringList{"clerk", "add", "ivanov", "--alias", "Nowhere"};
    QTest::newRow("create_in_another_sqlite_database") << "other_database" << QStringList{"create"};
    QTest::newRow("create_through_a_link_to_no_file") << "dangling_link" << QStringList{"create"};
    QTest::newRow("create_beside_a_stale_wal") << "stale_wal" << QStringList{"create"};
}

// Prepares the named situation, records the files, runs the command, and asks for three things:
// exit code 1, a Russian explanation, and nothing changed on disk.
void tst_Admin::failures()
{
    RUN_ONCE();
    QFETCH(QString, setUp);
    QFETCH(QStringList, args);

    if (setUp == QLatin1String("system_alias")) {
        writeFile(systemAliasFile(), "[Shared]\nDriver=SQLITE\nDatabase=/srv/studreg/vedomost.sqlite\n");
    } else if (setUp == QLatin1String("alias_without_driver")) {
        writeFile(aliasFile(), "[Shared]\nDatabase=vedomost.sqlite\n");
    } else if (setUp == QLatin1String("not_a_database")) {
        // Large enough for a database page but without SQLite's header, so it is somebody's file
        // of another kind and must not be overwritten.
        writeFile(path("vedomost.sqlite"), QByteArray(4096, 'x'));
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    } else if (setUp == QLatin1String("folder_is_a_file")) {
        // The alias's path goes through "plain" as if it were a folder, so the folders for the
        // register cannot be made.
        writeFile(path("plain"), "text");
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("plain/studreg/v.sqlite")}), 0);
    } else if (setUp == QLatin1String("sqlite_alias")) {
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    } else if (setUp == QLatin1String("foreign_table")) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(path("vedomost.sqlite"));
            QVERIFY(db.open());
            // The right table name with the wrong columns: create has to look at the table and not
            // stop at its name.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE spisok (nomer INTEGER, imya TEXT)")));
        }
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    } else if (setUp == QLatin1String("other_database")) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(path("vedomost.sqlite"));
            QVERIFY(db.open());
            // A proper SQLite database that belongs to something else. It has neither of the
            // register's tables, yet the register must not be added to it.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE books (title TEXT)")));
            db.close();
        }
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    } else if (setUp == QLatin1String("dangling_link")) {
        // The link points into a folder that does not exist. The check at the end asks for that
        // folder, to see that create did not follow the link and make it.
        QVERIFY(QFile::link(path("gone/target.sqlite"), path("vedomost.sqlite")));
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    } else if (setUp == QLatin1String("stale_wal")) {
        // A write-ahead log with no database beside it: SQLite pairs the two by name, so a new
        // file made here would meet the leftovers of an older one.
        writeFile(path("vedomost.sqlite-wal"), QByteArray(4096, '\x37'));
        EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    }
    // Read after the preparation and before the command. In the rows without such a file both
    // readings are empty text, which also shows that no file with content was made.
    const QString systemBefore = readFile(systemAliasFile());
    const QString databaseBefore = readFile(path("vedomost.sqlite"));

    const Run run = admin(args);
    EXPECT_EXIT(run, 1);
    QVERIFY2(isRussian(run.err), qPrintable(run.err));
    QCOMPARE(readFile(systemAliasFile()), systemBefore);
    // The file named is left as it was; a link's target is not made.
    QCOMPARE(readFile(path("vedomost.sqlite")), databaseBefore);
    QVERIFY(!QFileInfo::exists(path("gone")));
}

// A new register under the usual umask: the folders made for it and the
// file readable by the owner only, and so the -wal and -shm that SQLite
// makes beside the file.
void tst_Admin::createMakesPrivateFiles()
{
    ONLY_ON("sqlite");
    // Under this mask an ordinary folder would come out as 0755 and an ordinary file as 0644, so
    // the stricter modes below can come only from the program. The command inherits the mask from
    // the test's process.
    const mode_t old = ::umask(022);
    const QString file = path("data/studreg/vedomost.sqlite");
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", file}), 0);
    EXPECT_EXIT(admin({"create"}), 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(SqliteEngine::DefineFunctions(db));   // the history's triggers call studreg_user()
        QSqlQuery q(db);
        // A write through the open connection brings the -wal and -shm files into being. Their
        // modes are read before db.close(), because SQLite removes both when the last connection
        // closes.
        QVERIFY(q.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (1, 'x', 5)")));
        // Gives the permission bits alone, or -1 for a file that is not there, which equals none
        // of the expected modes.
        const auto mode = [](const QString &Path) {
            struct stat st;
            return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
        };
        QCOMPARE(mode(path("data")), 0700);
        QCOMPARE(mode(path("data/studreg")), 0700);
        QCOMPARE(mode(file), 0600);
        QCOMPARE(mode(file + QStringLiteral("-wal")), 0600);
        QCOMPARE(mode(file + QStringLiteral("-shm")), 0600);
        // The alias file and its folder are held to the same rule as the register, though a
        // different command made them.
        QCOMPARE(mode(aliasFile()), 0600);
        QCOMPARE(mode(QFileInfo(aliasFile()).absolutePath()), 0700);
        // Closed before the copy is made, so that the backup is the work of the command alone on a
        // register at rest.
        db.close();
        EXPECT_EXIT(admin({"backup", path("copy.sqlite")}), 0);
        // A copy holds the same marks as the register and must be as private.
        QCOMPARE(mode(path("copy.sqlite")), 0600);
    }
    ::umask(old);
}

// The administrator's alias file: comments, other sections, lines that are
// no key, and keys of the section that the command does not know all stay;
// the new definition takes the place of the old one, and the command says
// that it replaced it. The file is written anew and renamed into place.
void tst_Admin::defineKeepsTheRestOfTheFile()
{
    RUN_ONCE();
    // One file with each thing that could get lost: comments before and inside a section, a key
    // the command does not know, a line that is no key, and sections on both sides of the one that
    // is redefined.
    const QByteArray before =
        "; алиасы деканата\n"
        "[Archive]\n"
        "Driver=SQLITE\n"
        "Database=/srv/archive.sqlite\n"
        "\n"
        "# основной реестр\n"
        "[Vedomost]\n"
        "; в комнате 12\n"
        "Driver=SQLITE\n"
        "Database=old.sqlite\n"
        "Owner=Петрова\n"
        "эта строка не ключ\n"
        "\n"
        "[Other]\n"
        "Driver=SQLITE\n"
        "Database=other.sqlite\n";
    writeFile(aliasFile(), before);
    struct stat old;
    // Keeps the file's inode number for the comparison after the command.
    QCOMPARE(::stat(QFile::encodeName(aliasFile()).constData(), &old), 0);

    // The path holds a semicolon, a comma, blanks and Cyrillic letters. In an INI file the first
    // two can be read as a comment or a list, so show must give the path back whole.
    const QString target = path("реестр; 2024, копия/vedomost.sqlite");
    const Run run = admin({"alias", "define", "Vedomost", "--sqlite", target});
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.err.contains(QStringLiteral("заменено")), qPrintable(run.err));

    const QString after = readFile(aliasFile());
    // The pieces before and after the section are compared as unbroken blocks, so their order and
    // empty lines count too; inside the section only the presence of each line is asked.
    for (const char *kept : {"; алиасы деканата\n[Archive]\nDriver=SQLITE\nDatabase=/srv/archive.sqlite\n\n# основной реестр\n",
                             "; в комнате 12\n", "Owner=Петрова\n", "эта строка не ключ\n",
                             "[Other]\nDriver=SQLITE\nDatabase=other.sqlite\n"})
        QVERIFY2(after.contains(QString::fromUtf8(kept)), qPrintable(after));
    QVERIFY(!after.contains(QStringLiteral("old.sqlite")));
    // One heading after the change: the section was rewritten where it stood and not repeated at
    // the end.
    QCOMPARE(after.count(QStringLiteral("[Vedomost]")), 1);
    const Run show = admin({"alias", "show", "Vedomost"});
    EXPECT_EXIT(show, 0);
    QVERIFY2(show.out.contains(QStringLiteral("Database=") + target), qPrintable(show.out));
    EXPECT_EXIT(admin({"alias", "show", "Other"}), 0);

    struct stat now;
    QCOMPARE(::stat(QFile::encodeName(aliasFile()).constData(), &now), 0);
    QVERIFY(now.st_ino != old.st_ino);   // a new file renamed into place
    // Hidden files are included, so a temporary file left over from the renaming would be found.
    QCOMPARE(QDir(QFileInfo(aliasFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"aliases.ini"});

    // Removing goes further than redefining: the section disappears with its unknown keys, such as
    // Owner, while the text outside it stays.
    const Run removed = admin({"alias", "remove", "Vedomost"});
    EXPECT_EXIT(removed, 0);
    const QString left = readFile(aliasFile());
    QVERIFY(!left.contains(QStringLiteral("[Vedomost]")) && !left.contains(QStringLiteral("Owner")));
    QVERIFY(left.contains(QStringLiteral("; алиасы деканата")) && left.contains(QStringLiteral("[Other]")));
}

void tst_Admin::defineThroughALink_data()
{
    QTest::addColumn<bool>("outside");
    QTest::newRow("to a file in the configuration folder") << false;
    QTest::newRow("to a file outside it") << true;
}

// The user's alias file is a link: its target is written, the link stays a
// link, and the command names the target, and says so when it lies outside
// the configuration folder.
void tst_Admin::defineThroughALink()
{
    RUN_ONCE();
    QFETCH(bool, outside);
    // The first case crosses to another folder but stays below config, the second leaves it. Only
    // the second is to be pointed out to the user.
    const QString target = outside ? path("shared/aliases.ini") : path("config/shared/aliases.ini");
    // The target exists and begins with a comment, so the checks can tell a file that was edited
    // from one that was replaced by a fresh one.
    writeFile(target, "; общий файл\n");
    QVERIFY(QDir().mkpath(QFileInfo(aliasFile()).absolutePath()));
    QVERIFY(QFile::link(target, aliasFile()));

    const Run run = admin({"alias", "define", "Vedomost", "--sqlite", "v.sqlite"});
    EXPECT_EXIT(run, 0);
    // Renaming a new file onto the link's own path would have turned the link into a plain file
    // and cut it off from the shared one.
    QVERIFY(QFileInfo(aliasFile()).isSymLink());
    QVERIFY(readFile(target).startsWith(QStringLiteral("; общий файл\n")));
    QVERIFY(readFile(target).contains(QStringLiteral("[Vedomost]")));
    QVERIFY2(run.err.contains(target), qPrintable(run.err));
    // An equality, so the remark must appear for a target outside and must be missing for one
    // inside.
    QCOMPARE(run.err.contains(QStringLiteral("вне папки настроек")), outside);
}

// An alias file that is there but cannot be read says so, instead of
// calling the alias undefined.
void tst_Admin::aliasFileThatCannotBeRead()
{
    RUN_ONCE();
    writeFile(aliasFile(), "[Vedomost]\nDriver=SQLITE\nDatabase=v.sqlite\n");
    // Permissions do not stop root, and test runs in containers are often root's; a folder of that
    // name fails to be read for every user.
    if (::geteuid() == 0) {
        // Root reads any file: a folder in the file's place cannot be read.
        QVERIFY(QFile::remove(aliasFile()));
        QVERIFY(QDir().mkpath(aliasFile()));
    } else {
        // No permission for anyone, the owner included. The folder can still be deleted
        // afterwards, since that needs rights on the folder and not on the file.
        QVERIFY(QFile::setPermissions(aliasFile(), {}));
    }
    // Showing, listing and creating each look the alias up, and each has to tell "cannot be read"
    // apart from "not defined".
    for (const QStringList &args : {QStringList{"alias", "show"}, QStringList{"alias", "list"}, QStringList{"create"}}) {
        const Run run = admin(args);
        EXPECT_EXIT(run, 1);
        QVERIFY2(run.err.contains(QStringLiteral("не читается")), qPrintable(run.err));
    }
}

// A password written into the alias file by hand is refused with a pointer
// to ~/.pgpass; define drops it from the section it rewrites.
void tst_Admin::passwordLineRefused()
{
    RUN_ONCE();
    // As somebody might write it by hand; alias define itself would refuse to put such a line
    // there.
    writeFile(aliasFile(), "[Shared]\nDriver=POSTGRESQL\nDatabase=studreg\nPassword=s3cret\n");
    const Run show = admin({"alias", "show", "Shared"});
    EXPECT_EXIT(show, 1);
    QVERIFY2(show.err.contains(QStringLiteral("~/.pgpass")), qPrintable(show.err));
    // The refusal must not repeat the password on either stream, where it could end up in a log.
    QVERIFY(!show.out.contains(QStringLiteral("s3cret")) && !show.err.contains(QStringLiteral("s3cret")));

    const Run define = admin({"alias", "define", "Shared", "--postgres", "--dbname", "studreg"});
    EXPECT_EXIT(define, 0);
    // Unknown keys normally survive a define, so this one exception is announced by the key's
    // name.
    QVERIFY2(define.err.contains(QStringLiteral("Password=")), qPrintable(define.err));
    QVERIFY(!readFile(aliasFile()).contains(QStringLiteral("s3cret")));
    // With the line gone the alias works again: the refusal was about the password and not about
    // the rest of the section.
    EXPECT_EXIT(admin({"alias", "show", "Shared"}), 0);
}

// An empty file that the alias names becomes the register when asked for,
// and the command says that it was empty.
void tst_Admin::createTakesAnEmptyFile()
{
    ONLY_ON("sqlite");
    // Zero bytes, unlike the 4096 bytes of text in failures(): there is nothing in such a file to
    // lose.
    writeFile(path("vedomost.sqlite"), QByteArray());
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--sqlite", path("vedomost.sqlite")}), 0);
    const Run run = admin({"create"});
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.err.contains(QStringLiteral("был пуст")), qPrintable(run.err));
    // The size is taken from the file itself, to see that the tables went into it and not
    // somewhere else.
    QVERIFY(QFileInfo(path("vedomost.sqlite")).size() > 0);
}

void tst_Admin::passwordNeverStored_data()
{
    // Spellings that people try, each added to an otherwise valid definition.
    QTest::addColumn<QStringList>("attempt");

    QTest::newRow("password_option") << QStringList{"--password", "s3cret"};
    QTest::newRow("password_with_equals") << QStringList{"--password=s3cret"};
    QTest::newRow("passwd_option") << QStringList{"--passwd", "s3cret"};
    QTest::newRow("password_after_other_options") << QStringList{"--user", "clerk", "--password", "s3cret"};
}

void tst_Admin::passwordNeverStored()
{
    RUN_ONCE();
    QFETCH(QStringList, attempt);
    const QStringList define{"alias", "define", "Shared", "--postgres", "--host", "db.faculty.local",
                             "--port", "5432", "--dbname", "studreg", "--user", "clerk"};
    // An accepted alias comes first, so the refused command has something it could have damaged.
    EXPECT_EXIT(admin(define), 0);
    const QString before = readFile(aliasFile());

    // Gives another database name along with the password. Were the definition stored without the
    // password, "other" would replace "studreg" and the comparison below would fail.
    const Run run = admin(QStringList{"alias", "define", "Shared", "--postgres", "--dbname", "other"} + attempt);
    EXPECT_EXIT(run, 2);
    // The message sends the user to libpq's password file, which is where a password may live.
    QVERIFY2(run.err.contains(QStringLiteral("pgpass")), qPrintable(run.err));

    const QString after = readFile(aliasFile());
    QCOMPARE(after, before);
    QVERIFY(!after.contains(QStringLiteral("s3cret")));
    // Wider than the password itself: not even an empty key with "pass" in its name may be
    // written.
    QVERIFY(!after.contains(QStringLiteral("pass"), Qt::CaseInsensitive));
    QVERIFY(!admin({"alias", "show", "Shared"}).out.contains(QStringLiteral("pass"), Qt::CaseInsensitive));
}

void tst_Admin::help_data()
{
    // Ways to ask for help, and a word that shows that the right page came: the general one, a
    // group's, or a single command's.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("general_long_option") << QStringList{"--help"} << "create";
    QTest::newRow("general_short_option") << QStringList{"-h"} << "alias";
    QTest::newRow("general_help_command") << QStringList{"help"} << "alias";
    QTest::newRow("alias_group") << QStringList{"alias", "--help"} << "define";
    // The definition names no driver, which alone would be a usage error with code 2; --help is
    // answered first.
    QTest::newRow("alias_action") << QStringList{"alias", "define", "Shared", "--help"} << "--sqlite";
    QTest::newRow("help_command_for_alias") << QStringList{"help", "alias"} << "aliases.ini";
    QTest::newRow("create_short_option") << QStringList{"create", "-h"} << "iShifr";
    QTest::newRow("create_tells_of_clerk_role") << QStringList{"create", "--help"} << "--clerk-role";
    // The page is to mention psql's \password, the way to give a clerk a password without writing
    // it in a command.
    QTest::newRow("clerk_group") << QStringList{"clerk", "--help"} << "\\password";
    QTest::newRow("alias_recommends_verify_full") << QStringList{"alias", "--help"} << "--sslmode verify-full";
    QTest::newRow("create_default") << QStringList{"create-default", "--help"} << "vedomost.sqlite";
}

void tst_Admin::help()
{
    RUN_ONCE();
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);

    const Run run = admin(args);
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.out.contains(mentions), qPrintable(run.out));
    QVERIFY2(isRussian(run.out), qPrintable(run.out));
    // Help that was asked for is a result: it goes to standard output with code 0, while badUsage
    // expects its text on the error stream.
    QCOMPARE(run.err, QString());
    QVERIFY(!QFile::exists(aliasFile()));
}

namespace {

// What the raw connection answers to Sql, one value, as text.
QString answer(QSqlDatabase Db, const QString &Sql, const QVariantList &Binds = {})
{
    QSqlQuery q(Db);
    q.prepare(Sql);
    for (int i = 0; i < Binds.size(); ++i)
        q.bindValue(i, Binds.at(i));
    // A failed query or an empty answer comes back as text in parentheses. It can match none of
    // the expected values, such as "0" or "true", so the comparison fails and shows the server's
    // message.
    if (!q.exec() || !q.next())
        return QStringLiteral("(") + q.lastError().text() + QLatin1Char(')');
    return q.value(0).toString();
}

} // namespace

// The pg_dump that backup prints for a PostgreSQL alias connects as the
// alias does, encrypted and checking the same certificate.
void tst_Admin::backupOfAnEncryptedAlias()
{
    RUN_ONCE();
    // The certificate's path contains a blank on purpose, to see how it is quoted in the command
    // that is printed.
    EXPECT_EXIT(admin({"alias", "define", "Vedomost", "--postgres", "--host", "db.faculty.local", "--dbname",
                       "studreg", "--sslmode", "verify-full", "--sslrootcert", "/srv/faculty ca/root.crt"}),
                0);
    const Run run = admin({"backup", path("copy.dump")});
    // Exit code 1, since no copy was made: the command prints what to run instead, and a script
    // must not take that for a finished backup.
    EXPECT_EXIT(run, 1);
    // The line is to be pasted into a shell: the encryption settings stand in front as environment
    // variables, and the path with the blank is in single quotes so that it stays one word.
    QVERIFY2(run.out.startsWith(QStringLiteral("PGSSLMODE=verify-full PGSSLROOTCERT='/srv/faculty ca/root.crt' "
                                               "pg_dump --format=custom")),
             qPrintable(run.out));
}

// The tables' rights that the clerks' role holds, as "table:RIGHT" for each
// right it has of all a table can have, sorted; then its rights on the
// schema and the database, and whether it can log in.
void tst_Admin::clerkRoleHoldsTheProgramsRightsOnly()
{
    ONLY_ON("postgres");
    defineNewRegister(QStringLiteral("postgres"));
    if (QTest::currentTestFailed())
        return;
    // Roles belong to the whole server and not to a database, so the process id keeps test runs
    // that share a server apart.
    const QString role = QStringLiteral("studreg_clerk_%1").arg(QCoreApplication::applicationPid());
    m_roles << role;
    QVERIFY(raw().open());
    // Tries 2 tables with 7 rights each, 14 pairs in all, and joins those that the role really
    // has. Asking PostgreSQL itself also counts rights that reach the role by other ways than a
    // direct grant.
    const auto rights = [&] {
        return answer(raw(), QStringLiteral(
            "SELECT string_agg(t || ':' || p, ' ' ORDER BY t, p) FROM unnest(ARRAY['ocenki', 'spisok']) t, "
            "unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p "
            "WHERE has_table_privilege(?, t, p)"), {role});
    };
    // Eight of the 14 pairs: what working with rows needs. TRUNCATE, REFERENCES and TRIGGER must
    // be missing for both tables.
    const QString exact = QStringLiteral("ocenki:DELETE ocenki:INSERT ocenki:SELECT ocenki:UPDATE "
                                         "spisok:DELETE spisok:INSERT spisok:SELECT spisok:UPDATE");

    const Run create = admin({"create", "--clerk-role", role});
    EXPECT_EXIT(create, 0);
    QVERIFY2(create.err.contains(QStringLiteral("Создана роль клерков ") + role), qPrintable(create.err));
    QCOMPARE(rights(), exact);
    // Five answers in one text, in this order: may not create in the schema, may use it, may
    // connect to the database, may not create in it, cannot log in. Hence false, true, true,
    // false, false.
    QCOMPARE(answer(raw(), QStringLiteral("SELECT has_schema_privilege(?, current_schema(), 'CREATE')::text || "
                                          "has_schema_privilege(?, current_schema(), 'USAGE')::text || "
                                          "has_database_privilege(?, current_database(), 'CONNECT')::text || "
                                          "has_database_privilege(?, current_database(), 'CREATE')::text || "
                                          "rolcanlogin::text FROM pg_roles WHERE rolname = ?"),
                    {role, role, role, role, role}),
             QStringLiteral("falsetruetruefalsefalse"));
    // The creating role owns every object of the register.
    QCOMPARE(answer(raw(), QStringLiteral(
                 "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "WHERE n.nspname = current_schema() AND c.relowner <> (SELECT oid FROM pg_roles WHERE rolname = current_user)")),
             QStringLiteral("0"));
    // Counts the function only under the connected user as owner, so 1 says both that it exists
    // and that the creating role holds it.
    QCOMPARE(answer(raw(), QStringLiteral("SELECT count(*) FROM pg_proc WHERE proname = 'studreg_notify' "
                                          "AND proowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)")),
             QStringLiteral("1"));

    // A right given by hand beyond them is taken away by the next create.
    QVERIFY(QSqlQuery(raw()).exec(QStringLiteral("GRANT TRUNCATE, TRIGGER ON spisok TO \"%1\"").arg(role)));
    // Written with an equals sign this time, and on a register and role that exist already, which
    // must not stop the rights from being set again.
    const Run again = admin({"create", "--clerk-role=" + role});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.err.contains(QStringLiteral("уже есть")), qPrintable(again.err));
    QCOMPARE(rights(), exact);

    // A role that can log in is a person, not a group.
    const QString login = role + QStringLiteral("_login");
    m_roles << login;
    QVERIFY(QSqlQuery(raw()).exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(login)));
    const Run person = admin({"create", "--clerk-role", login});
    EXPECT_EXIT(person, 1);
    QVERIFY2(person.err.contains(QStringLiteral("группой")), qPrintable(person.err));
    // The refusal must come before any grant: the login may have no right on any table afterwards.
    QCOMPARE(answer(raw(), QStringLiteral("SELECT count(*) FROM information_schema.role_table_grants "
                                          "WHERE grantee = ?"), {login}),
             QStringLiteral("0"));

    // Only the tables' owner can give their rights: anyone else is refused
    // and nothing is left behind, not even the new role.
    const QString outsider = role + QStringLiteral("_outsider");
    // Both names are recorded, although the second role should never come to exist: if the command
    // did leave it behind, cleanup() removes it.
    m_roles << outsider << outsider + QStringLiteral("_clerks");
    for (const QString &sql : {QStringLiteral("CREATE ROLE \"%1\" LOGIN CREATEROLE").arg(outsider),
                               QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON spisok, ocenki TO \"%1\"").arg(outsider)})
        QVERIFY(QSqlQuery(raw()).exec(sql));
    // A second alias to the same database, differing in its user, lets the same command run as
    // somebody who does not own the tables.
    EXPECT_EXIT(admin({"alias", "define", "Outsider", "--postgres", "--host", host(), "--port", port(),
                       "--dbname", m_pgDatabase, "--user", outsider}),
                0);
    // The outsider may create roles, so making the group would succeed and giving it the rights
    // would not. The count below shows that the first step was undone with the second.
    const Run notOwner = admin({"create", "Outsider", "--clerk-role", outsider + QStringLiteral("_clerks")});
    EXPECT_EXIT(notOwner, 1);
    QVERIFY2(notOwner.err.contains(QStringLiteral("владелец")), qPrintable(notOwner.err));
    QCOMPARE(answer(raw(), QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"),
                    {QVariant(outsider + QStringLiteral("_clerks"))}),
             QStringLiteral("0"));

    // Without an option, the role is studreg_clerk.
    EXPECT_EXIT(admin({"create"}), 0);
    // This fixed name is on no test's list; cleanup() adds it to the roles it drops.
    QCOMPARE(answer(raw(), QStringLiteral("SELECT has_table_privilege('studreg_clerk', 'ocenki', 'UPDATE')::text")),
             QStringLiteral("true"));
}

// Follows the clerks' group through adding, repeating, listing and removing, and checks in the
// database that membership is what gives the rights and what takes them away.
void tst_Admin::clerksAddedListedRemoved()
{
    ONLY_ON("postgres");
    defineNewRegister(QStringLiteral("postgres"));
    if (QTest::currentTestFailed())
        return;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString role = QStringLiteral("clerks_") + pid;
    const QString ann = QStringLiteral("Ann.") + pid;      // a name that only quoting keeps as it is
    const QString boris = QStringLiteral("boris_") + pid;
    const QString group = QStringLiteral("group_") + pid;
    m_roles << role << ann << boris << group;
    QVERIFY(raw().open());
    for (const QString &sql : {QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(ann),
                               QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(boris),
                               QStringLiteral("CREATE ROLE \"%1\" NOLOGIN").arg(group)})
        QVERIFY(QSqlQuery(raw()).exec(sql));
    // Appended to each clerk command, as the default role's name would be shared with any other
    // test run on the server.
    const QStringList as{"--clerk-role", role};

    // The login exists but the group does not yet; the message has to name the command that makes
    // it.
    const Run beforeCreate = admin(QStringList{"clerk", "add", ann} + as);
    EXPECT_EXIT(beforeCreate, 1);
    QVERIFY2(beforeCreate.err.contains(QStringLiteral("studreg-admin create")), qPrintable(beforeCreate.err));
    EXPECT_EXIT(admin({"create", "--clerk-role", role}), 0);

    EXPECT_EXIT(admin(QStringList{"clerk", "add", ann} + as), 0);
    EXPECT_EXIT(admin(QStringList{"clerk", "add", boris, "--alias", "Vedomost"} + as), 0);
    // Adding somebody who is in already leaves things as wanted, so it succeeds with a remark.
    // Removing somebody who is not in is an error, as the check further down shows.
    const Run twice = admin(QStringList{"clerk", "add", ann} + as);
    EXPECT_EXIT(twice, 0);
    QVERIFY2(twice.err.contains(QStringLiteral("уже входит")), qPrintable(twice.err));
    const Run list = admin(QStringList{"clerk", "list"} + as);
    EXPECT_EXIT(list, 0);
    // One name on a line and nothing else, in the names' order, so that a script can read it. The
    // capital and the dot in the first name come through unchanged.
    QCOMPARE(list.out, ann + '\n' + boris + '\n');
    QCOMPARE(answer(raw(), QStringLiteral("SELECT pg_has_role(?, ?, 'USAGE')::text"), {ann, role}),
             QStringLiteral("true"));

    EXPECT_EXIT(admin(QStringList{"clerk", "remove", ann} + as), 0);
    QCOMPARE(admin(QStringList{"clerk", "list"} + as).out, boris + '\n');
    // The login got no rights of its own, so with the membership gone it can no longer read the
    // table.
    QCOMPARE(answer(raw(), QStringLiteral("SELECT has_table_privilege(?, 'spisok', 'SELECT')::text"), {ann}),
             QStringLiteral("false"));
    const Run notMember = admin(QStringList{"clerk", "remove", ann} + as);
    EXPECT_EXIT(notMember, 1);
    QVERIFY2(notMember.err.contains(QStringLiteral("не входит")), qPrintable(notMember.err));

    // Logins are not made by this command; the message has to show the statement that makes one.
    const Run missing = admin(QStringList{"clerk", "add", "nobody_" + pid} + as);
    EXPECT_EXIT(missing, 1);
    QVERIFY2(missing.err.contains(QStringLiteral("CREATE ROLE")), qPrintable(missing.err));
    // A role without LOGIN is a group, and a clerk has to be somebody who can connect.
    const Run noLogin = admin(QStringList{"clerk", "add", group} + as);
    EXPECT_EXIT(noLogin, 1);
    QVERIFY2(noLogin.err.contains(QStringLiteral("NOLOGIN")), qPrintable(noLogin.err));
    // Neither of the two refused names has slipped in.
    QCOMPARE(admin(QStringList{"clerk", "list"} + as).out, boris + '\n');
}

void tst_Admin::clerkRoleAttemptsRefused_data()
{
    // In each text %1 is the test's tag: %1_clerks the register's clerks'
    // role, %1_ann a clerk, %1_boris a login not yet a clerk; "AsClerk" the
    // alias of the same register with %1_ann as its user.
    QTest::addColumn<QStringList>("setup");       // run first by the superuser
    // As in setup, %1 in these texts is replaced when the test runs, since cleanup and the role
    // names depend on the process id.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("told");            // in the message
    QTest::addColumn<QString>("unchanged");       // answers 0 afterwards: nothing was done
    // Completed with a role's name in each row; 0 means that the role holds no right on any table
    // in the database.
    const QString grantsTo = QStringLiteral("SELECT count(*) FROM information_schema.role_table_grants WHERE grantee = '%1'");
    // Rows pass "%1" itself as the first argument, so the tag's place stays open for the test:
    // with "pg_execute_server_program" as the second it becomes pg_has_role('%1_boris',
    // 'pg_execute_server_program', 'MEMBER'). Both places are filled in one call, so the inserted
    // %1 is not taken for a place again.
    const QString memberOf = QStringLiteral("SELECT pg_has_role('%1_boris', '%2', 'MEMBER')::int");
    // Roles that PostgreSQL brings along reach the server's programs and files. Giving one of them
    // the register's rights, or adding a clerk to one, must fail even for a superuser.
    QTest::newRow("owner: create with PostgreSQL's pg_execute_server_program")
        << QStringList{} << QStringList{"create", "--clerk-role", "pg_execute_server_program"} << "имена pg_"
        << grantsTo.arg(QStringLiteral("pg_execute_server_program"));
    QTest::newRow("owner: create with PostgreSQL's pg_read_server_files")
        << QStringList{} << QStringList{"create", "--clerk-role", "pg_read_server_files"} << "имена pg_"
        << grantsTo.arg(QStringLiteral("pg_read_server_files"));
    QTest::newRow("owner: clerk add into pg_execute_server_program")
        << QStringList{} << QStringList{"clerk", "add", "%1_boris", "--clerk-role", "pg_execute_server_program"}
        << "имена pg_" << memberOf.arg(QStringLiteral("%1"), QStringLiteral("pg_execute_server_program"));
    // CREATEDB is a power beyond the register, and the group must be plain before it is used for
    // clerks.
    QTest::newRow("owner: create with a group that may create databases")
        << QStringList{"CREATE ROLE \"%1_attr\" NOLOGIN CREATEDB"}
        << QStringList{"create", "--clerk-role", "%1_attr"} << "атрибуты" << grantsTo.arg(QStringLiteral("%1_attr"));
    // Members of this group would inherit the right to read every table through the other role,
    // far more than the register.
    QTest::newRow("owner: create with a group that is a member of another")
        << QStringList{"CREATE ROLE \"%1_member\" NOLOGIN", "GRANT pg_read_all_data TO \"%1_member\""}
        << QStringList{"create", "--clerk-role", "%1_member"} << "входит в другие роли"
        << grantsTo.arg(QStringLiteral("%1_member"));
    // The prepared grant on other_t would itself be counted, so it is left out of the question;
    // what remains must be 0.
    QTest::newRow("owner: create with a group holding rights elsewhere")
        << QStringList{"CREATE ROLE \"%1_else\" NOLOGIN", "CREATE TABLE other_t (x int)",
                       "GRANT SELECT ON other_t TO \"%1_else\""}
        << QStringList{"create", "--clerk-role", "%1_else"} << "права вне реестра"
        << QStringLiteral("SELECT count(*) FROM information_schema.role_table_grants WHERE grantee = '%1_else' "
                          "AND table_name <> 'other_t'");
    // A bare group has nothing wrong with it, but nothing marks it as this register's.
    // sharedRegisterSetupAsTheReadmeGivesIt shows such a mark, a comment on the role.
    QTest::newRow("owner: clerk add into a bare group that create did not make")
        << QStringList{"CREATE ROLE \"%1_bare\" NOLOGIN"}
        << QStringList{"clerk", "add", "%1_boris", "--clerk-role", "%1_bare"} << "не отмечена"
        << memberOf.arg(QStringLiteral("%1"), QStringLiteral("%1_bare"));
    // Asks the other way round: the extra TRUNCATE must still be there, since a clerk's create may
    // not even take a right away. NOT true becomes 0.
    QTest::newRow("clerk: create, which would take a right away")
        << QStringList{"GRANT TRUNCATE ON spisok TO \"%1_clerks\""}
        << QStringList{"create", "AsClerk", "--clerk-role", "%1_clerks"} << "не владелец"
        << QStringLiteral("SELECT (NOT has_table_privilege('%1_clerks', 'spisok', 'TRUNCATE'))::int");
    // He is a member already and stays one, so there is nothing to ask afterwards and the question
    // is a constant 0. What counts is that he is refused and not told that all is well.
    QTest::newRow("clerk: clerk add of himself, a member already")
        << QStringList{} << QStringList{"clerk", "add", "%1_ann", "--alias", "AsClerk", "--clerk-role", "%1_clerks"}
        << "нет права включать" << QStringLiteral("SELECT 0");
    QTest::newRow("clerk: clerk add of another login")
        << QStringList{} << QStringList{"clerk", "add", "%1_boris", "--alias", "AsClerk", "--clerk-role", "%1_clerks"}
        << "нет права включать" << memberOf.arg(QStringLiteral("%1"), QStringLiteral("%1_clerks"));
    // Here the membership has to survive, so the question is negated as well: 0 means that the
    // second login is still a clerk.
    QTest::newRow("clerk: clerk remove of another clerk")
        << QStringList{"GRANT \"%1_clerks\" TO \"%1_boris\""}
        << QStringList{"clerk", "remove", "%1_boris", "--alias", "AsClerk", "--clerk-role", "%1_clerks"}
        << "нет права включать" << QStringLiteral("SELECT (NOT pg_has_role('%1_boris', '%1_clerks', 'MEMBER'))::int");
}

// What neither the register's owner nor a clerk may do with the clerks'
// role: each attempt exits 1 with its reason, and nothing is changed.
void tst_Admin::clerkRoleAttemptsRefused()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, told);
    QFETCH(QString, unchanged);
    ONLY_ON("postgres");
    defineNewRegister(QStringLiteral("postgres"));
    if (QTest::currentTestFailed())
        return;
    const QString tag = QStringLiteral("t%1").arg(QCoreApplication::applicationPid());
    const QString clerks = tag + QStringLiteral("_clerks"), ann = tag + QStringLiteral("_ann"),
                  boris = tag + QStringLiteral("_boris");
    // Every role that any row may make, whether this row does or not; cleanup() drops with IF
    // EXISTS, so names never used do no harm.
    m_roles << clerks << ann << boris << tag + QStringLiteral("_attr") << tag + QStringLiteral("_member")
            << tag + QStringLiteral("_else") << tag + QStringLiteral("_bare");
    QVERIFY(raw().open());
    for (const QString &login : {ann, boris})
        QVERIFY(QSqlQuery(raw()).exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(login)));
    // The register and one clerk are in place before the row's own setup, because several setups
    // grant rights on spisok or to the clerks' role.
    EXPECT_EXIT(admin({"create", "--clerk-role", clerks}), 0);
    EXPECT_EXIT(admin({"clerk", "add", ann, "--clerk-role", clerks}), 0);
    // Connects as the clerk. Rows that name this alias act with his rights; the others go through
    // "Vedomost" as the superuser who owns the register.
    EXPECT_EXIT(admin({"alias", "define", "AsClerk", "--postgres", "--host", host(), "--port", port(),
                       "--dbname", m_pgDatabase, "--user", ann}),
                0);
    // With process 4711, "%1_boris" becomes "t4711_boris". Text without %1, such as "create", is
    // returned as it is, because arg() on it would print a warning.
    const auto tagged = [&tag](const QString &Text) { return Text.contains(QLatin1String("%1")) ? Text.arg(tag) : Text; };
    for (const QString &sql : std::as_const(setup))
        QVERIFY2(QSqlQuery(raw()).exec(tagged(sql)), qPrintable(sql));
    QStringList attempt;
    for (const QString &arg : std::as_const(args))
        attempt << tagged(arg);

    const Run refused = admin(attempt);
    // The exit code alone would not do: a refusal for another reason, such as a failed connection,
    // also gives 1, so the row's own words are looked for next.
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(told), qPrintable(refused.err));
    QCOMPARE(answer(raw(), tagged(unchanged)), QStringLiteral("0"));
}

// The README's setup of a shared register: the superuser makes the owner
// (without CREATEROLE), the database, the marked clerks' role with the
// owner's ADMIN OPTION, and the clerks' logins; the owner makes the
// register and adds and removes clerks. The owner then cannot make himself
// a member of a role that reaches the server's files or programs, nor
// anything more.
void tst_Admin::sharedRegisterSetupAsTheReadmeGivesIt()
{
    ONLY_ON("postgres");
    // Needed for the server's address and for m_pgDatabase, which makes cleanup() drop the roles;
    // the register itself goes into a second database made below.
    defineNewRegister(QStringLiteral("postgres"));
    if (QTest::currentTestFailed())
        return;
    const QString tag = QStringLiteral("r%1").arg(QCoreApplication::applicationPid());
    const QString registrar = tag + QStringLiteral("_registrar"), clerks = tag + QStringLiteral("_clerk"),
                  ivanova = tag + QStringLiteral("_ivanova"), petrov = tag + QStringLiteral("_petrov");
    const QString database = tag + QStringLiteral("_studreg");
    // Dropped in this order: the clerks' role takes its memberships with it before the owner, who
    // granted them, is dropped.
    m_roles << clerks << ivanova << petrov << registrar;
    // cleanup() does not know this second database. The guard drops it on every way out of the
    // function, and before cleanup() drops the roles, one of which owns it.
    const auto dropDatabase = qScopeGuard([&] { onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(database)); });
    QVERIFY(onServer(QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(registrar)));
    QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1 OWNER \"%2\"").arg(database, registrar)));
    // PostgreSQL lets everybody connect to a new database. With that taken away, a clerk gets in
    // through what create gives to the clerks' role.
    QVERIFY(onServer(QStringLiteral("REVOKE ALL ON DATABASE %1 FROM PUBLIC").arg(database)));
    {
        // Roles can be made from any database, but the schema's rights belong to the one that is
        // connected, so this runs inside the new database and not through onServer().
        QSqlDatabase db = pgConnection(QStringLiteral("setup"), database);
        QVERIFY(db.open());
        // The comment's text is the mark by which clerk add knows the group, and it names the
        // database. The ADMIN OPTION lets the owner add and remove members without the power to
        // create roles.
        for (const QString &sql : {QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC"),
                                   QStringLiteral("CREATE ROLE \"%1\" NOLOGIN").arg(clerks),
                                   QStringLiteral("COMMENT ON ROLE \"%1\" IS 'studreg: the clerks of the register in "
                                                  "database %2'").arg(clerks, database),
                                   QStringLiteral("GRANT \"%1\" TO \"%2\" WITH ADMIN OPTION").arg(clerks, registrar),
                                   QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(ivanova),
                                   QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(petrov)})
            QVERIFY2(QSqlQuery(db).exec(sql), qPrintable(sql));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));

    EXPECT_EXIT(admin({"alias", "define", "Faculty", "--postgres", "--host", host(), "--port", port(),
                       "--dbname", database, "--user", registrar}),
                0);
    // Includes the alias, because without --alias the clerk commands would go to "Vedomost", the
    // other database.
    const QStringList as{"--alias", "Faculty", "--clerk-role", clerks};
    // Runs as the owner, who cannot create roles: it succeeds because the group is there already
    // and marked.
    EXPECT_EXIT(admin({"create", "Faculty", "--clerk-role", clerks}), 0);
    EXPECT_EXIT(admin(QStringList{"clerk", "add", ivanova} + as), 0);
    EXPECT_EXIT(admin(QStringList{"clerk", "add", petrov} + as), 0);
    QCOMPARE(admin(QStringList{"clerk", "list"} + as).out, ivanova + '\n' + petrov + '\n');
    EXPECT_EXIT(admin(QStringList{"clerk", "remove", petrov} + as), 0);
    QCOMPARE(admin(QStringList{"clerk", "list"} + as).out, ivanova + '\n');

    {
        // The same database, now as the owner and not as the superuser; the name is changed before
        // open(), when it takes effect.
        QSqlDatabase db = pgConnection(QStringLiteral("registrar"), database);
        db.setUserName(registrar);
        QVERIFY(db.open());
        // Each statement has to fail, hence the negation: joining a role that reaches programs or
        // files, raising the owner's own powers, and making a superuser to use instead.
        for (const QString &sql : {QStringLiteral("GRANT pg_execute_server_program TO \"%1\"").arg(registrar),
                                   QStringLiteral("GRANT pg_read_server_files TO \"%1\"").arg(registrar),
                                   QStringLiteral("GRANT pg_write_server_files TO \"%1\"").arg(registrar),
                                   QStringLiteral("ALTER ROLE \"%1\" SUPERUSER").arg(registrar),
                                   QStringLiteral("ALTER ROLE \"%1\" CREATEROLE").arg(registrar),
                                   QStringLiteral("CREATE ROLE \"%1_other\" SUPERUSER").arg(tag)})
            QVERIFY2(!QSqlQuery(db).exec(sql), qPrintable(sql));
        // Looks at the outcome and not at the refusals: of the superusers and the three roles
        // named, the owner may be a member of none, directly or through another role.
        QCOMPARE(answer(db, QStringLiteral(
                     "SELECT count(*) FROM pg_roles r WHERE pg_has_role(?, r.oid, 'MEMBER') AND (r.rolsuper "
                     "OR r.rolname IN ('pg_execute_server_program', 'pg_read_server_files', 'pg_write_server_files'))"),
                        {registrar}),
                 QStringLiteral("0"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("registrar"));
}

// Runs with a QCoreApplication, so no display is needed; the tests start processes and open
// databases but show no window.
QTEST_GUILESS_MAIN(tst_Admin)
#include "tst_admin.moc"
