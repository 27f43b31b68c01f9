// The sort order and the quick search as the user meets them: a click on
// an item of "Сортировка" reorders the student list, and every change of
// the search box makes a student whose name begins with its text current.

#include "Engine.h"
#include "RussianCollation.h"
#include "TSession.h"
#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace WindowHelpers;

namespace {

// Three orders that differ: by code 1 2 3 4 5, by name 5 2 4 3 1 (a space
// before any letter), by year of birth 2 4 1 5 3.
void SeedFive(TestRegister &Reg)
{
    Reg.addStudent(1, QStringLiteral("Сидоров Сидор"), 2001);
    Reg.addStudent(2, QStringLiteral("Иванова Анна"), 1998);
    Reg.addStudent(3, QStringLiteral("Петровский Павел"), 2003);
    Reg.addStudent(4, QStringLiteral("Петров Пётр"), 1999);
    Reg.addStudent(5, QStringLiteral("Иванов Иван"), 2002);
    Reg.addMark(4, QStringLiteral("Физика"), 5);
    Reg.addMark(3, QStringLiteral("Химия"), 4);
}

QString CurrentCode(TfrmStudreg *W)
{
    return W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsString();
}

} // namespace

class tst_SortSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void sortOrder_data();
    void sortOrder();
    void searchFollowsEveryChange_data();
    void searchFollowsEveryChange();
    void keystrokeCostsAtMostTwoStatements_data();
    void keystrokeCostsAtMostTwoStatements();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_SortSearch::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void tst_SortSearch::sortOrder_data()
{
    QTest::addColumn<QList<int>>("clicks");   // items clicked, in turn
    QTest::addColumn<QList<int>>("keys");     // then arrow keys pressed in the group
    QTest::addColumn<int>("changes");         // Click sent (none is chosen at first)
    QTest::addColumn<QString>("index");
    QTest::addColumn<QStringList>("order");
    const QStringList ByCode{"1", "2", "3", "4", "5"};
    const QStringList ByName{"5", "2", "4", "3", "1"};
    const QStringList ByYear{"2", "4", "1", "5", "3"};
    QTest::newRow("по Фамилии") << QList<int>{1} << QList<int>{} << 1 << "iFio" << ByName;
    QTest::newRow("по Году Рождения") << QList<int>{2} << QList<int>{} << 1 << "iGr" << ByYear;
    QTest::newRow("по Шифру at start") << QList<int>{0} << QList<int>{} << 1 << "" << ByCode;
    QTest::newRow("по Шифру after по Фамилии") << QList<int>{1, 0} << QList<int>{} << 2 << "" << ByCode;
    QTest::newRow("по Фамилии after по Году Рождения") << QList<int>{2, 1} << QList<int>{} << 2 << "iFio"
                                                       << ByName;
    QTest::newRow("по Фамилии by the down arrow") << QList<int>{0} << QList<int>{Qt::Key_Down} << 2 << "iFio"
                                                  << ByName;
    QTest::newRow("по Году Рождения by two right arrows")
        << QList<int>{0} << QList<int>{Qt::Key_Right, Qt::Key_Right} << 3 << "iGr" << ByYear;
    QTest::newRow("по Году Рождения by the up arrow, round the first")
        << QList<int>{0} << QList<int>{Qt::Key_Up} << 2 << "iGr" << ByYear;
    QTest::newRow("по Шифру by the down arrow, round the last")
        << QList<int>{2} << QList<int>{Qt::Key_Down} << 2 << "" << ByCode;
}

