// Taking over the register being replaced and handing it on: studreg-admin
// run as an administrator runs it, on Paradox tables that the tests make
// themselves through pxlib (ParadoxFixture), on both engines. Judged by
// exit code, what the command says, what the register holds afterwards,
// and what the files it writes hold.

#include "AdminRun.h"
#include "ParadoxFixture.h"
#include "TestRegister.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QScopeGuard>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <paradox.h>
}

#include <pwd.h>
#include <unistd.h>

using ParadoxFixture::Field;
using ParadoxFixture::Record;
using ParadoxFixture::Table;

// Makes a whole table a type that Qt's variants can carry, so that it can stand as a column of
// test data (addColumn<Table>) and be fetched back by QFETCH. The macro has to stay at global
// scope, outside the namespace below.
Q_DECLARE_METATYPE(ParadoxFixture::Table)

namespace {

// A Russian locale of the test's own (localedef into a temporary folder),
// whose decimal sign is a comma: nothing may read numbers by it. Empty when
// it cannot be made.
QString russianLocales()
{
    // Both statics are set once, on the first call, and in this order: the locale is compiled into
    // the folder that the line above has made. The folder lives until the program ends, so its
    // path stays good for every command started later. Anything but exit code 0 from localedef, a
    // missing localedef included, counts as not made.
    static QTemporaryDir dir;
    static const bool made = dir.isValid()
        && QProcess::execute(QStringLiteral("localedef"), {"-i", "ru_RU", "-f", "UTF-8", dir.filePath(QStringLiteral("ru_RU.UTF-8"))}) == 0;
    return made ? dir.path() : QString();
}

// The command in the test's environment (the register's alias file), under
// the Russian locale where there is one.
Run admin(const QStringList &Args)
{
    // Read afresh at each call, as Qt does not cache it, so a variable set in the test's own
    // process since the last run still reaches the command.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!russianLocales().isEmpty()) {
        // The two go together: LC_ALL overrides LANG and the single LC_ variables, and LOCPATH
        // tells the C library where to find the compiled locale of that name. Without LOCPATH the
        // name would work only on a machine that has this locale installed.
        env.insert(QStringLiteral("LOCPATH"), russianLocales());
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    }
    return RunAdmin(QStringLiteral(STUDREG_ADMIN), env, Args, 240000);
}

// A macro and not a function, because QVERIFY2 reports a failure and then returns from the
// function it stands in: a wrong exit code ends the test at that step. For the same reason it fits
// only functions that return nothing. Both output streams go into the message, so a failure shows
// what the command said.
#define EXPECT_EXIT(run, expected)                                                                      \
    do {                                                                                                \
        QVERIFY2((run).code == (expected),                                                              \
                 qPrintable(QStringLiteral("exit %1\n%2\n%3").arg((run).code).arg((run).out, (run).err))); \
    } while (false)

// Gives bytes and not text. The fixtures' records carry their text already encoded, which lets a
// test make the bytes agree or disagree with the code page that the table's header names.
QByteArray enc(const char *Codec, const QString &Text)
{
    QStringEncoder e(Codec);
    return e.encode(Text);
}
QByteArray w(const QString &Text) { return enc("windows-1251", Text); }

// The order here is the order of the values in each record of the table. FioLength counts bytes,
// which in Windows-1251 is the same as letters. A record of the usual width takes 4 + 40 + 2 + 2 +
// 8 = 56 bytes; the tests that damage the header count on this.
QVector<Field> spisokFields(int FioLength = 40)
{
    return {{"Shifr", pxfLong, 4}, {"Fio", pxfAlpha, FioLength}, {"Gr", pxfShort, 2}, {"Gp", pxfShort, 2},
            {"SrBall", pxfNumber, 8}};
}

// Nothing here numbers a mark, and one student may have several, so the only order marks have
// within a student is that of the records in the file.
QVector<Field> ocenkiFields()
{
    return {{"Shifr", pxfLong, 4}, {"Predmet", pxfAlpha, 30}, {"Ocenka", pxfNumber, 8}};
}

// Two students and their marks, in Windows-1251.
Table students()
{
    // Code 2 stands before code 1, so a message about record 1 means the student with code 2,
    // while the expected rows, sorted by code, begin with code 1. The empty QVariant is a blank
    // average, not a zero.
    return {spisokFields(),
            {{2, w("Ёлкин Пётр Ильич"), 2001, 2019, 4.5}, {1, w("Абрамова Анна"), 2000, 2018, QVariant()}}};
}

Table marks()
{
    // The two marks of code 2 are not in alphabetical order. The rows expected after an import
    // keep Математика before История, which shows that the order of the file survives.
    return {ocenkiFields(), {{2, w("Математика"), 5.0}, {2, w("История"), 4.0}, {1, w("Физика"), 3.0}}};
}

// Written the way contents() prints a row: the table's name, then its columns, ∅ for null, and
// numbers with no idle zeros (5.0 in the file is 5 here).
const QStringList studentRows{"spisok|1|Абрамова Анна|2000|2018|∅", "spisok|2|Ёлкин Пётр Ильич|2001|2019|4.5"};
const QStringList markRows{"ocenki|1|Физика|3", "ocenki|2|Математика|5", "ocenki|2|История|4"};

QString shown(const QVariant &V)
{
    // Asked before the type, because a null from the database may still carry the type of its
    // column: a null double would pass the next test and print as 0, and a blank mark could not be
    // told from a zero.
    if (!V.isValid() || V.isNull())
        return QStringLiteral("∅");
    // The shortest text that reads back as the same number, with a point whatever the locale: 4.0
    // gives 4 and 4.5 gives 4.5 on both engines.
    if (V.typeId() == QMetaType::Double)
        return QString::number(V.toDouble(), 'g', QLocale::FloatingPointShortest);
    return V.toString();
}

// Everything the register holds, a line per row: the students by code,
// the marks by code and then as they were stored.
QStringList contents(TestRegister &R)
{
    // The students' lines come first and the marks' after them, which is why the expected lists
    // are put together as studentRows + markRows.
    QStringList lines;
    const auto read = [&](const QString &Table, const QString &Sql, int Columns) {
        QSqlQuery q(R.raw());
        if (!q.exec(Sql))
            return;
        while (q.next()) {
            QStringList v{Table};
            for (int i = 0; i < Columns; ++i)
                v << shown(q.value(i));
            lines << v.join(QLatin1Char('|'));
        }
    };
    // The names stand in quotes because PostgreSQL folds unquoted ones to lower case and would not
    // find a column called Shifr.
    read(QStringLiteral("spisok"), QStringLiteral("SELECT \"Shifr\", \"Fio\", \"Gr\", \"Gp\", \"SrBall\" FROM spisok ORDER BY \"Shifr\""), 5);
    // The id settles the order among marks with the same code; without it the database could
    // return them in any order and the comparisons would fail at random.
    read(QStringLiteral("ocenki"), QStringLiteral("SELECT \"Shifr\", \"Predmet\", \"Ocenka\" FROM ocenki ORDER BY \"Shifr\", id"), 3);
    return lines;
}

// Code 77 is in none of the source tables, so an old row that outlived a replacement, or one lost
// in a refused import, shows in the comparison at once.
void seedRegister(TestRegister &R)
{
    R.addStudent(77, QStringLiteral("Старый Студент"), 1990, 2008, 3.5);
    R.addMark(77, QStringLiteral("Химия"), 4);
}

const QStringList seededRows{"spisok|77|Старый Студент|1990|2008|3.5", "ocenki|77|Химия|4"};

// A folder with both tables; Spisok and Ocenki under the names given.
struct Source
{
    // Declared before the two paths, since members are built in the order of declaration and the
    // paths are made from this folder. It is deleted together with the Source, which must
    // therefore outlive every command that reads from it.
    QTemporaryDir dir;
    QString spisok, ocenki;

    Source(const Table &Spisok, const Table &Ocenki, const QString &SpisokName = QStringLiteral("spisok.db"),
           const QString &OcenkiName = QStringLiteral("ocenki.db"))
        : spisok(dir.filePath(SpisokName)), ocenki(dir.filePath(OcenkiName))
    {
        // A fixture that cannot be written ends the whole test program through qFatal: no result
        // that rests on it would mean anything.
        QString error;
        if (!ParadoxFixture::Write(spisok, Spisok, &error) || !ParadoxFixture::Write(ocenki, Ocenki, &error))
            qFatal("fixture not written: %s", qPrintable(error));
    }
    QString path() const { return dir.path(); }

    // The files' bytes and times, to show that nothing wrote to them.
    QString fingerprint() const
    {
        // The hash finds changed contents, the time of change finds a file written again with the
        // same bytes. Take the first fingerprint after the test has done its own damage to the
        // files, as that writes to them too.
        QString all;
        for (const QString &file : {spisok, ocenki}) {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            all += QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())
                + QLatin1Char(' ') + QString::number(QFileInfo(file).lastModified().toMSecsSinceEpoch()) + QLatin1Char('\n');
        }
        return all;
    }
};

