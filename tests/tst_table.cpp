// The table layer's contract on a real SQLite register: the set and its
// cursor, the master link, orders, Locate, Post and the pending-record rule.

#include "Engine.h"
#include "Exception.h"
#include "RussianCollation.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TSession.h"
#include "TTable.h"
#include "TestRegister.h"
#include "TestTables.h"

#include <QFileInfo>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Records every event a table sends, in order.
class RecordingLink : public TDataLink
{
public:
    // The log that the overrides below append to as plain strings. A test clears it after
    // SetDataSource so that what attaching the link may send does not count with the events it is
    // about to check.
    QStringList events;

protected:
    void ActiveChanged() override { events << QStringLiteral("active"); }
    void DataSetChanged() override { events << QStringLiteral("changed"); }
    void DataSetScrolled(int D) override { events << QStringLiteral("scrolled %1").arg(D); }
    void RecordChanged(TField *F) override
    {
        // The parentheses matter: + binds tighter than ?:, so without them the joined string would
        // be the condition. A change that names no field is logged as "record -".
        events << QStringLiteral("record ") + (F ? F->FieldName() : QStringLiteral("-"));
    }
    void StateChanged() override { events << QStringLiteral("state"); }
};

// Students go in as 3, 1, 2, so code order cannot be mistaken for the order of insertion. The
// years run against the codes: by iGr the list is 3, 2, 1, while by code and by iFio it is 1, 2,
// 3. The mark counts differ too (2, 1 and 3 for students 1, 2 and 3), so a count alone tells whose
// marks are showing.
void seedThree(TestRegister &R)
{
    R.addStudent(3, QStringLiteral("Сидоров Сидор Сидорович"), 1999);
    R.addStudent(1, QStringLiteral("Иванов Иван Иванович"), 2001);
    R.addStudent(2, QStringLiteral("Петров Пётр Петрович"), 2000);
    R.addMark(1, QStringLiteral("Математика"), 5);
    R.addMark(1, QStringLiteral("Физика"), 4);
    R.addMark(2, QStringLiteral("История"), 3);
    R.addMark(3, QStringLiteral("Химия"), 4);
    R.addMark(3, QStringLiteral("Биология"), 5);
    R.addMark(3, QStringLiteral("Пение"), 5);
    // It brings the marks to seven, of which six belong to students. A master link that let it
    // through, or a clearing that went past the students' own marks, would show in the totals.
    R.addMark(99, QStringLiteral("Сирота"), 2);   // matches no student
}

} // namespace

// Nearly every test builds a TestRegister, fills it, and then makes TestTables on it. The order of
// those two locals matters: they are destroyed in reverse, so the tables are gone before the
// register they read. Rows are counted from 0 in MoveTo and RecNo, and a freshly opened list
// stands on its first student.
class TestTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void walkingVisitsEverySetOnce();
    void emptyRegister();
    void deletingAStudentWithHisMarks();
    void deletingTheLastRecordsMovesBack();
    void clearingTheRegisterKeepsOrphans();
    void masterLinkFollowsEveryMove_data();
    void masterLinkFollowsEveryMove();
    void changedCodeHidesMarks();
    void marksFollowTheStoredCodeOnly();
    void newMarkGetsTheStudentsCode();
    void indexSwitchReorders_data();
    void indexSwitchReorders();
    void unknownIndexKeepsOrder();
    void russianOrderPutsYoAfterYe();
    void locate_data();
    void locate();
    void locateAmongSeveralTakesFirstInOrder();
    void duplicateCodeRefusedAndStaysPending();
    void requiredCodeRefused();
    void pendingRecordRule_data();
    void pendingRecordRule();
    void refusedPostKeepsCursorAndValues();
    void detailWiredBeforeItsMastersSource();
    void fieldWriteInBrowseStateRefused();
    void editOnEmptySetStartsNewRecord();
    void openOnOpenTableChangesNothing();
    void missingTableOrIndexOrAlias_data();
    void missingTableOrIndexOrAlias();
    void postedRecordTakesItsPlaceInOrder();
    void largeSetKeepsItsOrder_data();
    void largeSetKeepsItsOrder();
    void searchInLargeSetTakesFirstInOrder_data();
    void longKeyListIsWhole();
    void searchInLargeSetTakesFirstInOrder();
    void sqliteLogStaysBounded();
    void jumpBringsPageAndMarksTogether();
    void eventsAreSentOncePerChange();
    void roundTripsPerAction_data();
    void roundTripsPerAction();
    void postStoresAndPlacesInOneStatement_data();
    void postStoresAndPlacesInOneStatement();
    void textIsStoredAsUnicode();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void TestTable::initTestCase_data()
{
    // The rows supply the "engine" value that the tests take with QFETCH_GLOBAL and hand to
    // TestRegister.
    TestRegister::addEngineRows();
}

// Walks the students, then the marks of one of them, and checks where the cursor is left. walk()
// starts from the first record and gives the codes it passes, so a record skipped or met twice
// shows in the list.
void TestTable::walkingVisitsEverySetOnce()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    QCOMPARE(r.spisok.RecordCount(), 3);
    QCOMPARE(r.shifr(), 1);                        // primary order from the start
    QCOMPARE(r.walk(r.spisok), (QList<int>{1, 2, 3}));
    QVERIFY(r.spisok.Eof());
    QCOMPARE(r.shifr(), 3);                        // Next on the last stays there
    // The walk ended on student 3, whose three marks are linked by now; going back to student 1
    // makes two marks the right count.
    r.spisok.First();
    QCOMPARE(r.ocenki.RecordCount(), 2);
    // Both codes are 1: neither the other students' marks nor the orphan comes through the link.
    QCOMPARE(r.walk(r.ocenki), (QList<int>{1, 1}));
    QCOMPARE(r.marks(), (QStringList{QStringLiteral("Математика"), QStringLiteral("Физика")}));
}

// An empty set is at its end right after First, so the usual "while not Eof" loops run no pass at
// all on it. Its fields can still be asked for and read as null, but Delete throws because there
// is no record to remove.
void TestTable::emptyRegister()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    TestTables r(reg);
    r.open();
    QCOMPARE(r.spisok.RecordCount(), 0);
    r.spisok.First();
    QVERIFY(r.spisok.Eof());
    QCOMPARE(r.ocenki.RecordCount(), 0);
    QVERIFY(r.ocenki.Eof());
    QVERIFY(r.spisok.FieldByName(QStringLiteral("Shifr"))->IsNull());
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.Delete());
}

