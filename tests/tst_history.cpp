// The register's version and the history of its changes, as an
// administrator and a clerk meet them: a register of the first version
// refused until upgraded, the database recording every change whoever
// makes it, "Очистить" undone from the history value for value, one change
// reverted, and a clerk unable to touch the record. On both engines.

#include "AdminRun.h"
#include "Studreg.h"
#include "Refusal.h"
#include "TestRegister.h"
#include "TestTables.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

using namespace WindowHelpers;

namespace {

Run admin(const QStringList &Args)
{
    return RunAdmin(QStringLiteral(STUDREG_ADMIN), QProcessEnvironment::systemEnvironment(), Args, 120000);
}

#define EXPECT_EXIT(run, expected)                                                                      \
    do {                                                                                                \
        const Run &r_ = (run);                                                                          \
        QVERIFY2(r_.code == (expected), qPrintable(QStringLiteral("exit %1, expected %2\nout: %3\nerr: %4") \
                                                        .arg(r_.code).arg(expected).arg(r_.out, r_.err))); \
    } while (0)

// Every row of both tables, every value as its exact text (a double to its
// last bit), the marks in each student's order; the hidden keys left out.
QStringList contents(TestRegister &Reg)
{
    QStringList rows;
    const auto exact = [](const QVariant &V) {
        if (V.isNull())
            return QStringLiteral("∅");
        if (V.typeId() == QMetaType::Double)
            return QString::number(V.toDouble(), 'g', 17);
        return V.toString();
    };
    QSqlQuery q(Reg.raw());
    q.exec(QStringLiteral("SELECT \"Shifr\", \"Fio\", \"Gr\", \"Gp\", \"SrBall\" FROM spisok ORDER BY \"Shifr\""));
    while (q.next())
        rows << QStringLiteral("spisok|%1|%2|%3|%4|%5").arg(exact(q.value(0)), exact(q.value(1)), exact(q.value(2)),
                                                          exact(q.value(3)), exact(q.value(4)));
    q.exec(QStringLiteral("SELECT \"Shifr\", \"Predmet\", \"Ocenka\" FROM ocenki ORDER BY \"Shifr\", id"));
    while (q.next())
        rows << QStringLiteral("ocenki|%1|%2|%3").arg(exact(q.value(0)), exact(q.value(1)), exact(q.value(2)));
    return rows;
}

// The register as a first-version studreg left it: no history, no version.
void makeFirstVersion(TestRegister &Reg)
{
    if (Reg.isPostgres()) {
        Reg.exec(QStringLiteral("DROP TRIGGER spisok_istoriya ON spisok"));
        Reg.exec(QStringLiteral("DROP TRIGGER ocenki_istoriya ON ocenki"));
        Reg.exec(QStringLiteral("DROP FUNCTION studreg_istoriya_spisok(), studreg_istoriya_ocenki()"));
        Reg.exec(QStringLiteral("DROP TABLE istoriya"));
        Reg.exec(QStringLiteral("DROP TABLE studreg_versiya"));
        Reg.exec(QStringLiteral("COMMENT ON TABLE spisok IS NULL"));
    } else {
        for (const char *t : {"spisok", "ocenki"})
            for (const char *a : {"insert", "update", "delete"})
                Reg.exec(QStringLiteral("DROP TRIGGER %1_istoriya_%2").arg(QLatin1String(t), QLatin1String(a)));
        Reg.exec(QStringLiteral("DROP TABLE istoriya"));
        Reg.exec(QStringLiteral("PRAGMA user_version = 0"));
    }
}

void setVersion(TestRegister &Reg, int Version);

// The history's layout as the database holds it: its columns with their
// types and constraints, and what fills it (the triggers, and on
// PostgreSQL their functions).
QStringList historyLayout(TestRegister &Reg)
{
    QStringList layout;
    QSqlQuery q(Reg.raw());
    if (Reg.isPostgres()) {
        q.exec(QStringLiteral("SELECT column_name || ' ' || data_type || ' ' || is_nullable FROM information_schema.columns "
                              "WHERE table_name = 'istoriya' ORDER BY ordinal_position"));
        while (q.next())
            layout << q.value(0).toString();
        q.exec(QStringLiteral("SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgname LIKE '%istoriya%' ORDER BY tgname"));
        while (q.next())
            layout << q.value(0).toString();
        q.exec(QStringLiteral("SELECT prosrc FROM pg_proc WHERE proname LIKE 'studreg_istoriya_%' ORDER BY proname"));
    } else {
        q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE tbl_name = 'istoriya' OR name LIKE '%istoriya%' ORDER BY name"));
    }
    while (q.next())
        layout << q.value(0).toString();
    return layout;
}

// The register as the second version left it: on SQLite the history's
// required columns NOT NULL and the triggers calling a function for each
// part of the stamp, on PostgreSQL its key and transaction in 32 bits.
void makeSecondVersion(TestRegister &Reg)
{
    if (Reg.isPostgres()) {
        for (const char *column : {"Klyuch", "Tranzakciya"})
            Reg.exec(QStringLiteral("ALTER TABLE istoriya ALTER COLUMN \"%1\" TYPE integer").arg(QLatin1String(column)));
    } else {
        QSqlQuery q(Reg.raw());
        QVERIFY(q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%istoriya%'")));
        QList<std::pair<QString, QString>> triggers;
        while (q.next())
            triggers.append({q.value(0).toString(), q.value(1).toString()});
        QVERIFY(q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'istoriya'")) && q.next());
        QString table = q.value(0).toString();
        q.finish();
        QCOMPARE(triggers.size(), 6);
        for (const auto &trigger : std::as_const(triggers))
            Reg.exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(trigger.first));
        for (const char *column : {"Vremya", "Kto", "Tablica", "Deystvie"})
            table.replace(QStringLiteral("\"%1\" TEXT").arg(QLatin1String(column)), QStringLiteral("\"%1\" TEXT NOT NULL").arg(QLatin1String(column)));
        Reg.exec(QStringLiteral("ALTER TABLE istoriya RENAME TO istoriya_3"));
        Reg.exec(table);
        Reg.exec(QStringLiteral("INSERT INTO istoriya SELECT * FROM istoriya_3"));
        Reg.exec(QStringLiteral("DROP TABLE istoriya_3"));
        for (auto [name, sql] : triggers) {
            QVERIFY(sql.contains(QLatin1String(" FROM studreg_stamp AS s")));
            sql.replace(QLatin1String(" FROM studreg_stamp AS s"), QString())
                .replace(QLatin1String("s.\"Vremya\", s.\"Kto\", s.\"Tranzakciya\""),
                         QLatin1String("strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), studreg_user(), studreg_transaction()"));
            Reg.exec(sql);
        }
    }
    setVersion(Reg, 2);
}

// A time as the history keeps it: "2026-12-25T17:05:00.123Z".
bool isHistoryTime(const QString &Time)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    return form.match(Time).hasMatch();
}

void setVersion(TestRegister &Reg, int Version)
{
    if (!Reg.isPostgres()) {
        Reg.exec(QStringLiteral("PRAGMA user_version = %1").arg(Version));
        return;
    }
    // Before version 4 the comment alone kept it.
    if (Version < 4)
        Reg.exec(QStringLiteral("DROP TABLE IF EXISTS studreg_versiya"));
    else
        Reg.exec(QStringLiteral("UPDATE studreg_versiya SET versiya = %1").arg(Version));
    Reg.exec(QStringLiteral("COMMENT ON TABLE spisok IS 'studreg: версия реестра %1'").arg(Version));
}

// The newest change's number.
qint64 lastChange(TestRegister &Reg)
{
    return Reg.value(QStringLiteral("SELECT max(\"Nomer\") FROM istoriya")).toLongLong();
}

QString nowUtc()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The clock has moved past Time, as the history reads it (the system's
// clock to the millisecond, in its form): a change made from now on is
// stamped with a later time. A fixed pause is not that where the clock
// moves in steps coarser than a millisecond.
void clockPast(const QString &Time)
{
    QTRY_VERIFY_WITH_TIMEOUT(nowUtc() > Time, 30000);
}

// The newest time in the history, as the connection sees it (within its
// transaction, that transaction's own).
QString newestStamp(TestRegister &Reg)
{
    return Reg.value(QStringLiteral("SELECT max(\"Vremya\") FROM istoriya")).toString();
}

// The register as version 3 left it: no length constraint on its texts.
// SQLite adds or drops no constraint; the tables' text is edited as
// SQLite's own documentation does it for a constraint taken away.
void dropTextLimits(TestRegister &Reg)
{
    if (Reg.isPostgres()) {
        Reg.exec(QStringLiteral("ALTER TABLE spisok DROP CONSTRAINT \"spisok_Fio_dlina\""));
        Reg.exec(QStringLiteral("ALTER TABLE ocenki DROP CONSTRAINT \"ocenki_Predmet_dlina\""));
    } else {
        const int schema = Reg.value(QStringLiteral("PRAGMA schema_version")).toInt();
        Reg.exec(QStringLiteral("PRAGMA writable_schema = ON"));
        for (const char *field : {"Fio", "Predmet"})
            Reg.exec(QStringLiteral("UPDATE sqlite_master SET sql = replace(sql, ' CONSTRAINT \"' || tbl_name || '_%1_dlina\" "
                                    "CHECK (length(\"%1\") <= 255)', '') WHERE type = 'table'").arg(QLatin1String(field)));
        Reg.exec(QStringLiteral("PRAGMA schema_version = %1").arg(schema + 1));
        Reg.exec(QStringLiteral("PRAGMA writable_schema = OFF"));
    }
    setVersion(Reg, 3);
}

// Whether another tool's statement is taken.
bool taken(TestRegister &Reg, const QString &Sql, const QVariantList &Binds)
{
    QSqlQuery q(Reg.raw());
    q.prepare(Sql);
    for (const QVariant &b : Binds)
        q.addBindValue(b);
    return q.exec();
}

// Student 5 with two marks, then another student given code 5 with a mark
// of his own; each deleted with his marks in one transaction, as Удалить
// deletes.
struct CodeGivenAgain
{
    QStringList first, second;   // contents() with each
    qint64 firstDeleted = 0, secondAdded = 0, secondsMark = 0;

    explicit CodeGivenAgain(TestRegister &Reg)
    {
        const auto deleteHim = [&Reg] {
            Reg.exec(QStringLiteral("BEGIN"));
            Reg.exec(QStringLiteral("DELETE FROM ocenki"));
            Reg.exec(QStringLiteral("DELETE FROM spisok"));
            Reg.exec(QStringLiteral("COMMIT"));
        };
        Reg.addStudent(5, QStringLiteral("Первый Пётр"), 1999, 2017);
        Reg.addMark(5, QStringLiteral("Физика"), 5);
        Reg.addMark(5, QStringLiteral("Химия"), 4);
        first = contents(Reg);
        deleteHim();
        firstDeleted = lastChange(Reg);
        Reg.addStudent(5, QStringLiteral("Второй Иван"), 2001, 2019);
        secondAdded = lastChange(Reg);
        Reg.addMark(5, QStringLiteral("История"), 3);
        secondsMark = Reg.value(QStringLiteral("SELECT id FROM ocenki")).toLongLong();
        second = contents(Reg);
        deleteHim();
    }
};

} // namespace

class tst_History : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void firstVersionIsRefusedUntilUpgraded();
    void newerVersionIsRefused();
    void secondVersionIsUpgradedInPlace();
    void eachChangeHasItsOwnTime();
    void versionStandsApartFromTheComment();
    void temporaryTableNamedLikeTheHistoryGetsNothing();
    void signOfZeroIsAChange();
    void textLimitIsKeptByTheRegister();
    void failedUpgradeChangesNothing();
    void everyChangeIsRecorded();
    void anotherToolsChangeIsRecorded();
    void clearThroughTheWindowIsRestoredExactly();
    void restoreOneStudentWithHisMarks();
    void undoOfAChangedMark();
    void pruneIsRecorded();
    void codeGivenAgainPartsTheDeleted();
    void oneOfTwoDeletionsOfACodeIsPicked();
    void codeChangeIsListedUnderBothCodes();
    void registerTextIsPrintedVisibly();
    void historyCsvSpeaksTheWindowsWords();
    void markRestoredIsTheMarkUndoneLater();
    void undoOfAMarksDeletionIsDoneOnce();
    void waysBackRunOneAtATime();
    void restoreSaysWhatItCannot();
    void stoppedHistoryIsFoundAndMadeAgain_data();
    void stoppedHistoryIsFoundAndMadeAgain();
    void momentIsReadWholeOrRefused_data();
    void momentIsReadWholeOrRefused();
    void clerkCannotTouchTheHistory_data();
    void clerkCannotTouchTheHistory();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_History::initTestCase_data()
{
    TestRegister::addEngineRows();
}

// The window and the admin's commands refuse a register of the first
// version, naming upgrade; upgrade keeps every row, runs again changing
// nothing, and the history starts with the next change.
void tst_History::firstVersionIsRefusedUntilUpgraded()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"), 2000, 2018, 0.1 + 0.2);
    reg.addMark(1, QStringLiteral("Физика"), 4.5);
    makeFirstVersion(reg);
    const QStringList before = contents(reg);

