// A register shared on PostgreSQL by clerks who each log in as themselves,
// members of the clerks' role: the window does all its work with the rights
// of that role, the clerk can do nothing else, loses his rights with his
// membership, and reaches the server over an encrypted connection when the
// alias asks for one.

#include "Alias.h"
#include "Engine.h"
#include "EngineFailure.h"
#include "Exception.h"
#include "TSession.h"
#include "Refusal.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "PgClerkRole.h"
#include "PgEngine.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"

#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace WindowHelpers;

namespace {

const QString DeleteQuestion = QStringLiteral(" Вы действительно хотите \n Удалить Выделенную Строку?");
const QString ClearQuestion = QStringLiteral(" Вы действительно хотите \n Удалить Все данные таблицы?");

bool haveServer()
{
    return TestRegister::engines().contains(QStringLiteral("postgres"));
}

QString env(const char *Name)
{
    return QString::fromLocal8Bit(qgetenv(Name));
}

// A connection of the test's own to the server's database Database as User
// (the superuser when empty), over its Unix socket.
QSqlDatabase serverConnection(const QString &Name, const QString &Database, const QString &User = QString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    db.setHostName(env("PGHOST"));
    db.setPort(env("PGPORT").toInt());
    db.setUserName(User.isEmpty() ? env("PGUSER") : User);
    db.setDatabaseName(Database);
    return db;
}

// The server reads its configuration files again. Once the test's own
// connection has read them (its load time moves), the postmaster has told
// it to, and reads the access rules and the SSL settings in the same turn,
// before it takes another connection: every connection made from then on
// takes them.
void reloadServer(TestRegister &Reg)
{
    const QString loaded = Reg.value(QStringLiteral("SELECT pg_conf_load_time()::text")).toString();
    Reg.exec(QStringLiteral("SELECT pg_reload_conf()"));
    QTRY_VERIFY_WITH_TIMEOUT(Reg.value(QStringLiteral("SELECT pg_conf_load_time()::text")).toString() != loaded, 30000);
}

void onServer(const QString &Sql)
{
    {
        QSqlDatabase db = serverConnection(QStringLiteral("clerks-server"), QStringLiteral("postgres"));
        if (db.open())
            QSqlQuery(db).exec(Sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("clerks-server"));
}

// The roles of one test, cluster-wide; dropped when it ends, after its
// database (whose rights go with it).
struct Roles
{
    Roles()
    {
        static int serial = 0;
        const QString tag = QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        group = QStringLiteral("clerks_") + tag;
        ann = QStringLiteral("ann_") + tag;
        boris = QStringLiteral("boris_") + tag;
        password = QUuid::createUuid().toString(QUuid::Id128);
    }
    ~Roles()
    {
        for (const QString &role : {ann, boris, group})
            onServer(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(role));
    }
    QString group, ann, boris, password;
};

// A seeded register whose clerks' role has two members, Ann and Boris, and
// the alias "Vedomost" signed in as Ann. The owner (the test server's
// superuser) also keeps a table of his own, "secrets".
struct ClerkRegister
{
    ClerkRegister()
    {
        reg.addStudent(1, QStringLiteral("Иванов Иван"), 2001);
        reg.addStudent(2, QStringLiteral("Петров Пётр"), 2000);
        reg.addStudent(3, QStringLiteral("Сидоров Сидор"), 1999);
        reg.addMark(2, QStringLiteral("История"), 3);
        reg.exec(QStringLiteral("CREATE TABLE secrets (word text)"));
        reg.exec(QStringLiteral("INSERT INTO secrets VALUES ('тайна')"));
        for (const QString &login : {roles.ann, roles.boris})
            reg.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(login, roles.password));
        {
            const auto owner = Engine::Connect(AliasFile::Find(QStringLiteral("Vedomost")));
            PgClerkRole clerks(dynamic_cast<PgEngine &>(*owner), roles.group);
            clerks.Ensure();
            clerks.AddMember(roles.ann);
            clerks.AddMember(roles.boris);
        }
        signIn(roles.ann);
    }

    // The alias "Vedomost" for Login, over the Unix socket, or with Tcp
    // over TCP with Ssl's sslmode (and root certificate, when given); the
    // program starts anew.
    void signIn(const QString &Login, bool Tcp = false, const QString &Ssl = QString(),
                const QString &RootCert = QString())
    {
        defineAlias(QStringLiteral("Vedomost"), Login, Tcp, Ssl, RootCert);
        TSession::Default().CloseAll();
    }

    void defineAlias(const QString &Name, const QString &Login, bool Tcp = false, const QString &Ssl = QString(),
                     const QString &RootCert = QString())
    {
        AliasDefinition def;
        def.name = Name;
        def.driver = QStringLiteral("POSTGRESQL");
        def.set(QStringLiteral("Host"), Tcp ? env("STUDREG_TEST_PG_TCP") : env("PGHOST"));
        def.set(QStringLiteral("Port"), env("PGPORT"));
        def.database = reg.databaseName();
        def.set(QStringLiteral("User"), Login);
        def.set(QStringLiteral("SslMode"), Ssl);
        def.set(QStringLiteral("SslRootCert"), RootCert);
        AliasFile::Define(def);
    }

    // Ends every connection of the program that Login has, as a restart of
    // the server would.
    void dropConnectionsOf(const QString &Login)
    {
        reg.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE usename = ? AND application_name = 'studreg'"),
                 {Login});
    }

