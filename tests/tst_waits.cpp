// The window while the register changes under the clerk's typing, and while
// it waits for the database: it lives on, what is typed stays, and the
// clerk can stop a wait.

#include "ui/MessageBoxAnswerer.h"
#include "Engine.h"
#include "TSession.h"
#include "TWaitBox.h"
#include "PgEngine.h"
#include "OthersChanges.h"
#include "TestRegister.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <utility>

using namespace WindowHelpers;

class TestWaits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void typingSurvivesOthersChanges_data();
    void typingSurvivesOthersChanges();
    void stalledServerKeepsTheWindowAlive();
    void stopEndsTheWait_data();
    void stopEndsTheWait();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestWaits::initTestCase_data()
{
    TestRegister::addEngineRows();
}

namespace {

void seed(TestRegister &R)
{
    R.addThreeStudents();
    R.addMark(2, QStringLiteral("История"), 3);
    R.addMark(2, QStringLiteral("Физика"), 5);
}

// The program's server process: that of its newest connection (one given
// up may still be ending).
qint64 backendOf(TestRegister &R)
{
    return R.value(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                                  "AND application_name = 'studreg' ORDER BY backend_start DESC LIMIT 1"))
        .toLongLong();
}

// The server's clock now: the moment a server process was stopped, for
// caughtUp.
QString serverNow(TestRegister &R)
{
    return R.value(QStringLiteral("SELECT clock_timestamp()::text")).toString();
}

// Whether the server process Backend, stopped at StoppedAt (serverNow) and
// let go on since, has within a minute done what it was sent meanwhile: it
// has ended, or it runs nothing and its state changed after StoppedAt (it
// read what was waiting for it).
bool caughtUp(TestRegister &R, qint64 Backend, const QString &StoppedAt)
{
    return QTest::qWaitFor([&] {
        return R.count(QStringLiteral("pg_stat_activity"),
                       QStringLiteral("pid = ? AND (state = 'active' OR state_change < ?::timestamptz)"),
                       {Backend, StoppedAt}) == 0;
    }, 60000);
}

// The wait box over the window, once it shows.
QFrame *waitBox(QWidget *Window)
{
    auto *Box = Window->findChild<QFrame *>(QStringLiteral("WaitBox"));
    return Box && Box->isVisible() ? Box : nullptr;
}

QLineEdit *openEditor()
{
    return qobject_cast<QLineEdit *>(QApplication::focusWidget());
}

} // namespace

void TestWaits::typingSurvivesOthersChanges_data()
{
    QTest::addColumn<bool>("marks");   // typing into the marks grid, else the students'
    QTest::newRow("a name being typed") << false;
    QTest::newRow("a mark being typed") << true;
}

// The clerk types into a cell and has not left it when another program
// changes another student and another mark of the same student. What he
// typed stays in the cell, the record is pending, and leaving the row
// stores it; the other program's changes show afterwards.
void TestWaits::typingSurvivesOthersChanges()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(bool, marks);
    TestRegister reg(engine);
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer;
    ClickCell(w->grSpisok, 1, 1);
    TDBGrid *grid = marks ? w->grOcenki : w->grSpisok;
    TTable *table = marks ? w->taOcenki : w->taSpisok;
    const QString typed = marks ? QStringLiteral("4") : QStringLiteral("Правка");
    ClickCell(grid, marks ? 0 : 1, marks ? 2 : 1);
    Type(typed);
    QLineEdit *editor = openEditor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), typed);
    QCOMPARE(table->State(), TDataSetState::dsEdit);

    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    reg.exec(QStringLiteral("UPDATE spisok SET \"Fio\" = 'Сидоров Изменён' WHERE \"Shifr\" = 3"));
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = 2 WHERE \"Predmet\" = 'Физика'"));
    QVERIFY(OthersChangesHandled(heard, {QStringLiteral("spisok"), QStringLiteral("ocenki")}, 3));
    QCOMPARE(openEditor(), editor);
    QCOMPARE(editor->text(), typed);
    QCOMPARE(table->State(), TDataSetState::dsEdit);

    Press(marks ? Qt::Key_Down : Qt::Key_Up);   // leaves the row: the record is stored
    QCOMPARE(answerer.texts, QStringList());
    QCOMPARE(table->State(), TDataSetState::dsBrowse);
    if (marks)
        QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = 'История'")).toInt(), 4);
    else
        QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(), typed);
    QTRY_VERIFY_WITH_TIMEOUT(ColumnTexts(w->grSpisok, 1).contains(QStringLiteral("Сидоров Изменён")), 30000);
    ClickCell(w->grSpisok, 0, 1);
    QTRY_VERIFY_WITH_TIMEOUT(ColumnTexts(w->grSpisok, 1).contains(QStringLiteral("Правка")) != marks, 30000);
}

