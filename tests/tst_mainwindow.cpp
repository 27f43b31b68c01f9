// The main window as the user meets it: its stored layout, what activation
// does, the two grids over the register, and closing.

#include "Dialogs.h"
#include "Exception.h"
#include "SysUtils.h"
#include "TApplication.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "uStudreg.h"

#include <QAccessible>
#include <QHeaderView>
#include <QScreen>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#ifdef STUDREG_HAVE_QPA
#include <qpa/qwindowsysteminterface.h>
#endif

// Drives the main window with the keys, clicks and focus changes a user makes, and compares what
// it shows with the register underneath. A test first calls UseRegister, fills the tables through
// m_register, and then takes a window: CreateWindow gives it as built, before any activation,
// while OpenWindow gives it activated, with the grids filled and the students counted. The rows
// must be in the register before OpenWindow, because the count is taken at activation.
// LeaveForAnotherProgram followed by activateWindow brings on a further activation. The window
// works on the register, so the application is taken down before the register, both between
// registers and after each test.
Q_DECLARE_METATYPE(QRect)

using namespace WindowHelpers;

class tst_MainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    // Qt Test calls this after each data row, also when a check has failed and returned from the
    // test early, so the tests need no teardown of their own.
    void cleanup();

    void controlsAsStored_data();
    void controlsAsStored();
    void windowAsStored();
    void countAtActivation_data();
    void countAtActivation();
    void marksFollowTheSelectedStudent();
    void markEditedInPlace_data();
    void markEditedInPlace();
    void returningFromOwnBoxIsNoActivation_data();
    void returningFromOwnBoxIsNoActivation();
    void returningFromAnotherProgramActivates();
    void failingActivationLeavesTheWindowUsable();
    void exitClosesTheWindow();
    void keyboardReachesEveryControl();
    void accessibleNames_data();
    void accessibleNames();
    void windowOnAScreenThatCannotHoldIt_data();
    void windowOnAScreenThatCannotHoldIt();

private:
    // A fresh register on Engine for this test; the tests of the layout
    // alone take SQLite.
    void UseRegister(const QString &Engine = QStringLiteral("sqlite"));
    // The window before its first activation: the entry panel is not yet hidden and lblCount still
    // has its stored text.
    TfrmStudreg *CreateWindow();
    // The window after its first activation; a null result means it did not open, so callers check
    // it before use.
    TfrmStudreg *OpenWindow();
    void LeaveForAnotherProgram();

    // Declared before m_application, so that the implicit destructor, which goes backwards, also
    // ends the application before the register it works on.
    std::unique_ptr<TestRegister> m_register;
    std::unique_ptr<TApplication> m_application;
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_MainWindow::initTestCase_data()
{
    TestRegister::addEngineRows();
}

void tst_MainWindow::UseRegister(const QString &Engine)
{
    // The window's tables are open on the old register, so they have to go before it does.
    m_application.reset();
    // Without this reset the assignment below would build the new register while the old one still
    // exists, since make_unique runs before the old object is released.
    m_register.reset();
    m_register = std::make_unique<TestRegister>(Engine);
}

void tst_MainWindow::cleanup()
{
    m_application.reset();
    m_register.reset();
}

TfrmStudreg *tst_MainWindow::CreateWindow()
{
    return WindowHelpers::CreateWindow(m_application);
}

TfrmStudreg *tst_MainWindow::OpenWindow()
{
    return WindowHelpers::OpenWindow(m_application);
}

// The user turns to another program's window: the focus leaves every
// window of ours while the main window stays shown.
void tst_MainWindow::LeaveForAnotherProgram()
{
#ifdef STUDREG_HAVE_QPA
    // A null window means that no window of the program is active. Synchronous delivery has the
    // change dealt with before the call returns, so a caller can check isActiveWindow on its next
    // line.
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
#else
    QSKIP("needs Qt's platform interface (qt6-base-private-dev) to move the focus off the program");
#endif
}

// --- Layout ------------------------------------------------------------------

