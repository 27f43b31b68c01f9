// A large register's student list comes in parts: its first keys before
// the table answers, the rest between events. Whatever operation comes
// before the rest has come gives the answer it gives on a whole list: it
// waits for the keys it needs. A connection lost, or the program killed,
// while the rest comes loses nothing.

#include "Engines.h"
#include "Exception.h"
#include "TTable.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace WindowHelpers;

namespace {

// More than a list read whole at once, and many times the first keys.
constexpr int Students = 6000;

// Students 1..N: "Студент NNNNNN" numbered backwards (so the name order is
// the codes' backwards), years of birth 1990..2002 in turn, one mark each;
// in one statement each.
void SeedMany(TestRegister &Reg, int N = Students)
{
    if (Reg.isPostgres()) {
        Reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") "
                                "SELECT i, 'Студент ' || lpad((%1 + 1 - i)::text, 6, '0'), 1990 + (i * 7) %% 13, 2018 "
                                "FROM generate_series(1, %1) i").arg(N).replace(QLatin1String("%%"), QLatin1String("%")));
        Reg.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") "
                                "SELECT i, 'Предмет ' || i, 2 + i % 4 FROM generate_series(1, %1) i").arg(N));
        return;
    }
    Reg.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") "
                            "SELECT i, 'Студент ' || substr('000000' || (%1 + 1 - i), -6), 1990 + (i * 7) % 13, 2018 FROM n")
                 .arg(N));
    Reg.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") SELECT i, 'Предмет ' || i, 2 + i % 4 FROM n")
                 .arg(N));
}

// The codes of the register in the order of Index, as the database orders
// them.
QList<int> StoredOrder(TestRegister &Reg, const QString &Index)
{
    const QString byName = Reg.isPostgres() ? QStringLiteral("\"Fio\" COLLATE \"C\", \"Shifr\"") : QStringLiteral("\"Fio\", \"Shifr\"");
    const QString terms = Index.isEmpty() ? QStringLiteral("\"Shifr\"")
        : Index == QLatin1String("iFio")  ? byName
                                          : QStringLiteral("\"Gr\", \"Shifr\"");
    QSqlQuery Q(Reg.raw());
    Q.exec(QStringLiteral("SELECT \"Shifr\" FROM spisok ORDER BY ") + terms);
    QList<int> Codes;
    while (Q.next())
        Codes << Q.value(0).toInt();
    return Codes;
}

// The codes of the set, read row by row as a grid reads them, the cursor
// left where it is.
QList<int> SetCodes(TTable &T)
{
    const int Field = T.FieldByName(QStringLiteral("Shifr"))->Index();
    QList<int> Codes;
    for (int Row = 0; Row < T.RecordCount(); ++Row)
        Codes << T.DisplayValue(Row, Field).toInt();
    return Codes;
}

void ReadWhole(TTable &T)
{
    QTRY_VERIFY_WITH_TIMEOUT(!T.KeysPending(), 60000);
}

// A list still read behind its first keys when the test acts: one part of
// 64 keys each time the events are dealt with.
struct SlowParts
{
    SlowParts() { TTable::SetKeysPerPart(64); }
    ~SlowParts() { TTable::SetKeysPerPart(0); }
};

} // namespace

class tst_ListBehind : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void operationsWhileTheListComes_data();
    void operationsWhileTheListComes();
    void windowWhileTheListComes_data();
    void windowWhileTheListComes();
    void connectionLostWhileTheListComes();
    void killedWhileTheListComes();
};

// The engines as the global rows: every test runs on each, unless it says
// ONLY_ON.
void tst_ListBehind::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void tst_ListBehind::operationsWhileTheListComes_data()
{
    QTest::addColumn<QString>("index");       // the list coming: opened in the primary order, or switched to
    QTest::addColumn<QString>("operation");
    for (const char *index : {"", "iFio"})
        for (const char *operation : {"Last", "MoveTo far", "MoveBy past the first keys", "Next past the first keys",
                                      "Locate", "Post moves the student", "Post of a new student", "Delete",
                                      "a row far down read"}) {
            const QString opened = *index ? QStringLiteral("switched to %1").arg(QLatin1String(index))
                                          : QStringLiteral("opened");
            QTest::newRow(qPrintable(opened + QStringLiteral(", ") + QLatin1String(operation)))
                << QString::fromLatin1(index) << QString::fromLatin1(operation);
        }
}