// The same students in the chosen order; the first of them in that order
// is current, and the marks grid shows his marks. The order in force chosen
// again changes nothing.
void tst_SortSearch::sortOrder()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, keys);
    QFETCH(int, changes);
    QFETCH(QString, index);
    QFETCH(QStringList, order);
    TestRegister Reg(engine);
    SeedFive(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    ClickCell(W->grSpisok, 3, 1);   // student 4

    QSignalSpy Changed(W->RadioGroup1, &TRadioGroup::Click);
    for (int Item : clicks)
        Click(W->RadioGroup1->Button(Item));
    for (int Key : keys)
        Press(Qt::Key(Key));

    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(Changed.size(), changes);
    QCOMPARE(W->RadioGroup1->ItemIndex(), index.isEmpty() ? 0 : index == QLatin1String("iFio") ? 1 : 2);
    QVERIFY(W->RadioGroup1->Button(W->RadioGroup1->ItemIndex())->hasFocus() || keys.isEmpty());
    QCOMPARE(W->taSpisok->IndexName(), index);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), order);
    // The primary order is in force at start.
    const bool sameOrder = clicks == QList<int>{0} && keys.isEmpty();
    const QString current = sameOrder ? QStringLiteral("4") : order.first();
    QCOMPARE(CurrentCode(W), current);
    QCOMPARE(W->grSpisok->currentIndex().row(), order.indexOf(current));
    QCOMPARE(ColumnTexts(W->grOcenki, 1), current == QLatin1String("4") ? QStringList{"Физика"} : QStringList());
}

void tst_SortSearch::searchFollowsEveryChange_data()
{
    QTest::addColumn<int>("sortItem");          // clicked first; -1: none
    QTest::addColumn<QStringList>("keys");      // typed in turn; "\b" is backspace
    QTest::addColumn<QStringList>("current");   // the student current after each key

    QTest::newRow("each added and removed letter, trailing space") << -1
        << QStringList{"П", "е", "т", "р", "о", "в", "с", "\b", " ", "\b", "\b"}
        << QStringList{"3", "3", "3", "3", "3", "3", "3", "3", "4", "3", "3"};
    QTest::newRow("the first in the current order among several") << 1
        << QStringList{"И", "в", "а", "н", "о", "в", "а"}
        << QStringList{"5", "5", "5", "5", "5", "5", "2"};
    QTest::newRow("other case finds nothing, the cursor stays") << -1
        << QStringList{"п", "е", "т"} << QStringList{"1", "1", "1"};
    QTest::newRow("upper case after a match finds nothing") << -1
        << QStringList{"П", "Е", "Т"} << QStringList{"3", "3", "3"};
    QTest::newRow("no name begins so") << -1 << QStringList{"Я", "к"} << QStringList{"1", "1"};
    QTest::newRow("cleared box: the first in order") << -1
        << QStringList{"П", "е", "т", "р", "о", "в", " ", "\b", "\b", "\b", "\b", "\b", "\b", "\b"}
        << QStringList{"3", "3", "3", "3", "3", "3", "4", "3", "3", "3", "3", "3", "3", "1"};
}

// Each key runs one search with the whole text of the box, compared with
// the start of each name in the same case; a text that begins no name
// leaves the cursor and shows nothing. The marks grid follows, and the
// order in force stays.
void tst_SortSearch::searchFollowsEveryChange()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, sortItem);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, current);
    TestRegister Reg(engine);
    SeedFive(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    if (sortItem >= 0)
        Click(W->RadioGroup1->Button(sortItem));
    const QString Index = W->taSpisok->IndexName();
    const QStringList Order = ColumnTexts(W->grSpisok, 0);

    Click(W->edPoisk);
    QString Text;
    for (int I = 0; I < keys.size(); ++I) {
        if (keys.at(I) == QLatin1String("\b")) {
            QTest::keyClick(W->edPoisk, Qt::Key_Backspace);
            Text.chop(1);
        } else {
            Type(W->edPoisk, keys.at(I));
            Text += keys.at(I);
        }
        QCOMPARE(W->edPoisk->text(), Text);
        QCOMPARE(CurrentCode(W), current.at(I));
        QCOMPARE(W->grSpisok->currentIndex().row(), Order.indexOf(current.at(I)));
        QCOMPARE(ColumnTexts(W->grOcenki, 0),
                 Reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = ?"), {current.at(I).toInt()})
                     ? QStringList{current.at(I)} : QStringList());
    }
    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(W->taSpisok->IndexName(), Index);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), Order);
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
}

