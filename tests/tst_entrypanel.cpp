// The entry panel as the user meets it: "Добавить" and "Изменить" open it,
// "Записать" writes its four boxes into the student table and posts,
// "Отказ" only hides it, and the key filters decide what can be typed.

#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "ui/WindowHelpers.h"
#include "WindowFixture.h"
#include "uStudreg.h"

#include <QAction>
#include <QClipboard>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

Q_DECLARE_METATYPE(TDataSetState)

using namespace WindowHelpers;

namespace {

// Codes 1 and 9, so that a new student with a code between them takes his
// place in the middle of the list.
void SeedTwo(TestRegister &Reg)
{
    Reg.addStudent(1, QStringLiteral("Иванов Иван Иванович"), 2001, 2019);
    Reg.addMark(1, QStringLiteral("Математика"), 5);
    Reg.addMark(1, QStringLiteral("Физика"), 4);
    Reg.addStudent(9, QStringLiteral("Петров Пётр"), 2000, 2018, 4.5);
}

// What the current record of the student table holds for the four fields
// of the panel, "null" for a field without a value.
QStringList PanelFields(TTable *Table)
{
    QStringList Values;
    for (const char *Name : {"Shifr", "Fio", "Gr", "Gp"}) {
        TField *F = Table->FieldByName(QLatin1String(Name));
        Values << (F->IsNull() ? QStringLiteral("null") : F->AsString());
    }
    return Values;
}

QStringList BoxTexts(TfrmStudreg *W)
{
    return {W->edShifr->text(), W->edFio->text(), W->edGr->text(), W->edGp->text()};
}

// The four panel fields of the stored student Shifr, "null" for an empty one
// and an empty list when there is no such student.
QStringList StoredFields(TestRegister &Reg, int Shifr)
{
    if (Reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = ?"), {Shifr}) == 0)
        return {};
    QStringList Values{QString::number(Shifr)};
    for (const char *Name : {"Fio", "Gr", "Gp"}) {
        const QVariant V = Reg.value(QStringLiteral("SELECT \"%1\" FROM spisok WHERE \"Shifr\" = ?")
                                         .arg(QLatin1String(Name)), {Shifr});
        Values << (V.isNull() ? QStringLiteral("null") : V.toString());
    }
    return Values;
}

void TypeIntoPanel(TfrmStudreg *W, const QStringList &Texts)
{
    Retype(W->edShifr, Texts.at(0));
    Retype(W->edFio, Texts.at(1));
    Retype(W->edGr, Texts.at(2));
    Retype(W->edGp, Texts.at(3));
}

} // namespace

class tst_EntryPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void addThenSave();
    void failedSave_data();
    void failedSave();
    void refusedCodeCorrectedAndSaved();
    void refusedInsertLeavesPanelHidden();
    void changeThenSaveUnchanged_data();
    void changeThenSaveUnchanged();
    void changeThenCancelKeepsEditState();
    void changedCodeHidesMarks();
    void keyFilters_data();
    void keyFilters();
    void pasteIsFiltered_data();
    void pasteIsFiltered();
    void enterPressesTheFocusedButton();
};

// The engines as the global rows: every test runs on each, with each of its
// own rows, unless it says ONLY_ON or RUN_ONCE.
void tst_EntryPanel::initTestCase_data()
{
    TestRegister::addEngineRows();
}

// The boxes are emptied of what an earlier change left in them; the new
// student is posted with an empty SrBall, stands at his place in the code
// order, and the count keeps its number until the next refresh.
void tst_EntryPanel::addThenSave()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbIzm);
    Click(W->btbOtk);
    QCOMPARE(BoxTexts(W), (QStringList{"1", "Иванов Иван Иванович", "2001", "2019"}));

    Click(W->btbDob);
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsInsert);
    QCOMPARE(BoxTexts(W), (QStringList{"", "", "", ""}));

    TypeIntoPanel(W, {"5", "Сидоров С. Ё.", "1999", "2017"});
    Click(W->btbZap);

    QCOMPARE(Answerer.texts, QStringList());
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(StoredFields(Reg, 5), (QStringList{"5", "Сидоров С. Ё.", "1999", "2017"}));
    QVERIFY(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 5")).isNull());
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 3);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), (QStringList{"1", "5", "9"}));
    QCOMPARE(W->grSpisok->currentIndex().row(), 1);
    QCOMPARE(W->grOcenki->model()->rowCount(), 0);
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 2"));
}

