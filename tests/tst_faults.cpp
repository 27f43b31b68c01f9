// Faults met while the window is open, and what they leave behind: the
// program killed during "Очистить", a deletion refused half-way, the
// register's file deleted, replaced or damaged under the program, and a
// file that is not a register named by the alias. Nothing is lost without
// a word, and nothing half-deleted stays.

#include "Alias.h"
#include "Exception.h"
#include "TSession.h"
#include "TTable.h"
#include "Refusal.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace WindowHelpers;

namespace {

constexpr int MarksEach = 10;

// Students First..First+Students-1 with MarksEach marks each, in one
// transaction.
void SeedMany(TestRegister &Reg, int Students, int First = 1)
{
    QSqlDatabase Db = Reg.raw();
    Db.transaction();
    QSqlQuery Student(Db), Mark(Db);
    Student.prepare(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\", \"Gr\", \"Gp\") VALUES (?, ?, 2000, 2018)"));
    Mark.prepare(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (?, ?, ?)"));
    for (int S = First; S < First + Students; ++S) {
        Student.addBindValue(S);
        Student.addBindValue(QStringLiteral("Студент %1").arg(S, 6, 10, QLatin1Char('0')));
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
    const WindowFixture W;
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
    void initTestCase_data();
    void killedDuringClear();
    void deletionRefusedHalfWay_data();
    void deletionRefusedHalfWay();
    void registerFileGone_data();
    void registerFileGone();
    void fileGoneBeforeItsCheckIsNoDamage();
    void damagedRegister();
    void onlyARegisterIsOpened_data();
    void onlyARegisterIsOpened();
    void valuesAnotherToolStored_data();
    void valuesAnotherToolStored();
    void nameBeginningWithBom();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_Faults::initTestCase_data()
{
    TestRegister::addEngineRows();
}

// A register of students with ten marks each is cleared by a child program,
// killed (SIGKILL) twenty times during the clear and started again, then
// left to end by itself. The kills are placed by what the test sees of the
// clear, not by a batch size assumed for one machine: each run is killed
// after its first, second or third commit (seen as the count of students
// falling), either at once (as the next batch begins) or at a random moment
// of the time the commits were seen to take apart (inside the next batch).
// Before each run the register is topped up with students after the last,
// to several times what one commit has cleared so far, so that a fast
// machine cannot run out of students and a slow one seeds no more than it
// needs. After every run each student is whole or gone and the file passes
// the integrity check; in the end the register is empty.
void tst_Faults::killedDuringClear()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    const auto Students = [&Reg] { return Reg.count(QStringLiteral("spisok")); };
    int NextCode = 1;
    const auto TopUp = [&](int Needed) {
        const int Have = Students();
        if (Have < Needed) {
            SeedMany(Reg, Needed - Have, NextCode);
            NextCode += Needed - Have;
        }
    };
    const auto StartChild = [](QProcess &Child) {
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("STUDREG_FAULTS_CHILD"), QStringLiteral("clear"));
        Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        Child.setProcessEnvironment(Env);
        Child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Child.start(QCoreApplication::applicationFilePath(), QStringList());
        return Child.waitForStarted();
    };

    QRandomGenerator Random(16);
    constexpr int PlannedKills = 20;
    int Kills = 0, KillsAtOnce = 0, Runs = 0;
    int LargestCommit = 0;        // the most students one commit was seen to clear
    qint64 CommitsApartMs = 100;  // the time between the last two commits seen
    const int FirstGuess = Reg.isPostgres() ? 1500 : 8000;
    for (; Kills < PlannedKills; ++Runs) {
        // A run that ends before its kill (the machine faster than seen so
        // far) is checked like any other and teaches the next top-up.
        QVERIFY2(Runs < 3 * PlannedKills, qPrintable(QStringLiteral("kills: %1 in %2 runs").arg(Kills).arg(Runs)));
        const int KillAfterCommits = 1 + int(Random.bounded(3));
        const bool AtOnce = Kills % 4 == 0;
        const int DelayMs = AtOnce ? 0 : int(Random.bounded(quint32(qBound(qint64(1), CommitsApartMs, qint64(1000)))));
        TopUp((KillAfterCommits + 3) * (LargestCommit > 0 ? LargestCommit : FirstGuess));
        const int Before = Students();

        QProcess Child;
        QVERIFY(StartChild(Child));
        int Seen = Before, CommitsSeen = 0;
        QElapsedTimer SinceCommit;
        while (!Child.waitForFinished(2)) {
            const int Now = Students();
            if (Now == Seen)
                continue;
            LargestCommit = qMax(LargestCommit, Seen - Now);
            if (SinceCommit.isValid())
                CommitsApartMs = SinceCommit.elapsed();
            SinceCommit.start();
            Seen = Now;
            if (++CommitsSeen == KillAfterCommits) {
                QTest::qSleep(DelayMs);
                ::kill(pid_t(Child.processId()), SIGKILL);
                QVERIFY(Child.waitForFinished(60000));
                break;
            }
        }
        const bool Killed = Child.exitStatus() == QProcess::CrashExit;
        if (Killed) {
            ++Kills;
            KillsAtOnce += AtOnce ? 1 : 0;
        } else {
            QCOMPARE(Child.exitCode(), 0);
        }
        qInfo("run %d: %d students before, %d after; %s after commit %d, %d ms on",
              Runs, Before, Students(), Killed ? "killed" : "ended", CommitsSeen, DelayMs);
        QCOMPARE(HalfDeleted(Reg), 0);
        QCOMPARE(IntegrityCheck(Reg), QStringLiteral("ok"));
    }

    // The rest, to the end.
    QProcess Child;
    QVERIFY(StartChild(Child));
    QVERIFY(Child.waitForFinished(-1));
    QCOMPARE(Child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Child.exitCode(), 0);
    QCOMPARE(Students(), 0);
    QCOMPARE(Reg.count(QStringLiteral("ocenki")), 0);
    QCOMPARE(IntegrityCheck(Reg), QStringLiteral("ok"));
    qInfo("%s: %d students x %d marks, %d kills (%d at a commit) in %d runs, every student whole or gone after each",
          qPrintable(engine), NextCode - 1, MarksEach, Kills, KillsAtOnce, Runs + 1);
}

void tst_Faults::deletionRefusedHalfWay_data()
{
    QTest::addColumn<bool>("clear");    // "Очистить", else "Удалить"
    QTest::addColumn<QString>("table"); // whose row of student 3 is refused
    QTest::newRow("Удалить, the student refused") << false << QStringLiteral("spisok");
    QTest::newRow("Очистить, the student refused") << true << QStringLiteral("spisok");
    QTest::newRow("Удалить, one of his marks refused") << false << QStringLiteral("ocenki");
    QTest::newRow("Очистить, one of his marks refused") << true << QStringLiteral("ocenki");
}

// The database refuses to delete student 3 after his marks are gone, or
// one of his marks after others went: the error box says so, his marks are back in the
// register and in the grid, the students cleared before him stay deleted,
// those after him whole.
void tst_Faults::deletionRefusedHalfWay()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(bool, clear);
    QFETCH(QString, table);
    TestRegister Reg(engine);
    SeedMany(Reg, 5);
    const QString Which = table == QLatin1String("spisok")
                              ? QStringLiteral("OLD.\"Shifr\" = 3")
                              : QStringLiteral("OLD.\"Shifr\" = 3 AND OLD.\"Predmet\" = 'Предмет %1'").arg(MarksEach - 1);
    if (Reg.isPostgres()) {
        Reg.exec(QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$ BEGIN RAISE EXCEPTION 'refused'; END $$"));
        Reg.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON %1 FOR EACH ROW "
                                "WHEN (%2) EXECUTE FUNCTION refuse()").arg(table, Which));
    } else {
        Reg.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON %1 WHEN %2 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END").arg(table, Which));
    }
    const WindowFixture W;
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