// A file that cannot be opened gives empty bytes, so a comparison with the text expected in it
// fails and needs no check of its own that the file exists.
QByteArray fileBytes(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// QtTest runs each test once for every combination of an engine row and a row of its own _data
// function. Each test makes its register and source folders as local objects, so none depends on
// what another left behind; the compiled locale is the one thing they share. The pattern is to
// build the tables, damage them if need be, run the command, then compare the exit code, the
// messages and the register. Tests of refusal begin with a filled register, since an empty one
// could not show that its contents were kept.
class tst_Migration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void fixturesReadBack();
    void importTakesEveryRecord_data();
    void importTakesEveryRecord();
    void importRefusesAndChangesNothing_data();
    void importRefusesAndChangesNothing();
    void dryRunTellsAndWritesNothing();
    void registerMustBeEmptyOrReplaced();
    void tableThroughAnotherAccountsLinkIsRefused();
    void storeFailingMidwayChangesNothing();
    void exportReadsBackIdentically();
    void exportRefusesWhatTheCodePageCannotHold_data();
    void exportRefusesWhatTheCodePageCannotHold();
    void csvTextThatLooksLikeAFormula();
    void csvQuotesAndNumbers_data();
    void csvQuotesAndNumbers();
    void reportListsStudentsByName();
    void reportNeverCutsTextAndKeepsStudentsWhole();
    void checkTellsSoundFromBroken();
    void backupIsAConsistentRegister();
    void writingOnAFullDiskLeavesNothing_data();
    void writingOnAFullDiskLeavesNothing();
    void helpAndBadUsage_data();
    void helpAndBadUsage();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_Migration::initTestCase_data()
{
    // The rows fill the global column "engine", which a test reads with QFETCH_GLOBAL and passes
    // to its TestRegister.
    TestRegister::addEngineRows();
}

// The fixtures are what the tests say they are, read by pxlib itself.
void tst_Migration::fixturesReadBack()
{
    // No register takes part here, so a pass for each engine would only repeat the same work.
    RUN_ONCE();
    // A warning and not a failure: admin() then leaves the environment as it is and the tests
    // still hold. What is lost is the proof that a decimal comma in the locale does no harm.
    if (russianLocales().isEmpty())
        qWarning("no Russian locale could be made (localedef, the locales package): "
                 "studreg-admin runs under the test's own locale");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ocenki.db"));
    Table keyed = marks();
    keyed.keyFields = 2;
    // The text stays in Windows-1251 under a header that now says 866. Reading back gives the
    // header's number and the raw bytes side by side, neither changed to suit the other, and the
    // import cases with a wrong header need just that.
    keyed.codePage = 866;
    QVERIFY(ParadoxFixture::Write(path, keyed));
    ParadoxFixture::ReadBack back = ParadoxFixture::Read(path);
    QVERIFY(back.ok);
    QCOMPARE(back.codePage, 866);
    QCOMPARE(back.keyFields, 2);
    // The records come back in the order they were written, not sorted by the key: the second is
    // still История with 4.0, although the key would put Физика of code 1 first.
    QCOMPARE(back.records.size(), 3);
    QCOMPARE(back.records.at(1).at(1).toByteArray(), w("История"));
    QCOMPARE(back.records.at(1).at(2).toDouble(), 4.0);

    // The last of the three records is Физика of code 1. That its bytes stay in the file matters
    // for the import of tables with deleted records: a reader that went by the bytes in the block
    // and not by the count would bring them back.
    QVERIFY(ParadoxFixture::DropLastRecords(path, 1));
    back = ParadoxFixture::Read(path);
    QVERIFY(back.ok);
    QCOMPARE(back.records.size(), 2);
    // The dropped record's bytes are still in the block.
    QVERIFY(fileBytes(path).contains(w("Физика")));
}

void tst_Migration::importTakesEveryRecord_data()
{
    QTest::addColumn<Table>("spisok");
    QTest::addColumn<Table>("ocenki");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("expected");
    // A piece of what the command must print. Where a row leaves it empty the check always passes,
    // and the row is judged by the register's contents alone.
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("deletedStudents");   // records deleted from the end of each table
    QTest::addColumn<int>("deletedMarks");

    // 866: the same text in the DOS code page.
    Table dosStudents = students(), dosMarks = marks();
    // Header and text change together, so the rows expected after the import are the same as for
    // the Windows-1251 tables.
    dosStudents.codePage = dosMarks.codePage = 866;
    // Index 1 is the text field in both tables, Fio here and Predmet in the loop below. The bytes
    // are decoded to Unicode first and then encoded anew; there is no direct way from one code
    // page to the other.
    for (Record &r : dosStudents.records)
        r[1] = enc("IBM866", QString(QStringDecoder("windows-1251").decode(r[1].toByteArray())));
    for (Record &r : dosMarks.records)
        r[1] = enc("IBM866", QString(QStringDecoder("windows-1251").decode(r[1].toByteArray())));

    // Windows-1251 text under a header that says 1252.
    Table mislabelled = students(), mislabelledMarks = marks();
    // Only the header's number changes, the bytes do not. Decoded by the header, the names would
    // turn into accented Latin letters, so the row passes only if --codepage wins over the header;
    // the command must also name both pages.
    mislabelled.codePage = mislabelledMarks.codePage = 1252;

    // Every numeric type such tables use.
    // (pxlib writes BCD with no digits after the point wrongly: two here.)
    const Table numericStudents{{{"Shifr", pxfAutoInc, 4}, {"Fio", pxfAlpha, 20}, {"Gr", pxfBCD, 2}, {"Gp", pxfCurrency, 8},
                                 {"SrBall", pxfBCD, 2}},
                                {{1, w("Абрамова Анна"), QStringLiteral("2000.00"), 2018.0, QStringLiteral("4.50")},
                                 {2, w("Ёлкин Пётр"), QStringLiteral("-1.00"), 2019.0, QStringLiteral("3.25")}}};
    // A subject stored as a number is taken as its digits (101), and a logical mark as 1 or 0.
    // Zero is a value here, not a blank, so the false mark must arrive as 0.
    const Table numericMarks{{{"Shifr", pxfShort, 2}, {"Predmet", pxfLong, 4}, {"Ocenka", pxfLogical, 1}},
                             {{1, 101, true}, {2, 102, false}}};
    const QStringList numericRows{"spisok|1|Абрамова Анна|2000|2018|4.5", "spisok|2|Ёлкин Пётр|-1|2019|3.25",
                                  "ocenki|1|101|1", "ocenki|2|102|0"};

    // Blank is not zero: a blank in every field, and zeros that are there.
    const Table blankStudents{spisokFields(), {{1, QVariant(), QVariant(), QVariant(), QVariant()}, {0, w("Нулёв"), 0, 0, 0.0}}};
    // Every field that may be blank is blank in the first record; the code is not, because a
    // student without one is refused. Code 0 in the second record is a code like any other.
    const Table blankMarks{ocenkiFields(), {{1, QVariant(), QVariant()}, {0, w("Пение"), 0.0}}};
    // Sorted by code, so the row of zeros comes first although it is second in the file.
    const QStringList blankRows{"spisok|0|Нулёв|0|0|0", "spisok|1|∅|∅|∅|∅", "ocenki|0|Пение|0", "ocenki|1|∅|∅"};

    // Text that fills its field to the last byte, with no terminating zero.
    const QString longName = QStringLiteral("Константинопольский-Верхнеднепровский Ааааааааааааааааааааааааааааааааааааааааааааааааааааа");
    // The field is made exactly as long as the encoded name. A reader that looks for a terminating
    // zero would run on into the birth year, and one that keeps the last byte for such a zero
    // would lose a letter.
    const Table fullStudents{spisokFields(int(w(longName).size())), {{5, w(longName), 2000, 2018, 4.0}}};
    // The subject ends in a space, which the expected row keeps: trimming the text on the way
    // would fail here.
    const Table fullMarks{ocenkiFields(), {{5, w(QStringLiteral("Сопротивление материалов и ")), 5.0}}};
    const QStringList fullRows{"spisok|5|" + longName + "|2000|2018|4", "ocenki|5|Сопротивление материалов и |5"};

    // Keyed the way Paradox requires for a secondary index: students on
    // Shifr, marks on Shifr + Predmet, records in key order.
    Table keyedStudents{spisokFields(), {{1, w("Абрамова Анна"), 2000, 2018, QVariant()}, {2, w("Ёлкин Пётр Ильич"), 2001, 2019, 4.5}}, 1251, 1};
    // The two numbers at the end are the code page and how many leading fields make up the key,
    // here Shifr and Predmet together.
    Table keyedMarks{ocenkiFields(), {{1, w("Физика"), 3.0}, {2, w("История"), 4.0}, {2, w("Математика"), 5.0}}, 1251, 2};
    // Not the usual markRows: the records are in key order here, so История of code 2 comes before
    // Математика, and the register has to keep it so.
    const QStringList keyedRows{studentRows.at(0), studentRows.at(1), "ocenki|1|Физика|3", "ocenki|2|История|4",
                                "ocenki|2|Математика|5"};

    // Fields in another order, names in another case, and one more.
    const Table shuffled{{{"FIO", pxfAlpha, 40}, {"Kurs", pxfShort, 2}, {"srball", pxfNumber, 8}, {"SHIFR", pxfLong, 4},
                          {"Gp", pxfShort, 2}, {"Gr", pxfShort, 2}},
                         {{w("Абрамова Анна"), 3, QVariant(), 1, 2018, 2000}, {w("Ёлкин Пётр Ильич"), 2, 4.5, 2, 2019, 2001}}};

    // The bytes of deleted records stay in the blocks' free space.
    Table more = students(), moreMarks = marks();
    // Three students with one dropped leave two, and five marks with two dropped leave three, so
    // the usual rows are expected. One of the dropped marks belongs to code 1, a student who
    // stays: it would show as an extra mark if it were read.
    more.records << Record{3, w("Удалённый Студент"), 1990, 2010, 2.0};
    moreMarks.records << Record{1, w("Удалённая оценка"), 2.0} << Record{3, w("Удалённая оценка"), 2.0};
    QTest::newRow("deleted records") << more << moreMarks << QStringList() << studentRows + markRows << QString() << 1 << 2;
    // The line break is part of the text looked for: the number must end its line, with no remark
    // after it about a different page in the header.
    QTest::newRow("1251 in the header") << students() << marks() << QStringList() << studentRows + markRows
                                        << QStringLiteral("кодовая страница 1251\n") << 0 << 0;
    QTest::newRow("866 in the header") << dosStudents << dosMarks << QStringList() << studentRows + markRows
                                       << QStringLiteral("кодовая страница 866\n") << 0 << 0;
    QTest::newRow("header says 1252, --codepage 1251") << mislabelled << mislabelledMarks << QStringList{"--codepage", "1251"}
                                                       << studentRows + markRows << QStringLiteral("кодовая страница 1251 (в заголовке 1252)") << 0 << 0;
    QTest::newRow("autoinc, short, long, BCD, currency, logical") << numericStudents << numericMarks << QStringList()
                                                                  << numericRows << QString() << 0 << 0;
    QTest::newRow("blank in every field, zero is not blank") << blankStudents << blankMarks << QStringList() << blankRows << QString() << 0 << 0;
    QTest::newRow("alpha filled to its last byte") << fullStudents << fullMarks << QStringList() << fullRows << QString() << 0 << 0;
    QTest::newRow("keyed tables") << keyedStudents << keyedMarks << QStringList() << keyedRows << QString() << 0 << 0;
    // Fields are to be found by name without regard to case or place. Kurs has no column in the
    // register; it may not stop the import, but the command has to say that it is left behind.
    QTest::newRow("fields in any order and case, extra ignored") << shuffled << marks() << QStringList()
                                                                 << studentRows + markRows << QStringLiteral("не переносятся поля: Kurs") << 0 << 0;
}

void tst_Migration::importTakesEveryRecord()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(Table, spisok);
    QFETCH(Table, ocenki);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    QFETCH(QString, said);
    QFETCH(int, deletedStudents);
    QFETCH(int, deletedMarks);

    // Made before the command runs, as the command finds its register through the test's
    // environment.
    TestRegister reg(engine);
    // Names as they come from a Windows share.
    const Source source(spisok, ocenki, QStringLiteral("SPISOK.DB"), QStringLiteral("Ocenki.Db"));
    if (deletedStudents > 0)
        QVERIFY(ParadoxFixture::DropLastRecords(source.spisok, deletedStudents));
    if (deletedMarks > 0)
        QVERIFY(ParadoxFixture::DropLastRecords(source.ocenki, deletedMarks));
    // After the records have been dropped, since dropping them changes the files.
    const QString before = source.fingerprint();
    const Run run = admin(QStringList{"import-paradox", source.path()} + args);
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.out.contains(said), qPrintable(run.out));
    QCOMPARE(contents(reg), expected);
    QCOMPARE(source.fingerprint(), before);
}

