#include "TestRegister.h"

#include "Alias.h"
#include "Engine.h"
#include "Engines.h"
#include "RegisterSchema.h"
#include "SqliteEngine.h"
#include "TSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {

// A connection to the test server, or to the index'th of Servers.
QSqlDatabase pgServerConnection(const QString &Name, const QString &Database,
                                const TestRegister::Servers &Servers = {}, int Index = 0)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    db.setDatabaseName(Database);
    if (!Servers.hosts.isEmpty()) {
        db.setHostName(Servers.hosts.split(QLatin1Char(',')).value(Index));
        const QStringList ports = Servers.ports.split(QLatin1Char(','));
        db.setPort(ports.value(ports.size() == 1 ? 0 : Index).toInt());
    }
    if (!db.open())
        qFatal("cannot reach the PostgreSQL test server: %s", qPrintable(db.lastError().text()));
    return db;
}

} // namespace

QStringList TestRegister::engines()
{
    RegisterEngines();
    QStringList all{QStringLiteral("sqlite")};
    const QByteArray pg = qgetenv("STUDREG_TEST_PG");
    if (pg == "1")
        all << QStringLiteral("postgres");
    else if (pg != "0" && qgetenv("CI") == "true")
        qFatal("CI=true but no PostgreSQL test server was started (STUDREG_TEST_PG is neither 1 nor 0)");
    return all;
}

void TestRegister::addEngineRows()
{
    QTest::addColumn<QString>("engine");
    for (const QString &e : engines())
        QTest::newRow(qPrintable(e)) << e;
}

