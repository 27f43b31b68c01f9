#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include "Alias.h"

// A fresh register for one test: a temporary folder that is the user's
// configuration folder (XDG_CONFIG_HOME), the alias "Vedomost" defined in it
// for an empty register with both tables and their indexes, and a raw
// connection of its own to seed the tables and check what they hold.
//
// The engine is named by its alias define option, "sqlite" (a file in the
// folder) or "postgres" (a new database on the server that scripts/test
// starts: PGHOST, PGPORT, PGUSER); the engine's registry entry says how its
// register is made (EngineKind::Throwaway).
// Destroying it drops the default session's connections, so the next
// register starts clean.
class TestRegister
{
public:
    enum Tables { BothTables, NoSpisok, NoOcenki, NoTables };

    // The servers of a PostgreSQL register other than the test server:
    // libpq's lists of hosts and ports, as the alias holds them (the
    // replicated pair of scripts/test, its primary first).
    struct Servers
    {
        QString hosts;
        QString ports;
    };

    explicit TestRegister(const QString &Engine = QStringLiteral("sqlite"), Tables Which = BothTables);
    // A PostgreSQL register on those servers, made on the first of them;
    // it goes with the servers (a reset of the pair), not dropped.
    explicit TestRegister(const Servers &On);
    ~TestRegister();

    // The engines every data test runs on, as each one's registry entry
    // says: SQLite always, PostgreSQL when scripts/test started a server
    // (STUDREG_TEST_PG=1). Under CI=true a missing server fails the test
    // run instead of skipping it, unless STUDREG_TEST_PG=0 leaves it out on
    // purpose.
    static QStringList engines();
    // A test program's initTestCase_data(): QtTest's global data, the column
    // "engine" with a row for each of engines(), so that every test of the
    // program runs once per engine (QFETCH_GLOBAL(QString, engine)); a test
    // with rows of its own runs each of them on each engine, named
    // "engine:case".
    static void addEngineRows();
    // The engine of the global row being run (only in a program with the
    // rows).
    static QString currentEngine();
    // Why the global row being run skips a test of Engine alone or, for an
    // empty Engine, one that never reaches an engine and so runs on the
    // first row only; empty when the row runs it (ONLY_ON, RUN_ONCE below).
    static QByteArray whySkipped(const QString &Engine);

    QString engine() const { return m_engine; }
    bool isPostgres() const { return m_engine == QLatin1String("postgres"); }
    QString folder() const { return m_dir.path(); }
    QString databaseFile() const;
    QString databaseName() const { return m_definition.database; }

    // Seeding and checking, straight through SQL on the raw connection.
    void addStudent(int Shifr, const QString &Fio, const QVariant &Gr = 2000,
                    const QVariant &Gp = 2018, const QVariant &SrBall = QVariant());
    void addMark(int Shifr, const QString &Predmet, const QVariant &Ocenka);
    // The three students most cases start from: 1 Иванов Иван (2001),
    // 2 Петров Пётр (2000), 3 Сидоров Сидор (1999), without marks.
    void addThreeStudents();
    int count(const QString &Table, const QString &Where = QString(),
              const QVariantList &Binds = {});
    QVariant value(const QString &Sql, const QVariantList &Binds = {});
    void exec(const QString &Sql, const QVariantList &Binds = {});
    QSqlDatabase raw() const { return QSqlDatabase::database(m_connection); }
    // The raw connection goes to the index'th of the servers (a new
    // primary after a failover).
    void rawOn(int Server);

    // An alias folder with no definition of "Vedomost" at all.
    static void undefineAlias();

private:
    void make(Tables Which);

    QString m_engine;
    Servers m_servers;   // empty: the test server
    AliasDefinition m_definition;   // of "Vedomost", as the engine made it
    QTemporaryDir m_dir;
    QString m_connection;
    QByteArray m_oldConfigHome;
};

// The first line of a test, in a program with the engines' global rows,
// that is not run on every engine: ONLY_ON("postgres") for a behaviour of
// that engine alone (skipped, saying so, without a server), RUN_ONCE() for
// one that never reaches the register's engine, run on the first row only.
#define ONLY_ON(Engine)                                                     \
    do {                                                                    \
        const QByteArray why_ = TestRegister::whySkipped(QString(Engine));  \
        if (!why_.isEmpty())                                                \
            QSKIP(why_.constData());                                        \
    } while (false)
#define RUN_ONCE() ONLY_ON(QString())