void tst_EntryPanel::failedSave_data()
{
    QTest::addColumn<QString>("opener");          // "add", "change" or "add, then a row clicked"
    QTest::addColumn<QStringList>("typed");       // the four boxes; null: left as the opener put it
    QTest::addColumn<TDataSetState>("state");     // afterwards
    QTest::addColumn<QStringList>("pending");     // the current record's four fields afterwards

    const QStringList Untouched{QString(), QString(), QString(), QString()};
    QTest::newRow("add: empty code") << "add" << QStringList{"", "Новиков Н.", "2000", "2018"}
        << TDataSetState::dsInsert << QStringList{"null", "null", "null", "null"};
    QTest::newRow("add: code out of the 32-bit range") << "add"
        << QStringList{"2147483648", "Новиков Н.", "2000", "2018"}
        << TDataSetState::dsInsert << QStringList{"null", "null", "null", "null"};
    QTest::newRow("add: empty year of birth") << "add" << QStringList{"7", "Новиков Н.", "", "2018"}
        << TDataSetState::dsInsert << QStringList{"7", "Новиков Н.", "null", "null"};
    QTest::newRow("add: empty year of entry") << "add" << QStringList{"7", "Новиков Н.", "2000", ""}
        << TDataSetState::dsInsert << QStringList{"7", "Новиков Н.", "2000", "null"};
    QTest::newRow("add: code held by another student") << "add" << QStringList{"9", "Новиков Н.", "2000", "2018"}
        << TDataSetState::dsInsert << QStringList{"9", "Новиков Н.", "2000", "2018"};
    QTest::newRow("change: year of entry emptied") << "change" << QStringList{"3", "Иванов И.", "2002", ""}
        << TDataSetState::dsEdit << QStringList{"3", "Иванов И.", "2002", "2019"};
    QTest::newRow("change: code of another student") << "change" << QStringList{"9", "Иванов И.", "2002", "2020"}
        << TDataSetState::dsEdit << QStringList{"9", "Иванов И.", "2002", "2020"};
    // The untouched new record, shown above student 1, was dropped when
    // the user clicked student 1's row, so Save meets the table in
    // browse state on him.
    QTest::newRow("add, then a row clicked: field write refused") << "add, then a row clicked"
        << QStringList{"7", "Новиков Н.", "2000", "2018"}
        << TDataSetState::dsBrowse << QStringList{"1", "Иванов Иван Иванович", "2001", "2019"};
}

// Save stops at the failing step with the standard error box: the fields
// before it are in the pending record, nothing reaches the table, the panel
// stays and the boxes keep their text.
void tst_EntryPanel::failedSave()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, opener);
    QFETCH(QStringList, typed);
    QFETCH(TDataSetState, state);
    QFETCH(QStringList, pending);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);

    if (opener == QLatin1String("change")) {
        Click(W->btbIzm);
    } else {
        Click(W->btbDob);
        if (opener == QLatin1String("add, then a row clicked"))
            ClickCell(W->grSpisok, 1, 1);
    }
    TypeIntoPanel(W, typed);
    QCOMPARE(BoxTexts(W), typed);

    MessageBoxAnswerer Answerer;
    Click(W->btbZap);

    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY(!Answerer.texts.first().isEmpty());
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(BoxTexts(W), typed);
    QCOMPARE(W->taSpisok->State(), state);
    QCOMPARE(PanelFields(W->taSpisok), pending);
    // Post did not run: the register holds what it held.
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 2);
    QCOMPARE(StoredFields(Reg, 1), (QStringList{"1", "Иванов Иван Иванович", "2001", "2019"}));
    QCOMPARE(StoredFields(Reg, 9), (QStringList{"9", "Петров Пётр", "2000", "2018"}));
    QCOMPARE(W->lblCount->text(), QStringLiteral("Число студентов 2"));
}

// After a refused Post the user corrects the code box and saves again: all
// four boxes are stored anew and the one new student is posted.
void tst_EntryPanel::refusedCodeCorrectedAndSaved()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbDob);
    TypeIntoPanel(W, {"1", "Новиков Н.", "2000", "2018"});
    Click(W->btbZap);
    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY(W->Panel1->isVisible());

    Click(W->edShifr);
    QTest::keyClick(W->edShifr, Qt::Key_Backspace);
    QTest::keyClicks(W->edShifr, QStringLiteral("3"));
    Click(W->btbZap);

    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(StoredFields(Reg, 3), (QStringList{"3", "Новиков Н.", "2000", "2018"}));
    QCOMPARE(StoredFields(Reg, 1), (QStringList{"1", "Иванов Иван Иванович", "2001", "2019"}));
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 3);
    QCOMPARE(ColumnTexts(W->grSpisok, 0), (QStringList{"1", "3", "9"}));
}

