// A register kept on a primary and its streaming standby (the pair that
// scripts/test starts): the window goes on across a failover, a standby is
// never written to, and the admin's reading commands read the standby.

#include "Alias.h"
#include "AdminRun.h"
#include "Engine.h"
#include "EngineFailure.h"
#include "Exception.h"
#include "Studreg.h"
#include "TSession.h"
#include "TestRegister.h"
#include "WindowFixture.h"
#include "PgEngine.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace WindowHelpers;

class TestReplicated : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void pendingRecordStoredOnTheNewPrimary_data();
    void pendingRecordStoredOnTheNewPrimary();
    void browsingWindowFollowsTheFailover();
    void everyRecordReportedStoredSurvives();
    void noPrimaryRefusesTheSave();
    void saveNotConfirmedByTheStandbyIsTold();
    void saveWhoseAnswerWasLostIsNotMadeTwice_data();
    void saveWhoseAnswerWasLostIsNotMadeTwice();
    void standbyAloneIsNeverWritten();
    void serviceFileNamesBothServers();
    void adminReadsTheStandby_data();
    void adminReadsTheStandby();
};

namespace {

TestRegister::Servers pair()
{
    return {qEnvironmentVariable("STUDREG_TEST_PG_PAIR_HOSTS"), qEnvironmentVariable("STUDREG_TEST_PG_PAIR_PORTS")};
}

// The server "a" (0, the primary at first) or "b" (1, its standby) as the
// program names it: the socket folder and the port.
QString serverName(int Index)
{
    return pair().hosts.section(QLatin1Char(','), Index, Index) + QLatin1Char(':')
        + pair().ports.section(QLatin1Char(','), Index, Index);
}

// The pair's control (scripts/lib/pg.sh) with Args, the window's events
// going on meanwhile as they would.
bool pairControl(const QStringList &Args)
{
    return RunBeside(qEnvironmentVariable("STUDREG_TEST_PG_PAIR_CTL"), Args);
}

// The pair as scripts/test started it, after a case that stopped or
// promoted one of them.
auto resetPairAtTheEnd()
{
    return qScopeGuard([] {
        TSession::Default().CloseAll();
        QVERIFY(pairControl({QStringLiteral("reset")}));
    });
}

// A control of the pair started beside the window (failOver's promotion,
// a crash) has ended, and well; it may have ended while the window's
// events went on.
bool endedWell(QProcess &Control)
{
    if (Control.state() != QProcess::NotRunning)
        Control.waitForFinished(30000);
    return Control.state() == QProcess::NotRunning && Control.exitStatus() == QProcess::NormalExit
        && Control.exitCode() == 0;
}

// The failover as an administrator makes it: the primary gone as at a
// crash, the standby promoted (now, or Delay ms later while the window
// works on).
void failOver(QProcess &Promote, int Delay)
{
    QVERIFY(pairControl({QStringLiteral("stop"), QStringLiteral("a")}));
    const QString ctl = qEnvironmentVariable("STUDREG_TEST_PG_PAIR_CTL");
    Promote.setProcessChannelMode(QProcess::ForwardedChannels);
    Promote.start(QStringLiteral("bash"),
                  {QStringLiteral("-c"), QStringLiteral("sleep %1 && \"$0\" promote b").arg(Delay / 1000.0), ctl});
    QVERIFY(Promote.waitForStarted());
    if (Delay == 0)
        QVERIFY(endedWell(Promote));
}

// The clerk changes the name of student 2 in the entry panel and has not
// stored it yet.
const QString changedName = QStringLiteral("Петров Пётр Ильич");
void startChanging(TfrmStudreg *W)
{
    ClickCell(W->grSpisok, 1, 1);
    Click(W->btbIzm);
    Retype(W->edFio, changedName);
}

// The clerk adds student 7 in the entry panel and has not stored him yet.
void startAdding(TfrmStudreg *W)
{
    Click(W->btbDob);
    Retype(W->edShifr, QStringLiteral("7"));
    Retype(W->edFio, QStringLiteral("Новиков Олег"));
    Retype(W->edGr, QStringLiteral("2002"));
    Retype(W->edGp, QStringLiteral("2020"));
}

// Where the window's cases start: a register on the pair (the three
// students and two marks of Петров, unless empty), the window open on it,
// the clerk answering its boxes; the pair is made anew when the case ends.
struct PairWindow
{
    enum Seed { Seeded, Empty };
    explicit PairWindow(Seed With = Seeded)
    {
        if (With == Seeded) {
            reg.addThreeStudents();
            reg.addMark(2, QStringLiteral("История"), 3);
            reg.addMark(2, QStringLiteral("Физика"), 4);
        }
        window = std::make_unique<WindowFixture>();
    }
    TfrmStudreg *operator->() const { return *window; }
    operator TfrmStudreg *() const { return *window; }