// The table layer: each operation comes while the list is still being read
// (nothing has dealt with the events since it began), and leaves the cursor
// where it leaves it on a whole list, the marks following; the list then
// read whole is the register in its order.
void tst_ListBehind::operationsWhileTheListComes()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(QString, operation);
    TestRegister Reg(engine);
    SeedMany(Reg);
    TestTables T(Reg);
    T.open();
    if (!index.isEmpty()) {
        ReadWhole(T.spisok);
        T.spisok.SetIndexName(index);
    }
    QVERIFY(T.spisok.KeysPending());
    QCOMPARE(T.spisok.RecordCount(), Students);
    QCOMPARE(T.spisok.RecNo(), 0);
    const QList<int> Order = StoredOrder(Reg, index);
    QCOMPARE(T.shifr(), Order.first());

    int Expected = -1;      // the position the cursor is at then
    bool StillComing = false;   // the operation waited only for the keys it needed
    if (operation == QLatin1String("Last")) {
        T.spisok.Last();
        Expected = Students - 1;
    } else if (operation == QLatin1String("MoveTo far")) {
        T.spisok.MoveTo(Students - 100);
        Expected = Students - 100;
    } else if (operation == QLatin1String("MoveBy past the first keys")) {
        T.spisok.MoveBy(3000);
        Expected = 3000;
        StillComing = true;
    } else if (operation == QLatin1String("Next past the first keys")) {
        T.spisok.MoveTo(1023);
        T.spisok.Next();
        Expected = 1024;
        StillComing = true;
    } else if (operation == QLatin1String("Locate")) {
        QVERIFY(T.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Студент 000500"), loPartialKey));
        Expected = Order.indexOf(Students + 1 - 500);
    } else if (operation == QLatin1String("Post moves the student")) {
        T.spisok.MoveTo(3);
        const int Code = T.shifr();
        T.spisok.Edit();
        T.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Студент 999999"));
        T.spisok.Post();
        QCOMPARE(T.shifr(), Code);
        Expected = StoredOrder(Reg, index).indexOf(Code);
    } else if (operation == QLatin1String("Post of a new student")) {
        T.spisok.MoveTo(2);
        T.spisok.Insert();
        T.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(Students + 1);
        T.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Студент 003000"));
        T.spisok.Post();
        QCOMPARE(T.shifr(), Students + 1);
        Expected = StoredOrder(Reg, index).indexOf(Students + 1);
    } else if (operation == QLatin1String("Delete")) {
        T.spisok.MoveTo(5);
        T.spisok.Delete();
        QCOMPARE(Reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = ?"), {Order.at(5)}), 0);
        Expected = 5;
    } else if (operation == QLatin1String("a row far down read")) {
        const int Field = T.spisok.FieldByName(QStringLiteral("Shifr"))->Index();
        QCOMPARE(T.spisok.DisplayValue(Students - 10, Field).toInt(), Order.at(Students - 10));
        Expected = 0;
    }
    const QList<int> Now = StoredOrder(Reg, index);
    QCOMPARE(T.spisok.RecNo(), Expected);
    QCOMPARE(T.shifr(), Now.at(Expected));
    // Each student seeded has one mark, a new one none.
    const auto Marks = [](int Code) {
        return Code <= Students ? QStringList{QStringLiteral("Предмет %1").arg(Code)} : QStringList();
    };
    QCOMPARE(T.marks(), Marks(Now.at(Expected)));
    QCOMPARE(T.spisok.RecordCount(), int(Now.size()));
    if (StillComing)
        QVERIFY(T.spisok.KeysPending());

    ReadWhole(T.spisok);
    QCOMPARE(SetCodes(T.spisok), Now);
    QCOMPARE(T.spisok.RecNo(), Expected);
}

void tst_ListBehind::windowWhileTheListComes_data()
{
    QTest::addColumn<QString>("action");
    for (const char *action : {"Ctrl+End", "PgDn", "search", "Удалить", "scroll bar to the end"})
        QTest::newRow(action) << QString::fromUtf8(action);
}

// The window: "по Фамилии" shows the first screen in name order at once,
// its scroll bar counting every student, and the clerk's next key, search
// or command, coming while the rest of the list is read, does what it does
// on a whole list.
void tst_ListBehind::windowWhileTheListComes()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, action);
    TestRegister Reg(engine);
    SeedMany(Reg);
    const SlowParts Slow;
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    ReadWhole(*W->taSpisok);

    Click(W->RadioGroup1->Button(1));
    QVERIFY(W->taSpisok->KeysPending());
    const QList<int> Order = StoredOrder(Reg, QStringLiteral("iFio"));
    TDBGrid *Grid = W->grSpisok;
    const int Page = Grid->model()->rowCount();
    QStringList FirstScreen;
    for (int Row = 0; Row < Page; ++Row)
        FirstScreen << QString::number(Order.at(Row));
    QCOMPARE(ColumnTexts(Grid, 0), FirstScreen);
    QCOMPARE(Grid->verticalScrollBar()->maximum(), Students - Page);
    QCOMPARE(ColumnTexts(W->grOcenki, 1), QStringList{QStringLiteral("Предмет %1").arg(Order.first())});

    int Expected = -1;   // the position then current
    int Count = Students;
    Grid->setFocus();
    if (action == QLatin1String("Ctrl+End")) {
        Press(Qt::Key_End, Qt::ControlModifier);
        Expected = Students - 1;
    } else if (action == QLatin1String("PgDn")) {
        for (int I = 0; I < 3; ++I)
            Press(Qt::Key_PageDown);
        Expected = 3 * Page;
    } else if (action == QLatin1String("search")) {
        Type(W->edPoisk, QStringLiteral("Студент 0001"));
        Expected = Order.indexOf(Students + 1 - 100);
    } else if (action == QStringLiteral("Удалить")) {
        Press(Qt::Key_Down);
        Click(W->btbUdal);
        QCOMPARE(Answerer.texts.size(), 1);
        Count = Students - 1;
        QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов %1").arg(Count));
        Expected = 1;
    } else if (action == QLatin1String("scroll bar to the end")) {
        Grid->verticalScrollBar()->setValue(Grid->verticalScrollBar()->maximum());
        QCoreApplication::sendPostedEvents();
        QStringList LastScreen;
        for (int Row = Students - Page; Row < Students; ++Row)
            LastScreen << QString::number(Order.at(Row));
        QCOMPARE(ColumnTexts(Grid, 0), LastScreen);
        Expected = 0;   // the scroll bar only looks through the list
    }
    const QList<int> Now = StoredOrder(Reg, QStringLiteral("iFio"));
    QCOMPARE(W->taSpisok->RecNo(), Expected);
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), Now.at(Expected));
    QCOMPARE(W->taSpisok->RecordCount(), Count);
    if (action != QLatin1String("scroll bar to the end")) {
        QCOMPARE(Grid->currentIndex().row(), Expected - Grid->verticalScrollBar()->value());
        QCOMPARE(ColumnTexts(Grid, 0).at(Grid->currentIndex().row()), QString::number(Now.at(Expected)));
    }
    QCOMPARE(ColumnTexts(W->grOcenki, 1), QStringList{QStringLiteral("Предмет %1").arg(Now.at(Expected))});
    ReadWhole(*W->taSpisok);
    QCOMPARE(SetCodes(*W->taSpisok), Now);
    QCOMPARE(Answerer.texts.size(), action == QStringLiteral("Удалить") ? 1 : 0);
}