// The program's server process stops (SIGSTOP) while the clerk saves a
// change. The window lives on meanwhile; at the answer wait the statement
// is cancelled and, the cancel unanswered too, its connection given up:
// the save says that the server did not answer and keeps the change
// pending. Saving again goes to a new connection and stores the change
// while the old process still stands; when that one goes on, the change it
// was sent finds the student changed and changes nothing. "Удалить" stalls
// the same way inside its transaction and leaves the student whole.
void TestWaits::stalledServerKeepsTheWindowAlive()
{
    ONLY_ON("postgres");
    constexpr int wait = 1500;
    PgEngine::SetAnswerWait(wait);
    const auto restoreWait = qScopeGuard([] { PgEngine::SetAnswerWait(PgEngine::DefaultAnswerWaitMs); });
    TestRegister reg(QStringLiteral("postgres"));
    seed(reg);
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    ClickCell(w->grSpisok, 1, 1);
    Click(w->btbIzm);
    Retype(w->edFio, QStringLiteral("Петров Пётр Ильич"));
    qint64 backend = backendOf(reg);
    QVERIFY(backend > 0);
    QCOMPARE(::kill(pid_t(backend), SIGSTOP), 0);
    auto resume = qScopeGuard([&] { ::kill(pid_t(backend), SIGCONT); });
    QString stoppedAt = serverNow(reg);

    QElapsedTimer held;
    held.start();
    {
        LoopWatch loop;
        Click(w->btbZap);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 60000);
        QVERIFY2(loop.Longest() < 1000, qPrintable(QString::number(loop.Longest())));
    }
    // Ended by the answer wait set, not by the default one.
    QVERIFY2(held.elapsed() < PgEngine::DefaultAnswerWaitMs, qPrintable(QString::number(held.elapsed())));
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("Сервер базы данных не ответил вовремя.")),
             qPrintable(answerer.texts.first()));
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsEdit);
    QVERIFY(w->Panel1->isVisible());
    QCOMPARE(w->edFio->text(), QStringLiteral("Петров Пётр Ильич"));

    Click(w->btbZap);
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(answerer.texts.size(), 1);   // nothing to tell: the new connection was the program's own choice
    QCOMPARE(::kill(pid_t(backend), SIGCONT), 0);
    QVERIFY(caughtUp(reg, backend, stoppedAt));
    // The window is idle again before its server process stops again: it
    // has taken in what the late change told it, had it run (a
    // notification: others' notifications come in the order they were
    // sent, so before one that the test sends now).
    QSignalSpy heard(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers);
    reg.exec(QStringLiteral("NOTIFY studreg_changes, 'after the late change'"));
    QVERIFY(OthersChangesHandled(heard, {QStringLiteral("after the late change")}, 3));
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
             QStringLiteral("Петров Пётр Ильич"));
    QCOMPARE(reg.count(QStringLiteral("spisok")), 3);
    QCOMPARE(ColumnTexts(w->grOcenki, 1), (QStringList{QStringLiteral("История"), QStringLiteral("Физика")}));

    backend = backendOf(reg);
    QCOMPARE(::kill(pid_t(backend), SIGSTOP), 0);
    stoppedAt = serverNow(reg);
    {
        LoopWatch loop;
        Click(w->btbUdal);
        QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 3, 60000);   // the question, then the failure
        QVERIFY2(loop.Longest() < 1000, qPrintable(QString::number(loop.Longest())));
    }
    QVERIFY2(answerer.texts.last().startsWith(QStringLiteral("Сервер базы данных не ответил вовремя.")),
             qPrintable(answerer.texts.last()));
    QCOMPARE(::kill(pid_t(backend), SIGCONT), 0);
    QVERIFY(caughtUp(reg, backend, stoppedAt));
    QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 2")), 1);
    QCOMPARE(reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 2")), 2);
    Click(w->btbUdal);
    QTRY_COMPARE(answerer.texts.size(), 4);   // the question only
    QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 2")), 0);
    QCOMPARE(reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 2")), 0);
}

void TestWaits::stopEndsTheWait_data()
{
    QTest::addColumn<bool>("clearing");   // "Очистить" (on PostgreSQL alone), else a save through the panel
    QTest::newRow("a save") << false;
    QTest::newRow("a clear") << true;
}

// The database stops answering (PostgreSQL: the program's server process
// stopped; SQLite: another program holds the register) while the clerk
// saves a student or clears the register. After two seconds the box over
// the window tells what the program waits for; "Прервать" ends the wait
// within a second, as a failure of that statement: the new student stays
// pending, every student is whole or gone, the grid shows no blank row.
void TestWaits::stopEndsTheWait()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(bool, clearing);
    if (clearing)
        ONLY_ON("postgres");
    TestRegister reg(engine);
    if (clearing) {
        reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") "
                                "SELECT n, 'Студент ' || n, 2000, 2018 FROM generate_series(1, 3000) n"));
        reg.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") "
                                "SELECT n, p, 4 FROM generate_series(1, 3000) n, (VALUES ('История'), ('Физика')) v(p)"));
    } else {
        seed(reg);
    }
    const WindowFixture w;
    QVERIFY(w);
    MessageBoxAnswerer answerer(QMessageBox::Yes);
    qint64 backend = 0;
    QString stoppedAt;
    auto resume = qScopeGuard([&] {
        if (backend > 0)
            ::kill(pid_t(backend), SIGCONT);
    });
    const auto stall = [&] {
        if (reg.isPostgres()) {
            backend = backendOf(reg);
            QVERIFY(backend > 0);
            QCOMPARE(::kill(pid_t(backend), SIGSTOP), 0);
            stoppedAt = serverNow(reg);
        } else {
            reg.exec(QStringLiteral("BEGIN IMMEDIATE"));
        }
    };

    // The watcher stalls a clear once it runs, then stops the wait from the box.
    QString boxText;
    QElapsedTimer sinceStop;
    QTimer watcher;
    watcher.setInterval(20);
    bool stalled = !clearing;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (!stalled && reg.count(QStringLiteral("spisok")) < 2900) {
            stalled = true;
            stall();
        }
        QFrame *Box = waitBox(w);
        if (!Box || sinceStop.isValid())
            return;
        boxText = Box->findChild<QLabel *>()->text();
        sinceStop.start();
        Click(Box->findChild<QPushButton *>());
    });
    if (!clearing) {
        Click(w->btbDob);
        Retype(w->edShifr, QStringLiteral("7"));
        Retype(w->edFio, QStringLiteral("Новиков"));
        Retype(w->edGr, QStringLiteral("2002"));
        Retype(w->edGp, QStringLiteral("2020"));
        stall();
    }
    LoopWatch loop;
    watcher.start();
    QElapsedTimer held;
    held.start();
    Click(clearing ? w->btbOch : w->btbZap);
    QTRY_VERIFY_WITH_TIMEOUT(sinceStop.isValid() && answerer.texts.size() == (clearing ? 2 : 1), 60000);
    const qint64 afterStop = sinceStop.elapsed();
    watcher.stop();
    QVERIFY2(loop.Longest() < 1000, qPrintable(QString::number(loop.Longest())));
    QVERIFY2(afterStop < 3000, qPrintable(QString::number(afterStop)));
    qInfo("the wait ended %lld ms after «Прервать»; the event loop's longest pause %lld ms", afterStop,
          loop.Longest());
    QVERIFY2(boxText.startsWith(reg.isPostgres() ? QStringLiteral("Ожидание ответа сервера базы данных…")
                                                 : QStringLiteral("Ожидание базы данных: её держит другая программа…")),
             qPrintable(boxText));
    QVERIFY2(answerer.texts.last().startsWith(QStringLiteral("Ожидание ответа базы данных прервано")),
             qPrintable(answerer.texts.last()));
    QVERIFY(!waitBox(w));
    if (reg.isPostgres()) {
        QCOMPARE(::kill(pid_t(backend), SIGCONT), 0);
        QVERIFY(caughtUp(reg, std::exchange(backend, 0), stoppedAt));
    } else {
        reg.exec(QStringLiteral("ROLLBACK"));
    }
    if (clearing) {
        const int left = reg.count(QStringLiteral("spisok"));
        QVERIFY2(left > 0 && left < 3000, qPrintable(QString::number(left)));
        QCOMPARE(reg.count(QStringLiteral("ocenki")), 2 * left);
        QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("(SELECT count(*) FROM ocenki o WHERE "
                                                                    "o.\"Shifr\" = spisok.\"Shifr\") <> 2")), 0);
        QVERIFY(!ColumnTexts(w->grSpisok, 1).contains(QString()));
    } else {
        QCOMPARE(w->taSpisok->State(), TDataSetState::dsInsert);
        QCOMPARE(w->edFio->text(), QStringLiteral("Новиков"));
        Click(w->btbZap);
        QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
        QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 7")), 1);
    }
}

QTEST_MAIN(TestWaits)
#include "tst_waits.moc"
