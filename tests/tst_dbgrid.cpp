// The data-aware grid's own keys and its current row, through the main
// window's grids over a real register: what the user does in a grid is
// what the table does, and what the table refuses the grid does not keep.

#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"

#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

using namespace WindowHelpers;

class tst_DBGrid : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void deleteIsAskedFirst_data();
    void deleteIsAskedFirst();
    void downFromTheLastRowAppendsAMark();
    void newRecordKeys_data();
    void newRecordKeys();
    void indicatorFollowsTheState();
    void refusedMoveKeepsTheTablesRow();
    void markThatIsNoNumberIsRefused_data();
    void markThatIsNoNumberIsRefused();
    void longListScrollsAScreenful();
    void cutCellsReadRight();
    void tipShowsTextAsText_data();
    void tipShowsTextAsText();
    void tabWalksRowByRow();
    void markedRowIsTheCurrentRecord_data();
    void markedRowIsTheCurrentRecord();

private:
    std::unique_ptr<TestRegister> m_register;
    std::unique_ptr<TApplication> m_application;
    TfrmStudreg *m_window = nullptr;
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_DBGrid::initTestCase_data()
{
    TestRegister::addEngineRows();
}

namespace {

// The text the grid's tooltip shows, as a reader sees it.
QString TipShown()
{
    QTextDocument Shown;
    Shown.setHtml(QToolTip::text());
    return Shown.toPlainText();
}


// Where the grid marks a row other than the table's current record: the
// highlighted cells, the indicator and the grid's current cell must all be
// on it. Empty when they are.
QString MarkedElsewhere(TDBGrid *Grid, TTable *T)
{
    const int Row = T->RecNo() - Grid->verticalScrollBar()->value();
    QStringList Faults;
    if (Grid->currentIndex().row() != Row)
        Faults << QStringLiteral("current cell on row %1").arg(Grid->currentIndex().row());
    const QModelIndexList Selected = Grid->selectionModel()->selectedIndexes();
    if (Selected.isEmpty())
        Faults << QStringLiteral("nothing highlighted");
    for (const QModelIndex &I : Selected)
        if (I.row() != Row)
            Faults << QStringLiteral("row %1 highlighted").arg(I.row());
    for (int R = 0; R < Grid->model()->rowCount(); ++R)
        if (!Indicator(Grid, R).isEmpty() && R != Row)
            Faults << QStringLiteral("indicator on row %1").arg(R);
    if (Indicator(Grid, Row).isEmpty())
        Faults << QStringLiteral("no indicator");
    return Faults.isEmpty() ? QString()
                            : QStringLiteral("record at row %1: ").arg(Row) + Faults.join(QStringLiteral(", "));
}

} // namespace

// Every test runs on each engine of the global rows.
void tst_DBGrid::init()
{
    QFETCH_GLOBAL(QString, engine);
    m_register = std::make_unique<TestRegister>(engine);
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    m_register->addStudent(2, QStringLiteral("Петров Пётр"));
    m_register->addMark(1, QStringLiteral("Математика"), 5);
    m_register->addMark(1, QStringLiteral("Физика"), 4);
    m_window = OpenWindow(m_application);
    QVERIFY(m_window);
}

void tst_DBGrid::cleanup()
{
    m_application.reset();
    m_register.reset();
}

void tst_DBGrid::deleteIsAskedFirst_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("Да deletes the mark") << true << QStringList{"Физика"};
    QTest::newRow("Нет keeps it") << false << QStringList{"Математика", "Физика"};
}