void tst_MainWindow::controlsAsStored_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // Name serves three times: as the row's name, as the window's property and as the object name
    // looked for. The four numbers are left, top, width and height within Parent. Text is left out
    // for controls whose text is not read or is empty.
    auto Row = [](const char *Name, const char *Class, const char *Parent, int L, int T, int W, int H,
                  const QString &Text = QString()) {
        QTest::newRow(Name) << QString::fromLatin1(Name) << QString::fromLatin1(Class)
                            << QString::fromLatin1(Parent) << QRect(L, T, W, H) << Text;
    };
    Row("Label5", "TLabel", "frmStudreg", 8, 8, 160, 13, QStringLiteral("Таблица 1. \"Список Студентов\""));
    Row("Label6", "TLabel", "frmStudreg", 464, 8, 106, 13, QStringLiteral("Таблица 2. \"Оценки\""));
    // The label's text is still its own name here: the count replaces it at activation, which this
    // test does not reach.
    Row("lblCount", "TLabel", "frmStudreg", 192, 8, 38, 13, QStringLiteral("lblCount"));
    Row("Label7", "TLabel", "frmStudreg", 464, 152, 191, 13, QStringLiteral("Быстрый поиск по фамилии студента"));
    Row("grSpisok", "TDBGrid", "frmStudreg", 8, 24, 449, 209);
    Row("btbDob", "TButton", "frmStudreg", 8, 240, 75, 25, QStringLiteral("Добавить"));
    Row("btbIzm", "TButton", "frmStudreg", 8, 272, 75, 25, QStringLiteral("Изменить"));
    Row("btbUdal", "TButton", "frmStudreg", 8, 304, 75, 25, QStringLiteral("Удалить"));
    Row("btbOch", "TButton", "frmStudreg", 8, 336, 75, 25, QStringLiteral("Очистить"));
    Row("btbExit", "TButton", "frmStudreg", 8, 400, 75, 25, QStringLiteral("Выход"));
    Row("Panel1", "TPanel", "frmStudreg", 88, 240, 225, 185);
    // From here to btbOtk the places are relative to Panel1, not to the window: edShifr at 8, 24
    // in a panel at 88, 240 stands at 96, 264 in the window.
    Row("Label1", "TLabel", "Panel1", 8, 8, 29, 13, QStringLiteral("Шифр"));
    Row("Label2", "TLabel", "Panel1", 8, 48, 36, 13, QStringLiteral("Ф.И.О."));
    Row("Label3", "TLabel", "Panel1", 8, 88, 71, 13, QStringLiteral("Год рождения"));
    Row("Label4", "TLabel", "Panel1", 8, 128, 85, 13, QStringLiteral("Год поступления"));
    Row("edShifr", "TEdit", "Panel1", 8, 24, 121, 21);
    Row("edFio", "TEdit", "Panel1", 8, 64, 121, 21);
    Row("edGr", "TEdit", "Panel1", 8, 104, 121, 21);
    Row("edGp", "TEdit", "Panel1", 8, 144, 121, 21);
    Row("btbZap", "TButton", "Panel1", 144, 112, 75, 25, QStringLiteral("Записать"));
    Row("btbOtk", "TButton", "Panel1", 144, 144, 75, 25, QStringLiteral("Отказ"));
    Row("RadioGroup1", "TRadioGroup", "frmStudreg", 320, 233, 137, 193, QStringLiteral("Сортировка"));
    Row("btbSred", "TButton", "frmStudreg", 8, 368, 75, 25, QStringLiteral("Средн.балл"));
    Row("grOcenki", "TDBGrid", "frmStudreg", 464, 24, 257, 120);
    Row("edPoisk", "TEdit", "frmStudreg", 464, 168, 121, 21);
}

