// Two programs on one register: two sessions, each with its own connection,
// never overwrite or lose each other's work and see each other's changes.

#include "Alias.h"
#include "Engine.h"
#include "EngineWait.h"
#include "Exception.h"
#include "TSession.h"
#include "TTransaction.h"
#include "Refusal.h"
#include "OthersChanges.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "PgStatement.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <stdexcept>

class TestShared : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void concurrentEditKeepsTheFirst();
    void editOfAStudentDeletedMeanwhile();
    void deleteOfAStudentDeletedMeanwhile();
    void clearOfAStudentWhoseMarkWentMeanwhile();
    void duplicateCodeFromTwoPrograms();
    void othersChangesBecomeVisible();
    void othersChangesWaitForHoldAndPending();
    void lostConnectionReportedThenReconnected();
    void aliasByLibpqService_data();
    void aliasByLibpqService();
    void engineFailuresReadRussian_data();
    void engineFailuresReadRussian();
    void listCutShortAfterRows_data();
    void listCutShortAfterRows();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestShared::initTestCase_data()
{
    TestRegister::addEngineRows();
}

namespace {

void seed(TestRegister &R)
{
    R.addThreeStudents();
    R.addMark(2, QStringLiteral("История"), 3);
}

TField *field(TTable &T, const char *Name)
{
    return T.FieldByName(QLatin1String(Name));
}

// One register and two programs on it: a on the default session, b on a
// session of its own (its own connection), both tables open.
struct TwoPrograms
{
    explicit TwoPrograms(const QString &Engine) : reg(Engine), a(reg), b(reg, &other)
    {
        seed(reg);
        a.open();
        b.open();
    }
    TestRegister reg;
    TSession other;
    TestTables a;
    TestTables b;
};

} // namespace

void TestShared::concurrentEditKeepsTheFirst()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestRegister &reg = two.reg;
    TestTables &a = two.a, &b = two.b;
    a.spisok.Edit();
    b.spisok.Edit();
    field(a.spisok, "Fio")->SetAsString(QStringLiteral("Иванов Иван (первый)"));
    field(b.spisok, "Fio")->SetAsString(QStringLiteral("Иванов Иван (второй)"));
    a.spisok.Post();
    const QString second = Refusal([&] { b.spisok.Post(); });
    QVERIFY2(second.contains(QStringLiteral("изменена другим пользователем")), qPrintable(second));
    QCOMPARE(b.spisok.State(), TDataSetState::dsEdit);
    QCOMPARE(b.fio(), QStringLiteral("Иванов Иван (второй)"));
    QCOMPARE(reg.value("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 1").toString(),
             QStringLiteral("Иванов Иван (первый)"));
    b.spisok.Cancel();
}

void TestShared::editOfAStudentDeletedMeanwhile()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestRegister &reg = two.reg;
    TestTables &a = two.a, &b = two.b;
    b.spisok.Edit();
    field(b.spisok, "Gp")->SetAsInteger(2020);
    a.spisok.Delete();
    const QString refused = Refusal([&] { b.spisok.Post(); });
    QVERIFY2(refused.contains(QStringLiteral("удалена другим пользователем")), qPrintable(refused));
    QCOMPARE(b.spisok.State(), TDataSetState::dsEdit);
    QCOMPARE(field(b.spisok, "Gp")->AsInteger(), 2020);
    QCOMPARE(reg.count("spisok"), 2);
    b.spisok.Cancel();
}

void TestShared::deleteOfAStudentDeletedMeanwhile()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestRegister &reg = two.reg;
    TestTables &a = two.a, &b = two.b;
    a.spisok.Delete();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, b.spisok.Delete());
    QCOMPARE(reg.count("spisok"), 2);
    QCOMPARE(reg.count("ocenki"), 1);
}

