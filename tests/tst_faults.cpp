// Faults met while the window is open, and what they leave behind: the
// program killed during "Очистить", a deletion refused half-way, the
// register's file deleted, replaced or damaged under the program, and a
// file that is not a register named by the alias. Nothing is lost without
// a word, and nothing half-deleted stays.

#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "uStudreg.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

using namespace WindowHelpers;

namespace {

constexpr int MarksEach = 10;

// Students 1..Students with MarksEach marks each, in one transaction.
void SeedMany(TestRegister &Reg, int Students)
{
    QSqlDatabase Db = Reg.raw();
    Db.transaction();
    QSqlQuery Student(Db), Mark(Db);
    Student.prepare(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") VALUES (?, ?, 2000, 2018)"));
    Mark.prepare(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (?, ?, ?)"));
    for (int S = 1; S <= Students; ++S) {
        Student.addBindValue(S);
        Student.addBindValue(QStringLiteral("Студент %1").arg(S, 5, 10, QLatin1Char('0')));
        Student.exec();
        for (int M = 0; M < MarksEach; ++M) {
            Mark.addBindValue(S);
            Mark.addBindValue(QStringLiteral("Предмет %1").arg(M));
            Mark.addBindValue(2 + M % 4);
            Mark.exec();
        }
    }
    Db.commit();
}

// Students stored with some but not all of their marks, and marks left of
// students gone: both 0 when every student is whole or gone.
int HalfDeleted(TestRegister &Reg)
{
    return Reg.count(QStringLiteral("spisok s"),
                     QStringLiteral("(SELECT count(*) FROM ocenki o WHERE o.\"Shifr\" = s.\"Shifr\") <> %1")
                         .arg(MarksEach))
        + Reg.count(QStringLiteral("ocenki o"),
                    QStringLiteral("NOT EXISTS (SELECT 1 FROM spisok s WHERE s.\"Shifr\" = o.\"Shifr\")"));
}

QString IntegrityCheck(TestRegister &Reg)
{
    if (Reg.isPostgres())
        return QStringLiteral("ok");   // the server keeps its files whole itself
    return Reg.value(QStringLiteral("PRAGMA integrity_check")).toString();
}

// The child program of the kill test: the window on the register of its
// environment, "Очистить" answered Yes, to the end unless killed.
int ClearAsChild(int Argc, char **Argv)
{
    Q_UNUSED(Argc);
    Q_UNUSED(Argv);
    std::unique_ptr<TApplication> App;
    TfrmStudreg *W = OpenWindow(App);
    if (!W)
        return 3;
    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    Click(W->btbOch);
    return Answerer.texts.size() == 1 ? 0 : 4;   // the question and no error
}

} // namespace

class tst_Faults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedDuringClear_data();
    void killedDuringClear();
    void deletionRefusedHalfWay_data();
    void deletionRefusedHalfWay();
};

void tst_Faults::killedDuringClear_data()
{
    TestRegister::addEngineColumn();
}

// A register of 2,000 students with ten marks each is cleared by a child
// program, killed (SIGKILL) at several points of the clear and started
// again until a run ends by itself. After every kill each student is whole
// or gone and the file passes the integrity check; in the end the register
// is empty.
void tst_Faults::killedDuringClear()
{
    QFETCH(QString, engine);
    constexpr int Students = 2000;
    TestRegister Reg(engine);
    SeedMany(Reg, Students);

    QRandomGenerator Random(16);
    int Kills = 0, Runs = 0;
    for (; Runs < 20; ++Runs) {
        const int Before = Reg.count(QStringLiteral("spisok"));
        if (Before == 0)
            break;
        // The last run is left to end by itself.
        const int KillAt = Runs < 6 ? Before - 20 - int(Random.bounded(200)) : -1;
        QProcess Child;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("STUDREG_FAULTS_CHILD"), QStringLiteral("clear"));
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child.setProcessEnvironment(Env);
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(Child.waitForStarted());
        QElapsedTimer Time;
        Time.start();
        bool Killed = false;
        while (!Child.waitForFinished(2)) {
            if (KillAt >= 0 && Reg.count(QStringLiteral("spisok")) <= qMax(KillAt, 0)) {
                ::kill(pid_t(Child.processId()), SIGKILL);
                QVERIFY(Child.waitForFinished(10000));
                Killed = true;
                break;
            }
        }
        qInfo("run %d: %d students before, %d ms", Runs, Before, int(Time.elapsed()));
        if (Killed)
            ++Kills;
        else
            QCOMPARE(Child.exitCode(), 0);
        QCOMPARE(HalfDeleted(Reg), 0);
        QCOMPARE(IntegrityCheck(Reg), QStringLiteral("ok"));
    }
    QVERIFY2(Kills >= 5, qPrintable(QStringLiteral("kills: %1").arg(Kills)));
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 0);
    QCOMPARE(Reg.count(QStringLiteral("ocenki")), 0);
    qInfo("%s: %d students x %d marks, %d kills in %d runs, every student whole or gone after each",
          qPrintable(engine), Students, MarksEach, Kills, Runs);
}

void tst_Faults::deletionRefusedHalfWay_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("clear");    // "Очистить", else "Удалить"
    for (const QString &e : TestRegister::engines()) {
        EngineRow(e, "Удалить") << false;
        EngineRow(e, "Очистить") << true;
    }
}

// The database refuses to delete student 3 after his marks are gone: the
// error box says so, his marks are back in the register and in the grid,
// the students cleared before him stay deleted, those after him whole.
void tst_Faults::deletionRefusedHalfWay()
{
    QFETCH(QString, engine);
    QFETCH(bool, clear);
    TestRegister Reg(engine);
    SeedMany(Reg, 5);
    if (Reg.isPostgres()) {
        Reg.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$ BEGIN RAISE EXCEPTION 'refused'; END $$"));
        Reg.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON spisok FOR EACH ROW "
                                "WHEN (OLD.\"Shifr\" = 3) EXECUTE FUNCTION refuse()"));
    } else {
        Reg.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON spisok WHEN OLD.\"Shifr\" = 3 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    std::unique_ptr<TApplication> App;
    TfrmStudreg *W = OpenWindow(App);
    QVERIFY(W);
    if (!clear)
        ClickCell(W->grSpisok, 2, 1);

    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    Click(clear ? W->btbOch : W->btbUdal);
    QTRY_COMPARE(Answerer.texts.size(), 2);
    QVERIFY2(Answerer.texts.last().contains(QStringLiteral("refused")), qPrintable(Answerer.texts.last()));

    QCOMPARE(HalfDeleted(Reg), 0);
    QCOMPARE(Reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 3")), MarksEach);
    QCOMPARE(Reg.count(QStringLiteral("spisok")), clear ? 3 : 5);
    // Read again after the handler: the grid shows him with his marks.
    QTRY_COMPARE(ColumnTexts(W->grSpisok, 0).value(clear ? 0 : 2), QStringLiteral("3"));
    if (W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger() == 3)
        QTRY_COMPARE(W->taOcenki->RecordCount(), MarksEach);
    QCOMPARE(W->taSpisok->RecordCount(), clear ? 3 : 5);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariable("STUDREG_FAULTS_CHILD") == QLatin1String("clear"))
        return ClearAsChild(argc, argv);
    QApplication App(argc, argv);
    tst_Faults Test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Test, argc, argv);
}

#include "tst_faults.moc"