    const Run refused = admin({"export-csv", reg.folder() + QStringLiteral("/csv")});
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("версии 1")) && refused.err.contains(QStringLiteral("studreg-admin upgrade")),
             qPrintable(refused.err));
    {
        // The program itself starts with the message, and the window never shows.
        MessageBoxAnswerer answerer;
        static char name[] = "studreg";
        static char *argv[] = {name, nullptr};
        int argc = 1;
        QCOMPARE(RunStudreg(argc, argv), 0);
        QVERIFY2(answerer.texts.join(QString()).contains(QStringLiteral("studreg-admin upgrade")),
                 qPrintable(answerer.texts.join(QStringLiteral(" | "))));
        QVERIFY(!frmStudreg);
    }
    const Run check = admin({"check"});
    EXPECT_EXIT(check, 1);
    QVERIFY2(check.out.contains(QStringLiteral("Версия реестра 1: ОШИБКА")), qPrintable(check.out));

    const Run upgraded = admin({"upgrade"});
    EXPECT_EXIT(upgraded, 0);
    QVERIFY2(upgraded.out.contains(QStringLiteral("обновлён с версии 1 до версии 4")), qPrintable(upgraded.out));
    QCOMPARE(contents(reg), before);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 0);
    const Run again = admin({"upgrade"});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.out.contains(QStringLiteral("уже версии 4")), qPrintable(again.out));
    EXPECT_EXIT(admin({"check"}), 0);

    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = 5"));
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 1);
}