    struct Reset
    {
        ~Reset()
        {
            TSession::Default().CloseAll();
            QVERIFY(pairControl({QStringLiteral("reset")}));
        }
    } reset;
    TestRegister reg{pair()};
    std::unique_ptr<WindowFixture> window;
    MessageBoxAnswerer answerer;
};

QString standbyMessage()
{
    return EngineFailure::Message(EngineFailure::Standby, QString());
}

// The window's connection ends under it (its server stopped). Seen once the
// window has found it gone (the engine's ChangedByOthers("")) and the
// session has dealt with that, reading the lists again or leaving them for
// later: its reading is queued behind the signal, and a call queued behind
// both comes after it.
class ConnectionEnd : public QObject
{
public:
    ConnectionEnd()
    {
        connect(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::ChangedByOthers, this,
                [this](const QString &Table) {
                    if (Table.isEmpty())
                        QTimer::singleShot(0, this, [this] { m_seen = true; });
                },
                Qt::QueuedConnection);
    }
    bool Seen() const { return m_seen; }

private:
    bool m_seen = false;
};

} // namespace

void TestReplicated::init()
{
    // Under CI=true a missing server fails here; STUDREG_TEST_PG=0 leaves
    // PostgreSQL out on purpose, the pair with it.
    if (!TestRegister::engines().contains(QStringLiteral("postgres")))
        QSKIP("the PostgreSQL cases are left out (STUDREG_TEST_PG=0)");
    if (pair().hosts.isEmpty()) {
        if (qgetenv("CI") == "true")
            QFAIL("CI=true but scripts/test started no replicated pair (STUDREG_TEST_PG_PAIR_HOSTS)");
        QSKIP("no replicated pair (scripts/test starts one)");
    }
}

void TestReplicated::pendingRecordStoredOnTheNewPrimary_data()
{
    QTest::addColumn<QString>("typed");        // "edit", "new" (the entry panel), "mark" (the marks grid)
    QTest::addColumn<int>("promoteAfterMs");   // 0: promoted before the clerk stores
    QTest::newRow("a change in the panel, promoted while the save waits") << "edit" << 1500;
    QTest::newRow("a new student in the panel, promoted before the save") << "new" << 0;
    QTest::newRow("a mark typed into the grid, promoted while it is stored") << "mark" << 1000;
}