// Each control as the window's creation leaves it, before the first
// activation. Labels are as wide as their text in the font at hand; the
// stored width is that of the original font, so only the rest is exact.
void tst_MainWindow::controlsAsStored()
{
    RUN_ONCE();
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    UseRegister();
    TfrmStudreg *W = CreateWindow();
    // The control is fetched through the window's property of that name, not searched for among
    // its children, so a member left unbound fails even if the control exists. An unknown property
    // gives an invalid variant, then a null pointer, and the check below reports it.
    QObject *Member = W->property(name.toLatin1().constData()).value<QObject *>();
    auto *Control = qobject_cast<QWidget *>(Member);
    QVERIFY2(Control, "the member is bound to its control");
    QCOMPARE(Control->objectName(), name);
    QCOMPARE(QLatin1String(Control->metaObject()->className()), className);
    QCOMPARE(Control->parentWidget()->objectName(), parent);
    // isVisible would be false for every control, as the window itself is not shown yet; isHidden
    // asks about the control's own state. Panel1 passes too, since it is activation that hides it.
    QVERIFY(!Control->isHidden());

    // Grids and the panel match none of the casts, so Shown stays empty, which is what their rows
    // expect.
    QString Shown;
    if (auto *Label = qobject_cast<QLabel *>(Control))
        Shown = Label->text();
    else if (auto *Button = qobject_cast<QAbstractButton *>(Control))
        Shown = Button->text();
    else if (auto *Edit = qobject_cast<QLineEdit *>(Control))
        Shown = Edit->text();
    else if (auto *Group = qobject_cast<QGroupBox *>(Control))
        Shown = Group->title();
    QCOMPARE(Shown, text);

    if (className == QLatin1String("TLabel")) {
        QCOMPARE(Control->pos(), geometry.topLeft());
        QCOMPARE(Control->height(), geometry.height());
        const int TextWidth = Control->fontMetrics().horizontalAdvance(text);
        // Two pixels of slack: a text 100 wide allows a label of 100 to 102, so the label neither
        // cuts its text nor keeps a stale stored width.
        QVERIFY2(Control->width() >= TextWidth && Control->width() <= TextWidth + 2,
                 qPrintable(QStringLiteral("width %1 for a text %2 wide").arg(Control->width()).arg(TextWidth)));
    } else {
        QCOMPARE(Control->geometry(), geometry);
    }
}