    // A connection of the test's own as Login, holding the students' table
    // locked in Mode in a transaction left open (its process in Pid).
    QSqlDatabase holdingSpisok(const QString &Login, const char *Mode, QString *Pid)
    {
        QSqlDatabase db = serverConnection(Login, reg.databaseName(), Login);
        db.setPassword(roles.password);
        QSqlQuery held(db.open() ? db : QSqlDatabase());
        if (!held.exec(QStringLiteral("BEGIN"))
            || !held.exec(QStringLiteral("LOCK TABLE spisok IN %1 MODE").arg(QLatin1String(Mode)))
            || !held.exec(QStringLiteral("SELECT pg_backend_pid()")) || !held.next())
            qFatal("%s could not hold spisok: %s", qPrintable(Login), qPrintable(held.lastError().text()));
        *Pid = held.value(0).toString();
        return db;
    }

    Roles roles;
    TestRegister reg{QStringLiteral("postgres")};
};

} // namespace

class TestClerks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (!haveServer())
            QSKIP("no PostgreSQL server");
    }
    void everyCommandOfTheWindow();
    void nothingBeyondTheRegister_data();
    void nothingBeyondTheRegister();
    void removedClerkLosesHisRights_data();
    void removedClerkLosesHisRights();
    void encryptedConnection_data();
    void encryptedConnection();
    void ownSearchPathChangesNothing();
    void oneConnectionAllowed();
    void ownerSeesAndEndsClerksSessions();
    void lockHolderIsNamed();
};