// "Очистить"'s steps on student 1, one of whose marks another program
// deleted after they were read: the deletes that waited fail at the read of
// the next student's marks, with the message of a row already gone; back to
// the student's mark he is whole (his other mark there), and the batch
// commits.
void TestShared::clearOfAStudentWhoseMarkWentMeanwhile()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addThreeStudents();
    reg.addMark(1, QStringLiteral("Математика"), 5);
    reg.addMark(1, QStringLiteral("Физика"), 4);
    reg.addMark(2, QStringLiteral("История"), 3);
    TestTables b(reg);
    b.open();
    QCOMPARE(b.ocenki.RecordCount(), 2);
    reg.exec(QStringLiteral("DELETE FROM ocenki WHERE \"Predmet\" = 'Физика'"));
    {
        TTransaction batch(b.spisok);
        batch.Mark();
        const QString refused = Refusal([&] {
            b.ocenki.First();
            while (!b.ocenki.Eof())
                b.ocenki.Delete();
            b.spisok.Delete();
            batch.Keep();
        });
        QCOMPARE(refused, QStringLiteral("Запись уже удалена другим пользователем"));
        batch.BackToMark();
        batch.Commit();
    }
    QCOMPARE(reg.count("spisok"), 3);
    QCOMPARE(reg.count("ocenki"), 2);
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 1 AND \"Predmet\" = 'Математика'"), 1);
    QTRY_COMPARE(b.spisok.RecordCount(), 3);   // read again after the rollback
}

void TestShared::duplicateCodeFromTwoPrograms()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestRegister &reg = two.reg;
    TestTables &a = two.a, &b = two.b;
    a.spisok.Insert();
    b.spisok.Insert();
    field(a.spisok, "Shifr")->SetAsInteger(7);
    field(a.spisok, "Fio")->SetAsString(QStringLiteral("Первый"));
    field(b.spisok, "Shifr")->SetAsInteger(7);
    field(b.spisok, "Fio")->SetAsString(QStringLiteral("Второй"));
    a.spisok.Post();
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, b.spisok.Post());
    QCOMPARE(b.spisok.State(), TDataSetState::dsInsert);
    QCOMPARE(reg.value("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 7").toString(), QStringLiteral("Первый"));
    b.spisok.Cancel();
}

void TestShared::othersChangesBecomeVisible()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestTables &a = two.a, &b = two.b;
    a.spisok.Last();                                    // on 3
    b.spisok.Insert();
    field(b.spisok, "Shifr")->SetAsInteger(0);          // comes first in the order
    field(b.spisok, "Fio")->SetAsString(QStringLiteral("Абрамов"));
    b.spisok.Post();
    QTRY_COMPARE_WITH_TIMEOUT(a.spisok.RecordCount(), 4, 30000);
    QCOMPARE(a.shifr(), 3);                             // still on the same student
    QCOMPARE(a.spisok.RecNo(), 3);
    // A mark added by the other shows under the student it belongs to.
    b.spisok.Last();
    b.ocenki.Append();
    field(b.ocenki, "Predmet")->SetAsString(QStringLiteral("Химия"));
    field(b.ocenki, "Ocenka")->SetAsInteger(5);
    b.ocenki.Post();
    QTRY_COMPARE_WITH_TIMEOUT(a.ocenki.RecordCount(), 1, 30000);
    QCOMPARE(a.marks(), QStringList{QStringLiteral("Химия")});
    // A change to the record under the cursor is read too.
    b.spisok.Edit();
    field(b.spisok, "Fio")->SetAsString(QStringLiteral("Сидоров С."));
    b.spisok.Post();
    QTRY_COMPARE_WITH_TIMEOUT(a.fio(), QStringLiteral("Сидоров С."), 30000);
}

void TestShared::othersChangesWaitForHoldAndPending()
{
    QFETCH_GLOBAL(QString, engine);
    TwoPrograms two(engine);
    TestTables &a = two.a, &b = two.b;
    const auto addByOther = [&b](int Shifr) {
        b.spisok.Insert();
        field(b.spisok, "Shifr")->SetAsInteger(Shifr);
        b.spisok.Post();
    };
    // What a's engine hears of b's changes (the poll, the notifications).
    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    {
        TChangeHold hold;                               // a handler is running
        addByOther(10);
        QVERIFY(OthersChangesHandled(heard, {QStringLiteral("spisok")}));
        QCOMPARE(a.spisok.RecordCount(), 3);
    }
    QTRY_COMPARE_WITH_TIMEOUT(a.spisok.RecordCount(), 4, 30000);
    // A pending record is never touched; the refresh comes after it.
    a.spisok.Edit();
    field(a.spisok, "Fio")->SetAsString(QStringLiteral("Иванов И."));
    heard.clear();
    addByOther(11);
    QVERIFY(OthersChangesHandled(heard, {QStringLiteral("spisok")}));
    QCOMPARE(a.spisok.State(), TDataSetState::dsEdit);
    QCOMPARE(a.fio(), QStringLiteral("Иванов И."));
    QCOMPARE(a.spisok.RecordCount(), 4);
    a.spisok.Post();
    QTRY_COMPARE_WITH_TIMEOUT(a.spisok.RecordCount(), 5, 30000);
    QCOMPARE(a.fio(), QStringLiteral("Иванов И."));
}

