/*
 * Builds a throwaway register for a test and takes it away again, on the engine named by its
 * registry option. Both constructors go through make(), which moves the configuration folder, lets
 * the engine's hook prepare the database, writes the alias, makes the tables and opens the raw
 * connection last. The seeding helpers and count() all end in exec() or value() on that
 * connection. Trouble while making or querying the register ends the whole test program through
 * qFatal. The static functions turn the registry into QtTest's global rows and decide which row
 * skips a test.
 */
#include "TestRegister.h"

#include "Alias.h"
#include "Engine.h"
#include "EngineRegistry.h"
#include "Engines.h"
#include "Exception.h"
#include "RegisterSchema.h"
#include "TSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

namespace {

// The registered engine the tests name Engine ("sqlite", "postgres": its
// alias define option).
const EngineKind &kindOf(const QString &Engine)
{
    // Repeated on each lookup, so a caller may ask before anything else has registered the
    // engines.
    RegisterEngines();
    for (const EngineKind &kind : EngineRegistry::Kinds())
        if (kind.option == Engine)
            return kind;
    // qFatal ends the process, so no return is needed after the loop and callers may use the
    // reference without a check.
    qFatal("no engine %s is registered", qPrintable(Engine));
}

// Runs a throwaway hook of an engine; what it raises fails the test program.
template <class Hook>
void must(Hook &&Run)
{
    // make() runs inside a constructor, where QtTest's QVERIFY would merely return and leave a
    // half-made register behind.
    try {
        Run();
    } catch (const Exception &E) {
        qFatal("%s", qPrintable(E.Message()));
    }
}

} // namespace

QStringList TestRegister::engines()
{
    RegisterEngines();
    QStringList all;
    for (const EngineKind &kind : EngineRegistry::Kinds()) {
        // An engine without this hook offers no throwaway register and gets no row.
        if (!kind.throwaway.here)
            continue;
        switch (kind.throwaway.here()) {
        case EngineKind::Throwaway::Here::Yes:
            all << kind.option;
            break;
        case EngineKind::Throwaway::Here::Missing:
            // Anywhere but under CI=true a missing server just costs the engine its rows, and the
            // run goes on.
            if (qgetenv("CI") == "true")
                qFatal("CI=true but the tests cannot reach %s: %s", qPrintable(kind.title),
                       qPrintable(kind.throwaway.missing));
            break;
        case EngineKind::Throwaway::Here::LeftOut:
            break;
        }
    }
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
    // With rows "sqlite" and "postgres", an empty Engine runs on the "sqlite" row and gives a
    // reason on the other.
    if (Engine.isEmpty())
        return current == engines().constFirst() ? QByteArray()
                                                 : "the same on every engine: run once, on " + engines().constFirst().toUtf8();
    if (current == Engine)
        return QByteArray();
    // Two different reasons: the engine has no row in this run at all, or it has one and this is
    // another engine's row.
    if (!engines().contains(Engine)) {
        const QString missing = kindOf(Engine).throwaway.missing;
        return missing.isEmpty() ? "no " + Engine.toUtf8() + " here" : missing.toUtf8();
    }
    return "a case of " + Engine.toUtf8() + " alone";
}

// Qt's connection names are shared by the process, hence the UUID. The old XDG_CONFIG_HOME is read
// here because make() overwrites it.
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
    // A synchronous standby confirms what it has written, not what it has
    // replayed: the case begins once every standby streaming from the
    // primary has replayed the register (its database too), however slow.
    const QString made = value(QStringLiteral("SELECT pg_current_wal_lsn()::text")).toString();
    // With no standby streaming, bool_and over no rows is NULL, coalesce turns it into true, and
    // the wait ends at once.
    if (!QTest::qWaitFor([&] {
            return value(QStringLiteral("SELECT coalesce(bool_and(replay_lsn >= ?::pg_lsn), true)::text "
                                        "FROM pg_stat_replication"), {made}).toString() == QLatin1String("true");
        }, 60000))
        qFatal("the standby did not replay the register within a minute");
}

void TestRegister::make(Tables Which)
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
    RegisterEngines();
    // Done before the alias is written anew: every register here is called "Vedomost", and a
    // connection left open would still lead to the previous one.
    TSession::Default().CloseAll();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    // A folder that is never made, so an alias file installed on the machine cannot be found
    // instead.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("nowhere"))));

    const EngineKind &kind = kindOf(m_engine);
    m_definition.name = QStringLiteral("Vedomost");
    m_definition.driver = kind.driver;
    // Set before the hook runs, so that it has the servers when it makes the database.
    if (!m_servers.hosts.isEmpty()) {
        m_definition.set(QStringLiteral("Host"), m_servers.hosts);
        m_definition.set(QStringLiteral("Port"), m_servers.ports);
    }
    // The hook may fill in the definition, so the alias is written after it.
    must([&] { kind.throwaway.make(m_definition, m_dir.path()); });
    AliasFile::Define(m_definition);

    {
        auto engine = Engine::Connect(AliasFile::Find(m_definition.name), Engine::ConnectMode::CreateIfMissing);
        if (Which == BothTables || Which == NoOcenki)
            engine->CreateTable(RegisterSchema::Spisok());
        if (Which == BothTables || Which == NoSpisok)
            engine->CreateTable(RegisterSchema::Ocenki());
        // A register as create makes it: of the current version, its history kept.
        if (Which == BothTables)
            engine->UpgradeRegister();
    }

    must([&] { kind.throwaway.openRaw(m_connection, m_definition, 0); });
}

TestRegister::~TestRegister()
{
    TSession::Default().CloseAll();
    {
        // The handle must be gone before removeDatabase, hence the block; false keeps Qt from
        // opening the connection just to close it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    // A register on servers of its own goes with them.
    const EngineKind &kind = kindOf(m_engine);
    if (kind.throwaway.drop && m_servers.hosts.isEmpty())
        try {
            kind.throwaway.drop(m_definition);
        } catch (const Exception &) {
            // Left for the server's end with the test run.
        }
    // A null value means the variable was not set, which differs from set but empty.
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
    must([&] { kindOf(m_engine).throwaway.openRaw(m_connection, m_definition, Server); });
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

// Gives the first column of the first row, or an invalid QVariant when the query has no rows.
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
    // The names are quoted because PostgreSQL folds unquoted ones to lower case.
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
    // Table and Where go into the text as they are; values belong in Binds.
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