// The server drops the connection that reads the rest (its backend
// terminated while it still sends the list, more than a connection's
// buffers hold): the operation that needs the rest says so in Russian, the
// cursor and the keys read stay, and the list is read again between
// events; then it is whole and right.
void tst_ListBehind::connectionLostWhileTheListComes()
{
    ONLY_ON("postgres");
    constexpr int Many = 100000;
    TestRegister Reg(QStringLiteral("postgres"));
    SeedMany(Reg, Many);
    TestTables T(Reg);
    T.open();
    QVERIFY(T.spisok.KeysPending());
    // Nothing has dealt with the events since: the list is still being sent.
    const QString Reading = QStringLiteral("FROM pg_stat_activity WHERE application_name = 'studreg' "
                                           "AND state = 'active' AND query LIKE 'SELECT \"Shifr\" FROM%'");
    QCOMPARE(Reg.value(QStringLiteral("SELECT count(*) ") + Reading).toInt(), 1);
    Reg.exec(QStringLiteral("SELECT pg_terminate_backend(pid) ") + Reading);
    // Waited for without dealing with the events: the program reads nothing meanwhile.
    QDeadlineTimer Gone(30000);
    while (Reg.value(QStringLiteral("SELECT count(*) ") + Reading).toInt() > 0 && !Gone.hasExpired())
        QThread::msleep(10);
    QCOMPARE(Reg.value(QStringLiteral("SELECT count(*) ") + Reading).toInt(), 0);
    T.spisok.MoveTo(10);
    QString Message;
    try {
        T.spisok.Last();
    } catch (const Exception &E) {
        Message = E.Message();
    }
    QVERIFY2(Message.startsWith(QStringLiteral("Связь с сервером базы данных прервалась")), qPrintable(Message));
    QCOMPARE(T.spisok.RecNo(), 10);
    QCOMPARE(T.shifr(), 11);
    QCOMPARE(T.spisok.RecordCount(), Many);
    ReadWhole(T.spisok);
    QCOMPARE(SetCodes(T.spisok), StoredOrder(Reg, QString()));
    QCOMPARE(T.spisok.RecNo(), 10);
    T.spisok.Last();
    QCOMPARE(T.shifr(), Many);
}