// The server ends the program's connection while a record is pending (as a
// restart does): the next statement connects again, before anything is
// sent, and the record is stored; the engine says once that it connected
// again. Work on a connection lost in the middle is refused, not carried on
// over a new connection without its transaction.
void TestShared::lostConnectionReportedThenReconnected()
{
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    seed(reg);
    TestTables a(reg);
    a.open();
    const std::shared_ptr<Engine> engine = TSession::Default().EngineFor(QStringLiteral("Vedomost"));
    QSignalSpy restored(engine.get(), &Engine::ConnectionRestored);
    const auto dropProgram = [&reg] {
        reg.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE datname = current_database() AND application_name = 'studreg'"));
        QTRY_COMPARE_WITH_TIMEOUT(reg.count(QStringLiteral("pg_stat_activity"),
                                            QStringLiteral("datname = current_database() "
                                                           "AND application_name = 'studreg'")),
                                  0, 30000);
    };
    a.spisok.Edit();
    field(a.spisok, "Fio")->SetAsString(QStringLiteral("Иванов (правка)"));
    dropProgram();
    a.spisok.Post();
    QCOMPARE(restored.size(), 1);
    QCOMPARE(reg.value("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 1").toString(),
             QStringLiteral("Иванов (правка)"));
    a.spisok.Next();
    QCOMPARE(a.ocenki.RecordCount(), 1);

    const TableDef &spisok = *RegisterSchema::FindTable(QStringLiteral("spisok.db"));
    {
        TWork work(*engine, Engine::Work::Reading);
        QCOMPARE(engine->RowCount(spisok), 3);
        dropProgram();
        const QString lost = Refusal([&] { engine->RowCount(spisok); });
        QVERIFY2(lost.startsWith(QStringLiteral("Связь с сервером базы данных прервалась.")), qPrintable(lost));
    }
    QCOMPARE(engine->RowCount(spisok), 3);   // the work over, the next statement connects again
    QCOMPARE(restored.size(), 2);
}

void TestShared::aliasByLibpqService_data()
{
    QTest::addColumn<bool>("rightDatabase");
    QTest::newRow("the service names the register: connects") << true;
    QTest::newRow("the service names another database: refused") << false;
}

// The alias names only a libpq service; where the server is, which database
// and the connection's settings (sslmode among them; libpq leaves it aside
// on the test server's Unix socket) come from the service file.
void TestShared::aliasByLibpqService()
{
    QFETCH(bool, rightDatabase);
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    seed(reg);
    QFile services(reg.folder() + QStringLiteral("/pg_service.conf"));
    QVERIFY(services.open(QIODevice::WriteOnly));
    services.write(QStringLiteral("[studreg_test]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\nsslmode=prefer\n")
                       .arg(QString::fromLocal8Bit(qgetenv("PGHOST")), QString::fromLocal8Bit(qgetenv("PGPORT")),
                            rightDatabase ? reg.databaseName() : QStringLiteral("no_such_register"),
                            QString::fromLocal8Bit(qgetenv("PGUSER")))
                       .toUtf8());
    services.close();
    const QByteArray oldServiceFile = qgetenv("PGSERVICEFILE");
    qputenv("PGSERVICEFILE", QFile::encodeName(services.fileName()));
    AliasDefinition def;
    def.name = QStringLiteral("Vedomost");
    def.driver = QStringLiteral("POSTGRESQL");
    def.set(QStringLiteral("Service"), QStringLiteral("studreg_test"));
    AliasFile::Define(def);
    TSession::Default().CloseAll();
    TestTables t(reg);
    const QString refused = Refusal([&] { t.open(); });
    if (oldServiceFile.isNull())
        qunsetenv("PGSERVICEFILE");
    else
        qputenv("PGSERVICEFILE", oldServiceFile);
    if (rightDatabase) {
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QCOMPARE(t.spisok.RecordCount(), 3);
    } else {
        QVERIFY2(refused.contains(QStringLiteral("Не удалось открыть базу данных")), qPrintable(refused));
    }
}