// The marks are removed by a loop here before the student is. The order matters: once the student
// is gone the link shows the marks of the neighbour, and the same loop would then delete those.
void TestTable::deletingAStudentWithHisMarks()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Next();
    r.spisok.Next();                               // student 3, three marks
    QCOMPARE(r.ocenki.RecordCount(), 3);
    int deleted = 0;
    r.ocenki.First();
    while (!r.ocenki.Eof()) {
        // There is no Next in this loop, because Delete makes the following record current. A Next
        // here would step over every second mark.
        r.ocenki.Delete();
        ++deleted;
    }
    // Student 3 is last in the list, so nothing follows him and the cursor has to fall back to
    // student 2.
    r.spisok.Delete();
    QCOMPARE(deleted, 3);
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 3"), 0);
    QCOMPARE(reg.count("ocenki"), 4);              // the others' and the orphan
    QCOMPARE(reg.count("spisok"), 2);
    QCOMPARE(r.spisok.RecordCount(), 2);
    QCOMPARE(r.shifr(), 2);                        // the one before: none followed
    QCOMPARE(r.ocenki.RecordCount(), 1);           // and his marks follow him
}

// Deletes all three students from the front: after 1 the cursor is on 2, after 2 on 3, and after 3
// the set is empty and at its end. The marks stay in the database but none is linked, since there
// is no current student.
void TestTable::deletingTheLastRecordsMovesBack()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Delete();
    QCOMPARE(r.shifr(), 2);                        // the one that followed
    QVERIFY(!r.spisok.Eof());
    r.spisok.Delete();
    r.spisok.Delete();
    QVERIFY(r.spisok.Eof());
    QCOMPARE(r.spisok.RecordCount(), 0);
    QCOMPARE(r.ocenki.RecordCount(), 0);
}

// Empties the list with two nested loops, each ended by its own Eof. The six marks that have a
// student go; the orphan under code 99 is never linked to anybody, so the inner loop cannot reach
// it.
void TestTable::clearingTheRegisterKeepsOrphans()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iFio"));
    int students = 0, marks = 0;
    r.spisok.First();
    while (!r.spisok.Eof()) {
        // Restarts the marks for the student who has just become current; the previous pass left
        // this table at its end.
        r.ocenki.First();
        while (!r.ocenki.Eof()) {
            r.ocenki.Delete();
            ++marks;
        }
        r.spisok.Delete();
        ++students;
    }
    QCOMPARE(students, 3);
    QCOMPARE(marks, 6);
    QCOMPARE(reg.count("spisok"), 0);
    QCOMPARE(reg.count("ocenki"), 1);
    QCOMPARE(reg.value("SELECT \"Predmet\" FROM ocenki").toString(), QStringLiteral("Сирота"));
}

// Every move starts from student 1, who is current after opening. The expected mark counts come
// from the seed: 2 for student 1, 1 for student 2, 3 for student 3.
void TestTable::masterLinkFollowsEveryMove_data()
{
    QTest::addColumn<QString>("move");
    QTest::addColumn<int>("student");
    QTest::addColumn<int>("marks");
    QTest::newRow("next") << "next" << 2 << 1;
    QTest::newRow("last") << "last" << 3 << 3;
    QTest::newRow("prior after last") << "prior" << 2 << 1;
    QTest::newRow("move to row") << "moveto" << 3 << 3;
    QTest::newRow("locate") << "locate" << 2 << 1;
    QTest::newRow("index switch to iGr") << "index" << 1 << 2;
    QTest::newRow("delete") << "delete" << 2 << 1;
    // A new record has a null code, which shifr() gives as 0.
    QTest::newRow("insert: no code, no marks") << "insert" << 0 << 0;
}

void TestTable::masterLinkFollowsEveryMove()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, move);
    QFETCH(int, student);
    QFETCH(int, marks);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    // The moves are told apart by name; "moveto" goes to row 2, the third, which is student 3 in
    // code order.
    if (move == "next")
        r.spisok.Next();
    else if (move == "last")
        r.spisok.Last();
    else if (move == "prior") {
        r.spisok.Last();
        r.spisok.Prior();
    } else if (move == "moveto")
        r.spisok.MoveTo(2);
    else if (move == "locate")
        QVERIFY(r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Пет"), loPartialKey));
    else if (move == "index") {
        r.spisok.Last();                              // 3, born 1999: first by year
        // Switching the order puts the cursor on its first student, 3. Row 2 of 3, 2, 1 is then
        // student 1, so the same row number now means another student and other marks.
        r.spisok.SetIndexName(QStringLiteral("iGr"));
        r.spisok.MoveTo(2);                           // 1, born 2001
    } else if (move == "delete")
        r.spisok.Delete();
    else if (move == "insert")
        r.spisok.Insert();
    QCOMPARE(r.shifr(), student);
    QCOMPARE(r.ocenki.RecordCount(), marks);
    // The count and the rows are checked apart: RecordCount might be right while the rows read
    // still belong to the student left behind. The next check therefore wants the current code on
    // each of them.
    QCOMPARE(r.walk(r.ocenki).size(), marks);
    if (marks)
        QVERIFY(r.walk(r.ocenki).count(student) == marks);
}

// Changing a student's code does not carry over to his marks. They stay stored under the old code,
// out of sight, until a student with that code exists again. Here 1 becomes 7 and shows no marks,
// and a new student 1 then shows both of the old ones.
void TestTable::changedCodeHidesMarks()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(7);
    r.spisok.Post();
    QCOMPARE(r.shifr(), 7);
    QCOMPARE(r.ocenki.RecordCount(), 0);
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 1"), 2);   // still there, under the old code
    // A student entered again under the old code gets them back.
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(1);
    r.spisok.Post();
    QCOMPARE(r.shifr(), 1);
    QCOMPARE(r.ocenki.RecordCount(), 2);
}

// A code typed but not yet stored is nobody's: the marks of whoever holds it
// must not show, be averaged or be deleted under the student being entered.
void TestTable::marksFollowTheStoredCodeOnly()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Next();                                   // 2: one mark
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(3);   // 3 has three marks
    // The typed 3 would bring three marks; the count stays 1 because the link goes by the stored
    // code 2.
    QCOMPARE(r.ocenki.RecordCount(), 1);
    QCOMPARE(r.marks(), QStringList{QStringLiteral("История")});
    // Code 3 is taken, so the record stays in edit with the typed code, and the marks must still
    // be those of student 2.
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Post());
    QCOMPARE(r.ocenki.RecordCount(), 1);
    // Drops the refused edit. Without this the record with the taken code would still be pending
    // when Insert starts another one.
    r.spisok.Cancel();
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(3);
    QCOMPARE(r.ocenki.RecordCount(), 0);
    r.ocenki.First();
    // This is the loop that would do the damage: if the typed code 3 were followed, it would
    // delete the three marks of the real student 3. With nothing linked it makes no pass, and the
    // next check finds all three in the database.
    while (!r.ocenki.Eof())
        r.ocenki.Delete();
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 3"), 3);
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(4);
    r.spisok.Post();                                   // stored: his own (none) show
    QCOMPARE(r.shifr(), 4);
    QCOMPARE(r.ocenki.RecordCount(), 0);
}