// A register of the second version records with its own triggers until
// upgraded; the upgrade keeps its history and gives it the layout a new
// register has (one time for a transaction's changes; on PostgreSQL
// transaction numbers past 2^31 recorded and read back whole).
void tst_History::secondVersionIsUpgradedInPlace()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(9, QStringLiteral("Петров Пётр"), 2001, 2019, 4.5);
    const QStringList layout = historyLayout(reg);
    makeSecondVersion(reg);
    QVERIFY(historyLayout(reg) != layout);
    reg.addMark(9, QStringLiteral("Физика"), 4);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 2);
    const QString stampOfTwo = reg.value(QStringLiteral("SELECT \"Vremya\" FROM istoriya WHERE \"Tablica\" = 'ocenki'")).toString();
    QVERIFY2(isHistoryTime(stampOfTwo), qPrintable(stampOfTwo));
    const Run refused = admin({"export-csv", reg.folder() + QStringLiteral("/csv")});
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("версии 2")) && refused.err.contains(QStringLiteral("studreg-admin upgrade")),
             qPrintable(refused.err));

    const QStringList before = contents(reg);
    const Run upgraded = admin({"upgrade"});
    EXPECT_EXIT(upgraded, 0);
    QVERIFY2(upgraded.out.contains(QStringLiteral("обновлён с версии 2 до версии 4")), qPrintable(upgraded.out));
    QCOMPARE(contents(reg), before);
    QCOMPARE(historyLayout(reg), layout);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 2);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Vremya\" FROM istoriya WHERE \"Tablica\" = 'ocenki'")).toString(), stampOfTwo);
    const Run again = admin({"upgrade"});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.out.contains(QStringLiteral("уже версии 4")), qPrintable(again.out));
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 2);

    // Student 9 deleted in transaction T past 2^31 with one mark; a mark
    // deleted just before in a transaction that differs from T only above
    // 32 bits is not his.
    const qint64 t = (qint64(1) << 33) + 5;
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));
    reg.exec(QStringLiteral("DELETE FROM istoriya"));
    const QString forged = QStringLiteral(
        "INSERT INTO istoriya (\"Vremya\", \"Kto\", \"Tablica\", \"Klyuch\", \"Deystvie\", \"Tranzakciya\", "
        "\"BylShifr\", \"BylFio\", \"BylPredmet\", \"BylOcenka\") VALUES (?, 'kto', ?, ?, 'DELETE', ?, 9, ?, ?, ?)");
    const QString when = nowUtc();
    reg.exec(forged, {when, QStringLiteral("ocenki"), (qint64(1) << 32) + 7, t + (qint64(1) << 32), QVariant(), QStringLiteral("Химия"), 3.0});
    reg.exec(forged, {when, QStringLiteral("ocenki"), (qint64(1) << 32) + 8, t, QVariant(), QStringLiteral("Физика"), 4.0});
    reg.exec(forged, {when, QStringLiteral("spisok"), 9, t, QStringLiteral("Петров Пётр"), QVariant(), QVariant()});
    const Run restored = admin({"restore", "--student", "9"});
    EXPECT_EXIT(restored, 0);
    QVERIFY2(restored.out.contains(QStringLiteral("студентов 1, оценок 1")), qPrintable(restored.out));
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Predmet\" FROM ocenki")).toString(), QStringLiteral("Физика"));
}

// Each change has its own time, however long its transaction has been
// open, and the changes of one transaction one number; the next
// transaction has a number of its own, also after the stamp was read
// outside any transaction (on SQLite the table studreg_stamp keeps nothing
// then). A student deleted in a transaction begun before a moment, after
// it, is found by restore --deleted-since that moment.
void tst_History::eachChangeHasItsOwnTime()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 4);
    const QStringList whole = contents(reg);
    // Stamps are to the millisecond: the moment lies in a millisecond
    // after the transaction's first change, and its deletions in later
    // ones.
    clockPast(newestStamp(reg));
    QVERIFY(reg.raw().transaction());
    reg.exec(QStringLiteral("UPDATE spisok SET \"Gr\" = 2002"));
    clockPast(newestStamp(reg));
    const QString since = nowUtc();
    clockPast(since);
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));
    QVERIFY(reg.raw().commit());
    QStringList read;
    if (!reg.isPostgres())
        read = {reg.value(QStringLiteral("SELECT \"Vremya\" FROM studreg_stamp")).toString(),
                reg.value(QStringLiteral("SELECT \"Tranzakciya\" FROM studreg_stamp")).toString()};

    QList<QStringList> stamps;   // time, transaction of each change
    QSqlQuery q(reg.raw());
    QVERIFY(q.exec(QStringLiteral("SELECT \"Vremya\", \"Tranzakciya\" FROM istoriya ORDER BY \"Nomer\"")));
    while (q.next())
        stamps.append({q.value(0).toString(), q.value(1).toString()});
    q.finish();
    QCOMPARE(stamps.size(), 5);   // two added, then one transaction: a change and two deletions
    for (const QStringList &stamp : std::as_const(stamps))
        QVERIFY2(isHistoryTime(stamp.at(0)), qPrintable(stamp.at(0)));
    QVERIFY2(stamps.at(2).at(0) < since && stamps.at(3).at(0) >= since && stamps.at(4).at(0) >= since,
             qPrintable(since + QLatin1Char(' ') + stamps.at(2).at(0) + QLatin1Char(' ') + stamps.at(3).at(0)));
    QCOMPARE(stamps.at(3).at(1), stamps.at(2).at(1));
    QCOMPARE(stamps.at(4).at(1), stamps.at(2).at(1));
    QVERIFY(stamps.at(2).at(1) != stamps.at(1).at(1));

    const Run restored = admin({"restore", "--deleted-since", since});
    EXPECT_EXIT(restored, 0);
    QVERIFY2(restored.out.contains(QStringLiteral("студентов 1, оценок 1")), qPrintable(restored.out));
    QStringList expected = whole;
    expected[0] = QStringLiteral("spisok|1|Иванов Иван|2002|2018|∅");   // as the deletion left him
    QCOMPARE(contents(reg), expected);
    // The restore's own transaction has a number of its own.
    const QString last = reg.value(QStringLiteral("SELECT \"Tranzakciya\" FROM istoriya ORDER BY \"Nomer\" DESC LIMIT 1")).toString();
    QVERIFY(last != stamps.at(4).at(1));
    if (!read.isEmpty())
        QVERIFY(last != read.at(1));
}

void tst_History::newerVersionIsRefused()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    setVersion(reg, 7);
    for (const QStringList &args : {QStringList{"export-csv", reg.folder() + QStringLiteral("/csv")}, QStringList{"upgrade"}}) {
        const Run run = admin(args);
        EXPECT_EXIT(run, 1);
        QVERIFY2(run.err.contains(QStringLiteral("версии 7")) && run.err.contains(QStringLiteral("более новой версией studreg")),
                 qPrintable(run.err));
    }
}

// The owner's own comment on spisok (a natural thing to write) leaves the
// version as it is; a register of version 3 whose comment was changed so
// is known by its layout and upgraded.
void tst_History::versionStandsApartFromTheComment()
{
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    reg.exec(QStringLiteral("COMMENT ON TABLE spisok IS 'Список студентов факультета'"));
    const Run check = admin({"check"});
    EXPECT_EXIT(check, 0);
    QVERIFY2(check.out.contains(QStringLiteral("Версия реестра 4")), qPrintable(check.out));

    setVersion(reg, 3);
    reg.exec(QStringLiteral("COMMENT ON TABLE spisok IS 'Список студентов факультета'"));
    const Run upgraded = admin({"upgrade"});
    EXPECT_EXIT(upgraded, 0);
    QVERIFY2(upgraded.out.contains(QStringLiteral("обновлён с версии 3 до версии 4")), qPrintable(upgraded.out));
    EXPECT_EXIT(admin({"check"}), 0);
}