// Add changes the table state before it shows the panel: when Insert is
// refused (the record left pending by a refused Save cannot be posted), the
// panel stays hidden and the boxes keep their text.
void tst_EntryPanel::refusedInsertLeavesPanelHidden()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbDob);
    TypeIntoPanel(W, {"9", "Новиков Н.", "2000", "2018"});
    Click(W->btbZap);
    Click(W->btbOtk);
    QCOMPARE(Answerer.texts.size(), 1);

    Click(W->btbDob);
    QCOMPARE(Answerer.texts.size(), 2);
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(BoxTexts(W), (QStringList{"9", "Новиков Н.", "2000", "2018"}));
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsInsert);
    QCOMPARE(PanelFields(W->taSpisok), (QStringList{"9", "Новиков Н.", "2000", "2018"}));
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 2);
}

void tst_EntryPanel::changeThenSaveUnchanged_data()
{
    QTest::addColumn<QString>("fio");
    QTest::newRow("Russian name") << QStringLiteral("Петров Пётр");
    // Text that Change puts into a box is not filtered, nor is it
    // changed on its way back.
    QTest::newRow("name the filter would refuse") << QStringLiteral("O'Brien-Смит 2");
}

// Change fills the boxes from the current student; Save without touching
// them stores the same values back, SrBall untouched.
void tst_EntryPanel::changeThenSaveUnchanged()
{
    QFETCH_GLOBAL(QString, engine);
    QFETCH(QString, fio);
    TestRegister Reg(engine);
    Reg.addStudent(1, QStringLiteral("Иванов Иван"), 2001, 2019);
    Reg.addStudent(9, fio, 1999, 2017, 4.5);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    ClickCell(W->grSpisok, 1, 0);
    Click(W->btbIzm);
    QVERIFY(W->Panel1->isVisible());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(BoxTexts(W), (QStringList{"9", fio, "1999", "2017"}));

    Click(W->btbZap);
    QCOMPARE(Answerer.texts, QStringList());
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsBrowse);
    QCOMPARE(StoredFields(Reg, 9), (QStringList{"9", fio, "1999", "2017"}));
    QCOMPARE(Reg.value(QStringLiteral("SELECT \"SrBall\" FROM spisok WHERE \"Shifr\" = 9")).toDouble(), 4.5);
    QCOMPARE(Reg.count(QStringLiteral("spisok")), 2);
    QCOMPARE(W->taSpisok->RecNo(), 1);
}

// Cancel hides the panel and nothing more: the record stays pending in edit
// state, the boxes keep what was typed, nothing is written.
void tst_EntryPanel::changeThenCancelKeepsEditState()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;

    Click(W->btbIzm);
    Click(W->edFio);
    QTest::keyClick(W->edFio, Qt::Key_End);
    Type(W->edFio, QStringLiteral(" мл."));
    Click(W->btbOtk);

    QCOMPARE(Answerer.texts, QStringList());
    QVERIFY(W->Panel1->isHidden());
    QCOMPARE(W->taSpisok->State(), TDataSetState::dsEdit);
    QCOMPARE(BoxTexts(W), (QStringList{"1", "Иванов Иван Иванович мл.", "2001", "2019"}));
    QCOMPARE(PanelFields(W->taSpisok), (QStringList{"1", "Иванов Иван Иванович", "2001", "2019"}));
    QCOMPARE(StoredFields(Reg, 1), (QStringList{"1", "Иванов Иван Иванович", "2001", "2019"}));
}