QString TestRegister::currentEngine()
{
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

QByteArray TestRegister::whySkipped(const QString &Engine)
{
    const QString current = currentEngine();
    if (Engine.isEmpty())
        return current == engines().constFirst() ? QByteArray()
                                                 : "the same on every engine: run once, on " + engines().constFirst().toUtf8();
    if (current == Engine)
        return QByteArray();
    if (!engines().contains(Engine))
        return Engine == QLatin1String("postgres") ? QByteArrayLiteral("no PostgreSQL server (scripts/test starts one)")
                                                   : "no " + Engine.toUtf8() + " here";
    return "a case of " + Engine.toUtf8() + " alone";
}

TestRegister::TestRegister(const QString &Engine, Tables Which)
    : m_engine(Engine),
      m_connection(QStringLiteral("test-raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_oldConfigHome(qgetenv("XDG_CONFIG_HOME"))
{
    make(Which);
}

TestRegister::TestRegister(const Servers &On)
    : m_engine(QStringLiteral("postgres")), m_servers(On),
      m_connection(QStringLiteral("test-raw-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_oldConfigHome(qgetenv("XDG_CONFIG_HOME"))
{
    make(BothTables);
}

void TestRegister::make(Tables Which)
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    RegisterEngines();
    TSession::Default().CloseAll();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("nowhere"))));

    AliasDefinition def;
    def.name = QStringLiteral("Vedomost");
    if (isPostgres()) {
        static int serial = 0;
        m_pgDatabase = QStringLiteral("studreg_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        {
            QSqlDatabase server = pgServerConnection(m_connection + QStringLiteral("-server"), QStringLiteral("postgres"),
                                                     m_servers);
            QSqlQuery q(server);
            if (!q.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase)))
                qFatal("cannot create the test database: %s", qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(m_connection + QStringLiteral("-server"));
        def.driver = QStringLiteral("POSTGRESQL");
        def.host = m_servers.hosts.isEmpty() ? QString::fromLocal8Bit(qgetenv("PGHOST")) : m_servers.hosts;
        def.port = m_servers.hosts.isEmpty() ? QString::fromLocal8Bit(qgetenv("PGPORT")) : m_servers.ports;
        def.user = QString::fromLocal8Bit(qgetenv("PGUSER"));
        def.database = m_pgDatabase;
    } else {
        def.driver = QStringLiteral("SQLITE");
        def.database = databaseFile();
    }
    AliasFile::Define(def);

    {
        auto engine = Engine::Connect(AliasFile::Find(def.name), Engine::ConnectMode::CreateIfMissing);
        if (Which == BothTables || Which == NoOcenki)
            engine->CreateTable(RegisterSchema::Spisok());
        if (Which == BothTables || Which == NoSpisok)
            engine->CreateTable(RegisterSchema::Ocenki());
        // A register as create makes it: of the current version, its history kept.
        if (Which == BothTables)
            engine->UpgradeRegister();
    }

    if (isPostgres()) {
        pgServerConnection(m_connection, m_pgDatabase, m_servers);
    } else {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(databaseFile());
        if (!db.open() || !SqliteEngine::DefineFunctions(db))
            qFatal("cannot open the test register");
    }
}

TestRegister::~TestRegister()
{
    TSession::Default().CloseAll();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    if (isPostgres() && m_servers.hosts.isEmpty()) {
        {
            QSqlDatabase server = pgServerConnection(m_connection + QStringLiteral("-server"), QStringLiteral("postgres"));
            QSqlQuery q(server);
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
        }
        QSqlDatabase::removeDatabase(m_connection + QStringLiteral("-server"));
    }
    if (m_oldConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
}

void TestRegister::rawOn(int Server)
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    pgServerConnection(m_connection, m_pgDatabase, m_servers, Server);
}

QString TestRegister::databaseFile() const
{
    return m_dir.filePath(QStringLiteral("vedomost.sqlite"));
}

void TestRegister::exec(const QString &Sql, const QVariantList &Binds)
{
    QSqlQuery q(raw());
    if (Binds.isEmpty()) {
        if (!q.exec(Sql))
            qFatal("exec failed: %s: %s", qPrintable(Sql), qPrintable(q.lastError().text()));
        return;
    }
    if (!q.prepare(Sql))
        qFatal("prepare failed: %s: %s", qPrintable(Sql), qPrintable(q.lastError().text()));
    for (int i = 0; i < Binds.size(); ++i)
        q.bindValue(i, Binds.at(i));
    if (!q.exec())
        qFatal("exec failed: %s: %s", qPrintable(Sql), qPrintable(q.lastError().text()));
}

QVariant TestRegister::value(const QString &Sql, const QVariantList &Binds)
{
    QSqlQuery q(raw());
    q.prepare(Sql);
    for (int i = 0; i < Binds.size(); ++i)
        q.bindValue(i, Binds.at(i));
    if (!q.exec())
        qFatal("query failed: %s: %s", qPrintable(Sql), qPrintable(q.lastError().text()));
    return q.next() ? q.value(0) : QVariant();
}

void TestRegister::addStudent(int Shifr, const QString &Fio, const QVariant &Gr, const QVariant &Gp,
                              const QVariant &SrBall)
{
    exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\", \"SrBall\") VALUES (?, ?, ?, ?, ?)"),
         {Shifr, Fio, Gr, Gp, SrBall});
}

void TestRegister::addMark(int Shifr, const QString &Predmet, const QVariant &Ocenka)
{
    exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (?, ?, ?)"),
         {Shifr, Predmet, Ocenka});
}

void TestRegister::addThreeStudents()
{
    addStudent(1, QStringLiteral("Иванов Иван"), 2001);
    addStudent(2, QStringLiteral("Петров Пётр"), 2000);
    addStudent(3, QStringLiteral("Сидоров Сидор"), 1999);
}

int TestRegister::count(const QString &Table, const QString &Where, const QVariantList &Binds)
{
    QString sql = QStringLiteral("SELECT count(*) FROM ") + Table;
    if (!Where.isEmpty())
        sql += QStringLiteral(" WHERE ") + Where;
    return value(sql, Binds).toInt();
}

void TestRegister::undefineAlias()
{
    const QString path = AliasFile::UserFilePath();
    QFile::remove(path);
}
