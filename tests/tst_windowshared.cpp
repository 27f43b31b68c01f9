// The window over a register that others change too, and the window closing
// while a record is pending.

#include "Engine.h"
#include "EngineFailure.h"
#include "Exception.h"
#include "ui/MessageBoxAnswerer.h"
#include "TSession.h"
#include "OthersChanges.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QProcess>
#include <QRadioButton>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using namespace WindowHelpers;

class TestWindowShared : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void closingPostsOrDropsPendingRecord_data();
    void closingPostsOrDropsPendingRecord();
    void othersChangesShowBetweenHandlersOnly();
    void busyCursorOnlyForLongHandlers();
    void lockedRegisterIsNamedInTheMessage();
    void serverTakenAwayUnderTheWindow_data();
    void serverTakenAwayUnderTheWindow();
    void serverStoppedDuringClear();
    void refreshRefusedByALockIsTriedAgain();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestWindowShared::initTestCase_data()
{
    TestRegister::addEngineRows();
}

namespace {

void seed(TestRegister &R)
{
    R.addThreeStudents();
}

// The test server's pg_ctl (scripts/lib/pg.sh) with Command ("restart",
// "stop", "start"), the window's events going on meanwhile as they would.
bool serverControl(const QString &Command)
{
    return RunBeside(qEnvironmentVariable("STUDREG_TEST_PG_CTL"), {Command});
}

// The test's own connection, after the server came back.
void reconnect(TestRegister &R)
{
    QSqlDatabase db = R.raw();
    db.close();
    QVERIFY(db.open());
}

} // namespace

void TestWindowShared::closingPostsOrDropsPendingRecord_data()
{
    QTest::addColumn<int>("code");       // 0: nothing typed
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("students");   // stored afterwards
    QTest::newRow("a new student is stored") << 7 << true << 4;
    QTest::newRow("an untouched new record is dropped") << 0 << true << 3;
    QTest::newRow("a refused post keeps the window") << 2 << false << 3;
}

void TestWindowShared::closingPostsOrDropsPendingRecord()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, code);
    QFETCH(bool, closes);
    QFETCH(int, students);
    TestRegister reg(engine);
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    w->taSpisok->Insert();
    if (code) {
        w->taSpisok->FieldByName(QStringLiteral("Shifr"))->SetAsInteger(code);
        w->taSpisok->FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Новиков"));
    }
    MessageBoxAnswerer answerer;
    QTest::mouseClick(w->btbExit, Qt::LeftButton);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(w->isVisible(), !closes);
    QCOMPARE(reg.count(QStringLiteral("spisok")), students);
    if (!closes) {
        QTRY_COMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.first().contains(QStringLiteral("уже есть")), qPrintable(answerer.texts.first()));
        QCOMPARE(w->taSpisok->State(), TDataSetState::dsInsert);
        QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Новиков"));
        // Corrected, the next close stores him and the window goes.
        w->taSpisok->FieldByName(QStringLiteral("Shifr"))->SetAsInteger(8);
        w->close();
        QVERIFY(!w->isVisible());
        QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 8")), 1);
    } else {
        QVERIFY(answerer.texts.isEmpty());
    }
}

void TestWindowShared::othersChangesShowBetweenHandlersOnly()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    w->taSpisok->Last();
    QCOMPARE(w->grSpisok->model()->rowCount(), 3);

    TSession other;
    TestTables b(reg, &other);
    b.open();
    const auto addByOther = [&b](int Shifr, const QString &Fio) {
        b.spisok.Insert();
        b.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(Shifr);
        b.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(Fio);
        b.spisok.Post();
    };

    // While the window asks a question, the grid stays as it was, once the
    // window has heard of the change.
    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    bool heardDuringQuestion = false;
    int rowsDuringQuestion = -1;
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, this, [&] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(top);
            if (!box || !box->isVisible() || box->property("seen").toBool())
                continue;
            box->setProperty("seen", true);
            addByOther(0, QStringLiteral("Абрамов"));
            heardDuringQuestion = OthersChangesHandled(heard);
            rowsDuringQuestion = w->grSpisok->model()->rowCount();
            box->button(QMessageBox::No)->click();
        }
    });
    watcher.start();
    w->grSpisok->setFocus();
    Press(Qt::Key_Delete, Qt::ControlModifier);
    watcher.stop();
    QVERIFY(heardDuringQuestion);
    QCOMPARE(rowsDuringQuestion, 3);
    // Between handlers it shows, on the same student.
    QTRY_COMPARE_WITH_TIMEOUT(w->grSpisok->model()->rowCount(), 4, 30000);
    QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 3);
    QCOMPARE(w->grSpisok->currentIndex().row(), 3);
    QCOMPARE(ColumnTexts(w->grSpisok, 1).first(), QStringLiteral("Абрамов"));
}