// A mark appended under a student gets his code from the link, and that filling does not count as
// a change. So a mark the user never touched can be dropped on leaving, while one with a field set
// is posted.
void TestTable::newMarkGetsTheStudentsCode()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Next();                                   // student 2
    r.ocenki.Append();
    QCOMPARE(r.ocenki.FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    // If the filled-in code marked the record as modified, leaving an untouched mark would store
    // an empty one under the student.
    QVERIFY(!r.ocenki.Modified());
    r.ocenki.FieldByName(QStringLiteral("Predmet"))->SetAsString(QStringLiteral("Логика"));
    // A decimal comma is accepted on input; the database then holds the number 4.5.
    r.ocenki.FieldByName(QStringLiteral("Ocenka"))->SetAsString(QStringLiteral("4,5"));
    r.spisok.Next();                                   // leaving posts the mark first
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 2 AND \"Ocenka\" = 4.5"), 1);
    r.spisok.Prior();
    // The mark from the seed and the one just posted.
    QCOMPARE(r.ocenki.RecordCount(), 2);
    // An untouched new mark is dropped when left.
    r.ocenki.Append();
    r.spisok.Next();
    // Still two: the mark appended and left without a change was not written.
    QCOMPARE(reg.count("ocenki", "\"Shifr\" = 2"), 2);
}

// Name order and code order agree for the seed, so only the iGr row shows the list itself being
// rearranged. The iFio row still shows the cursor going to the first student.
void TestTable::indexSwitchReorders_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("primary") << "" << QList<int>{1, 2, 3};
    QTest::newRow("iFio") << "iFio" << QList<int>{1, 2, 3};
    QTest::newRow("iGr") << "iGr" << QList<int>{3, 2, 1};
}

void TestTable::indexSwitchReorders()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(QList<int>, order);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Next();                                   // 2 is current
    r.spisok.SetIndexName(index);
    // The first in the new order is current; the order in force again
    // changes nothing.
    const int current = index.isEmpty() ? 2 : order.first();
    // With the empty name the primary order is already in force, so student 2 stays current on row
    // 1. With iGr the cursor goes to student 3 on row 0.
    QCOMPARE(r.spisok.RecNo(), order.indexOf(current));
    QCOMPARE(r.shifr(), current);
    // The expected count is asked of the database and not of the linked table, so the link is not
    // checked against itself.
    QCOMPARE(r.ocenki.RecordCount(), r.reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = ?"), {current}));
    QCOMPARE(r.walk(r.spisok), order);
    r.spisok.SetIndexName(index);                      // the same again: nothing changes
    QCOMPARE(r.walk(r.spisok), order);
}

// "iGp" is no index of the table. The refused switch has to leave both the name of the order and
// the rows as they were, so the test starts from iGr, where falling back to the primary order
// would be noticed.
void TestTable::unknownIndexKeepsOrder()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iGr"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.SetIndexName(QStringLiteral("iGp")));
    QCOMPARE(r.spisok.IndexName(), QStringLiteral("iGr"));
    QCOMPARE(r.walk(r.spisok), (QList<int>{3, 2, 1}));
}

// Letter case does not split the list, and ё is a letter of its own after е. "де Голль" stands
// between "Абрамов" and "Дмитриев", and both names in Ё follow "Еремеев". By plain Unicode code
// points "Ёлкин" would come before "Абрамов", and the names in small letters would come after all
// the capitals.
void TestTable::russianOrderPutsYoAfterYe()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    // Listed out of order, and the codes follow this list, so neither code order nor insertion
    // order gives the expected result by chance.
    const QStringList stored{
        QStringLiteral("Жуков"), QStringLiteral("Ёлкин"), QStringLiteral("Ежов"),
        QStringLiteral("Яковлев"), QStringLiteral("Абрамов"), QStringLiteral("де Голль"),
        QStringLiteral("Дмитриев"), QStringLiteral("ёжиков"), QStringLiteral("Еремеев"),
        QStringLiteral("Эйлер"), QStringLiteral("Юдин"), QStringLiteral("Дьяков"),
    };
    for (int i = 0; i < stored.size(); ++i)
        reg.addStudent(i + 1, stored.at(i));
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iFio"));
    QCOMPARE(r.names(), (QStringList{
                            QStringLiteral("Абрамов"), QStringLiteral("де Голль"),
                            QStringLiteral("Дмитриев"), QStringLiteral("Дьяков"),
                            QStringLiteral("Ежов"), QStringLiteral("Еремеев"),
                            QStringLiteral("ёжиков"), QStringLiteral("Ёлкин"),
                            QStringLiteral("Жуков"), QStringLiteral("Эйлер"),
                            QStringLiteral("Юдин"), QStringLiteral("Яковлев"),
                        }));
}

// For a search that fails, the expected student is 1, who is current after opening: a miss must
// not move the cursor. The rows with punctuation check that the text is taken literally, whatever
// pattern or quoting characters it contains.
void TestTable::locate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("student");   // current afterwards
    QTest::newRow("prefix") << "Пет" << true << 2;
    QTest::newRow("whole name") << "Петров Пётр Петрович" << true << 2;
    QTest::newRow("other case finds nothing") << "пет" << false << 1;
    QTest::newRow("upper case finds nothing") << "ПЕТ" << false << 1;
    QTest::newRow("no match keeps cursor") << "Щукин" << false << 1;
    QTest::newRow("trailing space is text") << "Петров " << true << 2;
    QTest::newRow("double space is text") << "Петров  " << false << 1;
    // As a LIKE wildcard this would match every name and land on student 1, the first in order;
    // only as a plain character does it lead to student 4.
    QTest::newRow("percent is plain text") << "%" << true << 4;
    QTest::newRow("underscore is plain text") << "О_Ко" << true << 5;
    // Were it a wildcard, as in SQLite's GLOB, it would match every name and be reported as found.
    QTest::newRow("star is plain text") << "*" << false << 1;
    QTest::newRow("question mark is plain text") << "?" << false << 1;
    QTest::newRow("bracket is plain text") << "[" << true << 6;
    // The apostrophe would end a string literal in a statement put together from the text.
    QTest::newRow("quotes are plain text") << "Д'Ар" << true << 7;
    QTest::newRow("ё is not е") << "Петров Петр" << false << 1;
    QTest::newRow("ё itself") << "Петров Пё" << true << 2;
    // Each name begins with the empty text, so the first student in the order in force is the
    // answer.
    QTest::newRow("empty text: first in order") << "" << true << 1;
}

void TestTable::locate()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(int, student);
    TestRegister reg(engine);
    seedThree(reg);
    reg.addStudent(4, QStringLiteral("%процент"));
    reg.addStudent(5, QStringLiteral("О_Коннор"));
    reg.addStudent(6, QStringLiteral("[скобка]"));
    reg.addStudent(7, QStringLiteral("Д'Артаньян \"Шарль\""));
    reg.addStudent(8, QStringLiteral("ОвКоннор"));
    TestTables r(reg);
    r.open();
    QCOMPARE(r.spisok.Locate(QStringLiteral("Fio"), text, loPartialKey), found);
    QCOMPARE(r.shifr(), student);
    // The added students 4 to 8 have no marks, so landing on one of them must leave the marks list
    // empty.
    QCOMPARE(r.ocenki.RecordCount(), student == 1 ? 2 : (student == 2 ? 1 : 0));
}