// The clerk has a record typed and not yet stored when the primary stops
// as at a crash and the standby is promoted. The record stays as typed; it
// is stored on the new primary (a save during the promotion waits for it),
// the lists keep what they showed, the clerk is told once that the work
// goes on there, and the window hears another program's changes again.
void TestReplicated::pendingRecordStoredOnTheNewPrimary()
{
    QFETCH(QString, typed);
    QFETCH(int, promoteAfterMs);
    PairWindow w;
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    ClickCell(w->grSpisok, 1, 1);
    if (typed == QLatin1String("edit")) {
        startChanging(w);
    } else if (typed == QLatin1String("new")) {
        startAdding(w);
    } else {
        ClickCell(w->grOcenki, 0, 2);
        Type(QStringLiteral("5"));
    }

    const QStringList names = ColumnTexts(w->grSpisok, 1);
    const QStringList shownMarks = ColumnTexts(w->grOcenki, 1);
    const ConnectionEnd end;
    QProcess promote;
    failOver(promote, promoteAfterMs);
    QTRY_VERIFY_WITH_TIMEOUT(end.Seen(), 30000);
    QCOMPARE(ColumnTexts(w->grSpisok, 1), names);
    QCOMPARE(ColumnTexts(w->grOcenki, 1), shownMarks);
    QVERIFY(answerer.texts.isEmpty());

    if (typed == QLatin1String("mark")) {
        QCOMPARE(w->taOcenki->State(), TDataSetState::dsEdit);
        Press(Qt::Key_Down);   // leaves the row: the mark is stored
        QCOMPARE(w->taOcenki->State(), TDataSetState::dsBrowse);
    } else {
        QVERIFY(w->Panel1->isVisible());
        Click(w->btbZap);
        QVERIFY2(!w->Panel1->isVisible(), qPrintable(answerer.texts.join(QLatin1Char('|'))));
        QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
    }
    QVERIFY(endedWell(promote));
    QTRY_COMPARE(answerer.texts.size(), 1);
    QCOMPARE(answerer.texts.first(), EngineFailure::MovedMessage(serverName(1)));
    QCOMPARE(answerer.icons.first(), QMessageBox::Information);

    reg.rawOn(1);
    if (typed == QLatin1String("edit"))
        QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
                 changedName);
    else if (typed == QLatin1String("new"))
        QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 7")), 1);
    else
        QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = 'История'")).toInt(), 5);
    QCOMPARE(reg.count(QStringLiteral("spisok")), typed == QLatin1String("new") ? 4 : 3);

    // Another program's change on the new primary shows: the window listens there.
    reg.addStudent(9, QStringLiteral("Яковлев Яков"), 2002);
    QTRY_VERIFY_WITH_TIMEOUT(ColumnTexts(w->grSpisok, 1).contains(QStringLiteral("Яковлев Яков")), 30000);
    QCOMPARE(answerer.texts.size(), 1);
}

// The clerk only looks at the lists when the primary fails: the window
// does not wait for a new primary by itself (no box, the clerk can go on),
// keeps what it showed, and once the standby is promoted reads the lists
// there by itself, telling the clerk once.
void TestReplicated::browsingWindowFollowsTheFailover()
{
    PairWindow w;
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    ClickCell(w->grSpisok, 1, 1);
    const QStringList names = ColumnTexts(w->grSpisok, 1);
    bool boxShown = false;
    QTimer watcher;
    watcher.setInterval(20);
    connect(&watcher, &QTimer::timeout, this, [&] {
        const auto *box = w->findChild<QFrame *>(QStringLiteral("WaitBox"));
        boxShown = boxShown || (box && box->isVisible());
    });
    watcher.start();
    LoopWatch loop;
    const ConnectionEnd end;
    QVERIFY(pairControl({QStringLiteral("stop"), QStringLiteral("a")}));
    QTRY_VERIFY_WITH_TIMEOUT(end.Seen(), 30000);
    // The lists, found away at the end, are tried again RetryAfterMs later
    // (a coarse timer: at most 5% late). A timer started after that first
    // try and running half as long again times out after the second one,
    // and a call queued then comes after its reading.
    bool triedAgain = false;
    QTimer::singleShot(TSession::RetryAfterMs * 3 / 2, Qt::PreciseTimer, this, [this, &triedAgain] {
        QTimer::singleShot(0, this, [&triedAgain] { triedAgain = true; });
    });
    QTRY_VERIFY_WITH_TIMEOUT(triedAgain, 30000);
    QCOMPARE(ColumnTexts(w->grSpisok, 1), names);
    QVERIFY(answerer.texts.isEmpty());

    QVERIFY(pairControl({QStringLiteral("promote"), QStringLiteral("b")}));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.texts.size(), 1, 30000);
    QCOMPARE(answerer.texts.first(), EngineFailure::MovedMessage(serverName(1)));
    reg.rawOn(1);
    reg.addStudent(9, QStringLiteral("Яковлев Яков"), 2002);
    QTRY_VERIFY_WITH_TIMEOUT(ColumnTexts(w->grSpisok, 1).contains(QStringLiteral("Яковлев Яков")), 30000);
    QCOMPARE(w->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    QVERIFY(!boxShown);
    QVERIFY2(loop.Longest() < 1000, qPrintable(QString::number(loop.Longest())));
}