void tst_Migration::importRefusesAndChangesNothing_data()
{
    // A keyword that the test below turns into a change of the table or of the file's bytes. One
    // that it does not know would change nothing, and the import would end with 0 where 1 is
    // expected.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("said");

    // Each case is the row's name, the keyword and a piece of the message. The last is read as
    // UTF-8 because it is Russian. The messages count records from 1 and name the file, the record
    // and the field, so that the operator can find the place.
    const char *const cases[][3] = {
        {"truncated file", "truncate", "файл обрезан или повреждён"},
        {"record size in the header wrong", "recordsize", "SPISOK.DB"},
        {"record count inflated", "count", "не совпадает с блоками данных"},
        {"empty file", "empty", "файл пуст"},
        {"encryption word of the header damaged", "encryption", "защищена паролем"},
        {"second encryption word damaged", "encryption2", "защищена паролем"},
        {"chain of data blocks that comes back to its first block", "loop", "цепочка блоков данных повреждена"},
        {"file version that the Paradox library does not know", "version", "неизвестная версия файла 15"},
        {"number field shorter than its type, record size kept", "numberlength",
         "поле «SrBall» типа «число» длиной 4 байт, а у этого типа 8"},
        {"a text file named spisok.db", "text", "это не таблица Paradox"},
        {"a field missing", "nofield", "нет поля «Gp»"},
        {"a field of a type that cannot hold it", "type", "Поле «Fio»"},
        {"duplicate code", "duplicate", "spisok.db, запись 2, поле «Shifr»: шифр 2 уже есть в записи 1"},
        {"blank code", "blank", "spisok.db, запись 1, поле «Shifr»: шифр студента пуст"},
        {"code that is not whole", "fraction", "spisok.db, запись 1, поле «Shifr»: значение 1.5 не целое"},
        {"text the code page cannot decode", "undecodable", "spisok.db, запись 1, поле «Fio»: текст"},
    };
    for (const auto &c : cases)
        QTest::newRow(c[0]) << QString::fromLatin1(c[1]) << QString::fromUtf8(c[2]);
}