void tst_DBGrid::deleteIsAskedFirst()
{
    QFETCH(bool, yes);
    QFETCH(QStringList, left);
    TDBGrid *Grid = m_window->grOcenki;
    ClickCell(Grid, 0, 1);

    MessageBoxAnswerer Answerer(yes ? QMessageBox::Yes : QMessageBox::No);
    Press(Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(Answerer.texts, QStringList{"Удалить запись?"});
    QCOMPARE(Answerer.buttons.value(0).remove(QLatin1Char('&')), QStringLiteral("Да|Нет"));
    QCOMPARE(ColumnTexts(Grid, 1), left);
    QCOMPARE(m_register->count(QStringLiteral("ocenki")), left.size());
}

// Down on the last mark starts a new one for the current student; the user
// fills its cells and leaves it, and it is stored under his code.
void tst_DBGrid::downFromTheLastRowAppendsAMark()
{
    TDBGrid *Grid = m_window->grOcenki;
    ClickCell(Grid, 1, 1);
    Press(Qt::Key_Down);

    QCOMPARE(m_window->taOcenki->State(), TDataSetState::dsInsert);
    QCOMPARE(Grid->model()->rowCount(), 3);
    QCOMPARE(Grid->currentIndex().row(), 2);
    QCOMPARE(Indicator(Grid, 2), QStringLiteral("*"));
    QCOMPARE(Grid->model()->index(2, 0).data().toString(), QStringLiteral("1"));

    Press(Qt::Key_Down);   // an untouched new record makes no second one
    QCOMPARE(Grid->model()->rowCount(), 3);

    Type(QStringLiteral("Химия"));
    Press(Qt::Key_Tab);
    Type(QStringLiteral("3"));
    Press(Qt::Key_Up);

    QCOMPARE(m_window->taOcenki->State(), TDataSetState::dsBrowse);
    QCOMPARE(m_register->count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 1")), 3);
    QCOMPARE(m_register->value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = ?"),
                               {QStringLiteral("Химия")}).toDouble(), 3.0);
    QCOMPARE(ColumnTexts(Grid, 1), (QStringList{"Математика", "Физика", "Химия"}));
}

void tst_DBGrid::newRecordKeys_data()
{
    QTest::addColumn<bool>("insertKey");
    QTest::addColumn<int>("newRow");
    QTest::newRow("Insert: before the current row") << true << 1;
    QTest::newRow("Down on the last row: after it") << false << 2;
}

// A new record shows at its row with "*"; Escape drops it again.
void tst_DBGrid::newRecordKeys()
{
    QFETCH(bool, insertKey);
    QFETCH(int, newRow);
    TDBGrid *Grid = m_window->grOcenki;
    ClickCell(Grid, 1, 1);
    Press(insertKey ? Qt::Key_Insert : Qt::Key_Down);

    QCOMPARE(Grid->model()->rowCount(), 3);
    QCOMPARE(Grid->currentIndex().row(), newRow);
    QCOMPARE(Indicator(Grid, newRow), QStringLiteral("*"));
    QCOMPARE(Grid->model()->index(newRow, 1).data().toString(), QString());

    Press(Qt::Key_Escape);
    QCOMPARE(m_window->taOcenki->State(), TDataSetState::dsBrowse);
    QCOMPARE(ColumnTexts(Grid, 1), (QStringList{"Математика", "Физика"}));
    QCOMPARE(Indicator(Grid, Grid->currentIndex().row()), QStringLiteral("\u25B6"));
    QCOMPARE(m_register->count(QStringLiteral("ocenki")), 2);
}

// "▶" browsing; "I" once a cell's text has gone into the record; Escape
// (outside a cell) cancels the change.
void tst_DBGrid::indicatorFollowsTheState()
{
    TDBGrid *Grid = m_window->grSpisok;
    QCOMPARE(Indicator(Grid, 0), QStringLiteral("\u25B6"));
    QCOMPARE(Indicator(Grid, 1), QString());

    ClickCell(Grid, 1, 1);
    QCOMPARE(Indicator(Grid, 0), QString());
    QCOMPARE(Indicator(Grid, 1), QStringLiteral("\u25B6"));
    Type(QStringLiteral("Петров Павел"));
    Press(Qt::Key_Return);
    QCOMPARE(m_window->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(Indicator(Grid, 1), QStringLiteral("I"));
    QCOMPARE(Grid->model()->index(1, 1).data().toString(), QStringLiteral("Петров Павел"));

    Press(Qt::Key_Escape);
    QCOMPARE(m_window->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(Indicator(Grid, 1), QStringLiteral("\u25B6"));
    QCOMPARE(Grid->model()->index(1, 1).data().toString(), QStringLiteral("Петров Пётр"));
}

// A student given another student's code cannot be left: the post that the
// move needs is refused, the error box says so, and the grid stays on the
// table's row with the record still pending, until Escape drops it.
void tst_DBGrid::refusedMoveKeepsTheTablesRow()
{
    TDBGrid *Grid = m_window->grSpisok;
    ClickCell(Grid, 0, 0);
    Type(QStringLiteral("2"));
    Press(Qt::Key_Return);

    MessageBoxAnswerer Answerer;
    ClickCell(Grid, 1, 1);

    QCOMPARE(Answerer.texts.size(), 1);
    QCOMPARE(m_window->taSpisok->RecNo(), 0);
    QCOMPARE(Grid->currentIndex().row(), 0);
    QCOMPARE(m_window->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(Indicator(Grid, 0), QStringLiteral("I"));
    QCOMPARE(m_register->count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 2")), 1);

    m_window->activateWindow();   // the focus comes back from the error box
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QCOMPARE(QApplication::focusWidget(), Grid);
    Press(Qt::Key_Escape);
    QCOMPARE(m_window->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(ColumnTexts(Grid, 0), (QStringList{"1", "2"}));
}

void tst_DBGrid::markThatIsNoNumberIsRefused_data()
{
    QTest::addColumn<QString>("text");
    for (const char *Text : {"NaN", "inf", "-inf"})
        QTest::newRow(Text) << QString::fromLatin1(Text);
}

// "NaN" and infinities typed as a mark get the conversion's message; the
// stored mark stays as it was.
void tst_DBGrid::markThatIsNoNumberIsRefused()
{
    QFETCH(QString, text);
    TDBGrid *Grid = m_window->grOcenki;
    const QVariant Before = m_register->value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = ?"),
                                              {QStringLiteral("Математика")});
    ClickCell(Grid, 0, 2);
    MessageBoxAnswerer Answerer;
    Type(text);
    Press(Qt::Key_Return);
    QTRY_COMPARE(Answerer.texts.size(), 1);
    QCOMPARE(Answerer.texts.first(), QStringLiteral("«%1» не является числом").arg(text));
    QCOMPARE(m_register->value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = ?"),
                               {QStringLiteral("Математика")}), Before);
}

// A list far longer than the screen: the grid holds a screenful of rows,
// its scroll bar counts the table's; scrolling leaves the record where it
// is, the keys move the record, and the screen follows the record wherever
// it goes (a search far down included).
void tst_DBGrid::longListScrollsAScreenful()
{
    QVERIFY(m_register->raw().transaction());
    for (int I = 3; I <= 300; ++I)
        m_register->addStudent(I, QStringLiteral("Студент %1").arg(I, 3, 10, QLatin1Char('0')));
    QVERIFY(m_register->raw().commit());
    m_window->taSpisok->Refresh();
    QCoreApplication::sendPostedEvents();
    TTable *T = m_window->taSpisok;
    TDBGrid *Grid = m_window->grSpisok;
    QScrollBar *Bar = Grid->verticalScrollBar();
    const int Page = Grid->model()->rowCount();
    QVERIFY2(Page > 3 && Page < 100, qPrintable(QString::number(Page)));
    QCOMPARE(Bar->maximum(), 300 - Page);
    const auto Code = [T] { return T->FieldByName(QStringLiteral("Shifr"))->AsInteger(); };
    // The record on screen is the grid's current row.
    const auto OnScreen = [&] { return Grid->currentIndex().row() == T->RecNo() - Bar->value(); };

    Grid->scrollToBottom();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ColumnTexts(Grid, 0).last(), QStringLiteral("300"));
    QCOMPARE(T->RecNo(), 0);
    QVERIFY(!Grid->currentIndex().isValid());   // scrolled off the screen
    ClickCell(Grid, Page - 2, 1);
    QCOMPARE(Code(), 299);
    QVERIFY(OnScreen());

    Press(Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(Code(), 1);
    QCOMPARE(Bar->value(), 0);
    QVERIFY(OnScreen());
    for (int I = 1; I < Page; ++I)
        Press(Qt::Key_Down);
    QCOMPARE(Bar->value(), 0);
    Press(Qt::Key_Down);                         // past the screen's last row
    QCOMPARE(T->RecNo(), Page);
    QCOMPARE(Bar->value(), 1);
    QVERIFY(OnScreen());
    Press(Qt::Key_PageDown);
    QCOMPARE(T->RecNo(), 2 * Page);
    QVERIFY(OnScreen());
    Grid->scrollToTop();
    QCoreApplication::sendPostedEvents();
    Press(Qt::Key_Up);                           // from a record off the screen
    QCOMPARE(T->RecNo(), 2 * Page - 1);
    QVERIFY(OnScreen());
    Press(Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(Code(), 300);
    QCOMPARE(Bar->value(), Bar->maximum());
    QVERIFY(OnScreen());

    Type(m_window->edPoisk, QStringLiteral("Студент 150"));
    QCOMPARE(Code(), 150);
    QVERIFY(OnScreen());
    QVERIFY(ColumnTexts(Grid, 0).contains(QStringLiteral("150")));
}

// A number or a name too long for its cell shows its beginning and "…",
// never digits that read as another number; the tooltip tells it whole,
// and the stored value stays exact.
void tst_DBGrid::cutCellsReadRight()
{
    const QString LongName = QStringLiteral("Константинопольский-Черноморский Александр Александрович");
    m_register->addStudent(3, LongName, 2000, 2018, 11.0 / 3.0);
    TTable *T = m_window->taSpisok;
    T->Refresh();
    QCoreApplication::sendPostedEvents();
    TDBGrid *Grid = m_window->grSpisok;
    ClickCell(Grid, 2, 0);
    const QModelIndex Name = Grid->model()->index(2, 1), Average = Grid->model()->index(2, 4);
    const QString FullAverage = Average.data().toString();
    QVERIFY2(FullAverage.startsWith(QStringLiteral("3,666666")), qPrintable(FullAverage));
    for (const QModelIndex &Cell : {Name, Average}) {
        const QString Whole = Cell.data().toString(), Shown = Grid->ShownText(Cell);
        QVERIFY2(Shown.endsWith(QChar(0x2026)) && Shown.size() < Whole.size(), qPrintable(Shown));
        QVERIFY2(Whole.startsWith(Shown.chopped(1)), qPrintable(Shown));
        QHelpEvent Help(QEvent::ToolTip, Grid->visualRect(Cell).center(),
                        Grid->viewport()->mapToGlobal(Grid->visualRect(Cell).center()));
        QCoreApplication::sendEvent(Grid->viewport(), &Help);
        QCOMPARE(TipShown(), Whole);
    }
    QVERIFY(Grid->ShownText(Average).startsWith(QStringLiteral("3,6")));
    QCOMPARE(Grid->ShownText(Grid->model()->index(2, 0)), QStringLiteral("3"));   // what fits stays whole
    QCOMPARE(T->FieldByName(QStringLiteral("SrBall"))->AsFloat(), 11.0 / 3.0);
}

void tst_DBGrid::tipShowsTextAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tip");
    const QString Markup = QStringLiteral("<h1>Иванов</h1><img src=\"file:///etc/studreg.png\"><b>Иван</b> Иванович Иванов-Петров");
    QTest::newRow("a name holding markup") << Markup << Markup;
    const QString Longest(255, QChar(0x0416));
    QTest::newRow("a name as long as the register holds") << Longest << Longest;
}

// Another clerk's name holding HTML shows as the text it is, no markup
// rendered; the longest the register holds shows whole.
void tst_DBGrid::tipShowsTextAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, tip);
    m_register->addStudent(3, name, 2000, 2018);
    m_window->taSpisok->Refresh();
    QCoreApplication::sendPostedEvents();
    TDBGrid *Grid = m_window->grSpisok;
    const QModelIndex Cell = Grid->model()->index(2, 1);
    QCOMPARE(Cell.data().toString(), name);
    QHelpEvent Help(QEvent::ToolTip, Grid->visualRect(Cell).center(), Grid->viewport()->mapToGlobal(Grid->visualRect(Cell).center()));
    QCoreApplication::sendEvent(Grid->viewport(), &Help);
    QCOMPARE(TipShown(), tip);
    QVERIFY2(!QToolTip::text().contains(QLatin1String("<img")), qPrintable(QToolTip::text()));
}

// Tab from a row's last cell goes to the next row's first, that row
// becoming current and brought on screen from below it; Shift+Tab goes back.
void tst_DBGrid::tabWalksRowByRow()
{
    TDBGrid *Grid = m_window->grSpisok;
    TTable *T = m_window->taSpisok;
    QVERIFY(m_register->raw().transaction());
    for (int I = 3; I <= 40; ++I)
        m_register->addStudent(I, QStringLiteral("Студент %1").arg(I));
    QVERIFY(m_register->raw().commit());
    T->Refresh();
    QCoreApplication::sendPostedEvents();
    const int Page = Grid->model()->rowCount();
    const int Last = Grid->model()->columnCount() - 1;
    ClickCell(Grid, 0, Last);
    Press(Qt::Key_Tab);
    QCOMPARE(T->RecNo(), 1);
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(1, 0));
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(T->RecNo(), 0);
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(0, Last));

    ClickCell(Grid, Page - 1, Last);   // the screen's last row
    Press(Qt::Key_Tab);
    QCOMPARE(T->RecNo(), Page);
    QCOMPARE(Grid->verticalScrollBar()->value(), 1);
    QCOMPARE(Grid->currentIndex(), Grid->model()->index(Page - 1, 0));
    QVERIFY2(MarkedElsewhere(Grid, T).isEmpty(), qPrintable(MarkedElsewhere(Grid, T)));

    // Ctrl+Tab from a cell being edited stores its text and leaves the grid.
    ClickCell(Grid, 0, 1);
    Type(QStringLiteral("Новое имя"));
    QVERIFY(Grid->isAncestorOf(QApplication::focusWidget()));   // the cell's editor
    Press(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), m_window->btbDob);
    QCOMPARE(T->State(), TDataSetState::dsEdit);
    QCOMPARE(T->FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Новое имя"));
}