// With synchronous replication, every student that the window reported
// stored is on the standby before the report: the clerk enters students
// one after another while the primary stops as at a crash right after one
// of them and the standby is promoted; each of them is on the new primary,
// and so is every one entered while the failover went on.
void TestReplicated::everyRecordReportedStoredSurvives()
{
    PairWindow w(PairWindow::Empty);
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    QCOMPARE(reg.value(QStringLiteral("SELECT string_agg(sync_state, ',') FROM pg_stat_replication")).toString(),
             QStringLiteral("sync"));
    QList<int> stored;
    QProcess promote;
    for (int code = 1; code <= 20; ++code) {
        AddThroughPanel(w, QString::number(code), QStringLiteral("Студент %1").arg(code));
        // A save whose connection broke under it keeps the student pending:
        // the clerk saves him again.
        for (int again = 0; again < 3 && w->Panel1->isVisible(); ++again)
            Click(w->btbZap);
        QVERIFY2(!w->Panel1->isVisible(), qPrintable(answerer.texts.join(QLatin1Char('|'))));
        stored << code;
        if (code == 10)
            failOver(promote, 500);
    }
    QVERIFY(endedWell(promote));
    reg.rawOn(1);
    for (int code : std::as_const(stored))
        QVERIFY2(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = ?"), {code}) == 1,
                 qPrintable(QStringLiteral("student %1 is not on the new primary").arg(code)));
    QCOMPARE(reg.count(QStringLiteral("spisok")), 20);
}

// The primary stops and the standby is not promoted: a save finds only
// the standby, says so once the wait has passed, and keeps the record as
// typed; nothing is written to the standby. The primary back, the record is
// stored there.
void TestReplicated::noPrimaryRefusesTheSave()
{
    PgEngine::SetAnswerWait(2500);
    const auto restoreWait = qScopeGuard([] { PgEngine::SetAnswerWait(PgEngine::DefaultAnswerWaitMs); });
    PairWindow w;
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    startChanging(w);
    const ConnectionEnd end;
    QVERIFY(pairControl({QStringLiteral("stop"), QStringLiteral("a")}));
    QTRY_VERIFY_WITH_TIMEOUT(end.Seen(), 30000);

    QElapsedTimer waited;
    waited.start();
    Click(w->btbZap);
    QVERIFY2(waited.elapsed() >= 2000, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts.first().startsWith(standbyMessage()), qPrintable(answerer.texts.first()));
    QVERIFY2(answerer.texts.first().contains(serverName(1)), qPrintable(answerer.texts.first()));
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(w->edFio->text(), changedName);
    reg.rawOn(1);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
             QStringLiteral("Петров Пётр"));

    QVERIFY(pairControl({QStringLiteral("start"), QStringLiteral("a")}));
    Click(w->btbZap);
    QVERIFY2(w->taSpisok->State() == TDataSetState::dsBrowse, qPrintable(answerer.texts.join(QLatin1Char('|'))));
    QTRY_COMPARE(answerer.texts.size(), 2);
    QCOMPARE(answerer.texts.last(), EngineFailure::RestoredMessage());
    reg.rawOn(0);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
             changedName);
}

// The standby is down: with synchronous replication a save waits for it.
// The clerk stops the wait; PostgreSQL then keeps the change on the primary
// alone, and the clerk is told that it is not on the standby.
void TestReplicated::saveNotConfirmedByTheStandbyIsTold()
{
    PairWindow w;
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    startChanging(w);
    QVERIFY(pairControl({QStringLiteral("stop"), QStringLiteral("b")}));
    QTimer clerk;   // presses "Прервать" once the box shows
    clerk.setInterval(20);
    connect(&clerk, &QTimer::timeout, this, [&] {
        auto *box = w->findChild<QFrame *>(QStringLiteral("WaitBox"));
        if (box && box->isVisible()) {
            clerk.stop();
            Click(box->findChild<QPushButton *>());
        }
    });
    clerk.start();
    Click(w->btbZap);
    QVERIFY(!clerk.isActive());
    QCOMPARE(w->taSpisok->State(), TDataSetState::dsBrowse);
    QTRY_COMPARE(answerer.texts, QStringList{EngineFailure::UnreplicatedMessage()});
    QCOMPARE(answerer.icons.first(), QMessageBox::Information);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(),
             changedName);
}

void TestReplicated::saveWhoseAnswerWasLostIsNotMadeTwice_data()
{
    QTest::addColumn<bool>("adding");   // a new student, else a changed name
    QTest::newRow("a new student") << true;
    QTest::newRow("a changed name") << false;
}

