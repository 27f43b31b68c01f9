// "Средн.балл" as the user meets it: the mean of the current student's
// marks, summed in single precision and divided in double, put into his
// SrBall and left pending until "Записать".

#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QTest>
#include <cstring>

using namespace WindowHelpers;

namespace {

// QCOMPARE on doubles allows a relative error; the average must be the
// very double, so its bits are compared.
bool SameDouble(double A, double B)
{
    return std::memcmp(&A, &B, sizeof A) == 0;
}

QString Digits(double V)
{
    return QString::number(V, 'g', 17);
}

} // namespace

class tst_Average : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void average_data();
    void average();
    void noMarksChangesNothing_data();
    void noMarksChangesNothing();
    void averageDuringChangeIsSavedWithTheBoxes();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_Average::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void tst_Average::average_data()
{
    QTest::addColumn<QVariantList>("marks");
    QTest::addColumn<double>("expected");
    // The double nearest to 13/3; a single-precision quotient would
    // give 4.333333492279053.
    QTest::newRow("5, 4, 4: double quotient") << QVariantList{5, 4, 4} << 13.0 / 3.0;
    // The sum is held in single precision as 8.300000190734863.
    QTest::newRow("4.1, 4.2: single-precision sum") << QVariantList{4.1, 4.2} << 4.150000095367432;
    QTest::newRow("one mark 5") << QVariantList{5} << 5.0;
    QTest::newRow("2 and 3") << QVariantList{2, 3} << 2.5;
}

// The average goes into the current student's record, which stays pending
// in edit state; the register does not hold it yet, and nothing else
// changes: not the marks, not the other student, not the count label.
void tst_Average::average()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QVariantList, marks);
    QFETCH(double, expected);
    TestRegister Reg(engine);
    Reg.addStudent(1, QStringLiteral("Иванов Иван"), 2000, 2018, 3.0);
    Reg.addStudent(2, QStringLiteral("Петров Пётр"));
    Reg.addMark(1, QStringLiteral("Пение"), 2);
    for (int I = 0; I < marks.size(); ++I)
        Reg.addMark(2, QStringLiteral("Предмет %1").arg(I), marks.at(I));
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    ClickCell(W->grSpisok, 1, 1);

    Click(W->btbSred);

    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 2);
    const double Pending = W->taSpisok->FieldByName(QStringLiteral("SrBall"))->AsFloat();
    QVERIFY2(SameDouble(Pending, expected), qPrintable(Digits(Pending) + " for " + Digits(expected)));
    QVERIFY(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 2")).isNull());
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 1")).toDouble(), 3.0);
    QCOMPARE(W->taOcenki->RecordCount(), marks.size());
    QVERIFY(W->taOcenki->Eof());
    QCOMPARE(Reg.count(QStringLiteral("ocenki")), marks.size() + 1);
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 2"));
    QVERIFY(W->Panel1->isHidden());
}

void tst_Average::noMarksChangesNothing_data()
{
    QTest::addColumn<int>("students");
    QTest::addColumn<QVariant>("srBall");   // of the current student, before and after
    QTest::newRow("empty SrBall stays empty") << 1 << QVariant();
    QTest::newRow("stored SrBall stays") << 1 << QVariant(3.5);
    QTest::newRow("empty register") << 0 << QVariant();
}

// Without marks the handler ends before anything: the table stays in
// browse state, SrBall keeps what it held, and no box is shown.
void tst_Average::noMarksChangesNothing()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, students);
    QFETCH(QVariant, srBall);
    TestRegister Reg(engine);
    if (students)
        Reg.addStudent(1, QStringLiteral("Иванов Иван"), 2000, 2018, srBall);
    Reg.addMark(99, QStringLiteral("Сирота"), 5);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbSred);

    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(W->taSpisok->RecordCount(), students);
    if (students) {
        TField *SrBall = W->taSpisok->FieldByName(QStringLiteral("SrBall"));
        QCOMPARE(SrBall->IsNull(), srBall.isNull());
        QCOMPARE(SrBall->AsFloat(), srBall.toDouble());
        QCOMPARE(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok")).isNull(), srBall.isNull());
    }
}

// While "Изменить" holds the student pending, the average goes into that
// same record; "Записать" then stores it with the four boxes, the double
// unchanged on its way to the register.
void tst_Average::averageDuringChangeIsSavedWithTheBoxes()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    Reg.addStudent(1, QStringLiteral("Иванов Иван"), 2000, 2018);
    Reg.addMark(1, QStringLiteral("Математика"), 5);
    Reg.addMark(1, QStringLiteral("Физика"), 4);
    Reg.addMark(1, QStringLiteral("Химия"), 4);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbIzm);
    Retype(W->edFio, QStringLiteral("Иванов Иван Иванович"));
    Retype(W->edGp, QStringLiteral("2019"));
    Click(W->btbSred);
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsEdit);
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(W->edFio->text(), QStringLiteral("Иванов Иван Иванович"));
    Click(W->btbZap);

    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"Fio\" FROM spisok WHERE \"Shifr\" = 1")).toString(),
             QStringLiteral("Иванов Иван Иванович"));
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"Gp\" FROM spisok WHERE \"Shifr\" = 1")).toInt(), 2019);
    const double Stored = Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 1")).toDouble();
    QVERIFY2(SameDouble(Stored, 13.0 / 3.0), qPrintable(Digits(Stored)));
}

QTEST_MAIN(tst_Average)
#include "tst_average.moc"