// A session's temporary table named like the history (PostgreSQL searches
// pg_temp first where a path does not name it) receives nothing: the
// change is recorded in the register's history. check warns of the right.
void tst_History::temporaryTableNamedLikeTheHistoryGetsNothing()
{
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.exec(QStringLiteral("CREATE TEMP TABLE istoriya AS SELECT * FROM public.istoriya WITH NO DATA"));
    reg.exec(QStringLiteral("UPDATE spisok SET \"Gr\" = 1999"));
    QCOMPARE(reg.value(QStringLiteral("SELECT count(*) FROM pg_temp.istoriya")).toInt(), 0);
    QCOMPARE(reg.value(QStringLiteral("SELECT count(*) FROM public.istoriya WHERE \"Deystvie\" = 'UPDATE'")).toInt(), 1);
    reg.exec(QStringLiteral("DROP TABLE pg_temp.istoriya"));

    // check names the right that lets every login make one, and the
    // statement that takes it back; taken back, it says nothing of it.
    const QString revoke = QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(reg.databaseName());
    const Run warned = admin({"check"});
    EXPECT_EXIT(warned, 0);
    QVERIFY2(warned.out.contains(QStringLiteral("Права: ВНИМАНИЕ: ")) && warned.out.contains(revoke), qPrintable(warned.out));
    reg.exec(revoke);
    const Run quiet = admin({"check"});
    EXPECT_EXIT(quiet, 0);
    QVERIFY2(!quiet.out.contains(QStringLiteral("TEMPORARY")), qPrintable(quiet.out));
}

// A mark changed from 0 to -0 is a change, recorded with its sign (SQLite
// keeps no -0: it stores a whole REAL as an integer).
void tst_History::signOfZeroIsAChange()
{
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 0.0);
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = '-0'::float8"));
    QCOMPARE(reg.value(QStringLiteral("SELECT count(*) FROM istoriya WHERE \"Deystvie\" = 'UPDATE'")).toInt(), 1);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"StalOcenka\"::text FROM istoriya WHERE \"Deystvie\" = 'UPDATE'")).toString(),
             QStringLiteral("-0"));
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = '-0'::float8"));   // no change
    QCOMPARE(reg.value(QStringLiteral("SELECT count(*) FROM istoriya WHERE \"Deystvie\" = 'UPDATE'")).toInt(), 1);
}

// A name or a subject holds 255 characters at most, kept by the database
// for every writer and by the table layer for the window, with a Russian
// message. A register of version 3 holding a longer text is not upgraded,
// the record named; shortened, it is, and keeps its history.
void tst_History::textLimitIsKeptByTheRegister()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    const QString longest(255, QChar(0x0416)), longer(256, QChar(0x0416));
    const QString student = QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (?, ?)");
    const QString mark = QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\") VALUES (?, ?)");
    QVERIFY(taken(reg, student, {1, longest}));
    QVERIFY(!taken(reg, student, {2, longer}));
    QVERIFY(taken(reg, mark, {1, longest}));
    QVERIFY(!taken(reg, mark, {1, longer}));
    {
        TestTables t(reg);
        t.open();
        t.spisok.Append();
        t.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(3);
        t.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(longer);
        const QString refused = Refusal([&] { t.spisok.Post(); });
        QVERIFY2(refused.contains(QStringLiteral("длиннее 255 знаков (в нём 256)")), qPrintable(refused));
        t.spisok.Cancel();
    }

    dropTextLimits(reg);
    QVERIFY(taken(reg, student, {9, QString(300, QLatin1Char('x'))}));
    const qint64 markKey = reg.value(QStringLiteral("SELECT id FROM ocenki")).toLongLong();
    const Run refused = admin({"upgrade"});
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("spisok, шифр 9: поле Fio длиной 300 знаков")), qPrintable(refused.err));
    reg.exec(QStringLiteral("UPDATE spisok SET \"Fio\" = 'Девятов' WHERE \"Shifr\" = 9"));
    const QStringList kept = contents(reg);
    const qint64 recorded = reg.count(QStringLiteral("istoriya"));
    EXPECT_EXIT(admin({"upgrade"}), 0);
    EXPECT_EXIT(admin({"check"}), 0);
    QCOMPARE(contents(reg), kept);
    QCOMPARE(reg.value(QStringLiteral("SELECT id FROM ocenki")).toLongLong(), markKey);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), recorded);
    QVERIFY(!taken(reg, student, {10, longer}));
    reg.exec(QStringLiteral("DELETE FROM spisok WHERE \"Shifr\" = 9"));   // the history still records
    QCOMPARE(reg.count(QStringLiteral("istoriya")), recorded + 1);
}

// A table of that name already there (someone's own): the upgrade fails
// and leaves the register of the first version, without a trigger.
void tst_History::failedUpgradeChangesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    makeFirstVersion(reg);
    reg.exec(QStringLiteral("CREATE TABLE istoriya (x integer)"));
    const Run failed = admin({"upgrade"});
    EXPECT_EXIT(failed, 1);
    const Run check = admin({"check"});
    QVERIFY2(check.out.contains(QStringLiteral("Версия реестра 1")), qPrintable(check.out));
    reg.exec(QStringLiteral("UPDATE spisok SET \"Gr\" = 1999"));   // no trigger fires into the foreign table
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 0);
}

// Insert, change and delete of a student and a mark, each with every
// field's old and new value; a change that changes nothing is no change.
void tst_History::everyChangeIsRecorded()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(7, QStringLiteral("Иванов Иван"), 2000, 2018, 4.25);
    reg.addMark(7, QStringLiteral("Физика"), 4);
    reg.exec(QStringLiteral("UPDATE spisok SET \"Fio\" = 'Иванов Пётр', \"SrBall\" = NULL WHERE \"Shifr\" = 7"));
    reg.exec(QStringLiteral("UPDATE spisok SET \"Gr\" = 2000 WHERE \"Shifr\" = 7"));
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));

    const Run run = admin({"history", "--student", "7"});
    EXPECT_EXIT(run, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 6);   // five changes, then the count
    const QStringList expected{
        "студент 7 «Иванов Пётр»: удалён: Год рождения 2000, Год поступления 2018, Ср. балл пусто",
        "оценка студента 7 по предмету «Физика»: удалена: Оценка 4",
        "студент 7 «Иванов Пётр»: изменён: Ф.И.О. «Иванов Иван» → «Иванов Пётр», Ср. балл 4,25 → пусто",
        "оценка студента 7 по предмету «Физика»: добавлена: Оценка 4",
        "студент 7 «Иванов Иван»: добавлен: Год рождения 2000, Год поступления 2018, Ср. балл 4,25",
    };
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(lines.at(i).endsWith(expected.at(i)), qPrintable(lines.at(i) + QStringLiteral("\n  ≠ ") + expected.at(i)));
    QVERIFY(lines.first().startsWith(QStringLiteral("№%1  ").arg(lastChange(reg))));
    QCOMPARE(lines.last(), QStringLiteral("Изменений: 5"));
    QCOMPARE(reg.value(QStringLiteral("SELECT count(DISTINCT \"Kto\") FROM istoriya")).toInt(), 1);
}