void tst_Migration::importRefusesAndChangesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, damage);
    QFETCH(QString, said);

    // Damage comes in two stages. Faults of content are put into the table before it is written
    // and give a well-formed file with wrong data; faults of structure are patched into the
    // finished file further down. A new case belongs to the stage where its fault arises.
    Table spisok = students();
    // Gp is missing from the field list and from the record alike, so the file is sound and only
    // the set of fields is at fault.
    if (damage == QLatin1String("nofield"))
        spisok = {{{"Shifr", pxfLong, 4}, {"Fio", pxfAlpha, 40}, {"Gr", pxfShort, 2}, {"SrBall", pxfNumber, 8}},
                  {{1, w("Абрамова Анна"), 2000, 4.0}}};
    // The comma keeps both assignments under the one condition; the records have to change along
    // with the field, or text would be written into a number. The same form is used for
    // "fraction".
    if (damage == QLatin1String("type"))
        spisok.fields[1] = {"Fio", pxfLong, 4}, spisok.records = {{1, 7, 2000, 2018, 4.0}};
    // The second record's code 1 becomes 2, the code of the first record, which is why the message
    // speaks of record 2 and refers back to record 1.
    if (damage == QLatin1String("duplicate"))
        spisok.records[1][0] = 2;
    if (damage == QLatin1String("blank"))
        spisok.records[0][0] = QVariant();
    // The code field becomes an eight-byte number first, since a long field has no way to hold
    // 1.5.
    if (damage == QLatin1String("fraction"))
        spisok.fields[0] = {"Shifr", pxfNumber, 8}, spisok.records[0][0] = 1.5;
    if (damage == QLatin1String("undecodable"))
        spisok.records[0][1] = QByteArray("\x98\x98\x98");   // 0x98: no letter in Windows-1251

    TestRegister reg(engine);
    // Filled, so that --replace has something to lose: a command that emptied the register before
    // it had checked the tables would be found out by the last comparison.
    seedRegister(reg);
    const Source source(spisok, marks(), QStringLiteral("SPISOK.DB"));
    const qint64 size = QFileInfo(source.spisok).size();
    if (damage == QLatin1String("truncate"))
        QVERIFY(ParadoxFixture::Truncate(source.spisok, size - 100));
    // Low byte first: the header now says 7 bytes a record where the fields add up to 56. The
    // length of the patch is given because it holds a zero, at which a plain C string would end.
    if (damage == QLatin1String("recordsize"))
        QVERIFY(ParadoxFixture::Patch(source.spisok, ParadoxFixture::RecordSizeOffset, QByteArray("\x07\x00", 2)));
    // The header now claims 9 records while the data blocks hold 2.
    if (damage == QLatin1String("count"))
        QVERIFY(ParadoxFixture::Patch(source.spisok, ParadoxFixture::NumRecordsOffset, QByteArray("\x09\x00", 2)));
    if (damage == QLatin1String("empty"))
        QVERIFY(ParadoxFixture::Truncate(source.spisok, 0));
    if (damage == QLatin1String("encryption"))
        QVERIFY(ParadoxFixture::Patch(source.spisok, 0x25, QByteArray("\x01\x00\x00\x00", 4)));
    if (damage == QLatin1String("encryption2"))
        QVERIFY(ParadoxFixture::Patch(source.spisok, 0x5C, QByteArray("\x01", 1)));
    if (damage == QLatin1String("version"))
        QVERIFY(ParadoxFixture::Patch(source.spisok, 0x39, QByteArray(1, char(15))));
    if (damage == QLatin1String("numberlength")) {
        // The field list after the fixed header: type and size of each
        // field; Fio takes the four bytes SrBall gives up.
        QVERIFY(ParadoxFixture::Patch(source.spisok, 0x78 + 2 * 1 + 1, QByteArray(1, char(44))));
        // Each field has two bytes in the list, its type and then its size. Fio is field 1, so its
        // size is at 0x78 + 3 and goes from 40 to 44; SrBall is field 4, at 0x78 + 9, and goes
        // from 8 to 4. The sum stays 48 and the record stays 56 bytes, so a check of the record
        // size alone would not notice.
        QVERIFY(ParadoxFixture::Patch(source.spisok, 0x78 + 2 * 4 + 1, QByteArray(1, char(4))));
    }
    if (damage == QLatin1String("loop")) {
        // The first block's "next block" points back at itself.
        QFile f(source.spisok);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(4);
        // Bytes 2 and 3 hold the header's length, low byte first: 0x00 0x08 means 2048. The casts
        // keep a byte of 0x80 or more from becoming negative.
        const int headerSize = quint8(head.at(2)) | quint8(head.at(3)) << 8;
        f.close();
        // The first data block begins right after the header, and its first two bytes number the
        // next block. Blocks count from 1, so a 1 here sends a reader round the same block without
        // end unless it watches for that.
        QVERIFY(ParadoxFixture::Patch(source.spisok, headerSize, QByteArray("\x01\x00", 2)));
    }
    // Ordinary text in the same code page, more than 9000 bytes of it, so the file has to be
    // refused for what it holds and not for being short.
    if (damage == QLatin1String("text")) {
        QFile f(source.spisok);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < 200; ++i)
            f.write(w(QStringLiteral("Шифр;Ф.И.О.;Год рождения\r\n%1;Иванов Иван;2000\r\n").arg(i)));
    }

    const QString before = source.fingerprint();
    // Without --replace the filled register would be reason enough to refuse, and the damage would
    // not be what is tested.
    const Run run = admin({"import-paradox", source.path(), "--replace"});
    EXPECT_EXIT(run, 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // pxlib's own English findings stay out of it.
    QVERIFY2(!run.err.contains(QLatin1String("Error")) && !run.err.contains(QLatin1String("records")), qPrintable(run.err));
    QCOMPARE(contents(reg), seededRows);
    QCOMPARE(source.fingerprint(), before);
}

void tst_Migration::dryRunTellsAndWritesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    // Left empty, so that a single row written by a dry run would show.
    TestRegister reg(engine);

    // A mark of no student is no fault: it is kept and listed.
    Table withOrphan = marks();
    // It comes after the three usual marks, so the messages below count 4 records and call this
    // one record 4.
    withOrphan.records << Record{99, w("Черчение"), 2.0};
    const Source clean(students(), withOrphan);
    Run run = admin({"import-paradox", clean.path(), "--dry-run"});
    EXPECT_EXIT(run, 0);
    QVERIFY2(run.out.contains(QStringLiteral("spisok.db (%1): записей 2").arg(clean.spisok)), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("записей 4")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Оценок без студента (переносятся): 1\n  ocenki.db, запись 4: шифр 99")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("--dry-run")), qPrintable(run.out));
    // The text as decoded, so that a wrong code page shows in the names.
    QVERIFY2(run.out.contains(QStringLiteral("spisok.db, поле Fio (кодовая страница 1251): «Ёлкин Пётр Ильич», «Абрамова Анна»")),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("ocenki.db, поле Predmet (кодовая страница 1251): «Математика», «История», «Физика»")),
             qPrintable(run.out));
    QCOMPARE(contents(reg), QStringList());
    // The Windows-1251 bytes read as 1252 give accented Latin letters. The command must show them
    // just so, and the expected text is made here by the same wrong decoding. The exit code is not
    // looked at: the point is that the administrator can see the mistake.
    const Run misread = admin({"import-paradox", clean.path(), "--dry-run", "--codepage", "1252"});
    QStringDecoder western("windows-1252");
    const QString garbled = western.decode(w("Абрамова Анна"));
    QVERIFY2(misread.out.contains(QStringLiteral("(кодовая страница 1252): «%1»").arg(
                 QStringDecoder("windows-1252").decode(w("Ёлкин Пётр Ильич")))) && misread.out.contains(garbled),
             qPrintable(misread.out));

    Table duplicates = students();
    // Record 3 repeats the code of record 1 and record 4 has none. Both must be listed in a single
    // run, so the check may not stop at the first fault it meets.
    duplicates.records << Record{2, w("Двойник"), 2000, 2018, QVariant()} << Record{QVariant(), w("Безымянный"), 2000, 2018, 3.0};
    const Source faulty(duplicates, withOrphan);
    run = admin({"import-paradox", faulty.path(), "--dry-run"});
    EXPECT_EXIT(run, 1);
    // In a dry run the faults are the result asked for, so they are looked for on standard output;
    // the exit code is 1 all the same, so that a script notices.
    QVERIFY2(run.out.contains(QStringLiteral("Пустых шифров: 1; повторяющихся шифров: 1")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("spisok.db, запись 3, поле «Shifr»: шифр 2 уже есть в записи 1")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("spisok.db, запись 4, поле «Shifr»: шифр студента пуст")), qPrintable(run.out));
    QCOMPARE(contents(reg), QStringList());

    // And the real import keeps the orphan.
    EXPECT_EXIT(admin({"import-paradox", clean.path()}), 0);
    QVERIFY(contents(reg).contains(QStringLiteral("ocenki|99|Черчение|2")));
}

void tst_Migration::registerMustBeEmptyOrReplaced()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedRegister(reg);
    const Source source(students(), marks());

    // The refusal has to say how much the register holds and which option replaces it. It must
    // leave the old rows alone, since the second run below starts from them.
    const Run refused = admin({"import-paradox", source.path()});
    EXPECT_EXIT(refused, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("Реестр не пуст (студентов 1, оценок 1)")) && refused.err.contains("--replace"),
             qPrintable(refused.err));
    QCOMPARE(contents(reg), seededRows);

    const Run replaced = admin({"import-paradox", source.path(), "--replace"});
    EXPECT_EXIT(replaced, 0);
    QVERIFY2(replaced.out.contains(QStringLiteral("студентов 2, оценок 3")), qPrintable(replaced.out));
    // The exact list, so it also shows that student 77 and his mark are gone and not merely joined
    // by the new rows.
    QCOMPARE(contents(reg), studentRows + markRows);
}

// A folder with the tables as links: the reader's own links are followed;
// a link another account made (to a file only the reader may read) is
// refused, naming that account, and nothing is imported.
void tst_Migration::tableThroughAnotherAccountsLinkIsRefused()
{
    // The question is who owns a link in the file system, and the engine has no part in it.
    RUN_ONCE();
    const Source source(students(), marks());
    QTemporaryDir links;
    const QString spisok = links.filePath(QStringLiteral("spisok.db")), ocenki = links.filePath(QStringLiteral("ocenki.db"));
    QVERIFY(QFile::link(source.spisok, spisok));
    QVERIFY(QFile::link(source.ocenki, ocenki));
    {
        // In a block of its own, so that this register is gone before the next one is made. The
        // run shows that links as such are no obstacle; without it the refusal below could have
        // been for any link.
        TestRegister own;
        const Run followed = admin({"import-paradox", links.path()});
        EXPECT_EXIT(followed, 0);
        QCOMPARE(contents(own), studentRows + markRows);
    }
    const uid_t nobody = 65534;
    // lchown changes the owner of the link itself, where chown would follow it and change the
    // table. Only the first of the two links changes hands, and that has to be enough to refuse
    // the whole import.
    if (::lchown(QFile::encodeName(spisok).constData(), nobody, nobody) != 0)
        QSKIP("another account's link needs root to make (lchown)");
    TestRegister reg;
    const Run refused = admin({"import-paradox", links.path()});
    EXPECT_EXIT(refused, 1);
    // A system may have no account with this number. Then there is no name to show and the number
    // itself is expected in the message.
    const struct passwd *pw = ::getpwuid(nobody);
    const QString account = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(nobody);
    QVERIFY2(refused.err.contains(QStringLiteral("которую сделала учётная запись «%1»").arg(account)), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(source.spisok), qPrintable(refused.err));
    QCOMPARE(reg.count(QStringLiteral("spisok")), 0);
}