// Every command of the window, as Ann, with Boris changing the register
// meanwhile from a program of his own.
void TestClerks::everyCommandOfTheWindow()
{
    ClerkRegister c;
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    QCOMPARE(w->lblCount->text(), QStringLiteral("Число студентов 3"));

    // Browse: the marks follow the student.
    ClickCell(w->grSpisok, 1, 1);
    QCOMPARE(ColumnTexts(w->grOcenki, 1), QStringList{QStringLiteral("История")});
    // Sort by name, then search.
    Click(w->RadioGroup1->Button(1));
    Click(w->edPoisk);
    Type(w->edPoisk, QStringLiteral("Сид"));
    QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 3);
    Click(w->RadioGroup1->Button(0));
    // Add, change.
    AddThroughPanel(w, QStringLiteral("4"), QStringLiteral("Яковлев Яков"));
    QCOMPARE(c.reg.count(QStringLiteral("spisok")), 4);
    Click(w->btbIzm);
    Retype(w->edFio, QStringLiteral("Яковлев Яков Ильич"));
    Click(w->btbZap);
    QCOMPARE(c.reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 4")).toString(),
             QStringLiteral("Яковлев Яков Ильич"));
    // Marks in the grid, then the average.
    Click(w->grOcenki->viewport());
    Press(Qt::Key_Down);
    ClickCell(w->grOcenki, 0, 1);
    Type(QStringLiteral("Химия"));
    Press(Qt::Key_Tab);
    Type(QStringLiteral("5"));
    Press(Qt::Key_Up);
    Press(Qt::Key_Down);
    ClickCell(w->grOcenki, 1, 1);
    Type(QStringLiteral("Физика"));
    Press(Qt::Key_Tab);
    Type(QStringLiteral("4"));
    Press(Qt::Key_Up);
    QCOMPARE(c.reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 4")), 2);
    Click(w->btbSred);
    Click(w->btbZap);
    QCOMPARE(c.reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 4")).toDouble(), 4.5);
    ClickCell(w->grOcenki, 0, 1);
    Press(Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(c.reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 4")), 1);

    // Boris's change shows in Ann's window between her commands.
    TSession borisSession;
    c.defineAlias(QStringLiteral("Boris"), c.roles.boris);
    {
        TestTables boris(c.reg, &borisSession);
        boris.spisok.SetDatabaseName(QStringLiteral("Boris"));
        boris.ocenki.SetDatabaseName(QStringLiteral("Boris"));
        boris.open();
        boris.spisok.Insert();
        boris.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(5);
        boris.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Борисов Борис"));
        boris.spisok.Post();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w->grSpisok->model()->rowCount(), 5, 30000);
    QCOMPARE(c.reg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = ? "
                                        "AND application_name = 'studreg'"),
                         {c.roles.ann}).toInt(), 1);

    // The server drops Ann's connection while she looks at the window: it
    // connects again before her next change, which is stored at once, and
    // she is told so once.
    const int before = int(answerer.texts.size());
    const QVariant annsBackend = c.reg.value(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = ? "
                                                            "AND application_name = 'studreg'"),
                                             {c.roles.ann});
    c.dropConnectionsOf(c.roles.ann);
    // Gone from the server, its last words sent: the window finds it so
    // before its next statement at the latest.
    QTRY_COMPARE_WITH_TIMEOUT(c.reg.count(QStringLiteral("pg_stat_activity"), QStringLiteral("pid = ?"), {annsBackend}),
                              0, 30000);
    Click(w->btbIzm);
    Retype(w->edGp, QStringLiteral("2020"));
    Click(w->btbZap);
    QCOMPARE(c.reg.count(QStringLiteral("spisok"), QStringLiteral("\"Gp\" = 2020")), 1);
    QTRY_VERIFY2(answerer.texts.mid(before) == QStringList{EngineFailure::RestoredMessage()},
                 qPrintable(answerer.texts.mid(before).join(QStringLiteral(" | "))));
    answerer.texts = answerer.texts.mid(0, before);

    // Delete one, then clear the register.
    ClickCell(w->grSpisok, 0, 1);
    Click(w->btbUdal);
    QCOMPARE(c.reg.count(QStringLiteral("spisok")), 4);
    Click(w->btbOch);
    QCOMPARE(c.reg.count(QStringLiteral("spisok")), 0);
    QCOMPARE(answerer.texts, (QStringList{QStringLiteral("Удалить запись?"), DeleteQuestion, ClearQuestion}));
}

void TestClerks::nothingBeyondTheRegister_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("DROP TABLE") << "DROP TABLE ocenki";
    QTest::newRow("ALTER TABLE") << "ALTER TABLE spisok ADD COLUMN note text";
    QTest::newRow("TRUNCATE") << "TRUNCATE spisok, ocenki";
    QTest::newRow("CREATE TABLE") << "CREATE TABLE extra (x integer)";
    QTest::newRow("CREATE INDEX") << "CREATE INDEX iGp ON spisok (\"Gp\")";
    QTest::newRow("reading another table") << "SELECT word FROM secrets";
    QTest::newRow("dropping the change trigger") << "DROP TRIGGER spisok_changes ON spisok";
    QTest::newRow("replacing the notification function")
        << "CREATE OR REPLACE FUNCTION studreg_notify() RETURNS trigger LANGUAGE plpgsql AS $$ "
           "BEGIN RETURN NULL; END $$";
}