// The program is killed (SIGKILL) while its list comes: another program
// changes the register at once, nothing of the killed one is left on the
// server, and the register opens again whole.
void tst_ListBehind::killedWhileTheListComes()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedMany(Reg);
    QProcess Child;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("STUDREG_LISTBEHIND_CHILD"), QStringLiteral("1"));
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Child.setProcessEnvironment(Env);
    Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(Child.waitForStarted());
    QVERIFY(Child.waitForReadyRead(60000));
    QCOMPARE(Child.readLine().trimmed(), QByteArray("reading"));
    ::kill(pid_t(Child.processId()), SIGKILL);
    QVERIFY(Child.waitForFinished(60000));

    Reg.addStudent(Students + 1, QStringLiteral("Студент 000000"));
    // The server ends the killed program's sessions once it finds their
    // sockets closed; the bound only guards against a hang.
    if (Reg.isPostgres())
        QTRY_COMPARE_WITH_TIMEOUT(Reg.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                                           "application_name = 'studreg'")).toInt(), 0, 60000);
    TestTables T(Reg);
    T.open();
    T.spisok.SetIndexName(QStringLiteral("iFio"));
    ReadWhole(T.spisok);
    QCOMPARE(SetCodes(T.spisok), StoredOrder(Reg, QStringLiteral("iFio")));
}

namespace {

// The killed program: the students' table open in name order, its list
// still coming; it says so and then deals with no event until it is killed,
// so that the rest of the list stays unread.
int ReadAsChild(int Argc, char **Argv)
{
    QApplication App(Argc, Argv);
    RegisterEngines();
    TTable Spisok;
    Spisok.SetDatabaseName(QStringLiteral("Vedomost"));
    Spisok.SetTableName(QStringLiteral("spisok.db"));
    Spisok.SetIndexName(QStringLiteral("iFio"));
    Spisok.Open();
    std::printf("%s\n", Spisok.KeysPending() ? "reading" : "whole");
    std::fflush(stdout);
    QThread::sleep(60);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("STUDREG_LISTBEHIND_CHILD"))
        return ReadAsChild(argc, argv);
    QApplication App(argc, argv);
    tst_ListBehind Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_listbehind.moc"