// Save changes only the student record: his marks stay under the old code
// and show under nobody, until a student with that code is entered again.
void tst_EntryPanel::changedCodeHidesMarks()
{
    QFETCH_GLOBAL(QString, engine);
    TestRegister Reg(engine);
    SeedTwo(Reg);
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    QCOMPARE(ColumnTexts(W->grOcenki, 1), (QStringList{"Математика", "Физика"}));

    Click(W->btbIzm);
    Retype(W->edShifr, QStringLiteral("5"));
    Click(W->btbZap);

    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(ColumnTexts(W->grSpisok, 0), (QStringList{"5", "9"}));
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Shifr"))->AsInteger(), 5);
    QCOMPARE(W->grOcenki->model()->rowCount(), 0);
    QCOMPARE(Reg.count(QStringLiteral("ocenki"), QStringLiteral("\"Shifr\" = 1")), 2);
    QCOMPARE(StoredFields(Reg, 5), (QStringList{"5", "Иванов Иван Иванович", "2001", "2019"}));

    Click(W->btbDob);
    TypeIntoPanel(W, {"1", "Новиков Н.", "2000", "2018"});
    Click(W->btbZap);
    QCOMPARE(Answerer.texts, QStringList());
    QCOMPARE(W->taSpisok->FieldByName(QStringLiteral("Fio"))->AsString(), QStringLiteral("Новиков Н."));
    QCOMPARE(ColumnTexts(W->grOcenki, 1), (QStringList{"Математика", "Физика"}));
}

void tst_EntryPanel::keyFilters_data()
{
    QTest::addColumn<QString>("typed");    // one character
    QTest::addColumn<bool>("name");        // taken by the name box
    QTest::addColumn<bool>("digits");      // taken by the code and year boxes

    auto Row = [](const char *Case, const QString &Ch, bool Name, bool Digits) {
        QTest::newRow(Case) << Ch << Name << Digits;
    };
    Row("Latin capital A", "A", false, false);
    Row("Latin small z", "z", false, false);
    Row("hyphen-minus", "-", false, false);
    Row("apostrophe", "'", false, false);
    Row("comma, before the full stop", ",", false, false);
    Row("full stop 0x2E", ".", true, false);
    Row("slash, before 0", "/", false, false);
    Row("digit 0", "0", false, true);
    Row("digit 9", "9", false, true);
    Row("colon, after 9", ":", false, false);
    Row("space", " ", true, false);
    Row("backspace", "\b", true, true);
    Row("carriage return", "\r", false, false);
    Row("capital А 0xC0", QStringLiteral("А"), true, false);
    Row("capital Я 0xDF", QStringLiteral("Я"), true, false);
    Row("small а 0xE0", QStringLiteral("а"), true, false);
    Row("small я 0xFF", QStringLiteral("я"), true, false);
    Row("capital Ё 0xA8", QStringLiteral("Ё"), true, false);
    Row("small ё 0xB8", QStringLiteral("ё"), true, false);
    Row("section sign 0xA7, before Ё", QStringLiteral("§"), false, false);
    Row("numero sign 0xB9, after ё", QStringLiteral("№"), false, false);
    Row("Ukrainian і 0xB3", QStringLiteral("і"), false, false);
    Row("Ukrainian ї 0xBF, before А", QStringLiteral("ї"), false, false);
    Row("Serbian Ђ 0x80", QStringLiteral("Ђ"), false, false);
    Row("minus sign U+2212", QStringLiteral("\u2212"), false, false);
}

// One typed character, as a key press, into each box of the panel holding
// some text with the cursor at its end: a character taken is inserted (or,
// for backspace, deletes the last one); a swallowed one changes nothing,
// and a swallowed Return does not reach the box either.
void tst_EntryPanel::keyFilters()
{
    RUN_ONCE();
    QFETCH(QString, typed);
    QFETCH(bool, name);
    QFETCH(bool, digits);
    TestRegister Reg;
    const WindowFixture W;
    QVERIFY(W);
    Click(W->btbDob);

    const QList<std::pair<TEdit *, bool>> Boxes{
        {W->edFio, name}, {W->edShifr, digits}, {W->edGr, digits}, {W->edGp, digits}};
    for (const auto &[Box, Taken] : Boxes) {
        const QString Before = Box == W->edFio ? QStringLiteral("Ив") : QStringLiteral("12");
        Box->setText(Before);
        Click(Box);
        QTest::keyClick(Box, Qt::Key_End);
        QSignalSpy Returned(Box, &QLineEdit::returnPressed);

        const QChar Ch = typed.at(0);
        if (Ch.unicode() < 0x80)
            QTest::keyClick(Box, Ch.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, Box, Qt::Key_unknown, typed, {});

        QString Expected = Before;
        if (Taken && Ch == QLatin1Char('\b'))
            Expected.chop(1);
        else if (Taken && Ch != QLatin1Char('\r'))
            Expected += typed;
        QCOMPARE(Box->text(), Expected);
        QCOMPARE(Returned.size(), 0);
    }
}