// sqlite3 (with the register's extension) and psql change the register:
// recorded, as the account or the login that did it.
void tst_History::anotherToolsChangeIsRecorded()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    const QString tool = reg.isPostgres() ? QStringLiteral("psql") : QStringLiteral("sqlite3");
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP("the database's own shell is not installed");
    const QString sql = QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (5, 'Сидоров')");
    QProcess shell;
    if (reg.isPostgres())
        shell.start(tool, {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", reg.databaseName(), "-c", sql});
    else
        shell.start(tool, {"-bail", "-cmd", QStringLiteral(".load ") + QStringLiteral(STUDREG_SQLITE_EXTENSION),
                           reg.databaseFile(), sql});
    QVERIFY(shell.waitForFinished(30000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
    QCOMPARE(reg.count(QStringLiteral("istoriya"), QStringLiteral("\"Deystvie\" = 'INSERT' AND \"StalFio\" = 'Сидоров'")), 1);
    const QString who = reg.value(QStringLiteral("SELECT \"Kto\" FROM istoriya")).toString();
    const QString expected = reg.isPostgres() ? reg.value(QStringLiteral("SELECT session_user")).toString()
                                              : QString::fromLocal8Bit(qgetenv("USER"));
    QVERIFY2(!who.isEmpty() && who != QLatin1String("unknown") && (expected.isEmpty() || who == expected), qPrintable(who));
}

// "Очистить" answered Yes in the window, then restore --deleted-since the
// moment before: the register as it was, every value to its last bit, the
// marks of nobody (which the clearing keeps) once.
void tst_History::clearThroughTheWindowIsRestoredExactly()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    for (int i = 1; i <= 30; ++i) {
        reg.addStudent(i, QStringLiteral("Студент %1").arg(i), i % 4 ? QVariant(1990 + i) : QVariant(),
                       2010 + i % 7, i % 3 ? QVariant(0.1 * i + 0.2) : QVariant());
        for (int m = 0; m < i % 4; ++m)
            reg.addMark(i, m == 1 ? QVariant(QString()).toString() : QStringLiteral("Предмет %1").arg(m),
                        m == 2 ? QVariant() : QVariant(1.0 / 3 + m));
    }
    reg.addMark(99, QStringLiteral("Сирота"), 3);
    const QStringList before = contents(reg);
    clockPast(newestStamp(reg));   // the moment before is after the seeding
    const QString since = nowUtc();
    {
        const WindowFixture w;
        QVERIFY(w);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        Click(w->btbOch);
        QCOMPARE(w->grSpisok->model()->rowCount(), 0);
    }
    QCOMPARE(reg.count(QStringLiteral("spisok")), 0);

    const Run dry = admin({"restore", "--deleted-since", since, "--dry-run"});
    EXPECT_EXIT(dry, 0);
    QVERIFY2(dry.out.contains(QStringLiteral("студентов 30, оценок 45")), qPrintable(dry.out));
    QCOMPARE(reg.count(QStringLiteral("spisok")), 0);
    const Run restored = admin({"restore", "--deleted-since", since});
    EXPECT_EXIT(restored, 0);
    QCOMPARE(contents(reg), before);
    // Again: nothing is deleted any more, nothing doubles.
    EXPECT_EXIT(admin({"restore", "--deleted-since", since}), 0);
    QCOMPARE(contents(reg), before);
}

// One student brought back with the marks he had when deleted, not a mark
// deleted before; a code taken again refuses it, changing nothing.
void tst_History::restoreOneStudentWithHisMarks()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(3, QStringLiteral("Сидоров Сидор"), 1999, 2017, 3.5);
    reg.addMark(3, QStringLiteral("Черчение"), 2);
    reg.addMark(3, QStringLiteral("Физика"), 5);
    reg.addMark(3, QStringLiteral("История"), 4);
    reg.exec(QStringLiteral("DELETE FROM ocenki WHERE \"Predmet\" = 'Черчение'"));
    const QStringList kept = contents(reg);
    {
        const WindowFixture w;
        QVERIFY(w);
        MessageBoxAnswerer answerer(QMessageBox::Yes);
        Click(w->btbUdal);
    }
    QCOMPARE(reg.count(QStringLiteral("spisok")), 0);
    QCOMPARE(reg.count(QStringLiteral("ocenki")), 0);

    reg.addStudent(3, QStringLiteral("Другой"));
    const Run taken = admin({"restore", "--student", "3"});
    EXPECT_EXIT(taken, 1);
    QVERIFY2(taken.err.contains(QStringLiteral("заняты")), qPrintable(taken.err));
    reg.exec(QStringLiteral("UPDATE spisok SET \"Shifr\" = 4"));   // the other one gives the code up

    const Run restored = admin({"restore", "--student", "3"});
    EXPECT_EXIT(restored, 0);
    QVERIFY2(restored.out.contains(QStringLiteral("студентов 1, оценок 2")), qPrintable(restored.out));
    QStringList expected = kept;
    expected.insert(1, QStringLiteral("spisok|4|Другой|2000|2018|∅"));
    QCOMPARE(contents(reg), expected);
}

// A mark changed, then undone: the old value back, the undoing recorded;
// undone again it is refused, the mark having changed since.
void tst_History::undoOfAChangedMark()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 0.1 + 0.2);
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = 5"));
    const qint64 change = lastChange(reg);

    const Run dry = admin({"history", "undo", QString::number(change), "--dry-run"});
    EXPECT_EXIT(dry, 0);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki")).toDouble(), 5.0);
    const Run undone = admin({"history", "undo", QString::number(change)});
    EXPECT_EXIT(undone, 0);
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki")).toDouble(), 0.1 + 0.2);
    QCOMPARE(lastChange(reg), change + 1);

    const Run again = admin({"history", "undo", QString::number(change)});
    EXPECT_EXIT(again, 1);
    QVERIFY2(again.err.contains(QStringLiteral("с тех пор изменена")), qPrintable(again.err));
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki")).toDouble(), 0.1 + 0.2);
}

void tst_History::pruneIsRecorded()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addStudent(2, QStringLiteral("Петров Пётр"));
    const Run pruned = admin({"history", "prune", "--before", "2100-01-01"});
    EXPECT_EXIT(pruned, 0);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 1);
    const Run listed = admin({"history"});
    QVERIFY2(listed.out.contains(QStringLiteral("удалена история до 01.01.2100 00:00:00: записей 2")), qPrintable(listed.out));
}

// Two students deleted under code 5 (CodeGivenAgain): restore
// --deleted-since brings back
// the later student with his own mark alone, under its old key, and names
// the earlier one, whom it leaves.
void tst_History::codeGivenAgainPartsTheDeleted()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    clockPast(newestStamp(reg));
    const QString since = nowUtc();
    const CodeGivenAgain codes(reg);
    const qint64 firstDeleted = codes.firstDeleted, secondsMark = codes.secondsMark;
    const QStringList &second = codes.second;

    const Run dry = admin({"restore", "--deleted-since", since, "--dry-run"});
    EXPECT_EXIT(dry, 0);
    QVERIFY2(dry.out.contains(QStringLiteral("студентов 1, оценок 1")), qPrintable(dry.out));
    const QString left = QStringLiteral("Не возвращено: студент 5 «Первый Пётр» (удалён изменением №%1) и его удалённые оценки (2)")
                             .arg(firstDeleted);
    QVERIFY2(dry.out.contains(left), qPrintable(dry.out));
    const Run restored = admin({"restore", "--deleted-since", since});
    EXPECT_EXIT(restored, 0);
    QVERIFY2(restored.out.contains(left), qPrintable(restored.out));
    QCOMPARE(contents(reg), second);
    QCOMPARE(reg.value(QStringLiteral("SELECT id FROM ocenki")).toLongLong(), secondsMark);
    // Again: he is back and nothing more comes; the earlier one is named still.
    const Run again = admin({"restore", "--deleted-since", since});
    EXPECT_EXIT(again, 0);
    QVERIFY2(again.out.contains(QStringLiteral("Возвращать нечего")), qPrintable(again.out));
    QCOMPARE(contents(reg), second);
}