void tst_Faults::registerFileGone_data()
{
    QTest::addColumn<bool>("replaced");     // by another register, else deleted
    QTest::addColumn<bool>("waitForPoll");  // else noticed at the change itself
    QTest::newRow("deleted, noticed at the poll") << false << true;
    QTest::newRow("deleted, noticed at the save") << false << false;
    QTest::newRow("replaced, noticed at the poll") << true << true;
    QTest::newRow("replaced, noticed at the save") << true << false;
}

// The register's file is deleted, or replaced by another register, while
// the window is open. The program says so (at its poll, or when the next
// change is tried), refuses the change, keeps the new student pending in
// the panel as typed, and writes nothing anywhere: no file is made at the
// path, the file put there is left as it is.
void tst_Faults::registerFileGone()
{
    ONLY_ON("sqlite");
    QFETCH(bool, replaced);
    QFETCH(bool, waitForPoll);
    TestRegister Reg;
    SeedMany(Reg, 3);
    const QString File = Reg.databaseFile();
    std::unique_ptr<TApplication> App;
    TfrmStudreg *W = OpenWindow(App);
    QVERIFY(W);

    const QString Other = Reg.folder() + QStringLiteral("/other.sqlite");
    if (replaced) {
        QVERIFY(QFile::copy(File, Other));
        QVERIFY(::rename(QFile::encodeName(Other).constData(), QFile::encodeName(File).constData()) == 0);
    } else {
        QVERIFY(QFile::remove(File));
    }
    MessageBoxAnswerer Answerer;
    const QString Says = QStringLiteral("удалён или заменён другим файлом");
    if (waitForPoll) {
        QTRY_COMPARE_WITH_TIMEOUT(Answerer.texts.size(), 1, 60000);
        QVERIFY2(Answerer.texts.first().contains(Says), qPrintable(Answerer.texts.first()));
    }

    Click(W->btbDob);
    Retype(W->edShifr, QStringLiteral("77"));
    Retype(W->edFio, QStringLiteral("Новиков Ной"));
    Retype(W->edGr, QStringLiteral("2001"));
    Retype(W->edGp, QStringLiteral("2019"));
    // Without waiting for it, the poll (or the file's check) may still have
    // told of the file before the save, on a slow machine: the save's own
    // refusal comes after whatever was told, and says the same.
    const qsizetype Told = Answerer.texts.size();
    QVERIFY(Told <= 1);
    Click(W->btbZap);
    QTRY_COMPARE_WITH_TIMEOUT(Answerer.texts.size(), Told + 1, 60000);
    for (const QString &Text : std::as_const(Answerer.texts))
        QVERIFY2(Text.contains(Says), qPrintable(Text));
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsInsert);
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Новиков Ной"));
    QCOMPARE(W->edShifr->text(), QStringLiteral("77"));
    // Browsing goes on; the poll says nothing more.
    QCOMPARE(W->taSpisok->RecordCount(), 3);
    QTest::qWait(1200);
    QCOMPARE(Answerer.texts.size(), Told + 1);

    App.reset();
    if (replaced) {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        Db.setDatabaseName(File);
        QVERIFY(Db.open());
        QSqlQuery Q(Db);
        QVERIFY(Q.exec(QStringLiteral("SELECT count(*) FROM spisok WHERE \"Shifr\" = 77")) && Q.next());
        QCOMPARE(Q.value(0).toInt(), 0);
        Q.finish();
        Db.close();
    } else {
        QVERIFY(!QFile::exists(File));
        // The deleted file's log is not left for a new register to replay.
        Reg.raw().close();
        QVERIFY(!QFile::exists(File + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(File + QStringLiteral("-shm")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// The file's check (on a connection of its own, begun from the event loop
// once the register is open) comes after the file was deleted: it finds no
// file, and the program says the file is gone, never that the register is
// damaged.
void tst_Faults::fileGoneBeforeItsCheckIsNoDamage()
{
    ONLY_ON("sqlite");
    TestRegister Reg;
    SeedMany(Reg, 3);
    QStringList Told;
    TSession::SetNoticeHandler([&Told](const QString &Message, bool) { Told << Message; });
    const auto Restore = qScopeGuard([] { TSession::SetNoticeHandler(nullptr); });
    TestTables T(Reg);
    T.open();
    QVERIFY(QFile::remove(Reg.databaseFile()));
    QTRY_VERIFY_WITH_TIMEOUT(!Told.isEmpty(), 60000);   // the check's finding, or the poll's
    QVERIFY2(Told.first().contains(QStringLiteral("удалён или заменён другим файлом")), qPrintable(Told.first()));
    T.spisok.Append();
    T.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(77);
    const QString Refused = Refusal([&] { T.spisok.Post(); });
    QVERIFY2(Refused.contains(QStringLiteral("удалён или заменён другим файлом")), qPrintable(Refused));
    T.spisok.Cancel();
}

// 8 KB of random bytes in the middle of a register of 3,000 students with
// ten marks each. Once the window shows, the check finds the damage and
// says so, naming the command that repairs it; the list can still be read,
// and "Удалить" is refused before anything is deleted.
void tst_Faults::damagedRegister()
{
    ONLY_ON("sqlite");
    TestRegister Reg;
    SeedMany(Reg, 3000);
    const QString File = Reg.databaseFile();
    Reg.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    {
        QFile F(File);
        QVERIFY(F.open(QIODevice::ReadWrite));
        const qint64 Middle = (F.size() / 2) & ~qint64(4095);
        QRandomGenerator Random(5);
        QByteArray Noise(8192, Qt::Uninitialized);
        Random.fillRange(reinterpret_cast<quint32 *>(Noise.data()), Noise.size() / 4);
        QVERIFY(F.seek(Middle));
        QCOMPARE(F.write(Noise), qint64(Noise.size()));
    }
    const int Students = Reg.count(QStringLiteral("spisok"));
    {
        // Asked on a connection of its own: the test's keeps pages cached.
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        Db.setDatabaseName(File);
        QVERIFY(Db.open());
        QSqlQuery Q(Db);
        QVERIFY(Q.exec(QStringLiteral("PRAGMA quick_check")) && Q.next());
        QVERIFY2(Q.value(0).toString() != QLatin1String("ok"), "the noise hit no page in use");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));

    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    const WindowFixture W;
    QVERIFY(W);
    QTRY_COMPARE_WITH_TIMEOUT(Answerer.texts.size(), 1, 60000);
    QVERIFY2(Answerer.texts.first().contains(QStringLiteral("повреждён")), qPrintable(Answerer.texts.first()));
    QVERIFY2(Answerer.texts.first().contains(QStringLiteral("studreg-admin check")), qPrintable(Answerer.texts.first()));
    QCOMPARE(W->taSpisok->RecordCount(), Students);
    QVERIFY(W->grSpisok->model()->rowCount() > 0);

    Click(W->btbUdal);
    QTRY_COMPARE(Answerer.texts.size(), 3);   // the notice, the question, the refusal
    QVERIFY2(Answerer.texts.last().contains(QStringLiteral("studreg-admin check")), qPrintable(Answerer.texts.last()));
    QCOMPARE(Reg.count(QStringLiteral("spisok")), Students);
}

void tst_Faults::onlyARegisterIsOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty file") << "empty" << "пуст";
    QTest::newRow("another SQLite database") << "other" << "не является реестром";
    QTest::newRow("a text file") << "text" << "не является базой данных студентов";
    QTest::newRow("a link to no file") << "dangling" << "ссылка на несуществующий файл";
    QTest::newRow("no file") << "none" << "не найден";
}

// The alias names a file that is not a register: opening the table fails
// with a message saying what the file is, and the file is left exactly as
// it was, with no -wal or -shm beside it and no target made for a link.
void tst_Faults::onlyARegisterIsOpened()
{
    ONLY_ON("sqlite");
    QFETCH(QString, kind);
    QFETCH(QString, says);
    TestRegister Reg;
    const QString File = Reg.folder() + QStringLiteral("/named.sqlite");
    const QString Target = Reg.folder() + QStringLiteral("/target.sqlite");
    if (kind == QLatin1String("other")) {
        QSqlDatabase Db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        Db.setDatabaseName(File);
        QVERIFY(Db.open());
        QVERIFY(QSqlQuery(Db).exec(QStringLiteral("CREATE TABLE books (title TEXT)")));
        Db.close();
    } else if (kind != QLatin1String("none")) {
        QFile F(kind == QLatin1String("dangling") ? Target : File);
        QVERIFY(F.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            F.write("Иванов;2000;2018\n");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::remove(Target));
        QVERIFY(QFile::link(Target, File));
    }
    QByteArray Before;
    {
        QFile F(File);
        if (F.open(QIODevice::ReadOnly))
            Before = F.readAll();
    }
    AliasDefinition Def = AliasFile::Find(QStringLiteral("Vedomost"));
    Def.database = File;
    AliasFile::Define(Def);

    TTable Table;
    Table.SetDatabaseName(QStringLiteral("Vedomost"));
    Table.SetTableName(QStringLiteral("spisok.db"));
    try {
        Table.Open();
        QFAIL("opened");
    } catch (const EDatabaseError &E) {
        QVERIFY2(E.Message().contains(says), qPrintable(E.Message()));
    }
    QFile F(File);
    if (kind == QLatin1String("none") || kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(File) && !QFileInfo::exists(Target));
    else
        QVERIFY(F.open(QIODevice::ReadOnly) && F.readAll() == Before);
    QVERIFY(!QFile::exists(File + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(File + QStringLiteral("-shm")));
}

void tst_Faults::valuesAnotherToolStored_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("stored");    // an SQL expression
    QTest::addColumn<QString>("shown");     // AsString
    QTest::addColumn<bool>("asInteger");    // AsInteger gives a number rather than raising
    QTest::newRow("a name beginning with U+FEFF") << "Fio" << "char(65279) || 'Иванов'" << QChar(0xFEFF) + QStringLiteral("Иванов") << false;
    QTest::newRow("a name of invalid UTF-8") << "Fio" << "CAST(X'D098D0B2FF' AS TEXT)" << "Ив\uFFFD" << false;
    QTest::newRow("text in a year") << "Gr" << "'около 2000'" << "около 2000" << false;
    QTest::newRow("a year beyond 32 bits") << "Gr" << "5000000000" << "5000000000" << false;
    QTest::newRow("a fraction in a year") << "Gr" << "2000.5" << "2000,5" << false;
    QTest::newRow("an ordinary year") << "Gr" << "2000" << "2000" << true;
}

// A row that another tool wrote with a value the program would not write:
// the value reads as it is stored (never 0 or a wrapped number); the row
// can be changed in its other fields, in every order, and the value is
// written back byte for byte; only a change of the value itself is judged
// (AsInteger raises for what is no 32-bit number).
void tst_Faults::valuesAnotherToolStored()
{
    ONLY_ON("sqlite");
    QFETCH(QString, field);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(bool, asInteger);
    TestRegister Reg;
    Reg.addStudent(1, QStringLiteral("Анисимов"));
    Reg.addStudent(2, QStringLiteral("Борисов"));
    Reg.exec(QStringLiteral("UPDATE spisok SET \"%1\" = %2 WHERE \"Shifr\" = 2").arg(field, stored));
    const QString Raw = QStringLiteral("SELECT typeof(\"%1\") || ':' || hex(\"%1\") FROM spisok WHERE \"Shifr\" = 2").arg(field);
    const QString Before = Reg.value(Raw).toString();

    TTable Spisok;
    Spisok.SetDatabaseName(QStringLiteral("Vedomost"));
    Spisok.SetTableName(QStringLiteral("spisok.db"));
    Spisok.Open();
    for (const QString &Index : {QString(), QStringLiteral("iFio"), QStringLiteral("iGr")}) {
        Spisok.SetIndexName(Index);
        QVERIFY(Spisok.Locate(QStringLiteral("Shifr"), 2, {}));
        QCOMPARE(Spisok.FieldByName(field)->AsString(), shown);
        if (asInteger) {
            QCOMPARE(Spisok.FieldByName(field)->AsInteger(), shown.toInt());
        } else if (field == QLatin1String("Gr")) {
            QVERIFY_THROWS_EXCEPTION(EConvertError, Spisok.FieldByName(field)->AsInteger());
        }
        Spisok.Edit();
        Spisok.FieldByName(QStringLiteral("SrBall"))->SetAsFloat(4.5 + Index.size());
        Spisok.Post();   // no "changed by another user"
        QCOMPARE(Reg.value(Raw).toString(), Before);
        QCOMPARE(Spisok.FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
        QCOMPARE(Spisok.RecordCount(), 2);
    }
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 2")).toDouble(), 4.5 + 3);
    QCOMPARE(Reg.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

// A name that another tool stored with a leading U+FEFF reads with it, on
// either engine, and the student can be changed.
void tst_Faults::nameBeginningWithBom()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    // Written and read back by SQL: Qt's drivers drop a leading U+FEFF.
    const bool Pg = Reg.isPostgres();
    Reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (1, %1(65279) || 'Иванов')")
                 .arg(Pg ? QStringLiteral("chr") : QStringLiteral("char")));
    const QString Hex = Pg ? QStringLiteral("SELECT encode(convert_to(\"Fio\", 'UTF8'), 'hex') FROM spisok")
                           : QStringLiteral("SELECT lower(hex(\"Fio\")) FROM spisok");
    const QString Stored = QString::fromLatin1((QChar(0xFEFF) + QStringLiteral("Иванов")).toUtf8().toHex());
    QCOMPARE(Reg.value(Hex).toString(), Stored);

    TTable Spisok;
    Spisok.SetDatabaseName(QStringLiteral("Vedomost"));
    Spisok.SetTableName(QStringLiteral("spisok.db"));
    Spisok.Open();
    QCOMPARE(Spisok.FieldByName(QStringLiteral("Fio"))->AsString(), QChar(0xFEFF) + QStringLiteral("Иванов"));
    Spisok.Edit();
    Spisok.FieldByName(QStringLiteral("SrBall"))->SetAsFloat(4.5);
    Spisok.Post();   // found by what it holds: no "changed by another user"
    QCOMPARE(Reg.value(Hex).toString(), Stored);
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok")).toDouble(), 4.5);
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