// The database itself refuses the last mark, after the students and the
// other marks went in: all of it is rolled back, the old contents kept.
void tst_Migration::storeFailingMidwayChangesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedRegister(reg);
    // SQLite cannot add a CHECK to a table that exists, so a trigger does the same work there.
    // Either way the name below_100 ends up in the database's error, and the test looks for it in
    // the message. The old mark of 4 satisfies the PostgreSQL rule, which is checked against the
    // rows already stored.
    if (reg.isPostgres())
        reg.exec(QStringLiteral("ALTER TABLE ocenki ADD CONSTRAINT below_100 CHECK (\"Ocenka\" < 100)"));
    else
        reg.exec(QStringLiteral("CREATE TRIGGER below_100 BEFORE INSERT ON ocenki WHEN NEW.\"Ocenka\" >= 100 "
                                "BEGIN SELECT RAISE(ABORT, 'below_100'); END"));
    Table tooBig = marks();
    // Last of the four marks, so by the time the database refuses it there are earlier rows to
    // take back.
    tooBig.records << Record{1, w("Сверх"), 150.0};
    const Source source(students(), tooBig);

    // With --replace the old rows must come back as well. RAISE(ABORT) undoes just the failing
    // statement and leaves the transaction open, so on SQLite the command has to roll the rest
    // back itself.
    const Run run = admin({"import-paradox", source.path(), "--replace"});
    EXPECT_EXIT(run, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Ошибка базы данных")) && run.err.contains(QLatin1String("below_100")),
             qPrintable(run.err));
    QCOMPARE(contents(reg), seededRows);
}

void tst_Migration::exportReadsBackIdentically()
{
    QFETCH_GLOBAL(QString, engine);
    Table everything = students();
    // Blank and zero are mixed on purpose of comparison: code 3 has a zero average among blanks,
    // code 0 has zeros and a blank average. An export that confuses the two changes at least one
    // of these rows.
    everything.records << Record{3, QVariant(), QVariant(), QVariant(), 0.0} << Record{0, w("Нулёв"), 0, 0, QVariant()};
    Table allMarks = marks();
    // A mark of no student with no value, and a mark of zero with no subject: both have to make
    // the journey there and back.
    allMarks.records << Record{99, w("Черчение"), QVariant()} << Record{3, QVariant(), 0.0};
    // Enough marks for several data blocks, chained.
    for (int i = 0; i < 600; ++i)
        allMarks.records << Record{1, w("Физкультура"), double(2 + i % 4)};
    const Source source(everything, allMarks);
    QTemporaryDir out;
    const QString folder = out.filePath(QStringLiteral("back"));

    // Kept outside the block below: the first register is gone by the time the second is filled
    // from the exported files.
    QStringList first;
    {
        TestRegister reg(engine);
        EXPECT_EXIT(admin({"import-paradox", source.path()}), 0);
        first = contents(reg);
        const Run exported = admin({"export-paradox", folder});
        EXPECT_EXIT(exported, 0);
        // Four students, and 3 + 2 + 600 marks.
        QVERIFY2(exported.out.contains(QStringLiteral("spisok.db: записей 4; ocenki.db: записей 605")), qPrintable(exported.out));
        // Written again over itself: refused, the first files kept.
        EXPECT_EXIT(admin({"export-paradox", folder}), 1);
    }
    // The written files are read without studreg-admin first. Otherwise an error that its writer
    // and its reader share would cancel out and the round trip would still look right.
    const ParadoxFixture::ReadBack header = ParadoxFixture::Read(QDir(folder).filePath(QStringLiteral("spisok.db")));
    QVERIFY(header.ok);
    QCOMPARE(header.codePage, 1251);
    QCOMPARE(header.records.size(), 4);
    // pxlib, reading on its own, finds every record of every block.
    const ParadoxFixture::ReadBack blocks = ParadoxFixture::Read(QDir(folder).filePath(QStringLiteral("ocenki.db")));
    QVERIFY(blocks.ok);
    QCOMPARE(blocks.records.size(), 605);
    // Counted by subject as well, because the number of records alone would be right even if a
    // block had been read twice and another left out.
    QCOMPARE(std::count_if(blocks.records.cbegin(), blocks.records.cend(),
                           [](const Record &R) { return R.value(1).toByteArray() == w("Физкультура"); }),
             600);

    // A new register, so the rows compared below can only have come from the exported files.
    TestRegister again(engine);
    EXPECT_EXIT(admin({"import-paradox", folder}), 0);
    QCOMPARE(contents(again), first);
    // 4 students and 605 marks. Two empty lists would be equal too, and this rules that out.
    QCOMPARE(first.size(), 609);
}

void tst_Migration::exportRefusesWhatTheCodePageCannotHold_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("told");   // "" when written
    QTest::newRow("Kazakh letters in 1251: refused")
        << QStringLiteral("Әлиева Айгүль Нұрланқызы") << QStringList{} << QStringLiteral("знака «Ә» (U+04D8)");
    QTest::newRow("German letters in 1251: refused")
        << QStringLiteral("Müller Jürgen ß") << QStringList{} << QStringLiteral("знака «ü» (U+00FC)");
    QTest::newRow("German letters in 1252: written")
        << QStringLiteral("Müller Jürgen ß") << QStringList{"--codepage", "1252"} << QString();
    QTest::newRow("an unknown code page") << QStringLiteral("Иванов") << QStringList{"--codepage", "65001"}
                                          << QStringLiteral("65001");
}

// A name the code page cannot hold is refused with its record, code, field
// and character, and nothing is written; another code page that holds it
// writes it, and it reads back as it was.
void tst_Migration::exportRefusesWhatTheCodePageCannotHold()
{
    RUN_ONCE();
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, told);
    TestRegister reg;
    reg.addStudent(1, QStringLiteral("Ivanov Ivan"));   // in every code page
    reg.addStudent(2, name);
    QTemporaryDir out;
    const QString folder = out.filePath(QStringLiteral("back"));
    const Run exported = admin(QStringList{"export-paradox", folder} + options);
    if (!told.isEmpty()) {
        // Any failure code will do, since the rows cover both data that does not fit and an option
        // with a wrong value.
        QVERIFY(exported.code != 0);
        QVERIFY2(exported.err.contains(told), qPrintable(exported.err));
        // An equality, so it works both ways: with no options the message must name the record and
        // the field, and with the unknown code page it must not, because no record is to blame.
        QVERIFY2(options.isEmpty() == exported.err.contains(QStringLiteral("запись 2 (шифр 2), поле «Fio»")),
                 qPrintable(exported.err));
        // Holds whether the folder was never made or was left empty, as the list of a folder that
        // does not exist is empty too.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        return;
    }
    EXPECT_EXIT(exported, 0);
    TestRegister again;
    // No --codepage is given here, so the right decoding has to come from the exported files
    // themselves.
    EXPECT_EXIT(admin({"import-paradox", folder}), 0);
    QCOMPARE(again.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2")).toString(), name);
}

// Names and subjects that a spreadsheet would take for a formula are
// written as text (after an apostrophe, in quotes); a negative number stays
// a number.
void tst_Migration::csvTextThatLooksLikeAFormula()
{
    RUN_ONCE();
    TestRegister reg;
    // The first five names begin with the signs =, +, -, @ and a tab, and the sixth has its = in
    // the middle, where it does no harm. The negative year and average show that the minus of a
    // real number is left alone.
    reg.addStudent(1, QStringLiteral("=HYPERLINK(\"http://x\")"), -5, 2018, -1.5);
    reg.addStudent(2, QStringLiteral("+7 999"), 2000, 2018, QVariant());
    reg.addStudent(3, QStringLiteral("-Петров"), 2000, 2018, QVariant());
    reg.addStudent(4, QStringLiteral("@SUM(A1)"), 2000, 2018, QVariant());
    reg.addStudent(5, QStringLiteral("\tТабуляция"), 2000, 2018, QVariant());
    reg.addStudent(6, QStringLiteral("Иванов = Иван"), 2000, 2018, QVariant());
    reg.addMark(1, QStringLiteral("=1+2"), 5);
    QTemporaryDir out;
    EXPECT_EXIT(admin({"export-csv", out.path(), "--decimal", "."}), 0);
    const QByteArray bom("\xEF\xBB\xBF");
    // The first name shows all the steps together: an apostrophe goes in front, the quotes inside
    // are doubled and the whole is put in quotes. The sixth is written as it is. The mark at the
    // start of the file tells a spreadsheet that the text is UTF-8.
    QCOMPARE(fileBytes(out.filePath(QStringLiteral("spisok.csv"))),
             bom + QStringLiteral("Шифр,Ф.И.О.,Год рождения,Год поступления,Ср. балл\r\n"
                                  "1,\"'=HYPERLINK(\"\"http://x\"\")\",-5,2018,-1.5\r\n"
                                  "2,\"'+7 999\",2000,2018,\r\n"
                                  "3,\"'-Петров\",2000,2018,\r\n"
                                  "4,\"'@SUM(A1)\",2000,2018,\r\n"
                                  "5,\"'\tТабуляция\",2000,2018,\r\n"
                                  "6,Иванов = Иван,2000,2018,\r\n").toUtf8());
    QCOMPARE(fileBytes(out.filePath(QStringLiteral("ocenki.csv"))),
             bom + QStringLiteral("Шифр,Предмет,Оценка\r\n1,\"'=1+2\",5\r\n").toUtf8());
}