// Two students deleted under code 5: restore --student names the earlier
// one beside the later it brings back, and --at picks the earlier with his
// own marks; a change that is not a deletion of the student is refused.
void tst_History::oneOfTwoDeletionsOfACodeIsPicked()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    const CodeGivenAgain codes(reg);
    const qint64 firstDeleted = codes.firstDeleted, secondAdded = codes.secondAdded;

    const Run latest = admin({"restore", "--student", "5", "--dry-run"});
    EXPECT_EXIT(latest, 0);
    QVERIFY2(latest.out.contains(QStringLiteral("студентов 1, оценок 1")), qPrintable(latest.out));
    QVERIFY2(latest.out.contains(QStringLiteral("Не возвращено: студент 5 «Первый Пётр», удалённый изменением №%1 "
                                                "(его вернёт restore --student 5 --at %1)").arg(firstDeleted)),
             qPrintable(latest.out));
    const Run notADeletion = admin({"restore", "--student", "5", "--at", QString::number(secondAdded)});
    EXPECT_EXIT(notADeletion, 1);
    QVERIFY2(notADeletion.err.contains(QStringLiteral("Изменение №%1 не удаление студента 5").arg(secondAdded)),
             qPrintable(notADeletion.err));
    const Run picked = admin({"restore", "--student", "5", "--at", QString::number(firstDeleted)});
    EXPECT_EXIT(picked, 0);
    QVERIFY2(picked.out.contains(QStringLiteral("студентов 1, оценок 2")), qPrintable(picked.out));
    QCOMPARE(contents(reg), codes.first);
}

// A change of code is the student's under both codes, his marks' too, and
// the line gives both.
void tst_History::codeChangeIsListedUnderBothCodes()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(3, QStringLiteral("Иванов Иван"));
    reg.addMark(3, QStringLiteral("Физика"), 4);
    reg.exec(QStringLiteral("UPDATE spisok SET \"Shifr\" = 303"));
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Shifr\" = 303"));
    // Under 3 the student's and his mark's whole history, under 303 what
    // came since the change; then the count.
    for (const auto &[code, changes] : {std::pair{"3", 4}, std::pair{"303", 2}}) {
        const Run run = admin({"history", "--student", code});
        EXPECT_EXIT(run, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == changes + 1, qPrintable(run.out));
        QVERIFY2(lines.at(0).endsWith(QStringLiteral("оценка студента 3 → 303 по предмету «Физика»: изменена: Шифр 3 → 303")),
                 qPrintable(run.out));
        QVERIFY2(lines.at(1).endsWith(QStringLiteral("студент 3 → 303 «Иванов Иван»: изменён: Шифр 3 → 303")), qPrintable(run.out));
    }
}

// A name holding a carriage return, a terminal's escape and a line break
// cannot rewrite the owner's terminal nor forge a line under another's
// login: each is printed as it is written in C, on the one line.
void tst_History::registerTextIsPrintedVisibly()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    const QString forged = QStringLiteral("Иванов\r\x1b[2K№1  05.01.2027 09:00:00  dekan  студент 1: удалён\nА\u202eвонави");
    reg.addStudent(1, forged);
    const Run run = admin({"history", "--student", "1"});
    EXPECT_EXIT(run, 0);
    QVERIFY2(!run.out.contains(QLatin1Char('\r')) && !run.out.contains(QChar(0x1b)) && !run.out.contains(QChar(0x202e)),
             qPrintable(run.out));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);   // the one change, then the count
    QVERIFY2(lines.first().contains(QStringLiteral("«Иванов\\r\\x1b[2K№1  05.01.2027 09:00:00  dekan  студент 1: удалён\\nА\\u202eвонави»")),
             qPrintable(lines.first()));
}

// The history's CSV: the window's words for its columns and actions, the
// local time as a spreadsheet reads it beside the exact UTC, the
// transaction as text; --column-names gives the stored names and values.
void tst_History::historyCsvSpeaksTheWindowsWords()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"), 2000, 2018, 4.5);
    reg.exec(QStringLiteral("UPDATE spisok SET \"SrBall\" = 5"));
    const QString file = reg.folder() + QStringLiteral("/history.csv"), stored = reg.folder() + QStringLiteral("/stored.csv");
    EXPECT_EXIT(admin({"history", "--csv", file}), 0);
    EXPECT_EXIT(admin({"history", "--csv", stored, "--column-names"}), 0);
    const auto lines = [](const QString &Path) {
        QFile f(Path);
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        return QString::fromUtf8(f.readAll()).remove(QChar(0xFEFF)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    };
    const QStringList csv = lines(file), raw = lines(stored);
    QCOMPARE(csv.size(), 3);
    QCOMPARE(raw.size(), 3);
    QVERIFY2(csv.at(0).startsWith(QStringLiteral("Номер;Время;Время (UTC);Кто;Что;Действие;Транзакция;Примечание;"
                                                 "Было: Шифр;Было: Ф.И.О.;Было: Год рождения;Было: Год поступления;"
                                                 "Было: Ср. балл;")),
             qPrintable(csv.at(0)));
    QVERIFY2(csv.at(0).contains(QStringLiteral(";Стало: Ср. балл;")), qPrintable(csv.at(0)));
    const QStringList changed = csv.at(1).split(QLatin1Char(';'));
    const QDateTime utc = QDateTime::fromString(changed.at(2), Qt::ISODateWithMs);
    QVERIFY2(isHistoryTime(changed.at(2)), qPrintable(changed.at(2)));
    QCOMPARE(changed.at(1), utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    QCOMPARE(changed.at(4), QStringLiteral("студент 1 «Иванов Иван»"));
    QCOMPARE(changed.at(5), QStringLiteral("изменён"));
    QVERIFY2(QRegularExpression(QStringLiteral("^№\\d+$")).match(changed.at(6)).hasMatch(), qPrintable(changed.at(6)));
    QCOMPARE(csv.at(2).split(QLatin1Char(';')).at(5), QStringLiteral("добавлен"));

    QVERIFY2(raw.at(0).startsWith(QStringLiteral("Nomer;Vremya;Kto;Tablica;Klyuch;Deystvie;Tranzakciya;Primechanie;BylShifr;")),
             qPrintable(raw.at(0)));
    const QStringList rawChanged = raw.at(1).split(QLatin1Char(';'));
    QCOMPARE(rawChanged.at(1), changed.at(2));
    QCOMPARE(rawChanged.at(5), QStringLiteral("UPDATE"));
    QCOMPARE(QStringLiteral("№") + rawChanged.at(6), changed.at(6));
}

// A mark changed, then deleted with its student and brought back by
// restore: the undo of its change finds it, the same mark, and undoes it.
void tst_History::markRestoredIsTheMarkUndoneLater()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Химия"), 3);
    reg.addMark(1, QStringLiteral("Физика"), 4);
    clockPast(newestStamp(reg));
    const QString since = nowUtc();
    reg.exec(QStringLiteral("UPDATE ocenki SET \"Ocenka\" = 5 WHERE \"Predmet\" = 'Физика'"));
    const QString change = QString::number(lastChange(reg));
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));
    EXPECT_EXIT(admin({"restore", "--deleted-since", since}), 0);

    const Run undone = admin({"history", "undo", change});
    EXPECT_EXIT(undone, 0);
    QVERIFY2(undone.out.contains(QStringLiteral("возвращены прежние значения: оценка студента 1 по предмету «Физика»")),
             qPrintable(undone.out));
    QCOMPARE(reg.value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = 'Физика'")).toDouble(), 4.0);
}

// A mark deleted, its deletion undone: the mark is back under its own key;
// undone again, or asked again with --dry-run, it is refused and the mark
// is there once.
void tst_History::undoOfAMarksDeletionIsDoneOnce()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 4);
    reg.addMark(1, QStringLiteral("Химия"), 5);
    const qint64 key = reg.value(QStringLiteral("SELECT id FROM ocenki WHERE \"Predmet\" = 'Физика'")).toLongLong();
    const QStringList whole = contents(reg);
    reg.exec(QStringLiteral("DELETE FROM ocenki WHERE \"Predmet\" = 'Физика'"));
    const QString change = QString::number(lastChange(reg));

    EXPECT_EXIT(admin({"history", "undo", change}), 0);
    QCOMPARE(contents(reg), whole);
    QCOMPARE(reg.value(QStringLiteral("SELECT id FROM ocenki WHERE \"Predmet\" = 'Физика'")).toLongLong(), key);
    for (const QStringList &again : {QStringList{"history", "undo", change}, QStringList{"history", "undo", change, "--dry-run"}}) {
        const Run refused = admin(again);
        EXPECT_EXIT(refused, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("уже в реестре")), qPrintable(refused.err));
    }
    QCOMPARE(contents(reg), whole);
}