void tst_MainWindow::windowAsStored()
{
    RUN_ONCE();
    UseRegister();
    TfrmStudreg *W = CreateWindow();

    // Tab order, from the student grid on (a radio group is one stop).
    QStringList Order;
    // The focus chain is a ring through all the window's widgets, including those Tab does not
    // stop at, so the walk ends when it is back at the grid. The test comes at the end of the loop
    // because the start is also the stop.
    QWidget *Stop = W->grSpisok;
    do {
        // TabFocus is one bit of the policy: a control with StrongFocus has it and counts, one
        // with ClickFocus alone does not.
        if (Stop->focusPolicy() & Qt::TabFocus) {
            // Each radio button is recorded under its group's name, and the check for a repeated
            // last name then folds the three buttons into the single entry RadioGroup1.
            const QString Name = qobject_cast<QRadioButton *>(Stop) ? Stop->parentWidget()->objectName()
                                                                    : Stop->objectName();
            if (Order.isEmpty() || Order.last() != Name)
                Order << Name;
        }
        Stop = Stop->nextInFocusChain();
    } while (Stop != W->grSpisok);
    QCOMPARE(Order, (QStringList{"grSpisok", "btbDob", "btbIzm", "btbUdal", "btbOch", "btbExit",
                                 "edShifr", "edFio", "edGr", "edGp", "btbZap", "btbOtk",
                                 "RadioGroup1", "btbSred", "grOcenki", "edPoisk"}));

    W->show();
    // The outer rectangle takes in the title bar and borders, which are known once the window is
    // really on the screen; asked earlier, frameGeometry could give the bare client size.
    QVERIFY(QTest::qWaitForWindowExposed(W));
    QCOMPARE(W->frameGeometry(), QRect(167, 133, 826, 489));
    QCOMPARE(W->windowTitle(), QStringLiteral("СТУДРЕГ БД Студентов"));
    QCOMPARE(W->palette().color(QPalette::Window), QColor(160, 160, 164));
    // QFont reports the family that was asked for, not the one found to draw with, so this holds
    // on a machine without that font.
    QCOMPARE(W->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(W->font().pointSize(), 8);
    QCOMPARE(W->edPoisk->palette().color(QPalette::Base), QColor(0, 255, 0));
    QCOMPARE(W->edPoisk->font(), W->font());
    // An icon that failed to load has no size to offer, so this also proves that the window has
    // one.
    QCOMPARE(W->windowIcon().actualSize(QSize(32, 32)), QSize(32, 32));

    QCOMPARE(W->RadioGroup1->Items(), (QStringList{"по Шифру", "по Фамилии", "по Году Рождения"}));
    // -1 means that no order is chosen; the loop below checks that no button is marked either.
    QCOMPARE(W->RadioGroup1->ItemIndex(), -1);
    // The items share the height below the caption evenly.
    const int Caption = W->RadioGroup1->fontMetrics().height();
    for (int I = 0; I < 3; ++I) {
        const QRect Item = W->RadioGroup1->Button(I)->geometry();
        QVERIFY(!W->RadioGroup1->Button(I)->isChecked());
        QVERIFY(W->RadioGroup1->rect().contains(Item));
        QVERIFY(Item.top() > Caption);
        QCOMPARE(Item.height(), W->RadioGroup1->Button(0)->height());
        // An even third of the height under the caption, less 5 pixels for spacing and rounding.
        // With a caption 13 high, the group's 193 leave 180, so each button must be at least 60 -
        // 5 = 55 high.
        QVERIFY(Item.height() >= (W->RadioGroup1->height() - Caption) / 3 - 5);
    }

    auto Titles = [](TDBGrid *Grid) {
        QStringList T;
        for (int C = 0; C < Grid->model()->columnCount(); ++C)
            T << Grid->model()->headerData(C, Qt::Horizontal).toString();
        return T;
    };
    QCOMPARE(Titles(W->grSpisok), (QStringList{"Шифр", "Ф.И.О.", "Год рожд.", "Год пост.", "Сред.балл"}));
    QCOMPARE(Titles(W->grOcenki), (QStringList{"Шифр", "Предмет", "Оценка"}));
    QCOMPARE(W->grOcenki->columnWidth(1), 107);
    QCOMPARE(W->grOcenki->columnWidth(2), 45);
    int Widths = 0;
    for (int C = 0; C < 5; ++C) {
        const int Title = W->grSpisok->fontMetrics().horizontalAdvance(Titles(W->grSpisok).at(C));
        QVERIFY2(W->grSpisok->columnWidth(C) > Title, "a default width shows the title");
        Widths += W->grSpisok->columnWidth(C);
    }
    // Were the sum any wider, the last column would be partly out of sight and the grid would need
    // scrolling sideways.
    QVERIFY2(Widths <= W->grSpisok->viewport()->width(), "all five student columns fit the grid");
    QCOMPARE(W->grSpisok->horizontalHeader()->font(), W->font());
}

// --- Activation --------------------------------------------------------------

void tst_MainWindow::countAtActivation_data()
{
    QTest::addColumn<int>("students");
    QTest::newRow("empty register") << 0;
    QTest::newRow("three students") << 3;
}

void tst_MainWindow::countAtActivation()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(int, students);
    UseRegister(engine);
    // Codes run from 1; with no students the loop does nothing and the register stays empty.
    for (int I = 1; I <= students; ++I)
        m_register->addStudent(I, QStringLiteral("Студент %1").arg(I));

    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов ") + QString::number(students));
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->grSpisok->model()->rowCount(), students);
    // The first student is current when there is one. On an empty list the index is invalid, and
    // the row of an invalid index is -1.
    QCOMPARE(W->grSpisok->currentIndex().row(), students ? 0 : -1);
    // The stored width of 38 was for the short stored text, so the label has to grow with the
    // count or its end would be cut off.
    const int TextWidth = W->lblCount->fontMetrics().horizontalAdvance(W->lblCount->text());
    QVERIFY(W->lblCount->width() >= TextWidth);
}

