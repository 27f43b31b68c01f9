// A program that ends with its tables' connections still open ends cleanly:
// the connections go while Qt still stands (Qt SQL keeps them in a global
// of its own, gone by the time static objects are destroyed at exit).

#include "Engines.h"
#include "TDataSource.h"
#include "TTable.h"
#include "TestRegister.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstring>

namespace {

// The child: opens both tables on the default session, as the program does,
// and returns from main without closing anything.
int runChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RegisterEngines();
    auto *students = new TTable(&app);
    students->SetDatabaseName(QStringLiteral("Vedomost"));
    students->SetTableName(QStringLiteral("spisok.db"));
    students->Open();
    auto *source = new TDataSource(&app);
    source->SetDataSet(students);
    auto *marks = new TTable(&app);
    marks->SetDatabaseName(QStringLiteral("Vedomost"));
    marks->SetTableName(QStringLiteral("ocenki.db"));
    marks->SetIndexName(QStringLiteral("iShifr"));
    marks->SetMasterFields(QStringLiteral("Shifr"));
    marks->SetMasterSource(source);
    marks->Open();
    return students->RecordCount() == 1 ? 0 : 3;
}

} // namespace

class TestExit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void endsCleanlyWithOpenConnections()
    {
        QFETCH_GLOBAL(QString, engine);
        TestRegister reg(engine);
        reg.addStudent(1, QStringLiteral("Иванов Иван"));
        reg.addMark(1, QStringLiteral("Физика"), 5);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
    }
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestExit::initTestCase_data()
{
    TestRegister::addEngineRows();
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exit.moc"