// Ann, on a connection of her own, tries what the window never does; the
// server refuses it for want of a right, and the register is as it was.
void TestClerks::nothingBeyondTheRegister()
{
    QFETCH(QString, sql);
    ClerkRegister c;
    {
        QSqlDatabase ann = serverConnection(QStringLiteral("ann"), c.reg.databaseName(), c.roles.ann);
        QVERIFY2(ann.open(), qPrintable(ann.lastError().text()));
        QSqlQuery q(ann);
        QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM spisok")));   // what she may do
        QVERIFY2(!q.exec(sql), qPrintable(sql));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("42501"));   // insufficient_privilege
    }
    QSqlDatabase::removeDatabase(QStringLiteral("ann"));
    QCOMPARE(c.reg.count(QStringLiteral("spisok")), 3);
    QCOMPARE(c.reg.count(QStringLiteral("ocenki")), 1);
    QCOMPARE(c.reg.count(QStringLiteral("pg_trigger"), QStringLiteral("tgname LIKE '%_changes'")), 2);
    QCOMPARE(c.reg.count(QStringLiteral("pg_class"), QStringLiteral("relname IN ('extra', 'igp')")), 0);
}

// Ann is taken out of the clerks' role while her window is open: from her
// next connection on, the window says in Russian which rights she lacks,
// and so does the program started again.
void TestClerks::removedClerkLosesHisRights_data()
{
    QTest::addColumn<bool>("connectForClerksOnly");
    QTest::addColumn<bool>("hbaForClerksOnly");   // pg_hba.conf lets the clerks' role in, and nobody else
    QTest::addColumn<QString>("told");
    QTest::newRow("anyone may connect: the tables' rights are named")
        << false << false << "нет прав SELECT, INSERT, UPDATE, DELETE на таблицу «spisok»";
    QTest::newRow("only clerks may connect: CONNECT is named")
        << true << false << "Нет права CONNECT на базу данных реестра";
    QTest::newRow("only clerks are let in by pg_hba.conf: the server does not let her in")
        << true << true << "Сервер базы данных не впускает этого пользователя";
}

void TestClerks::removedClerkLosesHisRights()
{
    QFETCH(bool, connectForClerksOnly);
    QFETCH(bool, hbaForClerksOnly);
    QFETCH(QString, told);
    ClerkRegister c;
    if (connectForClerksOnly)
        c.reg.exec(QStringLiteral("REVOKE CONNECT ON DATABASE %1 FROM PUBLIC").arg(c.reg.databaseName()));
    // As the README's pg_hba.conf, for this test's database only: the
    // clerks' role and the server's own account, nobody else.
    QFile hba(hbaForClerksOnly ? c.reg.value(QStringLiteral("SELECT current_setting('hba_file')")).toString() : QString());
    QByteArray hbaWas;
    const auto restoreHba = qScopeGuard([&] {
        if (hbaWas.isEmpty())
            return;
        if (hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hba.write(hbaWas);
        hba.close();
        c.reg.exec(QStringLiteral("SELECT pg_reload_conf()"));
    });
    if (hbaForClerksOnly) {
        if (!hba.open(QIODevice::ReadOnly))
            QSKIP("the server's pg_hba.conf cannot be read here");
        hbaWas = hba.readAll();
        hba.close();
        QByteArray lines;
        for (const QString &who : QStringList{QStringLiteral("+") + c.roles.group, env("PGUSER")})
            lines += QStringLiteral("local %1 %2 trust\nhost %1 %2 127.0.0.1/32 trust\n")
                         .arg(c.reg.databaseName(), who).toUtf8();
        lines += QStringLiteral("local %1 all reject\nhost %1 all 127.0.0.1/32 reject\n").arg(c.reg.databaseName()).toUtf8();
        QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hba.write(lines + hbaWas);
        hba.close();
        reloadServer(c.reg);
    }
    std::unique_ptr<TApplication> app;
    TfrmStudreg *w = OpenWindow(app);
    QVERIFY(w);
    {
        AliasDefinition asOwner = AliasFile::Find(QStringLiteral("Vedomost"));
        asOwner.set(QStringLiteral("User"), env("PGUSER"));
        const auto admin = Engine::Connect(asOwner);
        QVERIFY(PgClerkRole(dynamic_cast<PgEngine &>(*admin), c.roles.group).RemoveMember(c.roles.ann));
    }
    c.dropConnectionsOf(c.roles.ann);

    MessageBoxAnswerer answerer;
    AddThroughPanel(w, QStringLiteral("4"), QStringLiteral("Яковлев Яков"));
    // The save may race the connection's end: told of the loss, she saves again.
    if (!answerer.texts.isEmpty() && answerer.texts.last().contains(QStringLiteral("Связь с сервером")))
        Click(w->btbZap);
    QTRY_VERIFY(!answerer.texts.isEmpty());
    const QString refused = answerer.texts.last();
    QVERIFY2(refused.contains(told), qPrintable(refused));
    QVERIFY2(refused.contains(QStringLiteral("studreg-admin clerk add")), qPrintable(refused));
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsInsert);   // what she typed is still there
    QCOMPARE(c.reg.count(QStringLiteral("spisok")), 3);

    app.reset();
    TSession::Default().CloseAll();
    TestTables again(c.reg);
    const QString atOpen = Refusal([&] { again.open(); });
    QVERIFY2(atOpen.contains(told), qPrintable(atOpen));
    if (!connectForClerksOnly)
        QVERIFY2(atOpen.contains(c.roles.ann), qPrintable(atOpen));
}