// Three names begin with "Иванов", and the right one depends on the order. By code it is 2. By
// name it is 9, "Иванов Борис", ahead of "Иванов Пётр" and "Иванова Анна". By year it is 9 again,
// born in 1998.
void TestTable::locateAmongSeveralTakesFirstInOrder()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    reg.addStudent(5, QStringLiteral("Иванова Анна"), 2003);
    reg.addStudent(2, QStringLiteral("Иванов Пётр"), 2001);
    reg.addStudent(9, QStringLiteral("Иванов Борис"), 1998);
    reg.addStudent(1, QStringLiteral("Абрамов"), 2000);
    TestTables r(reg);
    r.open();
    const auto firstIvanov = [&r](const QString &Index) {
        r.spisok.SetIndexName(Index);
        // Every search starts from the first student, so the answer cannot come from where the
        // previous one left the cursor.
        r.spisok.First();
        r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Иванов"), loPartialKey);
        return r.shifr();
    };
    QCOMPARE(firstIvanov(QString()), 2);
    QCOMPARE(firstIvanov(QStringLiteral("iFio")), 9);
    QCOMPARE(firstIvanov(QStringLiteral("iGr")), 9);
    r.spisok.SetIndexName(QString());
    QCOMPARE(r.walk(r.spisok), (QList<int>{1, 2, 5, 9}));
    r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Иванова"), loPartialKey);
    // Student 5 is the third of 1, 2, 5, 9, which is row 2 counted from 0.
    QCOMPARE(r.spisok.RecNo(), 2);                 // the grid marks his row
}

// A code already taken is refused on insert and on edit alike. Each time the record stays pending
// with what was typed, so the user can correct it, and the stored rows are untouched.
void TestTable::duplicateCodeRefusedAndStaysPending()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(2);
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Двойник"));
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Post());
    QCOMPARE(r.spisok.State(), TDataSetState::dsInsert);
    QCOMPARE(r.fio(), QStringLiteral("Двойник"));
    QCOMPARE(reg.count("spisok"), 3);
    QCOMPARE(reg.value("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 2").toString(),
             QStringLiteral("Петров Пётр Петрович"));
    // Corrected, the same record goes in.
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(4);
    r.spisok.Post();
    QCOMPARE(r.spisok.State(), TDataSetState::dsBrowse);
    QCOMPARE(reg.count("spisok", "\"Shifr\" = 4 AND \"Fio\" = 'Двойник'"), 1);
    // An edited student who keeps his code is stored; one who takes another's is not.
    r.spisok.Edit();
    // Only the name changes here. The record's own stored code must not count as a duplicate of
    // itself.
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Двойников"));
    r.spisok.Post();
    QCOMPARE(reg.count("spisok", "\"Shifr\" = 4 AND \"Fio\" = 'Двойников'"), 1);
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(1);
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Post());
    QCOMPARE(r.spisok.State(), TDataSetState::dsEdit);
    // The refused change of code from 4 to 1 has left the row stored under 4.
    QCOMPARE(reg.count("spisok", "\"Shifr\" = 4"), 1);
}

// The code is the key, so a record without one cannot be stored. Post throws, nothing is written,
// and the record stays open for the code to be filled in.
void TestTable::requiredCodeRefused()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    TestTables r(reg);
    r.open();
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Безшифров"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.Post());
    QCOMPARE(r.spisok.State(), TDataSetState::dsInsert);
    QCOMPARE(reg.count("spisok"), 0);
}

// Each way of leaving a new record makes two rows: with fields set, where it must be stored, and
// untouched, where it must vanish.
void TestTable::pendingRecordRule_data()
{
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("fieldSet");
    QTest::addColumn<bool>("stored");
    const QStringList ways{"next", "first", "locate", "index", "moveto", "close", "destroy", "refresh"};
    for (const QString &way : ways) {
        // mid(2) cuts the leading "%s" off the text, so the row is called, for instance, "next
        // after a change posts".
        QTest::newRow(qPrintable(way + QStringLiteral("%s after a change posts").mid(2))) << way << true << true;
        QTest::newRow(qPrintable(way + QStringLiteral("%s untouched drops").mid(2))) << way << false << false;
    }
}

void TestTable::pendingRecordRule()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, leave);
    QFETCH(bool, fieldSet);
    QFETCH(bool, stored);
    TestRegister reg(engine);
    seedThree(reg);
    {
        // Held by pointer so that the "destroy" row can end the tables by reset() while the
        // register lives on to be counted.
        auto r = std::make_unique<TestTables>(reg);
        r->open();
        r->spisok.Insert();
        if (fieldSet) {
            r->spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(10);
            r->spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Новиков"));
        }
        if (leave == "next")
            r->spisok.Next();
        else if (leave == "first")
            r->spisok.First();
        else if (leave == "locate")
            r->spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Сид"), loPartialKey);
        else if (leave == "index")
            r->spisok.SetIndexName(QStringLiteral("iFio"));
        else if (leave == "moveto")
            r->spisok.MoveTo(2);
        else if (leave == "close")
            r->spisok.Close();
        else if (leave == "refresh")
            r->spisok.Refresh();
        else if (leave == "destroy")
            r.reset();
        // The pointer is null after "destroy", and then there is no table left to ask. After
        // "close" the table exists but is inactive, so its record count is checked only in the
        // other cases.
        if (r) {
            QCOMPARE(r->spisok.State(), r->spisok.Active() ? TDataSetState::dsBrowse : TDataSetState::dsInactive);
            if (r->spisok.Active())
                QCOMPARE(r->spisok.RecordCount(), stored ? 4 : 3);
        }
    }
    // Counted in the database once the tables are gone: the three from the seed, and a fourth if
    // the new record was posted.
    QCOMPARE(reg.count("spisok"), stored ? 4 : 3);
    // The same rule for an edited record.
    {
        TestTables r(reg);
        r.open();
        r.spisok.Edit();
        // Student 1 is current after opening. Without the field set, Next has to end the edit
        // without writing anything.
        if (fieldSet)
            r.spisok.FieldByName(QStringLiteral("Gp"))->SetAsInteger(2022);
        r.spisok.Next();
        QCOMPARE(r.spisok.State(), TDataSetState::dsBrowse);
    }
    QCOMPARE(reg.count("spisok", "\"Shifr\" = 1 AND \"Gp\" = 2022"), stored ? 1 : 0);
}