void tst_Migration::csvQuotesAndNumbers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("spisok");
    QTest::addColumn<QByteArray>("ocenki");

    // | stands for the separator, ~ for the decimal sign; the first line is
    // the fields' titles as the window shows them, or with --column-names
    // their stored names.
    const QString rows = QStringLiteral(
        "1|ИМЯ||2018|4~5\r\n"
        "2|\"Петров \"\"Пётр\"\"\"|2000|2018|\r\n"
        "3|\"Сидоров\nСидор\"|2001|2019|3\r\n");
    const QString students = QStringLiteral("Шифр|Ф.И.О.|Год рождения|Год поступления|Ср. балл\r\n") + rows;
    const QString studentsStored = QStringLiteral("Shifr|Fio|Gr|Gp|SrBall\r\n") + rows;
    const QString marksCsv = QStringLiteral("Шифр|Предмет|Оценка\r\n1|ПРЕДМЕТ|5\r\n1||4~2\r\n");
    const QString marksStored = QStringLiteral("Shifr|Predmet|Ocenka\r\n1|ПРЕДМЕТ|5\r\n1||4~2\r\n");
    // The separators are put in before the names, so a sign inside a name is not taken for a
    // placeholder. With ";" and "," the first row becomes 1;Иванов, Иван;;2018;4,5, where the
    // empty place is the missing birth year.
    const auto fill = [](QString Text, const char *S, const char *D, const QString &Name, const QString &Subject) {
        return Text.replace(QLatin1Char('|'), QLatin1String(S)).replace(QLatin1Char('~'), QLatin1String(D))
            .replace(QStringLiteral("ИМЯ"), Name).replace(QStringLiteral("ПРЕДМЕТ"), Subject);
    };
    // A decimal comma goes with a semicolon between the fields. A value is quoted if it holds the
    // separator in use, so here the subject with the semicolon is quoted and the name with the
    // comma is not.
    QTest::newRow("UTF-8, decimal comma")
        << QStringList()
        << QByteArray("\xEF\xBB\xBF") + fill(students, ";", ",", QStringLiteral("Иванов, Иван"), QString()).toUtf8()
        << QByteArray("\xEF\xBB\xBF") + fill(marksCsv, ";", ",", QString(), QStringLiteral("\"История; право\"")).toUtf8();
    // With a decimal point the separator is a comma, and the quoting turns round: now the name
    // needs it and the subject does not. No byte order mark is expected, as that belongs to
    // Unicode.
    QTest::newRow("1251, decimal point")
        << QStringList{"--codepage", "1251", "--decimal", "."}
        << w(fill(students, ",", ".", QStringLiteral("\"Иванов, Иван\""), QString()))
        << w(fill(marksCsv, ",", ".", QString(), QStringLiteral("История; право")));
    // Only the first line differs from the first case; the data must be the same byte for byte.
    QTest::newRow("stored column names")
        << QStringList{"--column-names"}
        << QByteArray("\xEF\xBB\xBF") + fill(studentsStored, ";", ",", QStringLiteral("Иванов, Иван"), QString()).toUtf8()
        << QByteArray("\xEF\xBB\xBF") + fill(marksStored, ";", ",", QString(), QStringLiteral("\"История; право\"")).toUtf8();
}

void tst_Migration::csvQuotesAndNumbers()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, spisok);
    QFETCH(QByteArray, ocenki);

    TestRegister reg(engine);
    // The data behind the placeholders: a separator, quotes and a line break inside names, a
    // missing year and a missing average. The whole average 3.0 is to be written as 3.
    reg.addStudent(1, QStringLiteral("Иванов, Иван"), QVariant(), 2018, 4.5);
    reg.addStudent(2, QStringLiteral("Петров \"Пётр\""), 2000, 2018, QVariant());
    reg.addStudent(3, QStringLiteral("Сидоров\nСидор"), 2001, 2019, 3.0);
    reg.addMark(1, QStringLiteral("История; право"), 5);
    // No subject at all gives an empty field between two separators. 4.2 has no exact binary form,
    // so it also shows that no stray digits are written.
    reg.addMark(1, QString(), 4.2);
    QTemporaryDir out;
    const Run run = admin(QStringList{"export-csv", out.path()} + args);
    EXPECT_EXIT(run, 0);
    QCOMPARE(fileBytes(out.filePath(QStringLiteral("spisok.csv"))), spisok);
    QCOMPARE(fileBytes(out.filePath(QStringLiteral("ocenki.csv"))), ocenki);
}