void TestWindowShared::busyCursorOnlyForLongHandlers()
{
    RUN_ONCE();
    TestRegister reg;
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    // A handler's start: the hold, and a refresh done within BusyAfterMs by
    // a clock started before the hold. A start that the machine made
    // slower than that is no quick one: the handler is let go and begun
    // again (for a minute at most; false then).
    std::unique_ptr<TChangeHold> handler;
    const auto startQuickly = [&] {
        const QDeadlineTimer tries(60000);
        for (;;) {
            QElapsedTimer took;
            took.start();
            handler = std::make_unique<TChangeHold>();
            w->taSpisok->Refresh();
            if (took.elapsed() <= TSession::BusyAfterMs)
                return true;
            handler.reset();
            if (tries.hasExpired())
                return false;
        }
    };
    QVERIFY(startQuickly());                       // a quick one
    QVERIFY(!QApplication::overrideCursor());
    handler.reset();
    QVERIFY(startQuickly());                       // one that takes its time
    QThread::msleep(TSession::BusyAfterMs + 50);
    QVERIFY(!QApplication::overrideCursor());      // nothing is shown before the database is asked again
    w->taSpisok->Refresh();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    handler.reset();
    QVERIFY(!QApplication::overrideCursor());
}

// Another program holds the register's write lock while the clerk saves a
// new student: the save waits a bounded time with the busy cursor, then
// says in Russian that another program holds the register (the driver's
// words only after it), and keeps the student pending for a later save.
void TestWindowShared::lockedRegisterIsNamedInTheMessage()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    QStringList busy;
    TSession::SetBusyIndicator([&busy](bool On) { busy << (On ? QStringLiteral("on") : QStringLiteral("off")); });

    if (reg.isPostgres()) {
        QVERIFY(reg.raw().transaction());
        reg.exec(QStringLiteral("LOCK TABLE spisok IN EXCLUSIVE MODE"));
    } else {
        reg.exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    Click(w->btbDob);
    Type(w->edShifr, QStringLiteral("7"));
    Type(w->edFio, QStringLiteral("Новиков"));
    Type(w->edGr, QStringLiteral("2002"));
    Type(w->edGp, QStringLiteral("2020"));
    {
        MessageBoxAnswerer answerer;
        Click(w->btbZap);
        QCOMPARE(answerer.texts.size(), 1);
        const QString text = answerer.texts.first();
        QVERIFY2(text.startsWith(QStringLiteral("База данных занята: её держит другая программа.")), qPrintable(text));
        const QString words = text.section(QStringLiteral("\nПодробности: "), 0, 0);
        QVERIFY2(!words.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(text));
        // The detail is the server's words alone, without libpq's position.
        QVERIFY2(!text.contains(QLatin1String("character")) && !text.contains(QStringLiteral("символ")),
                 qPrintable(text));
    }
    if (!reg.isPostgres())   // SQLite tells of the wait as it begins
        QCOMPARE(busy, (QStringList{"on", "off"}));
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsInsert);
    QVERIFY(w->Panel1->isVisible());
    QCOMPARE(reg.count(QStringLiteral("spisok")), 3);

    if (reg.isPostgres())
        QVERIFY(reg.raw().commit());
    else
        reg.exec(QStringLiteral("COMMIT"));
    Click(w->btbZap);
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 7")), 1);
}

void TestWindowShared::serverTakenAwayUnderTheWindow_data()
{
    QTest::addColumn<bool>("comesBack");   // restarted at once, or stopped until the clerk has tried
    QTest::addColumn<bool>("pending");     // a change typed into the entry panel, or only browsing
    QTest::newRow("restarted under a pending change: told once, stored") << true << true;
    QTest::newRow("restarted while browsing: told once, the grids as they were") << true << false;
    QTest::newRow("stopped under a pending change: each command says so") << false << true;
    QTest::newRow("stopped while browsing: each command says so, nothing shown empty") << false << false;
}