void TestClerks::encryptedConnection_data()
{
    QTest::addColumn<QString>("sslmode");
    QTest::addColumn<QString>("rootCert");   // "server": the test server's; "odd folder": the same, copied
                                             // where quoting counts; "missing": a file that is not there
    QTest::addColumn<bool>("serverSsl");
    QTest::addColumn<QString>("refusal");    // "" when it connects
    QTest::addColumn<bool>("fromEnvironment");   // the mode and root certificate in PGSSLMODE, PGSSLROOTCERT
    QTest::newRow("require, the server with SSL: connects") << "require" << "" << true << "" << false;
    QTest::newRow("verify-full, the server's certificate: connects") << "verify-full" << "server" << true << "" << false;
    QTest::newRow("verify-full, the certificate in a folder named with ' \\ and a space: connects")
        << "verify-full" << "odd folder" << true << "" << false;
    QTest::newRow("verify-full, no root certificate: refused")
        << "verify-full" << "missing" << true << "Не удалось установить защищённое соединение" << false;
    QTest::newRow("require, the server without SSL: refused")
        << "require" << "" << false << "Не удалось установить защищённое соединение с сервером базы данных (sslmode=require)" << false;
    QTest::newRow("verify-full from the environment, no root certificate: refused as such")
        << "verify-full" << "missing" << true << "Не удалось установить защищённое соединение" << true;
}

