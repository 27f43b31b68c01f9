// "Удалить" and "Очистить" as the user meets them: the Yes/No question, the
// student deleted after all his marks, the register emptied student by
// student, and when the count label is read anew.

#include "Engine.h"
#include "EngineWait.h"
#include "SysUtils.h"
#include "TField.h"
#include "TSession.h"
#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace WindowHelpers;

namespace {

const QString DeleteQuestion = QStringLiteral(" Вы действительно хотите \n Удалить Выделенную Строку?");
const QString ClearQuestion = QStringLiteral(" Вы действительно хотите \n Удалить Все данные таблицы?");

// Students 1 (three marks), 2 (one mark), 3 (none), and a mark whose code
// matches no student.
void SeedThree(TestRegister &Reg)
{
    Reg.addStudent(1, QStringLiteral("Иванов Иван"));
    Reg.addStudent(2, QStringLiteral("Петров Пётр"));
    Reg.addStudent(3, QStringLiteral("Сидоров Сидор"));
    Reg.addMark(1, QStringLiteral("Математика"), 5);
    Reg.addMark(1, QStringLiteral("Физика"), 4);
    Reg.addMark(1, QStringLiteral("Химия"), 4);
    Reg.addMark(2, QStringLiteral("История"), 3);
    Reg.addMark(99, QStringLiteral("Сирота"), 2);
}

// The stored codes of a table, ascending, one entry per record.
QStringList Codes(TestRegister &Reg, const QString &Table)
{
    QStringList Codes;
    QSqlQuery Q(Reg.raw());
    Q.exec(QStringLiteral("SELECT \"Shifr\" FROM %1 ORDER BY \"Shifr\"").arg(Table));
    while (Q.next())
        Codes << Q.value(0).toString();
    return Codes;
}

} // namespace

class tst_Deleting : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void deleteStudent_data();
    void deleteStudent();
    void deleteOnEmptyList();
    void clearRegister_data();
    void clearRegister();
    void clearShowsItsProgress();
    void codesPast32Bits();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_Deleting::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void tst_Deleting::deleteStudent_data()
{
    QTest::addColumn<int>("row");                 // the student marked in the grid
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("students");    // stored afterwards
    QTest::addColumn<QStringList>("marks");       // the codes of the stored marks afterwards
    QTest::addColumn<QString>("current");         // the student current afterwards
    QTest::addColumn<QString>("count");           // the count label afterwards

    const QStringList AllMarks{"1", "1", "1", "2", "99"};
    QTest::newRow("Да: a student with three marks") << 0 << true << QStringList{"2", "3", "4"}
        << QStringList{"2", "99"} << "2" << "Число студентов 3";
    QTest::newRow("Да: a student without marks") << 2 << true << QStringList{"1", "2", "4"}
        << AllMarks << "4" << "Число студентов 3";
    QTest::newRow("Да: the last student") << 3 << true << QStringList{"1", "2", "3"}
        << AllMarks << "3" << "Число студентов 3";
    // No deletes nothing, yet the count is read anew: it now counts
    // the student entered since the last refresh.
    QTest::newRow("Нет") << 0 << false << QStringList{"1", "2", "3", "4"}
        << AllMarks << "1" << "Число студентов 4";
}

// A fourth student is entered through the panel first, so the count label
// lags behind by one until "Удалить" reads the count, whatever the answer.
void tst_Deleting::deleteStudent()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, row);
    QFETCH(bool, yes);
    QFETCH(QStringList, students);
    QFETCH(QStringList, marks);
    QFETCH(QString, current);
    QFETCH(QString, count);
    TestRegister Reg(engine);
    SeedThree(Reg);
    const WindowFixture W;
    QVERIFY(W);
    AddThroughPanel(W, QStringLiteral("4"), QStringLiteral("Яковлев Яков"));
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 3"));
    ClickCell(W->grSpisok, row, 1);

    MessageBoxAnswerer Answerer(yes ? QMessageBox::Yes : QMessageBox::No);
    Click(W->btbUdal);

    QCOMPARE(Answerer.texts, QStringList{DeleteQuestion});
    QCOMPARE(Answerer.icons, QList<QMessageBox::Icon>{QMessageBox::Question});
    QCOMPARE(Answerer.buttons.value(0).remove(QLatin1Char('&')), QStringLiteral("Да|Нет"));
    QCOMPARE(Codes(Reg, QStringLiteral("spisok")), students);
    QCOMPARE(Codes(Reg, QStringLiteral("ocenki")), marks);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), students);
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsString(), current);
    // The marks grid has followed to the student now current.
    QStringList HisMarks;
    for (const QString &Code : std::as_const(marks))
        if (Code == current)
            HisMarks << Code;
    QCOMPARE(ColumnTexts(W->grOcenki, 0), HisMarks);
    QCOMPARE(W->lblCount->text(), count);
}