// The primary fails after it has made the save's commit and before its
// answer (here: while the commit waits for the standby, which is down).
// The clerk is told that the connection broke and the record stays
// pending; saved again, it is found made, and is neither refused ("a
// student with that code", "changed by another user") nor made twice.
void TestReplicated::saveWhoseAnswerWasLostIsNotMadeTwice()
{
    QFETCH(bool, adding);
    PairWindow w;
    QVERIFY(w);
    TestRegister &reg = w.reg;
    const MessageBoxAnswerer &answerer = w.answerer;
    if (adding)
        startAdding(w);
    else
        startChanging(w);
    QVERIFY(pairControl({QStringLiteral("stop"), QStringLiteral("b")}));
    // The primary crashes once the save's commit, made there, waits for the
    // standby.
    QProcess crash;
    QTimer commitWaits;
    commitWaits.setInterval(20);
    connect(&commitWaits, &QTimer::timeout, this, [&] {
        if (reg.count(QStringLiteral("pg_stat_activity"),
                      QStringLiteral("datname = current_database() AND application_name = 'studreg' "
                                     "AND wait_event = 'SyncRep'"))
            == 0)
            return;
        commitWaits.stop();
        crash.start(qEnvironmentVariable("STUDREG_TEST_PG_PAIR_CTL"), {QStringLiteral("stop"), QStringLiteral("a")});
    });
    commitWaits.start();
    Click(w->btbZap);
    QVERIFY(!commitWaits.isActive());
    QCOMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts.first().startsWith(QStringLiteral("Связь с сервером базы данных прервалась")),
             qPrintable(answerer.texts.first()));
    QCOMPARE(w->taSpisok->State(), adding ? TDataSetState::dsInsert : TDataSetState::dsEdit);
    QVERIFY(endedWell(crash));
    QVERIFY(pairControl({QStringLiteral("start"), QStringLiteral("a")}));
    QVERIFY(pairControl({QStringLiteral("start"), QStringLiteral("b")}));

    Click(w->btbZap);
    QVERIFY2(w->taSpisok->State() == TDataSetState::dsBrowse, qPrintable(answerer.texts.join(QLatin1Char('|'))));
    QTRY_COMPARE(answerer.texts.size(), 2);
    QCOMPARE(answerer.texts.last(), EngineFailure::RestoredMessage());
    reg.rawOn(0);
    if (adding)
        QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 7")), 1);
    else
        QCOMPARE(reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(), changedName);
    QCOMPARE(reg.count(QStringLiteral("spisok")), adding ? 4 : 3);
    QCOMPARE(ColumnTexts(w->grSpisok, 1).size(), adding ? 4 : 3);
}

// An alias that names the standby alone: the program does not start on it
// and says that the server is a standby; a connection for reading opens
// there, and a change through it is refused by the server with the same
// words.
void TestReplicated::standbyAloneIsNeverWritten()
{
    TestRegister reg(pair());
    AliasDefinition def = AliasFile::Find(QStringLiteral("Vedomost"));
    def.set(QStringLiteral("Host"), pair().hosts.section(QLatin1Char(','), 1, 1));
    def.set(QStringLiteral("Port"), pair().ports.section(QLatin1Char(','), 1, 1));
    AliasFile::Define(def);

    {
        MessageBoxAnswerer answerer;
        static char name[] = "studreg";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        QCOMPARE(RunStudreg(argc, argv), 0);
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.first().startsWith(standbyMessage()), qPrintable(answerer.texts.first()));
        QVERIFY(!frmStudreg);
    }

    const std::unique_ptr<Engine> reading = Engine::Connect(AliasFile::Find(def.name), Engine::ConnectMode::Reading);
    QVERIFY(static_cast<PgEngine *>(reading.get())->OnStandby());
    QCOMPARE(reading->RowCount(RegisterSchema::Spisok()), 0);
    try {
        reading->InsertRow(RegisterSchema::Spisok(), {1, QStringLiteral("Иванов Иван"), 2001, 2018, QVariant()});
        QFAIL("a standby took a student");
    } catch (const EDatabaseError &E) {
        QVERIFY2(E.Message().startsWith(standbyMessage()), qPrintable(E.Message()));
    }
}