// Over TCP with a password from the clerk's password file, as a faculty's
// clerk connects. The server is the test server with its self-signed
// certificate; without SSL is the same server with SSL turned off a while.
void TestClerks::encryptedConnection()
{
    QFETCH(QString, sslmode);
    QFETCH(QString, rootCert);
    QFETCH(bool, serverSsl);
    QFETCH(QString, refusal);
    QFETCH(bool, fromEnvironment);
    if (env("STUDREG_TEST_PG_TCP").isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("CI=true but the test server has no SSL (STUDREG_TEST_PG_TCP is not set)");
        QSKIP("the test server listens on no TCP port with SSL (openssl missing?)");
    }
    ClerkRegister c;
    const QString passFile = c.reg.folder() + QStringLiteral("/pgpass");
    {
        QFile file(passFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(QStringLiteral("%1:%2:%3:%4:%5\n")
                       .arg(env("STUDREG_TEST_PG_TCP"), env("PGPORT"), c.reg.databaseName(), c.roles.ann,
                            c.roles.password)
                       .toUtf8());
    }
    const QByteArray oldPassFile = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    QString root;
    if (rootCert == QLatin1String("server")) {
        root = env("STUDREG_TEST_PG_ROOTCERT");
    } else if (rootCert == QLatin1String("odd folder")) {
        const QString folder = c.reg.folder() + QStringLiteral("/faculty's \\ CA");
        QVERIFY(QDir().mkpath(folder));
        root = folder + QStringLiteral("/root.crt");
        QVERIFY(QFile::copy(env("STUDREG_TEST_PG_ROOTCERT"), root));
    } else if (rootCert == QLatin1String("missing")) {
        root = c.reg.folder() + QStringLiteral("/no-root.crt");
    }
    const QByteArray oldMode = qgetenv("PGSSLMODE"), oldRoot = qgetenv("PGSSLROOTCERT");
    if (fromEnvironment) {
        qputenv("PGSSLMODE", sslmode.toLatin1());
        qputenv("PGSSLROOTCERT", QFile::encodeName(root));
        c.signIn(c.roles.ann, true);
    } else {
        c.signIn(c.roles.ann, true, sslmode, root);
    }
    const auto restoreSsl = qScopeGuard([&] {
        for (const auto &[name, old] : {std::pair{"PGSSLMODE", oldMode}, std::pair{"PGSSLROOTCERT", oldRoot}})
            if (old.isNull())
                qunsetenv(name);
            else
                qputenv(name, old);
    });

    // The server's SSL setting changes for new connections once the
    // postmaster has read it again.
    const auto serverSslBecomes = [&](bool On) {
        c.reg.exec(On ? QStringLiteral("ALTER SYSTEM RESET ssl") : QStringLiteral("ALTER SYSTEM SET ssl = off"));
        c.reg.exec(QStringLiteral("SELECT pg_reload_conf()"));
        QTRY_COMPARE_WITH_TIMEOUT(c.reg.value(QStringLiteral("SELECT current_setting('ssl')")).toString(),
                                  On ? QStringLiteral("on") : QStringLiteral("off"), 30000);
    };
    if (!serverSsl)
        serverSslBecomes(false);
    TestTables t(c.reg);
    const QString refused = Refusal([&] { t.open(); });
    if (!serverSsl)
        serverSslBecomes(true);
    if (oldPassFile.isNull())
        qunsetenv("PGPASSFILE");
    else
        qputenv("PGPASSFILE", oldPassFile);

    if (refusal.isEmpty()) {
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QCOMPARE(t.spisok.RecordCount(), 3);
        QCOMPARE(c.reg.value(QStringLiteral("SELECT count(*) FROM pg_stat_ssl s JOIN pg_stat_activity a USING (pid) "
                                            "WHERE a.usename = ? AND s.ssl"),
                             {c.roles.ann}).toInt(), 1);
    } else {
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
    }
}

// A clerk may set his own search_path (ALTER ROLE ... SET), here to a
// schema whose tables look like the register's: the program still works
// on the register's own tables.
void TestClerks::ownSearchPathChangesNothing()
{
    ClerkRegister c;
    for (const QString &sql : {QStringLiteral("CREATE SCHEMA decoy"),
                               QStringLiteral("CREATE TABLE decoy.spisok (LIKE public.spisok INCLUDING ALL)"),
                               QStringLiteral("CREATE TABLE decoy.ocenki (LIKE public.ocenki INCLUDING ALL)"),
                               QStringLiteral("INSERT INTO decoy.spisok (\"Shifr\", \"Fio\") VALUES (9, 'Подставной')"),
                               QStringLiteral("GRANT USAGE ON SCHEMA decoy TO \"%1\"").arg(c.roles.ann),
                               QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA decoy TO \"%1\"").arg(c.roles.ann),
                               QStringLiteral("ALTER ROLE \"%1\" SET search_path = decoy, public").arg(c.roles.ann)})
        c.reg.exec(sql);
    TSession session;
    TestTables t(c.reg, &session);
    t.open();
    QCOMPARE(t.spisok.RecordCount(), 3);
    QCOMPARE(t.spisok.FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Иванов Иван"));
}

// A clerk whose login may hold one connection only (CONNECTION LIMIT 1):
// the second connection that would read a long list is refused, and the
// list is read whole on the first.
void TestClerks::oneConnectionAllowed()
{
    ClerkRegister c;
    c.reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") "
                              "SELECT i, 'Студент ' || i FROM generate_series(10, 6009) i"));
    c.reg.exec(QStringLiteral("ALTER ROLE \"%1\" CONNECTION LIMIT 1").arg(c.roles.ann));
    TestTables t(c.reg);
    t.open();
    QVERIFY(!t.spisok.KeysPending());
    QCOMPARE(t.spisok.RecordCount(), 6003);
    t.spisok.Last();
    QCOMPARE(t.shifr(), 6009);
    QCOMPARE(c.reg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = ?"), {c.roles.ann}).toInt(), 1);
}