// The server goes away while the clerk looks at a student and his marks,
// with a change of the student typed into the entry panel or without one.
// Whether it comes back at once or later, the grids and the count keep what
// the register holds, the cursor stays on the student, a pending change is
// stored once the server is there, the clerk is told once that the
// connection was lost and restored, and the window hears others' changes
// again.
void TestWindowShared::serverTakenAwayUnderTheWindow()
{
    ONLY_ON("postgres");
    QFETCH(bool, comesBack);
    QFETCH(bool, pending);
    if (qEnvironmentVariableIsEmpty("STUDREG_TEST_PG_CTL"))
        QSKIP("the test server cannot be restarted (STUDREG_TEST_PG_CTL)");
    TestRegister reg(QStringLiteral("postgres"));
    seed(reg);
    reg.addMark(2, QStringLiteral("История"), 3);
    reg.addMark(2, QStringLiteral("Физика"), 5);
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    ClickCell(w->grSpisok, 1, 1);
    const QString changed = QStringLiteral("Петров Пётр Ильич");
    if (pending) {
        Click(w->btbIzm);
        Retype(w->edFio, changed);
    }
    const QStringList names = ColumnTexts(w->grSpisok, 1);
    const QStringList marks{QStringLiteral("История"), QStringLiteral("Физика")};
    QCOMPARE(ColumnTexts(w->grOcenki, 1), marks);
    const auto shownAsBefore = [&] {
        QCOMPARE(ColumnTexts(w->grSpisok, 1), names);
        QCOMPARE(ColumnTexts(w->grOcenki, 1), marks);
        QCOMPARE(w->lblCount->text(), QStringLiteral("Число студентов 3"));
        QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    };

    // The window sees its connection close, and reads again (or tries to).
    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    QVERIFY(serverControl(comesBack ? QStringLiteral("restart") : QStringLiteral("stop")));
    QVERIFY(OthersChangesHandled(heard));
    shownAsBefore();

    if (!comesBack) {
        const QString unreachable = QStringLiteral("Сервер базы данных недоступен");
        const auto refusedAsUnreachable = [&](QWidget *Control, int Boxes) {
            Click(Control);
            QCOMPARE(answerer.texts.size(), Boxes);
            QVERIFY2(answerer.texts.last().startsWith(unreachable), qPrintable(answerer.texts.last()));
        };
        if (pending) {
            refusedAsUnreachable(w->btbZap, 1);
            QCOMPARE(w->taSpisok->State(), TDataSetState::dsEdit);
            QVERIFY(w->Panel1->isVisible());
            QCOMPARE(w->edFio->text(), changed);
        }
        // "Удалить" (after its question): the student and his marks are
        // there, the server is not.
        const int before = int(answerer.texts.size());
        refusedAsUnreachable(w->btbUdal, before + 2);
        // Another order cannot be read: the list stays in this one.
        refusedAsUnreachable(w->RadioGroup1->Button(1), before + 3);
        shownAsBefore();
        if (!pending) {
            // The student above cannot be shown with his marks: the
            // cursor stays where it is.
            QTest::keyClick(w->grSpisok, Qt::Key_Up);
            QCoreApplication::sendPostedEvents();
            QCOMPARE(answerer.texts.size(), before + 4);
            QVERIFY2(answerer.texts.last().startsWith(unreachable), qPrintable(answerer.texts.last()));
            shownAsBefore();
        }
        answerer.texts.clear();
        QVERIFY(serverControl(QStringLiteral("start")));
    }
    if (pending) {
        Click(w->btbZap);
        QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
    } else {
        // The next student's marks are the next statement, then his own again.
        ClickCell(w->grSpisok, 2, 1);
        ClickCell(w->grSpisok, 1, 1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
    QCOMPARE(answerer.texts.first(), EngineFailure::RestoredMessage());
    // (the texts of the boxes before were let go above, their icons not)
    QCOMPARE(answerer.icons.value(answerer.icons.size() - answerer.texts.size()), QMessageBox::Information);
    QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    QCOMPARE(ColumnTexts(w->grOcenki, 1), marks);
    reconnect(reg);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
             pending ? changed : QStringLiteral("Петров Пётр"));
    QCOMPARE(reg.count(QStringLiteral("spisok")), 3);

    // Another program's change shows: the window listens again.
    reg.addStudent(4, QStringLiteral("Яковлев Яков"), 2002);
    QTRY_COMPARE_WITH_TIMEOUT(w->grSpisok->model()->rowCount(), 4, 30000);
    QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    QCOMPARE(answerer.texts.size(), 1);
}

// The server is stopped (fast shutdown) while "Очистить" runs, and started
// again later. The clear ends with one message; no stale second box
// follows; once the server is back the clerk is at most told, once, that
// the connection is restored; every student is whole or gone.
void TestWindowShared::serverStoppedDuringClear()
{
    ONLY_ON("postgres");
    if (qEnvironmentVariableIsEmpty("STUDREG_TEST_PG_CTL"))
        QSKIP("the test server cannot be restarted (STUDREG_TEST_PG_CTL)");
    TestRegister reg(QStringLiteral("postgres"));
    reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") "
                            "SELECT n, 'Студент ' || n, 2000, 2018 FROM generate_series(1, 4000) n"));
    reg.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") "
                            "SELECT n, 'История', 4 FROM generate_series(1, 4000) n"));
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    QProcess stop;
    QTimer clerk;
    clerk.setInterval(20);
    connect(&clerk, &QTimer::timeout, this, [&] {
        if (stop.state() == QProcess::NotRunning && stop.exitCode() == 0 && stop.program().isEmpty()
            && w->findChild<QProgressBar *>()) {
            stop.setProgram(QString::fromLocal8Bit(qgetenv("STUDREG_TEST_PG_CTL")));
            stop.setArguments({QStringLiteral("stop")});
            stop.start();
        }
    });
    clerk.start();
    Click(w->btbOch);
    clerk.stop();
    QVERIFY(!stop.program().isEmpty());
    QVERIFY(stop.waitForFinished(60000));
    QCOMPARE(answerer.texts.size(), 2);   // the question, then why the clear stopped
    QVERIFY2(answerer.texts.last().startsWith(QStringLiteral("Связь с сервером базы данных прервалась"))
                 || answerer.texts.last().startsWith(QStringLiteral("Сервер базы данных недоступен")),
             qPrintable(answerer.texts.last()));
    // Nothing tells that no box will come: the window is given a while, far
    // longer than a grid's report of a failure waits for the command to end.
    QTest::qWait(1500);
    QCOMPARE(answerer.texts.size(), 2);
    QVERIFY(serverControl(QStringLiteral("start")));
    // Lists that could not be read are read again once the server is back
    // (when a refresh was due, so there may be nothing to wait for): the
    // clerk may be told so, once, and of nothing else. They are tried again
    // every RetryAfterMs.
    QTest::qWait(TSession::RetryAfterMs + 1000);
    QVERIFY2(answerer.texts.size() <= 3, qPrintable(answerer.texts.join(QLatin1Char('|'))));
    if (answerer.texts.size() == 3) {
        QCOMPARE(answerer.texts.last(), EngineFailure::RestoredMessage());
        QCOMPARE(answerer.icons.last(), QMessageBox::Information);
    }
    reconnect(reg);
    const int left = reg.count(QStringLiteral("spisok"));
    QVERIFY2(left > 0 && left < 4000, qPrintable(QString::number(left)));
    QCOMPARE(reg.count(QStringLiteral("ocenki")), left);
}