void tst_Migration::reportListsStudentsByName()
{
    QFETCH_GLOBAL(QString, engine);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    TestRegister reg(engine);
    // Codes in the reverse of name order; Ё between Е and Ж.
    reg.addStudent(1, QStringLiteral("Жуков Жан"), 2000, 2018, 4.25);
    reg.addStudent(2, QStringLiteral("Ёлкин Пётр"), 2001, 2019);
    reg.addStudent(3, QStringLiteral("Ежов Ефим"), 2002, 2020);
    reg.addStudent(4, QStringLiteral("Абрамов Антон"), 1999, 2017, 5.0);
    reg.addMark(1, QStringLiteral("Сопромат"), 4.5);
    reg.addMark(4, QStringLiteral("Геодезия"), 5);
    reg.addMark(99, QStringLiteral("Черчение"), 3);
    // Enough rows for a second page, without which the repeated column titles and the page numbers
    // could not be tested.
    for (int i = 0; i < 60; ++i) {
        reg.addStudent(100 + i, QStringLiteral("Яковлев %1").arg(i, 2, 10, QLatin1Char('0')), 2000, 2018);
        reg.addMark(100 + i, QStringLiteral("Физика"), 4);
    }
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("список.pdf"));
    const Run run = admin({"report", "--pdf", pdf});
    EXPECT_EXIT(run, 0);

    QProcess text;
    // With -layout the cells of a row stay on one line of text, which the patterns at the end rely
    // on. The lone dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {"-layout", pdf, "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString all = QString::fromUtf8(text.readAllStandardOutput());
    // pdftotext ends every page with a form feed; the empty piece after the last one is dropped.
    const QStringList pages = all.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QVERIFY2(pages.size() >= 2, qPrintable(all));
    QVERIFY(pages.at(0).contains(QStringLiteral("Список студентов")));
    QVERIFY(pages.at(0).contains(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    for (int p = 0; p < pages.size(); ++p) {
        QVERIFY2(pages.at(p).contains(QStringLiteral("Страница %1 из %2").arg(p + 1).arg(pages.size())), qPrintable(pages.at(p)));
        QVERIFY2(pages.at(p).contains(QStringLiteral("Ф.И.О. / Предмет")), qPrintable(pages.at(p)));
    }
    // Marks stand under their student, so Геодезия must come before the next name. The marks of no
    // student come after everyone, under a heading of their own.
    const QStringList order{"Абрамов Антон", "Геодезия", "Ежов Ефим", "Ёлкин Пётр", "Жуков Жан", "Сопромат",
                            "Яковлев 00", "Яковлев 59", "Оценки без студента", "Черчение"};
    qsizetype at = -1;
    for (const QString &item : order) {
        // Each search starts behind the previous find, so an item that is printed too early is not
        // found and fails the test.
        const qsizetype next = all.indexOf(item, at + 1);
        QVERIFY2(next > at, qPrintable(item + QStringLiteral(" out of order in\n") + all));
        at = next;
    }
    // The white space between the cells may be of any length. The averages carry a decimal comma
    // in the report, 4,25 for 4.25.
    QVERIFY(all.contains(QRegularExpression(QStringLiteral("1\\s+Жуков Жан\\s+2000\\s+2018\\s+4,25"))));
    QVERIFY(all.contains(QRegularExpression(QStringLiteral("Сопромат\\s+4,5"))));
}

// Names and subjects too long for their column wrap inside it, whole and
// clear of the other cells; a page break inside a student's marks repeats
// his line at the top of the next page, and no student is left at the foot
// of a page with his marks on the next one.
void tst_Migration::reportNeverCutsTextAndKeepsStudentsWhole()
{
    QFETCH_GLOBAL(QString, engine);
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    TestRegister reg(engine);
    const QString orphans = QStringLiteral("Оценки без студента");
    // Whose each subject is (orphans for the marks of no student); every
    // name and subject is told apart from all the others in the text.
    QHash<QString, QString> ownerOf;
    QStringList names;
    // With an empty name no student is added, only the marks, which then count as those of no
    // student. Everything put into the register is noted in names and ownerOf as well, and the
    // checks below draw on these two alone.
    const auto student = [&](int Code, const QString &Name, int Marks) {
        if (!Name.isEmpty()) {
            reg.addStudent(Code, Name, 2000, 2018, 4.5);
            names << Name;
        }
        for (int m = 0; m < Marks; ++m) {
            // Padded with zeros and closed with a full stop, so that no subject is the beginning
            // of another: without that, a search for mark 1 would also find mark 10.
            const QString subject = QStringLiteral("Предмет %1/%2.").arg(Code, 3, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
            reg.addMark(Code, subject, 4);
            ownerOf.insert(subject, Name.isEmpty() ? orphans : Name);
        }
    };
    student(1, QStringLiteral("Константинопольская-Задунайская Анастасия Вячеславовна"), 3);
    student(2, QStringLiteral("Мухаммед-Бахауддин Абдурахманов-Кызылординский Александр-Фердинанд Константинович "
                              "фон Гогенцоллерн-Зигмаринген Оглы-Паша"), 2);
    student(3, QStringLiteral("Непереносимо").repeated(5), 2);   // one word of 60 letters
    const QString longSubject = QStringLiteral(
        "Теоретические основы проектирования, строительства и эксплуатации автоматизированных систем "
        "управления технологическими процессами в энергетике (курс)");
    reg.addMark(1, longSubject, 5);
    ownerOf.insert(longSubject, names.first());
    // Students of one short line, each with one mark of several lines: a
    // page mostly has room for such a student but not for his mark.
    for (int i = 0; i < 30; ++i) {
        const QString subject = QStringLiteral("Спецкурс %1. Методы расчёта, конструирования и испытаний строительных "
                                               "конструкций зданий и сооружений в сложных инженерно-геологических условиях")
                                    .arg(i, 2, 10, QLatin1Char('0'));
        const QString name = QStringLiteral("Заочник %1").arg(i, 2, 10, QLatin1Char('0'));
        reg.addStudent(200 + i, name, 2001, 2019);
        reg.addMark(200 + i, subject, 3);
        names << name;
        ownerOf.insert(subject, name);
    }
    // Lists of one to four marks, so that page breaks fall in every place
    // of them; one list and the marks of no student longer than a page.
    for (int i = 0; i < 45; ++i)
        student(10 + i, QStringLiteral("Ученик %1").arg(i, 2, 10, QLatin1Char('0')), 1 + i % 4);
    // More marks than a page holds, so this student's list must break whatever stands before it.
    // The loop below does the same for the marks of no student, each with a code of its own.
    student(100, QStringLiteral("Яшин Яков"), 70);
    for (int i = 0; i < 70; ++i)
        student(900 + i, QString(), 1);

    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("список.pdf"));
    const Run run = admin({"report", "--pdf", pdf});
    EXPECT_EXIT(run, 0);
    const auto pdftotext = [&](const QStringList &Options) {
        QProcess text;
        text.start(QStringLiteral("pdftotext"), Options + QStringList{pdf, QStringLiteral("-")});
        text.waitForFinished(30000);
        return QString::fromUtf8(text.readAllStandardOutput());
    };
    // The text in the order it was drawn. A wrapped cell comes apart into
    // lines, split between words or inside a word: texts are compared with
    // no white space at all.
    const auto squash = [](QString Text) { return Text.remove(QRegularExpression(QStringLiteral("\\s+"))); };
    const QString all = pdftotext({QStringLiteral("-raw")});
    const QString whole = squash(all);
    // An ellipsis would mean that a text was shortened to fit its column.
    QVERIFY2(!all.contains(QChar(0x2026)), qPrintable(all));
    for (const QString &text : names + ownerOf.keys())
        QVERIFY2(whole.contains(squash(text)), qPrintable(text + QStringLiteral(" is not whole in\n") + all));

    // Each page's rows in order: a student's line (or the orphans' heading),
    // that line repeated with "(продолжение)", a mark, and whose they are.
    struct Row
    {
        qsizetype at;
        enum Kind { Head, Repeated, Mark } kind;
        QString owner;
    };
    const QString more = QStringLiteral("(продолжение)");
    const QStringList pages = all.split(QLatin1Char('\f'), Qt::SkipEmptyParts);
    QSet<QString> repeated;
    for (int p = 0; p < pages.size(); ++p) {
        const QString page = squash(pages.at(p));
        QVector<Row> rows;
        // A name may stand on a page more than once, so every place is taken. What follows it
        // tells a repeated line from the student's own.
        for (const QString &head : names + QStringList{orphans}) {
            const QString key = squash(head);
            for (qsizetype at = page.indexOf(key); at >= 0; at = page.indexOf(key, at + 1))
                rows << Row{at, page.mid(at + key.size()).startsWith(more) ? Row::Repeated : Row::Head, head};
        }
        // A mark is printed once in the whole report, so the first place found is enough, and on
        // the other pages the search finds nothing.
        for (auto s = ownerOf.cbegin(); s != ownerOf.cend(); ++s) {
            const qsizetype at = page.indexOf(squash(s.key()));
            if (at >= 0)
                rows << Row{at, Row::Mark, s.value()};
        }
        // The rows were gathered by name and by subject; sorting by position brings back the order
        // in which the page shows them.
        std::sort(rows.begin(), rows.end(), [](const Row &A, const Row &B) { return A.at < B.at; });
        const QString where = QStringLiteral(" on page %1:\n").arg(p + 1) + pages.at(p);
        QVERIFY2(!rows.isEmpty(), qPrintable(where));
        if (p > 0)
            QVERIFY2(rows.first().kind != Row::Mark, qPrintable(QStringLiteral("a mark of ") + rows.first().owner
                                                               + QStringLiteral(" without his line") + where));
        // A repeated line is right only as the first row of its page and with a mark of the same
        // student directly below it.
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).kind != Row::Repeated)
                continue;
            repeated << rows.at(i).owner;
            QVERIFY2(i == 0 && i + 1 < rows.size() && rows.at(i + 1).kind == Row::Mark && rows.at(i + 1).owner == rows.at(i).owner,
                     qPrintable(rows.at(i).owner + QStringLiteral(" repeated not over his marks") + where));
        }
        // Every student here has marks.
        QVERIFY2(rows.last().kind == Row::Mark,
                 qPrintable(rows.last().owner + QStringLiteral(" at the foot, his marks on the next page") + where));
    }
    // Both long lists must have been continued at least once. Otherwise the checks of repeated
    // lines could have passed with nothing to look at.
    QVERIFY2(repeated.contains(QStringLiteral("Яшин Яков")) && repeated.contains(orphans), qPrintable(all));

    // No word is drawn over another: rows are as tall as their wrapped
    // cells, and no cell runs into the next column.
    const QString boxes = pdftotext({QStringLiteral("-bbox")});
    const QRegularExpression word(QStringLiteral(
        "<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    // The first piece is what stands before the first page, so the loop starts at 1 and p is the
    // page's number.
    const QStringList boxPages = boxes.split(QStringLiteral("<page "), Qt::SkipEmptyParts);
    for (int p = 1; p < boxPages.size(); ++p) {
        QVector<QPair<QRectF, QString>> words;
        for (const QRegularExpressionMatch &m : word.globalMatch(boxPages.at(p)))
            words << qMakePair(QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                      QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                               m.captured(5));
        for (int i = 0; i < words.size(); ++i)
            for (int j = i + 1; j < words.size(); ++j) {
                const QRectF a = words.at(i).first, b = words.at(j).first;
                const QRectF both = a.intersected(b);
                // Lines of one cell touch; a quarter of a line is no longer touching.
                const double slack = std::min(a.height(), b.height()) / 4;
                // Two words collide only if they overlap by more than the slack both across and
                // down. With words 12 points high the slack is 3, so neighbours that touch along
                // one edge pass. Words that are apart have an empty intersection and pass as well.
                QVERIFY2(both.width() <= slack || both.height() <= slack,
                         qPrintable(QStringLiteral("«%1» over «%2» on page %3").arg(words.at(i).second, words.at(j).second).arg(p)));
            }
    }
}

void tst_Migration::checkTellsSoundFromBroken()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("История"), 5);
    // A mark of no student is kept on purpose of the register's rules: it is listed, and the check
    // still ends with 0.
    reg.addMark(99, QStringLiteral("Черчение"), 3);

    const Run sound = admin({"check"});
    EXPECT_EXIT(sound, 0);
    QVERIFY2(sound.out.contains(QStringLiteral("Таблица spisok: в порядке")), qPrintable(sound.out));
    QVERIFY2(sound.out.contains(QStringLiteral("оценок без студента (хранятся): 1\n  шифр 99, Черчение, оценка 3")),
             qPrintable(sound.out));

    // A fault that loses no data. The check has to name the missing index, count one error and end
    // with 1.
    reg.exec(QStringLiteral("DROP INDEX \"iGr\""));
    const Run broken = admin({"check"});
    EXPECT_EXIT(broken, 1);
    QVERIFY2(broken.out.contains(QStringLiteral("Таблица spisok: ОШИБКА: нет индекса iGr")), qPrintable(broken.out));
    QVERIFY2(broken.err.contains(QStringLiteral("найдены ошибки: 1")), qPrintable(broken.err));

    if (reg.isPostgres()) {
        // A key that another tool dropped (SQLite cannot drop one).
        reg.exec(QStringLiteral("ALTER TABLE spisok DROP CONSTRAINT spisok_pkey"));
        const Run keyless = admin({"check"});
        EXPECT_EXIT(keyless, 1);
        // With no key left, the place for the columns found is empty. The index dropped above is
        // still missing, so this run is judged by the new message and not by a count.
        QVERIFY2(keyless.out.contains(QStringLiteral("первичный ключ таблицы spisok — «», а должен быть «Shifr»")),
                 qPrintable(keyless.out));
    }
}