void tst_DBGrid::markedRowIsTheCurrentRecord_data()
{
    QTest::addColumn<QString>("move");
    for (const char *Move : {"click", "keys", "Insert", "Down on the last row appends", "new record stored",
                             "new record dropped by Esc", "Добавить, Отказ, click below",
                             "Ctrl+Delete", "Удалить", "changed by another program", "sort order",
                             "search"})
        QTest::newRow(Move) << QString::fromUtf8(Move);
}

// After every kind of move the clerk sees one row marked, and it is the
// record that the table's operations ("Удалить" above all) act on.
void tst_DBGrid::markedRowIsTheCurrentRecord()
{
    QFETCH(QString, move);
    m_register->addStudent(3, QStringLiteral("Алексеев Антон"), 1999);
    m_register->addStudent(4, QStringLiteral("Сидоров Семён"), 2001);
    m_register->addStudent(5, QStringLiteral("Борисов Борис"), 1998);
    TTable *T = m_window->taSpisok;
    T->Refresh();
    QCoreApplication::sendPostedEvents();
    TDBGrid *Grid = m_window->grSpisok;
    ClickCell(Grid, 1, 1);
    QVERIFY2(MarkedElsewhere(Grid, T).isEmpty(), qPrintable(MarkedElsewhere(Grid, T)));
    const auto Code = [T] { return T->FieldByName(QStringLiteral("Shifr"))->AsInteger(); };
    MessageBoxAnswerer Answerer(QMessageBox::Yes);

    int Expected = -1;   // the code of the student then current; -1 for a new record
    if (move == QStringLiteral("click")) {
        ClickCell(Grid, 3, 2);
        Expected = 4;
    } else if (move == QStringLiteral("keys")) {
        Press(Qt::Key_Down);
        Press(Qt::Key_Down);
        Press(Qt::Key_Up);
        Expected = 3;
    } else if (move == QStringLiteral("Insert")) {
        Press(Qt::Key_Insert);
    } else if (move == QStringLiteral("Down on the last row appends")) {
        Press(Qt::Key_End, Qt::ControlModifier);
        Press(Qt::Key_Down);
    } else if (move == QStringLiteral("new record stored")) {
        Click(m_window->btbDob);
        Type(m_window->edShifr, QStringLiteral("0"));   // the first in the list
        Type(m_window->edFio, QStringLiteral("Нулев"));
        Type(m_window->edGr, QStringLiteral("2000"));
        Type(m_window->edGp, QStringLiteral("2018"));
        Click(m_window->btbZap);
        Expected = 0;
    } else if (move == QStringLiteral("new record dropped by Esc")) {
        Press(Qt::Key_Insert);
        Press(Qt::Key_Escape);
        Expected = 2;
    } else if (move == QStringLiteral("Добавить, Отказ, click below")) {
        Click(m_window->btbDob);
        Click(m_window->btbOtk);
        ClickCell(Grid, 3, 1);   // below the new record: the third student
        Expected = 3;
    } else if (move == QStringLiteral("Ctrl+Delete")) {
        Grid->setFocus();
        Press(Qt::Key_Delete, Qt::ControlModifier);
        Expected = 3;
    } else if (move == QStringLiteral("Удалить")) {
        Click(m_window->btbUdal);
        Expected = 3;
    } else if (move == QStringLiteral("changed by another program")) {
        m_register->addStudent(0, QStringLiteral("Нулев"));   // before the current one
        QTRY_COMPARE_WITH_TIMEOUT(T->RecordCount(), 6, 60000);
        Expected = 2;
    } else if (move == QStringLiteral("sort order")) {
        Click(m_window->RadioGroup1->Button(1));   // by name: the first in that order is current
        Expected = 3;
    } else if (move == QStringLiteral("search")) {
        Type(m_window->edPoisk, QStringLiteral("Бор"));
        Expected = 5;
    }
    QCoreApplication::sendPostedEvents();
    QVERIFY2(MarkedElsewhere(Grid, T).isEmpty(), qPrintable(MarkedElsewhere(Grid, T)));
    if (Expected >= 0) {
        QCOMPARE(T->State(), TDataSetState::dsBrowse);
        QCOMPARE(Code(), Expected);
    } else {
        QCOMPARE(T->State(), TDataSetState::dsInsert);
    }
    // The record the grid marks is the one deleted.
    if (Expected >= 0 && move != QStringLiteral("Удалить") && move != QStringLiteral("Ctrl+Delete")) {
        const int Before = m_register->count(QStringLiteral("spisok"));
        Click(m_window->btbUdal);
        QCOMPARE(m_register->count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = ?"), {Expected}), 0);
        QCOMPARE(m_register->count(QStringLiteral("spisok")), Before - 1);
        QVERIFY2(MarkedElsewhere(Grid, T).isEmpty(), qPrintable(MarkedElsewhere(Grid, T)));
    }
}

QTEST_MAIN(tst_DBGrid)
#include "tst_dbgrid.moc"