// With no student there is no mark to delete; the student table refuses
// the Delete, the error box says so, and the count is not read anew.
void tst_Deleting::deleteOnEmptyList()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    Reg.addMark(99, QStringLiteral("Сирота"), 2);
    const WindowFixture W;
    QVERIFY(W);
    W->lblCount->setText(QStringLiteral("до удаления"));

    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    Click(W->btbUdal);

    QCOMPARE(Answerer.texts.size(), 2);
    QCOMPARE(Answerer.texts.first(), DeleteQuestion);
    QVERIFY(!Answerer.texts.last().isEmpty());
    QCOMPARE(W->lblCount->text(), QStringLiteral("до удаления"));
    QCOMPARE(Codes(Reg, QStringLiteral("ocenki")), QStringList{"99"});
    QVERIFY(W->isVisible());
}

void tst_Deleting::clearRegister_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("Да") << int(QMessageBox::Yes);
    QTest::newRow("Нет") << int(QMessageBox::No);
    QTest::newRow("Enter, which answers Нет") << int(QMessageBox::NoButton);
}

// Twelve students with 0 to 2 marks each, and two marks of nobody. Yes
// deletes every student and every mark of each, leaves the two, and leaves
// the count label at 12; No changes nothing.
void tst_Deleting::clearRegister()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, answer);
    const bool yes = answer == QMessageBox::Yes;
    TestRegister Reg(engine);
    QStringList Students, Marks;
    for (int I = 1; I <= 12; ++I) {
        Reg.addStudent(I, QStringLiteral("Студент %1").arg(I));
        Students << QString::number(I);
        for (int M = 0; M < I % 3; ++M) {
            Reg.addMark(I, QStringLiteral("Предмет %1").arg(M), 4);
            Marks << QString::number(I);
        }
    }
    Reg.addMark(40, QStringLiteral("Сирота"), 3);
    Reg.addMark(50, QStringLiteral("Сирота"), 5);
    Marks << "40" << "50";
    const WindowFixture W;
    QVERIFY(W);
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 12"));
    ClickCell(W->grSpisok, 4, 1);   // the clearing starts from the first all the same

    MessageBoxAnswerer Answerer{QMessageBox::StandardButton(answer)};
    Click(W->btbOch);

    QCOMPARE(Answerer.texts, QStringList{ClearQuestion});
    QCOMPARE(Answerer.icons, QList<QMessageBox::Icon>{QMessageBox::Question});
    QCOMPARE(Answerer.buttons.value(0).remove(QLatin1Char('&')), QStringLiteral("Да|Нет"));
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 12"));
    if (yes) {
        QCOMPARE(Codes(Reg, QStringLiteral("spisok")), QStringList());
        QCOMPARE(Codes(Reg, QStringLiteral("ocenki")), (QStringList{"40", "50"}));
        QCOMPARE(W->grSpisok->model()->rowCount(), 0);
        QCOMPARE(W->grOcenki->model()->rowCount(), 0);
        QVERIFY(W->taSpisok->Eof());
    } else {
        QCOMPARE(Codes(Reg, QStringLiteral("spisok")), Students);
        QCOMPARE(Codes(Reg, QStringLiteral("ocenki")), Marks);
        QCOMPARE(W->taSpisok->RecNo(), 4);
        QCOMPARE(ColumnTexts(W->grOcenki, 0), (QStringList{"5", "5"}));
    }
}