void tst_Migration::backupIsAConsistentRegister()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(1, QStringLiteral("Иванов Иван"));
    reg.addMark(1, QStringLiteral("История"), 5);
    QTemporaryDir out;
    const QString copy = out.filePath(QStringLiteral("копия.sqlite"));

    // On PostgreSQL the command makes no copy. It ends with 1, explains itself on standard error
    // and prints the pg_dump line on standard output, with nothing in front of it, so that it can
    // be taken as it is.
    if (reg.isPostgres()) {
        const Run run = admin({"backup", copy});
        EXPECT_EXIT(run, 1);
        QVERIFY2(run.err.contains(QStringLiteral("pg_dump")), qPrintable(run.err));
        QVERIFY2(run.out.startsWith(QStringLiteral("pg_dump --format=custom '--file=%1'").arg(copy)), qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("--dbname=") + reg.databaseName()), qPrintable(run.out));
        return;
    }

    // Another program in the middle of a change: the copy holds what was
    // committed, and nothing waits for the change to end.
    QVERIFY(reg.raw().transaction());
    // Student 2 stays uncommitted while the backup runs and is committed after it, so the register
    // then has two students and a right copy has one.
    reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (2, 'Пока не записан')"));
    const Run run = admin({"backup", copy});
    EXPECT_EXIT(run, 0);
    QVERIFY(reg.raw().commit());
    EXPECT_EXIT(admin({"backup", copy}), 1);   // never over an existing file

    // The copy gets an alias of its own, which lets the command open it like any other register.
    EXPECT_EXIT(admin({"alias", "define", "Copy", "--sqlite", copy}), 0);
    const Run checked = admin({"check", "Copy"});
    EXPECT_EXIT(checked, 0);
    // One student and not two: the change that was still open is not in the copy, and the copy
    // passes the same check as a working register.
    QVERIFY2(checked.out.contains(QStringLiteral("Студентов 1, оценок 1")), qPrintable(checked.out));
}

void tst_Migration::writingOnAFullDiskLeavesNothing_data()
{
    QTest::addColumn<QStringList>("command");   // DISK stands for the full disk's folder
    QTest::addColumn<int>("free");              // bytes left on it

    const QList<QPair<const char *, QStringList>> commands{
        {"export-paradox", {"export-paradox", "DISK/out"}},
        {"export-csv", {"export-csv", "DISK/out"}},
        {"report", {"report", "--pdf", "DISK/список.pdf"}},
        {"backup", {"backup", "DISK/copy.sqlite"}},
    };
    // With room for the first table but not the second, a half set would
    // be left if the files took their names one by one.
    for (const auto &c : commands) {
        QTest::newRow(qPrintable(QStringLiteral("%1, no room at all").arg(QLatin1String(c.first)))) << c.second << 0;
        // Seven blocks of 4096 bytes, given back from the file that fills the disk.
        QTest::newRow(qPrintable(QStringLiteral("%1, room for a part").arg(QLatin1String(c.first)))) << c.second << 28 * 1024;
    }
}

// A full disk under a writing command: a Russian message that says so,
// nothing new left in the folder (no half set, no temporary file), and the
// same command works once there is room.
void tst_Migration::writingOnAFullDiskLeavesNothing()
{
    RUN_ONCE();
    QFETCH(QStringList, command);
    QFETCH(int, free);
    TestRegister reg;
    // 300 students and 1500 marks, so that the output has no chance of fitting into the little
    // room that is left.
    for (int i = 1; i <= 300; ++i) {
        reg.addStudent(i, QStringLiteral("Студентова Студентка %1").arg(i), 2000, 2018, 4.5);
        for (int m = 0; m < 5; ++m)
            reg.addMark(i, QStringLiteral("Предмет %1").arg(m), 3 + m % 3);
    }
    const QString disk = reg.folder() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(disk));
    // Mounting takes rights that an ordinary account does not have; without them the test is
    // skipped, not failed.
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=2m", "tmpfs", disk}) != 0)
        QSKIP("no right to mount a small file system here");
    // Runs at every way out, a failed check included. It is declared after the register and so
    // goes first: the disk is unmounted before the folder it is mounted in is cleared away.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {disk}); });
    // Made while there is still room, so that the export fails on its files and not on the folder,
    // and so that the folder is part of the listing taken before.
    QVERIFY(QDir().mkpath(disk + QStringLiteral("/out")));
    const QString fill = disk + QStringLiteral("/fill");
    {
        QFile f(fill);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray block(4096, '\0');
        // The flush matters: QFile buffers what is written, and a full disk may show only when the
        // buffer goes out.
        while (f.write(block) == block.size() && f.flush()) {
        }
        f.close();
        // Cuts the file back by the bytes that are to be free. With 0 it keeps its length and the
        // disk stays full.
        QVERIFY(f.resize(qMax<qint64>(0, f.size() - free)));
    }
    const auto listing = [&disk] {
        QStringList all;
        // Hidden files are listed too, as a temporary file may well have a name that begins with a
        // dot. The iterator promises no order, hence the sorting before the lists are compared.
        QDirIterator it(disk, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next().mid(disk.size());
        all.sort();
        return all;
    };
    const QStringList before = listing();
    // Done once for both runs, so the second is exactly the command that failed.
    for (QString &word : command)
        word.replace(QLatin1String("DISK"), disk);

    const Run full = admin(command);
    EXPECT_EXIT(full, 1);
    QVERIFY2(full.err.contains(QStringLiteral("на диске нет места")), qPrintable(full.err));
    QCOMPARE(listing(), before);

    // The filling file goes and the same command has to succeed. As an export refuses to write
    // over existing files, this also shows that the failed run left none in its way.
    QVERIFY(QFile::remove(fill));
    EXPECT_EXIT(admin(command), 0);
}

void tst_Migration::helpAndBadUsage_data()
{
    QTest::addColumn<QStringList>("args");
    // 0 for help, 2 for a command line that makes no sense, 1 for a proper command that could not
    // be carried out, such as an import from a folder that is not there.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");   // on standard output for help, on standard error otherwise

    QTest::newRow("backup help names pg_dump") << QStringList{"backup", "--help"} << 0 << "pg_dump";
    QTest::newRow("import help names --codepage") << QStringList{"import-paradox", "--help"} << 0 << "--codepage";
    QTest::newRow("report help names iFio") << QStringList{"help", "report"} << 0 << "iFio";
    QTest::newRow("import without a folder") << QStringList{"import-paradox"} << 2 << "не указано имя папки с таблицами Paradox";
    QTest::newRow("unknown code page") << QStringList{"import-paradox", ".", "--codepage", "9999"} << 2 << "неизвестная кодовая страница «9999»";
    QTest::newRow("decimal sign neither comma nor point") << QStringList{"export-csv", ".", "--decimal", ";"} << 2 << "десятичный знак «;»";
    QTest::newRow("report without --pdf") << QStringList{"report"} << 2 << "--pdf";
    QTest::newRow("folder that is not there") << QStringList{"import-paradox", "/nonexistent/base"} << 1 << "Папка /nonexistent/base не найдена";
}

void tst_Migration::helpAndBadUsage()
{
    // None of these commands gets as far as a register, so none is made.
    RUN_ONCE();
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    const Run run = admin(args);
    EXPECT_EXIT(run, code);
    // Help was asked for and belongs on standard output; complaints go to standard error. Each
    // text is looked for in its own stream only, while a failure prints both.
    QVERIFY2((code == 0 ? run.out : run.err).contains(said), qPrintable(run.out + run.err));
}

// The tests need no display of their own: the report is drawn by the command, in another process.
// The include below brings in the code that moc makes for a class with Q_OBJECT declared in a
// source file.
QTEST_GUILESS_MAIN(tst_Migration)
#include "tst_migration.moc"