// While another program's way back holds the register, a restore or an
// undo does not interleave with it. On PostgreSQL the ways back's own lock
// is taken or refused at once: refused, saying why, nothing changed. On
// SQLite a writing transaction holds the whole file: the command waits for
// it, says so and who may hold it, and runs once it is let go.
void tst_History::waysBackRunOneAtATime()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    clockPast(newestStamp(reg));
    const QString since = nowUtc();
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 4);
    const QStringList whole = contents(reg);
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    const QString change = QString::number(lastChange(reg));
    reg.exec(QStringLiteral("DELETE FROM spisok"));

    if (reg.isPostgres()) {
        reg.exec(QStringLiteral("SELECT pg_advisory_lock(2027010535)"));
        for (const QStringList &way : {QStringList{"restore", "--deleted-since", since}, QStringList{"history", "undo", change}}) {
            const Run refused = admin(way);
            EXPECT_EXIT(refused, 1);
            QVERIFY2(refused.err.contains(QStringLiteral("другая команда (restore или history undo)")), qPrintable(refused.err));
        }
        reg.exec(QStringLiteral("SELECT pg_advisory_unlock(2027010535)"));
        QCOMPARE(reg.count(QStringLiteral("ocenki")), 0);
        EXPECT_EXIT(admin({"restore", "--deleted-since", since}), 0);
        QCOMPARE(contents(reg), whole);
        return;
    }
    reg.exec(QStringLiteral("BEGIN IMMEDIATE"));
    QProcess restore;
    restore.setProcessChannelMode(QProcess::MergedChannels);
    restore.start(QStringLiteral(STUDREG_ADMIN), {QStringLiteral("restore"), QStringLiteral("--deleted-since"), since});
    QString said;
    while (!said.contains(QStringLiteral("Ждём, пока реестр освободится")) && restore.waitForReadyRead(60000))
        said += QString::fromUtf8(restore.readAll());
    QVERIFY2(said.contains(QStringLiteral("её держит другая программа")), qPrintable(said));
    QCOMPARE(reg.count(QStringLiteral("ocenki")), 0);
    reg.exec(QStringLiteral("ROLLBACK"));
    QVERIFY(restore.waitForFinished(60000));
    QCOMPARE(restore.exitCode(), 0);
    QCOMPARE(contents(reg), whole);
}

// Restore says what it knows it cannot bring back: with nothing deleted
// since a moment but a student deleted an hour before it (a moment meant
// in another zone), it says so; after a pruning that reached past the
// moment, it names the pruning.
void tst_History::restoreSaysWhatItCannot()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 4);
    clockPast(newestStamp(reg));
    const QString since = nowUtc();
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));
    clockPast(newestStamp(reg));

    const QString anHourOn = QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODateWithMs);
    const Run later = admin({"restore", "--deleted-since", anHourOn});
    EXPECT_EXIT(later, 0);
    QVERIFY2(later.out.contains(QStringLiteral("Возвращать нечего")), qPrintable(later.out));
    QVERIFY2(later.out.contains(QStringLiteral("Но за 14 ч до этого момента удалено студентов 1, оценок 1")), qPrintable(later.out));

    EXPECT_EXIT(admin({"history", "prune", "--before", "2100-01-01"}), 0);
    const Run pruned = admin({"restore", "--deleted-since", since, "--dry-run"});
    EXPECT_EXIT(pruned, 0);
    QVERIFY2(pruned.out.contains(QStringLiteral("Не возвращено: удалённое с ")), qPrintable(pruned.out));
    QVERIFY2(pruned.out.contains(QStringLiteral("история до 01.01.2100 00:00:00 удалена изменением №")), qPrintable(pruned.out));
}

void tst_History::stoppedHistoryIsFoundAndMadeAgain_data()
{
    QTest::addColumn<QString>("sqlite");     // what another tool does on SQLite, a statement a line
    QTest::addColumn<QString>("postgres");   // and the owner on PostgreSQL
    QTest::addColumn<QString>("says");
    QTest::newRow("the marks' trigger dropped")
        << QStringLiteral("DROP TRIGGER ocenki_istoriya_delete") << QStringLiteral("DROP TRIGGER ocenki_istoriya ON ocenki")
        << QStringLiteral("нет триггера истории ocenki_istoriya");
    QTest::newRow("the students' trigger switched off or made empty")
        << QStringLiteral("DROP TRIGGER spisok_istoriya_delete\nCREATE TRIGGER spisok_istoriya_delete AFTER DELETE ON spisok "
                          "BEGIN SELECT 1; END")
        << QStringLiteral("ALTER TABLE spisok DISABLE TRIGGER spisok_istoriya")
        << QStringLiteral("триггер истории spisok_istoriya");
    QTest::newRow("the function made to record nothing")
        << QString()
        << QStringLiteral("CREATE OR REPLACE FUNCTION studreg_istoriya_ocenki() RETURNS trigger LANGUAGE plpgsql "
                          "SECURITY DEFINER SET search_path = pg_catalog, public AS $$ BEGIN RETURN NULL; END $$")
        << QStringLiteral("функция истории studreg_istoriya_ocenki изменена");
}

// The history stops recording (a trigger dropped, switched off or its
// function emptied): check fails naming it and the command that mends it;
// upgrade makes it again, keeping the rows of the history; from then on a
// deletion is recorded, and check is content.
void tst_History::stoppedHistoryIsFoundAndMadeAgain()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, sqlite);
    QFETCH(QString, postgres);
    QFETCH(QString, says);
    TestRegister reg(engine);
    const QString breaks = reg.isPostgres() ? postgres : sqlite;
    if (breaks.isEmpty())
        QSKIP("SQLite's triggers have no function of their own");
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("Физика"), 4);
    const Run sound = admin({"check"});
    EXPECT_EXIT(sound, 0);
    QVERIFY2(sound.out.contains(QStringLiteral("История изменений: в порядке")), qPrintable(sound.out));
    for (const QString &statement : breaks.split(QLatin1Char('\n')))
        reg.exec(statement);
    const qint64 recorded = reg.count(QStringLiteral("istoriya"));

    const Run found = admin({"check"});
    EXPECT_EXIT(found, 1);
    QVERIFY2(found.out.contains(QStringLiteral("История изменений: ОШИБКА: ") + says), qPrintable(found.out));
    QVERIFY2(found.out.contains(QStringLiteral("studreg-admin upgrade")), qPrintable(found.out));
    const Run upgraded = admin({"upgrade"});
    EXPECT_EXIT(upgraded, 0);
    QVERIFY2(upgraded.out.contains(QStringLiteral("триггеры истории сделаны снова")), qPrintable(upgraded.out));
    QCOMPARE(reg.count(QStringLiteral("istoriya")), recorded);
    EXPECT_EXIT(admin({"check"}), 0);
    reg.exec(QStringLiteral("DELETE FROM ocenki"));
    reg.exec(QStringLiteral("DELETE FROM spisok"));
    QCOMPARE(reg.count(QStringLiteral("istoriya"), QStringLiteral("\"Deystvie\" = 'DELETE'")), 2);
}