void tst_MainWindow::returningFromOwnBoxIsNoActivation_data()
{
    QTest::addColumn<bool>("question");
    QTest::newRow("standard error box") << false;
    QTest::newRow("Yes/No question") << true;
}

void tst_MainWindow::returningFromOwnBoxIsNoActivation()
{
    RUN_ONCE();
    QFETCH(bool, question);
    UseRegister();
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    W->Panel1->show();   // what an activation would hide

    // Has to exist before the box opens: a modal box holds up the test until something answers it.
    MessageBoxAnswerer Answerer(QMessageBox::No);
    if (question)
        QCOMPARE(MessageDlg(QStringLiteral("Вопрос?"), mtConfirmation, {mbYes, mbNo}, 0), int(mrNo));
    else
        TApplication::ShowException(Exception(QStringLiteral("Сбой")));
    // Without this the test would also pass if no box had come up at all.
    QCOMPARE(Answerer.texts.size(), 1);
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W));
    // Lets anything the return of the focus has queued run first; otherwise a wrongly started
    // activation could come after the check and go unseen.
    QCoreApplication::sendPostedEvents();

    QVERIFY(W->Panel1->isVisible());
}

void tst_MainWindow::returningFromAnotherProgramActivates()
{
    QFETCH_GLOBAL(QString, engine);
    UseRegister(engine);
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    // The shown panel and the stale count are two traces that an activation wipes out, so their
    // state tells whether the handler has run.
    W->Panel1->show();
    W->lblCount->setText(QStringLiteral("старый текст"));

    LeaveForAnotherProgram();
    QVERIFY(!W->isActiveWindow());
    // Going away changes nothing by itself; the handler belongs to coming back.
    QVERIFY(W->Panel1->isVisible());
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W));

    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 1"));
}

// FormActivate stops at its failing first step (the student table cannot
// be opened); the error box says why, the window stays, and the next
// activation runs the handler again from the start.
void tst_MainWindow::failingActivationLeavesTheWindowUsable()
{
    QFETCH_GLOBAL(QString, engine);
    UseRegister(engine);
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    // Closed so that the next activation has to open the table anew and meets the missing name.
    W->taSpisok->Close();
    // Renaming makes the opening fail but keeps the rows, so the same table can be put back later
    // in the test.
    m_register->exec(QStringLiteral("ALTER TABLE spisok RENAME TO spisok_away"));
    W->Panel1->show();

    MessageBoxAnswerer Answerer;
    LeaveForAnotherProgram();
    W->activateWindow();
    // Waits for the box's text and not for the window to become active, because the error box
    // takes the focus as soon as it opens.
    QVERIFY(QTest::qWaitFor([&] { return Answerer.texts.size() == 1; }));
    // The focus comes back from the error box: no second activation, so no
    // second failure either.
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W));
    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY(!Answerer.texts.first().isEmpty());
    QVERIFY(W->isVisible());
    // The panel still shown proves that the handler stopped before its later steps; the count
    // below is the one left by the first, successful activation.
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 1"));

    m_register->exec(QStringLiteral("ALTER TABLE spisok_away RENAME TO spisok"));
    // Added behind the window's back, so that the count of 2 and the second name can come only
    // from a fresh reading.
    m_register->addStudent(2, QStringLiteral("Петров Пётр"));
    LeaveForAnotherProgram();
    W->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(W));
    // Still the one box from before: the second run found its table and had nothing to report.
    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 2"));
    QCOMPARE(ColumnTexts(W->grSpisok, 1), (QStringList{"Иванов Иван", "Петров Пётр"}));
}

// --- Grids ---------------------------------------------------------------------