// A service file names both servers as libpq's lists: a connection that
// writes goes to the primary, one that reads to the standby.
void TestReplicated::serviceFileNamesBothServers()
{
    TestRegister reg(pair());
    QFile file(reg.folder() + QStringLiteral("/pg_service.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[studreg_pair]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n")
                   .arg(pair().hosts, pair().ports, reg.databaseName(), qEnvironmentVariable("PGUSER"))
                   .toUtf8());
    file.close();
    qputenv("PGSERVICEFILE", QFile::encodeName(file.fileName()));
    const auto unset = qScopeGuard([] { qunsetenv("PGSERVICEFILE"); });
    AliasDefinition def;
    def.name = QStringLiteral("Pair");
    def.driver = QStringLiteral("POSTGRESQL");
    def.set(QStringLiteral("Service"), QStringLiteral("studreg_pair"));
    AliasFile::Define(def);
    const auto server = [](const std::unique_ptr<Engine> &E) {
        const auto *pg = static_cast<const PgEngine *>(E.get());
        return std::make_pair(pg->ServerName(), pg->OnStandby());
    };
    QCOMPARE(server(Engine::Connect(AliasFile::Find(def.name))), std::make_pair(serverName(0), false));
    QCOMPARE(server(Engine::Connect(AliasFile::Find(def.name), Engine::ConnectMode::Reading)),
             std::make_pair(serverName(1), true));
}

void TestReplicated::adminReadsTheStandby_data()
{
    QTest::addColumn<QString>("stopped");   // the server taken away first, or ""
    QTest::addColumn<int>("reads");         // the server the commands read: 1 the standby, 0 the primary
    QTest::newRow("both there: the standby is read") << "" << 1;
    QTest::newRow("the standby away: the primary is read") << "b" << 0;
    QTest::newRow("the primary away: the standby is read") << "a" << 1;
}

// check, report and the exports read the register from the standby where
// there is one, and say so; a writing command on the standby alone is
// refused with the standby's message.
void TestReplicated::adminReadsTheStandby()
{
    QFETCH(QString, stopped);
    QFETCH(int, reads);
    const auto reset = resetPairAtTheEnd();
    TestRegister reg(pair());
    reg.addThreeStudents();
    reg.addMark(2, QStringLiteral("История"), 3);
    if (!stopped.isEmpty())
        QVERIFY(pairControl({QStringLiteral("stop"), stopped}));
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString admin = QStringLiteral(STUDREG_ADMIN);
    const QString pdf = reg.folder() + QStringLiteral("/список.pdf");
    const QString said = QStringLiteral("резервного сервера %1").arg(serverName(1));
    for (const QStringList &args : {QStringList{QStringLiteral("check")},
                                    QStringList{QStringLiteral("report"), QStringLiteral("--pdf"), pdf},
                                    QStringList{QStringLiteral("export-csv"), reg.folder() + QStringLiteral("/csv")}}) {
        const Run run = RunAdmin(admin, env, args, 60000);
        QVERIFY2(run.code == 0, qPrintable(args.first() + QLatin1Char(':') + run.out + run.err));
        QVERIFY2(run.err.contains(said) == (reads == 1), qPrintable(args.first() + QLatin1Char(':') + run.err));
    }
    QVERIFY(QFile::exists(pdf));
    QVERIFY(QFile::exists(reg.folder() + QStringLiteral("/csv/spisok.csv")));

    if (stopped.isEmpty()) {
        // On the standby alone, a writing command is refused at once.
        AliasDefinition def = AliasFile::Find(QStringLiteral("Vedomost"));
        def.name = QStringLiteral("Standby");
        def.set(QStringLiteral("Host"), pair().hosts.section(QLatin1Char(','), 1, 1));
        def.set(QStringLiteral("Port"), pair().ports.section(QLatin1Char(','), 1, 1));
        AliasFile::Define(def);
        const Run create = RunAdmin(admin, env, {QStringLiteral("create"), def.name}, 60000);
        QVERIFY2(create.code == 1 && create.err.contains(standbyMessage()), qPrintable(create.err));
    }
}

QTEST_MAIN(TestReplicated)
#include "tst_replicated.moc"