void tst_History::momentIsReadWholeOrRefused_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("taken");   // "local | UTC" as printed back; empty: refused
    QTest::addColumn<QString>("says");    // refused: a part of the message
    // In Berlin's zone: +01:00 in winter, +02:00 in summer; the clocks went
    // forward at 02:00 on 28.03.2027 and back at 03:00 on 31.10.2027.
    const QString Forms = QStringLiteral("пишите 2026-12-25 (полночь)");
    QTest::newRow("ISO, a space and minutes") << QStringLiteral("2027-01-05 09:30")
        << QStringLiteral("05.01.2027 09:30:00.000 | 2027-01-05 08:30:00.000") << QString();
    QTest::newRow("ISO, T, seconds and their fraction") << QStringLiteral("2027-01-05T09:30:15.25")
        << QStringLiteral("05.01.2027 09:30:15.250 | 2027-01-05 08:30:15.250") << QString();
    QTest::newRow("ISO in UTC") << QStringLiteral("2027-01-05T09:30Z")
        << QStringLiteral("05.01.2027 10:30:00.000 | 2027-01-05 09:30:00.000") << QString();
    QTest::newRow("ISO with an offset") << QStringLiteral("2027-01-05T09:30+03:00")
        << QStringLiteral("05.01.2027 07:30:00.000 | 2027-01-05 06:30:00.000") << QString();
    QTest::newRow("the listing's own form") << QStringLiteral("05.01.2027 09:30")
        << QStringLiteral("05.01.2027 09:30:00.000 | 2027-01-05 08:30:00.000") << QString();
    QTest::newRow("a bare date is its midnight") << QStringLiteral("2027-01-05")
        << QStringLiteral("05.01.2027 00:00:00.000 | 2027-01-04 23:00:00.000") << QString();
    QTest::newRow("summer time") << QStringLiteral("2027-07-05 09:30")
        << QStringLiteral("05.07.2027 09:30:00.000 | 2027-07-05 07:30:00.000") << QString();
    QTest::newRow("the repeated hour with its offset") << QStringLiteral("2027-10-31T02:30+01:00")
        << QStringLiteral("31.10.2027 02:30:00.000 | 2027-10-31 01:30:00.000") << QString();
    QTest::newRow("a one-digit hour") << QStringLiteral("2027-01-05 9:30") << QString() << Forms;
    QTest::newRow("a zone by its name") << QStringLiteral("2027-01-05 09:30 MSK") << QString() << Forms;
    QTest::newRow("UTC by its name") << QStringLiteral("2027-01-05 09:30 UTC") << QString() << Forms;
    QTest::newRow("an offset after a space") << QStringLiteral("2027-01-05 09:30 +03:00") << QString() << Forms;
    QTest::newRow("two spaces") << QStringLiteral("2027-01-05  09:30") << QString() << Forms;
    QTest::newRow("hour 25") << QStringLiteral("2027-01-05 25:00") << QString() << Forms;
    QTest::newRow("second 61") << QStringLiteral("2027-01-05 09:30:61") << QString() << Forms;
    QTest::newRow("31 February") << QStringLiteral("31.02.2027") << QString() << Forms;
    QTest::newRow("a date with more after it") << QStringLiteral("2027-01-05garbage") << QString() << Forms;
    QTest::newRow("a dot between hour and minute") << QStringLiteral("2027-01-05 09.30") << QString() << Forms;
    QTest::newRow("an hour the clocks skipped") << QStringLiteral("2027-03-28 02:30") << QString()
        << QStringLiteral("такого местного времени не было");
    QTest::newRow("the hour the clocks repeated") << QStringLiteral("2027-10-31 02:30") << QString()
        << QStringLiteral("укажите смещение от UTC: 2027-10-31T02:30+02:00 или 2027-10-31T02:30+01:00");
}

// A moment on the command line is read whole, in the local time unless it
// names its offset, and said back before the result; anything else, and a
// local time that never was or was twice, is refused with the forms that
// are taken, and nothing is listed.
void tst_History::momentIsReadWholeOrRefused()
{
    RUN_ONCE();
    QFETCH(QString, given);
    QFETCH(QString, taken);
    QFETCH(QString, says);
    TestRegister reg;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    const Run run = RunAdmin(QStringLiteral(STUDREG_ADMIN), env, {QStringLiteral("history"), QStringLiteral("--since"), given}, 120000);
    if (taken.isEmpty()) {
        EXPECT_EXIT(run, 2);
        QVERIFY2(run.err.contains(QStringLiteral("--since: «%1» не время").arg(given)), qPrintable(run.err));
        QVERIFY2(run.err.contains(says), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        return;
    }
    EXPECT_EXIT(run, 0);
    const QStringList moment = taken.split(QStringLiteral(" | "));
    QCOMPARE(run.out.section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("--since: %1 по местному времени (%2 UTC)").arg(moment.at(0), moment.at(1)));
}

void tst_History::clerkCannotTouchTheHistory_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("delete a history row") << "DELETE FROM istoriya";
    QTest::newRow("change a history row") << "UPDATE istoriya SET \"Kto\" = 'никто'";
    QTest::newRow("truncate the history") << "TRUNCATE istoriya";
    QTest::newRow("write a history row") << "INSERT INTO istoriya (\"Vremya\", \"Kto\", \"Tablica\", \"Deystvie\") "
                                            "VALUES ('x', 'x', 'spisok', 'INSERT')";
    QTest::newRow("read the history") << "SELECT count(*) FROM istoriya";
    QTest::newRow("drop a trigger") << "DROP TRIGGER spisok_istoriya ON spisok";
    QTest::newRow("disable a trigger") << "ALTER TABLE spisok DISABLE TRIGGER spisok_istoriya";
    QTest::newRow("disable every trigger") << "ALTER TABLE spisok DISABLE TRIGGER ALL";
    QTest::newRow("replace the trigger's function")
        << "CREATE OR REPLACE FUNCTION studreg_istoriya_spisok() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$";
    QTest::newRow("skip triggers for the session") << "SET session_replication_role = replica";
}

// A clerk of the shared register, signed in as himself: each attempt is
// refused, and his own change of a student is recorded under his login.
void tst_History::clerkCannotTouchTheHistory()
{
    QFETCH(QString, sql);
    ONLY_ON("postgres");
    TestRegister reg(QStringLiteral("postgres"));
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString group = QStringLiteral("clerks_h") + tag, login = QStringLiteral("clerk_h") + tag;
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    reg.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(login, password));
    EXPECT_EXIT(admin({"create", "--clerk-role", group}), 0);
    EXPECT_EXIT(admin({"clerk", "add", login, "--clerk-role", group}), 0);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("clerk"));
        db.setHostName(QString::fromLocal8Bit(qgetenv("PGHOST")));
        db.setPort(qEnvironmentVariableIntValue("PGPORT"));
        db.setDatabaseName(reg.databaseName());
        db.setUserName(login);
        db.setPassword(password);
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY2(!q.exec(sql), "the clerk's statement went through");
        QVERIFY2(q.exec(QStringLiteral("UPDATE spisok SET \"Gr\" = 2001 WHERE \"Shifr\" = 1")), qPrintable(q.lastError().text()));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("clerk"));
    QCOMPARE(reg.count(QStringLiteral("istoriya"), QStringLiteral("\"Kto\" = ? AND \"StalGr\" = 2001"), {login}), 1);
    QCOMPARE(reg.count(QStringLiteral("istoriya")), 2);
    reg.exec(QStringLiteral("DROP OWNED BY \"%1\"").arg(login));
    reg.exec(QStringLiteral("REVOKE \"%1\" FROM \"%2\"").arg(group, login));
    reg.exec(QStringLiteral("DROP ROLE \"%1\"").arg(login));
    reg.exec(QStringLiteral("DROP OWNED BY \"%1\"").arg(group));
    reg.exec(QStringLiteral("DROP ROLE \"%1\"").arg(group));
}

QTEST_MAIN(tst_History)
#include "tst_history.moc"