void tst_SortSearch::keystrokeCostsAtMostTwoStatements_data()
{
    QTest::addColumn<int>("sortItem");
    QTest::addColumn<QString>("text");   // typed letter by letter, each letter a search
    const QList<std::pair<int, QString>> orders{{0, "по Шифру"}, {1, "по Фамилии"}, {2, "по Году Рождения"}};
    for (const auto &[item, name] : orders) {
        QTest::newRow(qPrintable(name + ": a common beginning")) << item << QStringLiteral("Кузнецов");
        QTest::newRow(qPrintable(name + ": the only one of his name")) << item << QStringLiteral("Яковлев");
        QTest::newRow(qPrintable(name + ": no name begins so")) << item << QStringLiteral("Щукин");
    }
}

// A letter typed into the search box costs at most two statements, the
// first letter included: the search with the found student's marks, and
// the rows around him that the grid shows. The list is longer than a
// screen and than any sample a plan might read, its names spread through
// every order; the found student and his marks are those a search must
// find.
void tst_SortSearch::keystrokeCostsAtMostTwoStatements()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, sortItem);
    QFETCH(QString, text);
    TestRegister Reg(engine);
    const QStringList surnames{"Кузьмин", "Иванов", "Кузнецов", "Смирнов", "Козлов", "Попов"};
    struct Student
    {
        int shifr;
        QString fio;
        int gr;
    };
    QList<Student> students;
    constexpr int count = 900;
    for (int i = 1; i <= count; ++i)
        students.append({i, i == 613 ? QStringLiteral("Яковлев Яков") : surnames.at(i % surnames.size()) + QStringLiteral(" Иван %1").arg(i),
                         1990 + (i * 7) % 13});
    QVERIFY(Reg.raw().transaction());
    for (const Student &s : std::as_const(students)) {
        Reg.addStudent(s.shifr, s.fio, s.gr);
        if (s.shifr % 2)
            Reg.addMark(s.shifr, QStringLiteral("Физика"), 3 + s.shifr % 3);
    }
    QVERIFY(Reg.raw().commit());
    const auto before = [sortItem](const Student &A, const Student &B) {
        switch (sortItem) {
        case 1: {
            const int byKey = RussianCollation::CompareCodePoints(RussianCollation::SortKey(A.fio),
                                                                  RussianCollation::SortKey(B.fio));
            const int byText = RussianCollation::CompareCodePoints(A.fio, B.fio);
            return byKey != 0 ? byKey < 0 : byText != 0 ? byText < 0 : A.shifr < B.shifr;
        }
        case 2: return A.gr < B.gr || (A.gr == B.gr && A.shifr < B.shifr);
        default: return A.shifr < B.shifr;
        }
    };
    std::sort(students.begin(), students.end(), before);

    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    Click(W->RadioGroup1->Button(sortItem));
    ClickCell(W->grSpisok, 5, 1);
    Engine &Db = *TSession::Default().EngineFor(QStringLiteral("Vedomost"));
    Click(W->edPoisk);
    QString typed;
    QString current = CurrentCode(W);
    for (const QChar letter : text) {
        typed += letter;
        const quint64 start = Db.StatementCount();
        Type(W->edPoisk, QString(letter));
        W->grSpisok->viewport()->repaint();
        W->grOcenki->viewport()->repaint();
        const quint64 statements = Db.StatementCount() - start;
        QVERIFY2(statements <= 2, qPrintable(QStringLiteral("«%1»: %2 statements").arg(typed).arg(statements)));
        const auto found = std::find_if(students.cbegin(), students.cend(),
                                        [&](const Student &S) { return S.fio.startsWith(typed); });
        if (found != students.cend())
            current = QString::number(found->shifr);
        QCOMPARE(CurrentCode(W), current);
        QCOMPARE(ColumnTexts(W->grOcenki, 0), current.toInt() % 2 ? QStringList{current} : QStringList());
    }
    QCOMPARE(Answerer.texts, QStringList());
}

QTEST_MAIN(tst_SortSearch)
#include "tst_sortsearch.moc"