// Four ways of leaving a record that cannot be stored: each tries to post it first and throws, and
// none may have taken effect by then. Row, order, state and typed values are compared with what
// they were before. The second half shows the same rule reaching from the marks to the students.
void TestTable::refusedPostKeepsCursorAndValues()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.Next();                                   // on 2
    r.spisok.Insert();                                 // a new row before him
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(3);   // taken
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Повтор"));
    // Noted before the attempts, so that the later check proves the cursor did not move.
    const int row = r.spisok.RecNo();
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Next());
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.SetIndexName(QStringLiteral("iFio")));
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Ив"), loPartialKey));
    QVERIFY_THROWS_EXCEPTION(EKeyViolation, r.spisok.Close());
    QCOMPARE(r.spisok.State(), TDataSetState::dsInsert);
    QCOMPARE(r.spisok.RecNo(), row);
    // The order is still the primary one: the post comes before the switch, so a refused post
    // leaves the old index name.
    QCOMPARE(r.spisok.IndexName(), QString());
    QCOMPARE(r.fio(), QStringLiteral("Повтор"));
    QCOMPARE(r.shifr(), 3);
    // A pending mark that cannot be stored stops the student's move as well.
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(4);
    r.spisok.Post();
    r.spisok.First();
    r.ocenki.Append();
    // Append has filled in student 1's code. Clearing it makes a mark that the database must
    // refuse.
    r.ocenki.FieldByName(QStringLiteral("Shifr"))->Clear();
    r.ocenki.FieldByName(QStringLiteral("Predmet"))->SetAsString(QStringLiteral("Без кода"));
    // Moving the student first posts the pending mark of the linked table. As that fails, the move
    // is given up: student 1 stays current and the mark stays open.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.Next());
    QCOMPARE(r.shifr(), 1);
    QCOMPARE(r.ocenki.State(), TDataSetState::dsInsert);
}

void TestTable::detailWiredBeforeItsMastersSource()
{
    // The marks' link is set before the students' data source has its
    // table, as a stored description may list them: the marks follow all
    // the same, and a pending mark that cannot be stored stops the move.
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TTable spisok, ocenki;
    TDataSource dsSpisok;
    ocenki.SetDatabaseName(QStringLiteral("Vedomost"));
    ocenki.SetTableName(QStringLiteral("ocenki.db"));
    ocenki.SetIndexName(QStringLiteral("iShifr"));
    ocenki.SetMasterFields(QStringLiteral("Shifr"));
    // At this point the source has no table behind it; it gets one only at SetDataSet below. The
    // link has to be made then, both for showing the marks and for posting them before the student
    // moves.
    ocenki.SetMasterSource(&dsSpisok);
    spisok.SetDatabaseName(QStringLiteral("Vedomost"));
    spisok.SetTableName(QStringLiteral("spisok.db"));
    dsSpisok.SetDataSet(&spisok);
    spisok.Open();
    ocenki.Open();
    QCOMPARE(ocenki.RecordCount(), 2);                 // student 1's
    ocenki.Append();
    ocenki.FieldByName(QStringLiteral("Shifr"))->Clear();
    ocenki.FieldByName(QStringLiteral("Predmet"))->SetAsString(QStringLiteral("Без кода"));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, spisok.Next());
    QCOMPARE(spisok.FieldByName(QStringLiteral("Shifr"))->AsInteger(), 1);
    QCOMPARE(ocenki.State(), TDataSetState::dsInsert);
    // The mark without a code would stop every further move, so it is dropped before the next one
    // is tried.
    ocenki.Cancel();
    spisok.Next();
    QCOMPARE(ocenki.RecordCount(), 1);                 // student 2's
}

// Fields can be written only after Edit or Insert, whichever type is set. An unknown field name
// throws, and so does Post when no record is open for change. None of these may alter the values
// or the state.
void TestTable::fieldWriteInBrowseStateRefused()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("X")));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsInteger(1));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.FieldByName(QStringLiteral("SrBall"))->SetAsFloat(1.5));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.FieldByName(QStringLiteral("Nope")));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, r.spisok.Post());
    QCOMPARE(r.fio(), QStringLiteral("Иванов Иван Иванович"));
    QCOMPARE(r.spisok.State(), TDataSetState::dsBrowse);
    r.spisok.Edit();
    QVERIFY_THROWS_EXCEPTION(EConvertError, r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsString(QStringLiteral("19x9")));
    QCOMPARE(r.spisok.FieldByName(QStringLiteral("Gr"))->AsInteger(), 2001);
    // The text that is no number was turned down before it reached the field, so the record does
    // not count as changed, and leaving it would drop the edit without a write.
    QVERIFY(!r.spisok.Modified());
}

// With no record to edit, Edit behaves as Insert does. The state is dsInsert, and the code is
// null, read as an empty string and not as "0".
void TestTable::editOnEmptySetStartsNewRecord()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    TestTables r(reg);
    r.open();
    r.spisok.Edit();
    QCOMPARE(r.spisok.State(), TDataSetState::dsInsert);
    QVERIFY(r.spisok.FieldByName(QStringLiteral("Shifr"))->IsNull());
    QCOMPARE(r.spisok.FieldByName(QStringLiteral("Shifr"))->AsString(), QString());
}

// Opening an open table must not read it again: that would lose the pending edit, the chosen order
// and the cursor. The test sets all three away from their defaults first, then checks that they
// survive and that no event is sent.
void TestTable::openOnOpenTableChangesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iGr"));
    r.spisok.Last();
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("SrBall"))->SetAsFloat(4.5);
    RecordingLink link;
    link.SetDataSource(&r.dsSpisok);
    // Emptied after attaching, so what is checked below can only come from the two Open calls.
    link.events.clear();
    r.spisok.Open();
    r.ocenki.Open();
    QVERIFY(link.events.isEmpty());
    QCOMPARE(r.spisok.State(), TDataSetState::dsEdit);
    QCOMPARE(r.shifr(), 1);
    QCOMPARE(r.spisok.IndexName(), QStringLiteral("iGr"));
    QCOMPARE(r.spisok.FieldByName(QStringLiteral("SrBall"))->AsFloat(), 4.5);
}

// The third column is the part of the error message that names what is missing. In the second,
// "alias" is not SQL but a mark telling the test to remove the alias instead of running a
// statement.
void TestTable::missingTableOrIndexOrAlias_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::newRow("no students table") << int(TestRegister::NoSpisok) << "" << "«spisok»";
    QTest::newRow("no marks table") << int(TestRegister::NoOcenki) << "" << "«ocenki»";
    QTest::newRow("no iShifr index") << int(TestRegister::BothTables) << "DROP INDEX \"iShifr\"" << "iShifr";
    // The table itself is there, so this row shows that opening checks the fields as well as the
    // table name.
    QTest::newRow("no field") << int(TestRegister::BothTables) << "ALTER TABLE ocenki RENAME COLUMN \"Ocenka\" TO \"Ball\"" << "Ocenka";
    QTest::newRow("no alias") << int(TestRegister::BothTables) << "alias" << "Vedomost";
}

void TestTable::missingTableOrIndexOrAlias()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, tables);
    QFETCH(QString, sql);
    QFETCH(QString, message);
    TestRegister reg(engine, TestRegister::Tables(tables));
    if (sql == "alias")
        TestRegister::undefineAlias();
    else if (!sql.isEmpty())
        reg.exec(sql);
    TestTables r(reg);
    try {
        r.open();
        // Reached only when open() did not throw; getting through with a piece missing is the
        // failure here.
        QFAIL("opened");
    } catch (const EDatabaseError &e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
}