// Ann holds the students' table locked in a transaction left open. The
// owner cannot see or end her session until the superuser has made the
// session functions (the message gives them); then he sees it with its
// lock and ends it, her lock going with it. They end clerks' sessions
// only, and only the owner may call them.
void TestClerks::ownerSeesAndEndsClerksSessions()
{
    ClerkRegister c;
    {
        QString pid;
        QSqlDatabase ann = c.holdingSpisok(c.roles.ann, "ACCESS EXCLUSIVE", &pid);
        QSqlQuery held(ann);

        AliasDefinition asOwner = AliasFile::Find(QStringLiteral("Vedomost"));
        asOwner.set(QStringLiteral("User"), env("PGUSER"));
        const auto owner = Engine::Connect(asOwner);
        PgClerkRole clerks(dynamic_cast<PgEngine &>(*owner), c.roles.group);
        const QString missing = Refusal([&] { clerks.Sessions(); });
        QVERIFY2(missing.contains(QStringLiteral("CREATE OR REPLACE FUNCTION public.studreg_clerk_sessions")), qPrintable(missing));
        for (const QString &statement : PgClerkRole::SessionFunctionStatements(env("PGUSER")))
            c.reg.exec(statement);

        const QVector<PgClerkRole::Session> sessions = clerks.Sessions();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.first().login, c.roles.ann);
        QVERIFY2(sessions.first().locks.contains(QStringLiteral("spisok AccessExclusiveLock")), qPrintable(sessions.first().locks));
        QCOMPARE(clerks.EndSessions(env("PGUSER")), 0);   // not a clerk: nothing ended
        QCOMPARE(clerks.EndSessions(c.roles.ann), 1);
        QVERIFY(clerks.Sessions().isEmpty());
        QVERIFY(!held.exec(QStringLiteral("SELECT 1")));
        c.reg.exec(QStringLiteral("BEGIN; LOCK TABLE spisok IN ACCESS EXCLUSIVE MODE NOWAIT; COMMIT"));   // her lock went with her

        // A clerk may not call them.
        QSqlDatabase boris = serverConnection(QStringLiteral("boris"), c.reg.databaseName(), c.roles.boris);
        boris.setPassword(c.roles.password);
        QVERIFY2(boris.open(), qPrintable(boris.lastError().text()));
        QSqlQuery tried(boris);
        QVERIFY(!tried.exec(QStringLiteral("SELECT * FROM public.studreg_clerk_sessions('%1')").arg(c.roles.group)));
        QVERIFY2(tried.lastError().text().contains(QStringLiteral("permission denied")), qPrintable(tried.lastError().text()));
    }
    QSqlDatabase::removeDatabase(c.roles.ann);
    QSqlDatabase::removeDatabase(QStringLiteral("boris"));
}

// Boris leaves the students' table locked in an open transaction; Ann's
// save waits the lock's bound and is refused, the message naming Boris's
// session and the command that ends it; what she typed stays.
void TestClerks::lockHolderIsNamed()
{
    ClerkRegister c;
    {
        QString pid;
        const QSqlDatabase boris = c.holdingSpisok(c.roles.boris, "SHARE", &pid);
        TestTables t(c.reg);
        t.open();
        t.spisok.Edit();
        t.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Иванова Анна"));
        const QString refused = Refusal([&] { t.spisok.Post(); });
        QVERIFY2(refused.contains(QStringLiteral("База данных занята")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("spisok: %1 (процесс %2)").arg(c.roles.boris, pid)), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("studreg-admin clerk end")), qPrintable(refused));
        QCOMPARE(t.spisok.State(), TDataSetState::dsEdit);
        t.spisok.Cancel();
    }
    QSqlDatabase::removeDatabase(c.roles.boris);
}

QTEST_MAIN(TestClerks)
#include "tst_clerks.moc"