void tst_EntryPanel::pasteIsFiltered_data()
{
    QTest::addColumn<QString>("way");
    for (const char *Way : {"Ctrl+V", "Shift+Insert", "context menu", "middle button", "drop"})
        QTest::newRow(Way) << QString::fromLatin1(Way);
}

// Text put into a box other than by typing goes through the same filter,
// character by character: a sign, Latin letters, a tab, a bell, an emoji
// and a newline are left out; what the box takes goes in at the cursor.
void tst_EntryPanel::pasteIsFiltered()
{
    RUN_ONCE();
    QFETCH(QString, way);
    if (way == QLatin1String("middle button") && !QGuiApplication::clipboard()->supportsSelection())
        QSKIP("this platform has no selection to paste");
    TestRegister Reg;
    const WindowFixture W;
    QVERIFY(W);
    Click(W->btbDob);
    const QString Pasted = QStringLiteral("-12Ab\tя\U0001F600\u0007ё.3 4\n\u0130");
    const QList<std::pair<TEdit *, QString>> Boxes{
        {W->edFio, QStringLiteral("Ивяё. ")}, {W->edShifr, QStringLiteral("121234")}, {W->edGp, QStringLiteral("121234")}};
    for (const auto &[Box, Expected] : Boxes) {
        Box->setText(Box == W->edFio ? QStringLiteral("Ив") : QStringLiteral("12"));
        Click(Box);
        QTest::keyClick(Box, Qt::Key_End);
        QGuiApplication::clipboard()->setText(Pasted);
        if (way == QLatin1String("Ctrl+V")) {
            QTest::keyClick(Box, Qt::Key_V, Qt::ControlModifier);
        } else if (way == QLatin1String("Shift+Insert")) {
            QTest::keyClick(Box, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (way == QLatin1String("context menu")) {
            QTimer::singleShot(50, Box, [] {
                QWidget *Popup = QApplication::activePopupWidget();
                QVERIFY(Popup);
                for (QAction *Action : Popup->actions())
                    if (Action->text().endsWith(QStringLiteral("\tCtrl+V")))
                        Action->trigger();
                Popup->close();
            });
            QContextMenuEvent Menu(QContextMenuEvent::Mouse, Box->rect().center(), Box->mapToGlobal(Box->rect().center()));
            QApplication::sendEvent(Box, &Menu);
        } else if (way == QLatin1String("middle button")) {
            QGuiApplication::clipboard()->setText(Pasted, QClipboard::Selection);
            QTest::mouseClick(Box, Qt::MiddleButton, {}, QPoint(Box->width() - 2, Box->height() / 2));
        } else {
            QMimeData Data;
            Data.setText(Pasted);
            const QPointF At(Box->width() - 2, Box->height() / 2);
            QDragEnterEvent Enter(At.toPoint(), Qt::CopyAction, &Data, Qt::LeftButton, {});
            QApplication::sendEvent(Box, &Enter);
            QDragMoveEvent Move(At.toPoint(), Qt::CopyAction, &Data, Qt::LeftButton, {});
            QApplication::sendEvent(Box, &Move);
            QDropEvent Drop(At, Qt::CopyAction, &Data, Qt::LeftButton, {});
            QApplication::sendEvent(Box, &Drop);
        }
        QCoreApplication::sendPostedEvents();
        QCOMPARE(Box->text(), Expected);
    }
}

// Enter on a button that has the focus presses it, as Space does: the
// panel opens on "Добавить", the new student is stored on "Записать".
void tst_EntryPanel::enterPressesTheFocusedButton()
{
    RUN_ONCE();
    TestRegister Reg;
    const WindowFixture W;
    QVERIFY(W);
    MessageBoxAnswerer Answerer;
    W->btbDob->setFocus();
    Press(Qt::Key_Return);
    QVERIFY(W->Panel1->isVisible());
    Retype(W->edShifr, QStringLiteral("7"));
    Retype(W->edFio, QStringLiteral("Новиков"));
    Retype(W->edGr, QStringLiteral("2002"));
    Retype(W->edGp, QStringLiteral("2020"));
    W->btbZap->setFocus();
    QTest::keyClick(W->btbZap, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(Answerer.texts, QStringList());
    QVERIFY(!W->Panel1->isVisible());
    QCOMPARE(Reg.count(QStringLiteral("spisok"), QStringLiteral("\"Shifr\" = 7")), 1);
}

QTEST_MAIN(tst_EntryPanel)
#include "tst_entrypanel.moc"