// After a post the record stays current, and RecNo tells the row it has moved to. "Кузнецов" lands
// on row 1. Renamed to "Яшин", the same student goes to row 3, the last of four.
void TestTable::postedRecordTakesItsPlaceInOrder()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iFio"));
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(20);
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Кузнецов"));
    r.spisok.Post();
    QCOMPARE(r.spisok.RecNo(), 1);                     // between Иванов and Петров
    QCOMPARE(r.shifr(), 20);
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Яшин"));
    r.spisok.Post();
    QCOMPARE(r.spisok.RecNo(), 3);
    QCOMPARE(r.walk(r.spisok), (QList<int>{1, 2, 3, 20}));
    // By year, students without one come first (20 has none); ties go by code.
    r.spisok.SetIndexName(QStringLiteral("iGr"));
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(21);
    r.spisok.Post();
    // Students 20 and 21 both lack a year and go by code, which puts 21 on row 1.
    QCOMPARE(r.spisok.RecNo(), 1);
    r.spisok.Insert();
    // Zero is an ordinary code and not the same as none: this record is accepted, while one with a
    // null code is refused.
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(0);
    r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsInteger(2000);
    r.spisok.Post();
    QCOMPARE(r.spisok.RecNo(), 3);                     // before 2, born 2000 too
    QCOMPARE(r.walk(r.spisok), (QList<int>{20, 21, 3, 0, 2, 1}));
}

// A register of thousands of students, far more than the list holds in one
// piece: records edited to both ends, a crowd inserted at one place, some
// deleted. The list must stand as a freshly opened one does, and a search
// must land on the row where the student stands.
void TestTable::largeSetKeepsItsOrder_data()
{
    QTest::addColumn<QString>("index");
    // The empty string stands for the primary order, by code, and gets a readable row name.
    for (const QString &index : {QStringLiteral("iFio"), QStringLiteral("iGr"), QString()})
        QTest::newRow(qPrintable(QStringLiteral("order ") + (index.isEmpty() ? QStringLiteral("by code") : index))) << index;
}

void TestTable::searchInLargeSetTakesFirstInOrder_data()
{
    // Qt Test finds the data by the test's name with _data added, so sharing the same three orders
    // takes a function of its own that passes the call on.
    largeSetKeepsItsOrder_data();
}

// A search in a set of thousands, for a prefix that a sixth of the names
// have, one that a few have, one that only a single far student has, and
// one that none has: in every order the answer is the first match in that
// order, as a look through every student finds it (however the search is
// carried out).
void TestTable::searchInLargeSetTakesFirstInOrder()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    TestRegister reg(engine);
    const QStringList surnames{QStringLiteral("Орлов"), QStringLiteral("Ершов"), QStringLiteral("Жуков"),
                               QStringLiteral("Белова"), QStringLiteral("Ёлкин"), QStringLiteral("Орлова")};
    struct Student
    {
        int shifr;
        QString fio;
        int gr;
    };
    QList<Student> students;
    // One transaction takes in the 3,000 inserts, and it is committed before the tables are
    // opened.
    QVERIFY(reg.raw().transaction());
    // The code is i * 7919 modulo 3001. As 3001 is prime and does not divide 7919, i from 1 to
    // 3000 gives each code from 1 to 3000 once, so no insert meets a duplicate. The first student,
    // for instance, gets code 1917.
    for (int i = 1; i <= 3000; ++i) {
        // Codes out of step with names and years, so that each order has
        // another first match.
        const int shifr = (i * 7919) % 3001;
        // Surnames repeat every 6 students and numbers every 89, so a full name comes back after
        // 534. Several students therefore share one name, and the code has to decide between them.
        QString fio = surnames.at(i % surnames.size()) + QStringLiteral(" %1").arg(i % 89);
        if (i == 2999)
            fio = QStringLiteral("Цыганов Один");
        students.append({shifr, fio, 1995 + (i * 31) % 12});
        reg.addStudent(shifr, fio, students.last().gr);
    }
    QVERIFY(reg.raw().commit());
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(index);
    // The expected order, written here apart from the table layer: year then code, or sort key,
    // name and code, or the code alone. Each ends with the code, which is unique, so there is
    // exactly one first match.
    const auto before = [&index](const Student &A, const Student &B) {
        if (index == QLatin1String("iGr"))
            return std::pair(A.gr, A.shifr) < std::pair(B.gr, B.shifr);
        if (index == QLatin1String("iFio"))
            return std::tuple(RussianCollation::SortKey(A.fio), A.fio, A.shifr)
                < std::tuple(RussianCollation::SortKey(B.fio), B.fio, B.shifr);
        return A.shifr < B.shifr;
    };
    // The first prefix also begins "Орлова", so two of the six surnames match it.
    for (const QString &prefix : {QStringLiteral("Орлов"), QStringLiteral("Орлова 1"), QStringLiteral("Цыг"),
                                  QStringLiteral("Щ")}) {
        std::optional<Student> first;
        for (const Student &s : std::as_const(students))
            if (s.fio.startsWith(prefix) && (!first || before(s, *first)))
                first = s;
        // Starts each search from the middle of the list: a search that looked only onwards from
        // the cursor would miss matches nearer the start.
        r.spisok.MoveTo(1500);
        QCOMPARE(r.spisok.Locate(QStringLiteral("Fio"), prefix, loPartialKey), bool(first));
        if (first)
            QCOMPARE(r.shifr(), first->shifr);
    }
}

// A table's key list is read row by row as the rows come (on PostgreSQL,
// libpq's single-row mode): a long one is whole and in order.
void TestTable::longKeyListIsWhole()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    // That is 16,384 students.
    constexpr int count = 2 * 8192;
    QVERIFY(reg.raw().transaction());
    // Codes are given out downwards: the first student stored gets 16384 and the last gets 1. A
    // list that came in the order of storing would be exactly reversed.
    for (int i = 1; i <= count; ++i)
        reg.addStudent(count + 1 - i, QStringLiteral("Студент %1").arg(i), 1995 + i % 12);
    QVERIFY(reg.raw().commit());
    TestTables r(reg);
    r.open();
    QCOMPARE(r.spisok.RecordCount(), count);
    // Both ends, and the two rows on either side of the middle, where a piece lost or doubled
    // would shift the codes. Since codes run from 1 without a gap, row pos must hold code pos + 1.
    for (int pos : {0, 8191, 8192, count - 1}) {
        r.spisok.MoveTo(pos);
        QCOMPARE(r.shifr(), pos + 1);
    }
    // The change of order needs a new list of keys, which has to be as long as the first.
    r.spisok.SetIndexName(QStringLiteral("iGr"));
    QCOMPARE(r.spisok.RecordCount(), count);
}