void tst_MainWindow::marksFollowTheSelectedStudent()
{
    QFETCH_GLOBAL(QString, engine);
    UseRegister(engine);
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    m_register->addStudent(2, QStringLiteral("Петров Пётр"));
    m_register->addStudent(3, QStringLiteral("Сидоров Сидор"));
    m_register->addMark(1, QStringLiteral("Математика"), 5);
    m_register->addMark(1, QStringLiteral("Физика"), 4);
    m_register->addMark(2, QStringLiteral("Химия"), 3);
    // A mark whose code 9 belongs to no student; it must not turn up under any of the students
    // visited below.
    m_register->addMark(9, QStringLiteral("Чужая"), 2);

    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), (QStringList{"1", "2", "3"}));
    QCOMPARE(ColumnTexts(W->grOcenki, 1), (QStringList{"Математика", "Физика"}));

    ClickCell(W->grSpisok, 1, 1);
    // RecNo counts from 0, so the second student is record 1, the same number as the grid's row.
    QCOMPARE(W->taSpisok->RecNo(), 1);
    QCOMPARE(W->grSpisok->currentIndex().row(), 1);
    QCOMPARE(ColumnTexts(W->grOcenki, 0), QStringList{"2"});
    QCOMPARE(ColumnTexts(W->grOcenki, 1), QStringList{"Химия"});
    QCOMPARE(ColumnTexts(W->grOcenki, 2), QStringList{"3"});

    ClickCell(W->grSpisok, 2, 0);
    // The third student has no marks: the grid must empty, neither keeping the second student's
    // row nor showing the mark of code 9.
    QCOMPARE(W->grOcenki->model()->rowCount(), 0);

    // Keys go to the widget that has the focus. Two steps up from row 2 then lead back to row 0
    // and its two marks.
    W->grSpisok->setFocus();
    Press(Qt::Key_Up);
    Press(Qt::Key_Up);
    QCOMPARE(W->taSpisok->RecNo(), 0);
    QCOMPARE(ColumnTexts(W->grOcenki, 1), (QStringList{"Математика", "Физика"}));
}

void tst_MainWindow::markEditedInPlace_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("errorBoxes");
    QTest::newRow("a number") << QStringLiteral("5") << 5.0 << 0;
    QTest::newRow("a fraction with a comma") << QStringLiteral("4,5") << 4.5 << 0;
    // The refused text leaves the 3 the mark was seeded with, and brings one error box.
    QTest::newRow("not a number") << QStringLiteral("пять") << 3.0 << 1;
}

// The user types into the mark's cell and moves to the next row: the mark
// reaches the database, or the error box says why not and nothing changes.
void tst_MainWindow::markEditedInPlace()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, typed);
    QFETCH(double, stored);
    QFETCH(int, errorBoxes);
    UseRegister(engine);
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    m_register->addMark(1, QStringLiteral("Математика"), 3);
    m_register->addMark(1, QStringLiteral("Физика"), 4);

    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    // Row 0 is Математика and column 2 the mark itself.
    ClickCell(W->grOcenki, 0, 2);
    Type(typed);
    // The cell's editor is a child of the grid's viewport, so the focus there shows that typing
    // alone opened it, with no key to start editing.
    QVERIFY2(QApplication::focusWidget()->parentWidget() == W->grOcenki->viewport(), "a cell is being edited");
    Press(Qt::Key_Down);

    QCOMPARE(Answerer.texts.size(), errorBoxes);
    // Also after the refused text: the row must not be left half edited, and the cursor has still
    // gone on to the next row, record 1.
    QCOMPARE(W->taOcenki->State(), TDataSetState::dsBrowse);
    QCOMPARE(W->taOcenki->RecNo(), 1);
    // Asked of the database directly, since the grid could show a value that was never stored.
    QCOMPARE(m_register->value(QStringLiteral("SELECT \"Ocenka\" FROM ocenki WHERE \"Predmet\" = ?"),
                               {QStringLiteral("Математика")}).toDouble(), stored);
    // The Down key changes rows in the grid; it must not have added one to the table.
    QCOMPARE(m_register->count(QStringLiteral("ocenki")), 2);
    // The cell has to show the stored number in the program's own format, so after a refusal the
    // typed text is gone and the old mark is back.
    QCOMPARE(W->grOcenki->model()->index(0, 2).data().toString(), FloatToStr(stored));
}