void TestShared::engineFailuresReadRussian_data()
{
    QTest::addColumn<QString>("of");   // the engine whose failure it is
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("a file that is not a register") << "sqlite" << "not a register"
        << "Файл базы данных повреждён или не является базой данных студентов.";
    QTest::newRow("no server at the alias's port") << "postgres" << "unreachable"
        << "Сервер базы данных недоступен";
    QTest::newRow("the connection dropped by the server") << "postgres" << "lost"
        << "Связь с сервером базы данных прервалась.";
}

// Each kind of failure reads as a Russian message of its own; the driver's
// English comes only after it, as a detail.
void TestShared::engineFailuresReadRussian()
{
    QFETCH(QString, of);
    ONLY_ON(of);
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, fault);
    QFETCH(QString, message);
    TestRegister reg(engine);
    seed(reg);
    TestTables t(reg);
    QString refused;
    if (fault == QLatin1String("not a register")) {
        reg.raw().close();
        QFile file(reg.databaseFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(8192, 'x'));
        file.close();
        QFile::remove(reg.databaseFile() + QStringLiteral("-wal"));
        QFile::remove(reg.databaseFile() + QStringLiteral("-shm"));
        refused = Refusal([&] { t.open(); });
    } else if (fault == QLatin1String("unreachable")) {
        AliasDefinition def;
        def.name = QStringLiteral("Vedomost");
        def.driver = QStringLiteral("POSTGRESQL");
        def.set(QStringLiteral("Host"), QStringLiteral("127.0.0.1"));
        def.set(QStringLiteral("Port"), QStringLiteral("1"));
        def.database = reg.databaseName();
        AliasFile::Define(def);
        TSession::Default().CloseAll();
        refused = Refusal([&] { t.open(); });
    } else {
        // Lost within work: a new connection would not carry its transaction.
        t.open();
        const std::shared_ptr<Engine> engine = TSession::Default().EngineFor(QStringLiteral("Vedomost"));
        TWork work(*engine, Engine::Work::Reading);
        reg.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                "WHERE datname = current_database() AND application_name = 'studreg'"));
        refused = Refusal([&] { engine->RowCount(*RegisterSchema::FindTable(QStringLiteral("spisok.db"))); });
    }
    QVERIFY2(refused.startsWith(message), qPrintable(refused));
    const QString words = refused.section(QStringLiteral("\nПодробности: "), 0, 0);
    QVERIFY2(!words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(refused));
}

void TestShared::listCutShortAfterRows_data()
{
    QTest::addColumn<bool>("readerGivesUp");
    QTest::newRow("the server fails at the 5,001st row") << false;
    QTest::newRow("the reader gives up at the 5,001st row") << true;
}

// A long list comes row by row. A failure after the first rows (a division
// by zero at the 5,001st) makes the whole answer a failure, not a shorter
// list; a reader that gives up there (an export that cannot write) ends the
// run. Either way the connection then serves the next statement.
void TestShared::listCutShortAfterRows()
{
    QFETCH(bool, readerGivesUp);
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    auto *conn = *static_cast<pg_conn *const *>(reg.raw().driver()->handle().constData());
    PgLate late;
    SqlFailure failure;
    const auto list = PgStatement::Prepare(
        conn, "rows_then_failure",
        readerGivesUp ? QStringLiteral("SELECT g FROM generate_series(1, 10000) g")
                      : QStringLiteral("SELECT CASE WHEN g <= 5000 THEN g ELSE 1 / (g - g) END "
                                       "FROM generate_series(1, 10000) g"),
        failure, &late, EngineWait::StatementBoundMs);
    QVERIFY2(list, qPrintable(failure.text));
    int rows = 0;
    const auto read = [&](const SqlStatement &Row) {
        if (readerGivesUp && Row.int64(0) > 5000)
            throw std::runtime_error("cannot write");
        ++rows;
    };
    if (readerGivesUp) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, list->execEach(read));
    } else {
        QVERIFY(!list->execEach(read));
        QCOMPARE(list->failure().nativeCode, QStringLiteral("22012"));
    }
    QCOMPARE(rows, 5000);

    const auto next = PgStatement::Prepare(conn, "rows", QStringLiteral("SELECT g FROM generate_series(1, 3) g"),
                                           failure, &late, EngineWait::StatementBoundMs);
    QVERIFY2(next, qPrintable(failure.text));
    qint64 sum = 0;
    QVERIFY(next->execEach([&sum](const SqlStatement &Row) { sum += Row.int64(0); }));
    QCOMPARE(sum, 6);
}

QTEST_GUILESS_MAIN(TestShared)
#include "tst_shared.moc"