void TestTable::largeSetKeepsItsOrder()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    TestRegister reg(engine);
    const QStringList surnames{QStringLiteral("Орлов"), QStringLiteral("ёлкина"), QStringLiteral("Ершов"),
                               QStringLiteral("де Витт"), QStringLiteral("Жуков"), QStringLiteral("Белова")};
    QVERIFY(reg.raw().transaction());
    for (int i = 1; i <= 3000; ++i)
        reg.addStudent(i, surnames.at(i % surnames.size()) + QStringLiteral(" %1").arg(i % 97), 1995 + i % 12);
    QVERIFY(reg.raw().commit());
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(index);
    // Row is a place in the order in force at the time of the call, so the same number picks
    // different students in the three runs.
    const auto edit = [&](int Row, const QString &Fio, int Gr) {
        r.spisok.MoveTo(Row);
        r.spisok.Edit();
        r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(Fio);
        r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsInteger(Gr);
        r.spisok.Post();
    };
    // The seeded years run from 1995 to 2006, so 2010 and 1990 lie beyond both ends, as the two
    // names do. In code order these edits move nobody, because the codes stay the same.
    edit(5, QStringLiteral("Яшин"), 2010);                  // to the end
    edit(2990, QStringLiteral("Абрамов"), 1990);            // to the start
    edit(1500, QStringLiteral("Ёжиков"), 2001);             // into the middle
    for (int i = 0; i < 1500; ++i) {                        // a crowd at one place
        r.spisok.Insert();
        // Codes from 10000 up are clear of the seeded 1 to 3000. By name and by year the new
        // students crowd together inside the list; by code they are added at its end.
        r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(10000 + i);
        // Seven names for 1,500 students, all with the same year, so their order among themselves
        // rests on the code.
        r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Жуков %1").arg(i % 7));
        r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsInteger(2003);
        r.spisok.Post();
    }
    // Each deletion shortens the list before the next row is taken. With 4,500 students to begin
    // with, row 4000 still exists at the last one.
    for (int row : {0, 700, 2000, 4000}) {
        r.spisok.MoveTo(row);
        r.spisok.Delete();
    }
    // A second set of tables reads the finished register from the start. Its order is the standard
    // for r, which had to keep its list right through every change.
    TestTables fresh(reg);
    fresh.spisok.SetIndexName(index);
    fresh.open();
    const QList<int> order = fresh.walk(fresh.spisok);
    QCOMPARE(order.size(), 3000 + 1500 - 4);
    QCOMPARE(r.walk(r.spisok), order);
    const QStringList names = fresh.names();
    // The two ends, the second row, the neighbours 1023 and 1024, and one row in between.
    for (int row : {0, 1, 1023, 1024, 2222, int(order.size()) - 1}) {
        // The first student in the list's order whose name begins so.
        const QString fio = names.at(row);
        // Names repeat, so the first one beginning with this text may stand above the row it was
        // taken from, and that earlier row is the one Locate must reach.
        const int first = int(std::find_if(names.cbegin(), names.cend(), [&](const QString &N) {
                                  return N.startsWith(fio);
                              }) - names.cbegin());
        QVERIFY(r.spisok.Locate(QStringLiteral("Fio"), fio, loPartialKey));
        QCOMPARE(r.spisok.RecNo(), first);
    }
}

// Every change ends with its statement run to the end, so that SQLite
// checkpoints the write-ahead log as it grows: a day of edits and new
// students must not leave the log growing for as long as the program runs.
void TestTable::sqliteLogStaysBounded()
{
    // The write-ahead log and its checkpoints are SQLite's, so there is nothing to measure on
    // another engine.
    ONLY_ON("sqlite");
    TestRegister reg(QStringLiteral("sqlite"));
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(QStringLiteral("iFio"));
    // The limit below is set in pages, so the size is asked of the register and not assumed.
    const qint64 pageSize = reg.value(QStringLiteral("PRAGMA page_size")).toLongLong();
    for (int i = 0; i < 3000; ++i) {
        // An edit that moves the student: UPDATE … RETURNING, and nothing
        // else steps a statement to its end.
        r.spisok.Edit();
        // Even passes write "Яковлев" and odd ones "Алексеев", so the same student jumps between
        // the end and the start of the name order at every post. The last pass, 2999, is odd,
        // which is why "Алексеев" is looked for afterwards.
        r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(i % 2 ? QStringLiteral("Алексеев")
                                                                      : QStringLiteral("Яковлев"));
        r.spisok.Post();
    }
    QCOMPARE(reg.count(QStringLiteral("spisok"), QStringLiteral("\"Fio\" = ?"), {QStringLiteral("Алексеев")}), 1);
    // SQLite checkpoints at 1,000 pages; without it the log holds the pages
    // of each of the 3,000 commits.
    const qint64 log = QFileInfo(reg.databaseFile() + QStringLiteral("-wal")).size();
    // The limit of 1,500 pages leaves room above the 1,000 at which a checkpoint is due, yet stays
    // well below one page for each of the 3,000 commits.
    QVERIFY2(log <= 1500 * pageSize, qPrintable(QStringLiteral("log of %1 pages").arg(log / pageSize)));
}

// A jump to a student whose row was not read yet: on a server his page of
// the list and his marks, in their order, come in one round trip (an
// embedded engine asks for them apart). A student without marks shows
// none; a row already read asks for the marks alone.
void TestTable::jumpBringsPageAndMarksTogether()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    const QStringList subjects{QStringLiteral("Физика"), QStringLiteral("Алгебра"), QStringLiteral("Химия")};
    QVERIFY(reg.raw().transaction());
    for (int i = 1; i <= 300; ++i)
        reg.addStudent(i, QStringLiteral("Студент %1").arg(i));
    // Stored this way, the marks of one student lie about 300 rows apart. The subjects are not in
    // alphabetical order either, so the expected list shows that marks keep the order they were
    // entered in.
    for (const QString &subject : subjects)   // subject by subject, as an exam's results come in
        for (int i = 1; i <= 300; ++i)
            if (i != 150)
                reg.addMark(i, subject, 2 + i % 4);
    QVERIFY(reg.raw().commit());
    TestTables r(reg);
    r.open();
    // The reference does not keep the engine alive; it is good only as long as something else
    // holds it. Asking for the engine by the tables' alias is meant to give the one they use, so
    // its counter sees their statements.
    Engine &e = *TSession::Default().EngineFor(QStringLiteral("Vedomost"));
    const auto statementsFor = [&e](const std::function<void()> &Action) {
        const quint64 before = e.StatementCount();
        Action();
        return e.StatementCount() - before;
    };

    // The move, the student's row and his marks, as a grid would show them.
    const auto jump = [&](int Row) {
        // The reading belongs inside the count: rows may be fetched only when a field is asked
        // for, and a statement put off until then must not escape.
        return statementsFor([&] {
            r.spisok.MoveTo(Row);
            r.fio();
            r.marks();
        });
    };
    const quint64 unread = reg.isPostgres() ? 1 : 2;
    QCOMPARE(jump(250), unread);
    QCOMPARE(r.shifr(), 251);
    QCOMPARE(r.fio(), QStringLiteral("Студент 251"));
    QCOMPARE(r.marks(), subjects);
    // The mark stored for student 251 is 2 + 251 % 4 = 5.
    QCOMPARE(r.ocenki.FieldByName(QStringLiteral("Ocenka"))->AsInteger(), 2 + 251 % 4);

    // Row 149 is student 150, whom the seeding left without marks. Finding that out costs as many
    // statements as a student with marks does.
    QCOMPARE(jump(149), unread);
    QCOMPARE(r.shifr(), 150);
    QCOMPARE(r.ocenki.RecordCount(), 0);

    // Row 251 is two jumps back in the neighbourhood of row 250, whose page is still held.
    QCOMPARE(jump(251), quint64(1));   // the page is read: the marks alone
    QCOMPARE(r.marks(), subjects);
}