void tst_MainWindow::exitClosesTheWindow()
{
    RUN_ONCE();
    UseRegister();
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    // Set up before the click, because a spy records only the signals sent after it was made.
    QSignalSpy Closed(W, &TForm::Closed);
    MessageBoxAnswerer Answerer;
    QTest::mouseClick(W->btbExit, Qt::LeftButton);
    QCOMPARE(Closed.size(), 1);
    QVERIFY(!W->isVisible());
    QCOMPARE(Answerer.texts, QStringList());
}

// The focus walks the whole window in the stored tab order: Tab from a
// control, Ctrl+Tab out of a grid (where Tab walks the cells), and back
// again with Shift+Tab and Ctrl+Shift+Tab; the entry panel's controls come
// in their place once it shows.
void tst_MainWindow::keyboardReachesEveryControl()
{
    RUN_ONCE();
    UseRegister();
    m_register->addStudent(1, QStringLiteral("Иванов Иван"));
    m_register->addMark(1, QStringLiteral("Математика"), 5);
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    QCOMPARE(QApplication::focusWidget(), W->grSpisok);
    // Brings up the entry panel; while it is hidden, Tab passes over its six controls and the
    // order below would not hold.
    Click(W->btbIzm);
    W->grSpisok->setFocus();
    const QList<QWidget *> Order{W->grSpisok, W->btbDob, W->btbIzm, W->btbUdal, W->btbOch, W->btbExit,
                                 W->edShifr, W->edFio, W->edGr, W->edGp, W->btbZap, W->btbOtk,
                                 W->RadioGroup1, W->btbSred, W->grOcenki, W->edPoisk};
    // The control that has the focus, a radio button standing for its group.
    const auto Focused = [W] {
        QWidget *F = QApplication::focusWidget();
        // The focus really sits on one of the radio buttons, whose parent is the group. F may be
        // null when nothing has the focus, hence the check first.
        return F && F->parentWidget() == W->RadioGroup1 ? W->RadioGroup1 : F;
    };
    const auto IsGrid = [](QWidget *C) { return qobject_cast<TDBGrid *>(C) != nullptr; };
    // Sixteen stops and sixteen steps: the remainder makes the last one, from edPoisk at 15, lead
    // to 16 % 16 = 0, the student grid again.
    for (int I = 1; I <= Order.size(); ++I) {
        QWidget *From = Order.at(I - 1);
        Press(Qt::Key_Tab, IsGrid(From) ? Qt::ControlModifier : Qt::NoModifier);
        QVERIFY2(Focused() == Order.at(I % Order.size()),
                 qPrintable(From->objectName() + QStringLiteral(" -> ") + Focused()->objectName()));
    }
    // The same ring backwards: at I = 16 it goes from the student grid to edPoisk, and at I = 1
    // from btbDob back to the student grid.
    for (int I = Order.size(); I > 0; --I) {
        QWidget *From = Order.at(I % Order.size());
        // Qt reports Shift+Tab as a key of its own, Backtab, with the Shift modifier still set.
        Press(Qt::Key_Backtab, IsGrid(From) ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ShiftModifier);
        QVERIFY2(Focused() == Order.at(I - 1),
                 qPrintable(From->objectName() + QStringLiteral(" <- ") + Focused()->objectName()));
    }
}

void tst_MainWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("the window: its caption") << "frmStudreg" << "СТУДРЕГ БД Студентов";
    QTest::newRow("the student grid: its title") << "grSpisok" << "Таблица 1. \"Список Студентов\"";
    QTest::newRow("the marks grid: its title") << "grOcenki" << "Таблица 2. \"Оценки\"";
    QTest::newRow("the code box") << "edShifr" << "Шифр";
    QTest::newRow("the name box") << "edFio" << "Ф.И.О.";
    QTest::newRow("the year of birth box") << "edGr" << "Год рождения";
    QTest::newRow("the year of entry box") << "edGp" << "Год поступления";
    QTest::newRow("the search box: the search label") << "edPoisk" << "Быстрый поиск по фамилии студента";
}