// "Очистить" on several thousand students, as the clerk lives it: while the
// question waits (long enough for the register to be polled for others'
// changes) there is no busy cursor; then the window shows the students
// deleted of the total as it goes, and a click on "Добавить" meanwhile
// starts nothing while the clear runs: it is held, and given back after.
// Whenever the window answers between two students, both grids show the
// tables as they are then: the current student on the first row, his marks
// (every tenth student has one).
void tst_Deleting::clearShowsItsProgress()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    // Thousands, so that the clear goes on while its progress shows: SQLite
    // clears thousands of students a second in its batches.
    const int Students = Reg.isPostgres() ? 8000 : 40000;
    QVERIFY(Reg.raw().transaction());
    for (int I = 1; I <= Students; ++I)
        Reg.addStudent(I, QStringLiteral("Студент %1").arg(I));
    for (int I = 1; I <= Students; I += 10)
        Reg.addMark(I, QStringLiteral("Математика"), 5);
    QVERIFY(Reg.raw().commit());
    const WindowFixture W;
    QVERIFY(W);

    QStringList Shown;
    bool BusyWhileAsked = false, Clicked = false, PanelWhileClearing = false;
    int GridsSeen = 0;
    QStringList GridsBehind;
    QElapsedTimer Asked;
    // The clerk answers once the question has waited longer than the moment
    // after which a command looks busy, and a statement has gone to the
    // database since: SQLite's poll for others' changes, every second
    // (PostgreSQL hears of them without a statement: nothing to wait for).
    bool Answered = false, StatementWhileAsked = Reg.isPostgres();
    QTimer Clerk;
    Clerk.setInterval(10);
    QObject::connect(TSession::Default().EngineFor(QStringLiteral("Vedomost")).get(), &Engine::StatementStarting,
                     &Clerk, [&] {
                         if (!Answered) {
                             if (Asked.isValid() && Asked.elapsed() > TSession::BusyAfterMs)
                                 StatementWhileAsked = true;
                         } else if (Shown.isEmpty()) {
                             // Until its progress has come up, each statement
                             // of the clear takes a while, as on a slow
                             // machine: the clear outlasts the moment after
                             // which it shows its progress, however fast the
                             // database deletes.
                             QThread::msleep(20);
                         }
                     });
    QObject::connect(&Clerk, &QTimer::timeout, [&] {
        for (QWidget *Top : QApplication::topLevelWidgets())
            if (auto *Box = qobject_cast<QMessageBox *>(Top); Box && Box->isVisible()) {
                if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
                    BusyWhileAsked = true;
                if (!Asked.isValid())
                    Asked.start();
                else if (!Answered && ((StatementWhileAsked && Asked.elapsed() > TSession::BusyAfterMs)
                                       || Asked.elapsed() > 60000)) {
                    Answered = true;
                    Box->button(QMessageBox::Yes)->click();
                }
                return;
            }
        auto *Bar = W->findChild<QProgressBar *>();
        if (!Bar || !Bar->isVisible())
            return;
        Shown << Bar->parentWidget()->findChild<QLabel *>()->text();
        // Inside a wait for the database the grids keep what they showed.
        if (!EngineWait::Active() && !W->taSpisok->Eof()) {
            ++GridsSeen;
            const QString Student = W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsString();
            const QString Seen = QStringLiteral("%1: %2 / %3 marks").arg(Student, ColumnTexts(W->grSpisok, 0).value(0),
                                                                          IntToStr(W->grOcenki->model()->rowCount()));
            if (ColumnTexts(W->grSpisok, 0).value(0) != Student || W->grSpisok->currentIndex().row() != 0
                || W->grOcenki->model()->rowCount() != W->taOcenki->RecordCount())
                GridsBehind << Seen;
        }
        PanelWhileClearing = PanelWhileClearing || W->Panel1->isVisible();
        if (!Clicked) {
            Clicked = true;
            Click(W->btbDob);
        }
    });
    Clerk.start();
    Click(W->btbOch);
    Clerk.stop();

    QVERIFY2(StatementWhileAsked, "the register was not polled while the question waited");
    QVERIFY(!BusyWhileAsked);
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 0);
    QVERIFY2(!Shown.isEmpty(), "no progress shown");
    QVERIFY2(Shown.first().startsWith(QStringLiteral("Удалено записей: ")), qPrintable(Shown.first()));
    QVERIFY2(Shown.first().endsWith(QStringLiteral(" из %1").arg(Students)), qPrintable(Shown.first()));
    QVERIFY(Shown.first() != QStringLiteral("Удалено записей: %1 из %1").arg(Students));
    QVERIFY(!PanelWhileClearing);
    QVERIFY(GridsSeen > 0);
    QVERIFY2(GridsBehind.isEmpty(), qPrintable(GridsBehind.join(QStringLiteral("; "))));
    QTRY_VERIFY(W->Panel1->isVisible());   // the held click, after the clear
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsInsert);
    QCOMPARE(W->grSpisok->model()->rowCount(), 1);   // the new record alone
    QCOMPARE(W->grOcenki->model()->rowCount(), 0);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!W->findChild<QProgressBar *>());
}

// Codes past 32 bits that another tool stored on SQLite (which keeps 64):
// the window shows them whole, its marks follow such a student, and
// "Удалить" and "Очистить" delete him with every mark of his.
void tst_Deleting::codesPast32Bits()
{
    ONLY_ON("sqlite");
    TestRegister Reg;
    const qint64 Wide = (qint64(1) << 32) + 5, Narrow = 5;
    Reg.addStudent(1, QStringLiteral("Обычный"));
    Reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (?, 'Широкий'), (?, 'Узкий')"), {Wide, Narrow});
    for (const qint64 Code : {Wide, Narrow})
        for (int M = 0; M < 3; ++M)
            Reg.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (?, ?, 4)"),
                     {Code, QStringLiteral("Предмет %1").arg(M)});
    const WindowFixture W;
    QVERIFY(W);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), (QStringList{"1", "5", QString::number(Wide)}));
    ClickCell(W->grSpisok, 2, 1);
    QCOMPARE(W->taOcenki->RecordCount(), 3);

    MessageBoxAnswerer Answerer(QMessageBox::Yes);
    Click(W->btbUdal);
    QCOMPARE(Codes(Reg, QStringLiteral("spisok")), (QStringList{"1", "5"}));
    QCOMPARE(Reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = ?"), {Wide}), 0);
    QCOMPARE(Reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = ?"), {Narrow}), 3);

    Reg.exec(QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (?, 'Широкий')"), {Wide});
    Reg.exec(QStringLiteral("INSERT INTO ocenki (\"Shifr\", \"Predmet\", \"Ocenka\") VALUES (?, 'Физика', 5)"), {Wide});
    W->taSpisok->Refresh();
    Click(W->btbOch);
    QCOMPARE(Codes(Reg, QStringLiteral("spisok")), QStringList());
    QCOMPARE(Reg.count(QStringLiteral("ocenki")), 0);
}

QTEST_MAIN(tst_Deleting)
#include "tst_deleting.moc"