// The exact list matters, both for order and for number: a doubled event would make the grids
// redraw twice. Opening gives "active" and "state", Next gives "scrolled 1", Edit gives "state",
// setting the name gives "record Fio", and Post gives "changed" followed by "state".
void TestTable::eventsAreSentOncePerChange()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    RecordingLink link;
    link.SetDataSource(&r.dsSpisok);
    link.events.clear();
    r.open();
    r.spisok.Next();
    r.spisok.Edit();
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Петров П."));
    r.spisok.Post();
    QCOMPARE(link.events, (QStringList{"active", "state", "scrolled 1", "state", "record Fio", "changed", "state"}));
}

void TestTable::roundTripsPerAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("statements");
    QTest::newRow("search landing on another student") << "search other" << 1;
    QTest::newRow("search finding the current student") << "search same" << 1;
    QTest::newRow("search finding nothing") << "search none" << 1;
    QTest::newRow("move to the next student") << "next" << 1;
    QTest::newRow("move to a student shown already") << "moveto" << 1;
}

// Over a network every statement is a round trip: a keystroke in the search
// box and a move to another student cost one each, his marks included.
void TestTable::roundTripsPerAction()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, action);
    QFETCH(int, statements);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    // Reads the first student before the counting starts, so that fetching his row is not charged
    // to the action.
    QCOMPARE(r.spisok.FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Иванов Иван Иванович"));
    const std::shared_ptr<Engine> engineUsed = TSession::Default().EngineFor(QStringLiteral("Vedomost"));
    const quint64 before = engineUsed->StatementCount();
    if (action == "search other")
        QVERIFY(r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Сид"), loPartialKey));
    else if (action == "search same")
        QVERIFY(r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Ив"), loPartialKey));
    else if (action == "search none")
        QVERIFY(!r.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Щ"), loPartialKey));
    else if (action == "next")
        r.spisok.Next();
    else if (action == "moveto")
        r.spisok.MoveTo(2);
    // The counter is a quint64, and QCOMPARE wants both sides of one type, hence the cast.
    QCOMPARE(engineUsed->StatementCount() - before, quint64(statements));
    // And the marks are those of the student now current.
    QCOMPARE(r.walk(r.ocenki).size(), r.shifr() == 1 ? 2 : (r.shifr() == 2 ? 1 : 3));
}

// The statement count is 1 for a changed student and 2 for a new one. The order column gives the
// whole list after the post, from which the test works out the row of the stored record.
void TestTable::postStoresAndPlacesInOneStatement_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("edited");     // the student changed; 0: a new one, 4
    QTest::addColumn<QString>("fio");
    QTest::addColumn<int>("gr");
    QTest::addColumn<QList<int>>("order");
    QTest::addColumn<int>("statements");
    // Students 1 Иванов (2001), 2 Петров (2000), 3 Сидоров (1999). A new
    // student's marks are read as he becomes current; a changed one keeps
    // his.
    QTest::newRow("new student, name order") << "iFio" << 0 << "Абрамов Абрам" << 2002 << QList<int>{4, 1, 2, 3} << 2;
    QTest::newRow("new student, year order") << "iGr" << 0 << "Яковлев Яков" << 1998 << QList<int>{4, 3, 2, 1} << 2;
    QTest::newRow("new student, code order") << "" << 0 << "Абрамов Абрам" << 2002 << QList<int>{1, 2, 3, 4} << 2;
    // "Якимов" sorts after "Сидоров", so student 1 goes from the first row to the last.
    QTest::newRow("renamed student moves, name order") << "iFio" << 1 << "Якимов Иван" << 2001 << QList<int>{2, 3, 1} << 1;
    QTest::newRow("older student moves, year order") << "iGr" << 1 << "Иванов Иван Иванович" << 1998 << QList<int>{1, 3, 2} << 1;
}

// A record stored learns its place in the list from the statement that
// stores it: no second statement asks where it lands.
void TestTable::postStoresAndPlacesInOneStatement()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, index);
    QFETCH(int, edited);
    QFETCH(QString, fio);
    QFETCH(int, gr);
    QFETCH(QList<int>, order);
    QFETCH(int, statements);
    TestRegister reg(engine);
    seedThree(reg);
    TestTables r(reg);
    r.open();
    r.spisok.SetIndexName(index);
    r.walk(r.spisok);   // every row read, as a grid showing them has
    if (edited) {
        // Searches by code with no options, so the whole value has to match.
        QVERIFY(r.spisok.Locate(QStringLiteral("Shifr"), edited, {}));
        r.spisok.Edit();
    } else {
        r.spisok.Insert();
        r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(4);
    }
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(fio);
    r.spisok.FieldByName(QStringLiteral("Gr"))->SetAsInteger(gr);
    const Engine &e = *TSession::Default().EngineFor(QStringLiteral("Vedomost"));
    // Taken right before Post, so the search and the field changes above do not count. The
    // difference is checked straight afterwards, before the checks below can cause further
    // reading.
    const quint64 before = e.StatementCount();
    r.spisok.Post();
    QCOMPARE(e.StatementCount() - before, quint64(statements));
    const int current = edited ? edited : 4;
    QCOMPARE(r.shifr(), current);
    // The row is compared before the walk moves the cursor, so it is the place that Post itself
    // arrived at.
    QCOMPARE(r.spisok.RecNo(), int(order.indexOf(current)));
    QCOMPARE(r.walk(r.spisok), order);
}

// The bytes are compared as hex text made by the database itself, so a driver that converted
// wrongly in both directions could not hide it. The capital Ё, for instance, must be stored as
// D081, its UTF-8 form.
void TestTable::textIsStoredAsUnicode()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister reg(engine);
    TestTables r(reg);
    r.open();
    r.spisok.Insert();
    r.spisok.FieldByName(QStringLiteral("Shifr"))->SetAsInteger(1);
    r.spisok.FieldByName(QStringLiteral("Fio"))->SetAsString(QStringLiteral("Ёжиков Ёж"));
    r.spisok.Post();
    // The engines spell the question differently: PostgreSQL converts to UTF-8 and encodes in
    // small hex letters, which are then raised, while SQLite's hex() gives capitals at once.
    const char *hex = reg.isPostgres() ? "SELECT upper(encode(convert_to(\"Fio\", 'UTF8'), 'hex')) FROM spisok"
                                       : "SELECT hex(\"Fio\") FROM spisok";
    QCOMPARE(reg.value(QLatin1String(hex)).toString(),
             QString::fromLatin1(QStringLiteral("Ёжиков Ёж").toUtf8().toHex().toUpper()));
}

// The table layer is tested without windows, so a core application is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