// What a screen reader reads for each control: the text of its label.
void tst_MainWindow::accessibleNames()
{
    RUN_ONCE();
    QFETCH(QString, control);
    QFETCH(QString, name);
    UseRegister();
    TfrmStudreg *W = OpenWindow();
    QVERIFY(W);
    // findChild looks below the window and does not return the window itself, so that row is told
    // apart by name.
    QWidget *C = control == W->objectName() ? W : W->findChild<QWidget *>(control);
    QVERIFY(C);
    // Qt keeps this interface and deletes it; the test must not.
    QAccessibleInterface *Face = QAccessible::queryAccessibleInterface(C);
    QVERIFY(Face);
    QCOMPARE(Face->text(QAccessible::Name), name);
    if (C == W)
        QCOMPARE(Face->role(), QAccessible::Window);
}

void tst_MainWindow::windowOnAScreenThatCannotHoldIt_data()
{
    QTest::addColumn<QRect>("screen");   // its working area, in the program's units
    QTest::addColumn<QPoint>("place");   // of the window's outer rectangle
    // The stored place fits: 167 + 826 = 993 of 1280 across and 133 + 489 = 622 of 1024 down, so
    // nothing moves.
    QTest::newRow("1280×1024: the stored place") << QRect(0, 0, 1280, 1024) << QPoint(167, 133);
    // Downwards the window is pushed up to 512 - 489 = 23. Across, 640 - 826 is negative, so the
    // left edge is held at 0 and the right side runs off the screen.
    QTest::newRow("1280×1024 at scale 2: to the right and bottom edges") << QRect(0, 0, 640, 512) << QPoint(0, 23);
    // Both edges decide: 900 - 826 = 74 and 600 - 489 = 111.
    QTest::newRow("900×600: moved in as far as it must") << QRect(0, 0, 900, 600) << QPoint(74, 111);
    QTest::newRow("a panel along the top: below it") << QRect(0, 40, 1280, 984) << QPoint(167, 133);
    // Fitting the bottom would put the top at 30 + 400 - 489 = -59, above the working area; the
    // top edge wins and the window starts at 30.
    QTest::newRow("too low for the window: title bar first") << QRect(0, 30, 1280, 400) << QPoint(167, 30);
}

// The window keeps its stored size; it moves only as far as the screen
// makes it, and never so that its title bar leaves the screen.
void tst_MainWindow::windowOnAScreenThatCannotHoldIt()
{
    RUN_ONCE();
#ifdef STUDREG_HAVE_QPA
    QFETCH(QRect, screen);
    QFETCH(QPoint, place);
    UseRegister();
    QScreen *Screen = QGuiApplication::primaryScreen();
    // Kept to put the screen back at the end, as later rows and tests use the same one.
    const QRect Whole = Screen->geometry(), Area = Screen->availableGeometry();
    // The whole screen starts at 0, 0 and encloses the working area, so an area that begins at 40
    // leaves a strip above it, as a panel would.
    QWindowSystemInterface::handleScreenGeometryChange(Screen, QRect(QPoint(0, 0), screen.bottomRight() + QPoint(1, 1)),
                                                       screen);
    // The change is queued; it has to be dealt with before the window is created, or the window
    // would be placed by the old screen.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCOMPARE(Screen->availableGeometry(), screen);
    TfrmStudreg *W = CreateWindow();
    W->show();
    QVERIFY(QTest::qWaitForWindowExposed(W));
    // Taken while the changed screen is still in force, since putting the old one back could move
    // the window.
    const QRect Placed = W->frameGeometry();
    QWindowSystemInterface::handleScreenGeometryChange(Screen, Whole, Area);
    QWindowSystemInterface::flushWindowSystemEvents();
    // Compared after the screen is restored, because a failing QCOMPARE returns at once and would
    // leave the changed screen to the next rows.
    QCOMPARE(Placed, QRect(place, QSize(826, 489)));
#else
    QSKIP("needs Qt's platform interface (qt6-base-private-dev) to change the screen");
#endif
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