// Another program holds the students' table locked when the window is
// told of a change (a notification), so that reading it again fails after
// the lock wait; the table is read again later, and shows what that
// program changed under its lock without a notification of its own.
void TestWindowShared::refreshRefusedByALockIsTriedAgain()
{
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer;
    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    QSqlDatabase db = reg.raw();
    QVERIFY(db.transaction());
    for (const QString &sql : {QStringLiteral("LOCK TABLE spisok IN ACCESS EXCLUSIVE MODE"),
                               QStringLiteral("ALTER TABLE spisok DISABLE TRIGGER spisok_changes"),
                               QStringLiteral("UPDATE spisok SET \"Fio\" = 'Сидоров Под Замком' WHERE \"Shifr\" = 3"),
                               QStringLiteral("ALTER TABLE spisok ENABLE TRIGGER spisok_changes")})
        QVERIFY2(QSqlQuery(db).exec(sql), qPrintable(sql));
    {
        QSqlDatabase other = QSqlDatabase::cloneDatabase(db, QStringLiteral("notifier"));
        QVERIFY(other.open());
        QVERIFY(QSqlQuery(other).exec(QStringLiteral("NOTIFY studreg_changes, 'spisok'")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("notifier"));
    // The refresh waits for the lock (LockWaitMs) and gives up, within the
    // window's handling of the notification.
    QVERIFY(OthersChangesHandled(heard));
    QVERIFY(db.commit());
    QTRY_VERIFY_WITH_TIMEOUT(ColumnTexts(w->grSpisok, 1).contains(QStringLiteral("Сидоров Под Замком")), 30000);
    QCOMPARE(answerer.texts, QStringList());
}

QTEST_MAIN(TestWindowShared)
#include "tst_windowshared.moc"
