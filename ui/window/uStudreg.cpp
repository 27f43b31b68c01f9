#include "uStudreg.h"

#include "Dialogs.h"
#include "SysUtils.h"
#include "TTransaction.h"

#include <QElapsedTimer>

TfrmStudreg *frmStudreg = nullptr;

// The window's stored description and the program's icon (studreg.qrc) are
// resources of a static library: nothing would pull them into a program
// without this reference. It runs as the program starts, before
// TApplication::Initialize sets the icon and CreateForm reads the
// description, in every program that uses the window, since each one links
// this file for TfrmStudreg's constructor. (Outside any namespace, as
// Q_INIT_RESOURCE must be.)
static bool RegisterResources()
{
    Q_INIT_RESOURCE(studreg);
    return true;
}
[[maybe_unused]] static const bool ResourcesRegistered = RegisterResources();

namespace {

// Windows-1251 codes that the key filters judge. All ranges are inclusive.
constexpr AnsiChar Backspace = 0x08;
constexpr AnsiChar Space = 0x20;
constexpr AnsiChar FullStop = 0x2E;
constexpr AnsiChar Digit0 = 0x30, Digit9 = 0x39;
constexpr AnsiChar CapitalYo = 0xA8, SmallYo = 0xB8;
constexpr AnsiChar CapitalA = 0xC0;   // А; 0xC0..0xFF is А..Я, а..я

// The name box takes the 33 capital and 33 small Russian letters, the full
// stop, the space and backspace; every other character, control
// characters included, is swallowed.
void NameFilter(AnsiChar &Key)
{
    const bool Accepted = Key >= CapitalA || Key == CapitalYo || Key == SmallYo
        || Key == FullStop || Key == Space || Key == Backspace;
    if (!Accepted)
        Key = 0;
}

// The code and year boxes take digits and backspace only: no sign, so no
// negative number can be typed.
void DigitFilter(AnsiChar &Key)
{
    const bool Accepted = (Key >= Digit0 && Key <= Digit9) || Key == Backspace;
    if (!Accepted)
        Key = 0;
}

// The count label refresh: run at every activation and at the end of
// "Удалить", by nothing else.
void RefreshCount(TLabel *Label, const TTable *Table)
{
    Label->setText(QStringLiteral("Число студентов ") + IntToStr(Table->RecordCount()));
}

} // namespace

TfrmStudreg::TfrmStudreg(QObject *AOwner)
    : TForm(AOwner)
{
}

void TfrmStudreg::btbExitClick(QObject * /*Sender*/)
{
    Close();
}

// Hides the panel and nothing else: a record pending in the student table
// stays pending, and the boxes keep their text.
void TfrmStudreg::btbOtkClick(QObject * /*Sender*/)
{
    Panel1->setVisible(false);
}

void TfrmStudreg::FormActivate(QObject * /*Sender*/)
{
    taSpisok->Open();
    taOcenki->Open();
    Panel1->setVisible(false);
    RefreshCount(lblCount, taSpisok);
}

// The table state changes first: when Insert fails, the panel stays hidden
// and the boxes keep their text.
void TfrmStudreg::btbDobClick(QObject * /*Sender*/)
{
    taSpisok->Insert();
    Panel1->setVisible(true);
    edShifr->setText(QString());
    edFio->setText(QString());
    edGr->setText(QString());
    edGp->setText(QString());
}

// The same Save serves a new and a changed student; which one it is, the
// table's state alone remembers. Each field is stored before the next box
// is read, so a failing box leaves the fields before it in the pending
// record, and only a Post that went through hides the panel.
void TfrmStudreg::btbZapClick(QObject * /*Sender*/)
{
    taSpisok->FieldByName(QStringLiteral("Shifr"))->SetAsInteger(StrToInt(edShifr->text()));
    taSpisok->FieldByName(QStringLiteral("Fio"))->SetAsString(edFio->text());
    taSpisok->FieldByName(QStringLiteral("Gr"))->SetAsInteger(StrToInt(edGr->text()));
    taSpisok->FieldByName(QStringLiteral("Gp"))->SetAsInteger(StrToInt(edGp->text()));
    taSpisok->Post();
    Panel1->setVisible(false);
}

// The panel shows first, before Edit is tried. Text put into the boxes here
// is not filtered: a stored name goes back as it is.
void TfrmStudreg::btbIzmClick(QObject * /*Sender*/)
{
    Panel1->setVisible(true);
    taSpisok->Edit();
    edShifr->setText(taSpisok->FieldByName(QStringLiteral("Shifr"))->AsString());
    edFio->setText(taSpisok->FieldByName(QStringLiteral("Fio"))->AsString());
    edGr->setText(taSpisok->FieldByName(QStringLiteral("Gr"))->AsString());
    edGp->setText(taSpisok->FieldByName(QStringLiteral("Gp"))->AsString());
}

// The marks go first, while their student is still current (the marks
// table follows him); then the student. He and his marks go in one
// transaction: a failure or a crash half-way leaves him whole. The count is
// read anew whatever the answer, so No refreshes it as well.
void TfrmStudreg::btbUdalClick(QObject * /*Sender*/)
{
    if (MessageDlg(QStringLiteral(" Вы действительно хотите \n Удалить Выделенную Строку?"),
                   mtConfirmation, {mbYes, mbNo}, 0) == mrYes) {
        taOcenki->First();
        TTransaction Deletion(*taSpisok);
        while (!taOcenki->Eof())
            taOcenki->Delete();
        taSpisok->Delete();
        Deletion.Commit();
    }
    RefreshCount(lblCount, taSpisok);
}

// Item 0, 1, 2 selects the primary index, "iFio", "iGr"; no item selected
// (-1) changes nothing.
void TfrmStudreg::RadioGroup1Click(QObject * /*Sender*/)
{
    switch (RadioGroup1->ItemIndex()) {
    case 0: taSpisok->SetIndexName(QString()); break;
    case 1: taSpisok->SetIndexName(QStringLiteral("iFio")); break;
    case 2: taSpisok->SetIndexName(QStringLiteral("iGr")); break;
    default: break;
    }
}

// The mean of the current student's marks into his SrBall, left pending
// (only "Записать" posts). The count and the running sum are single
// precision, each addition rounded to it; the quotient is taken in double.
// So 5, 4, 4 give 4.333333333333333 (13/3, not the single 4.3333335), and
// 4.1, 4.2 give 4.150000095367432 (their single-precision sum halved). With
// no marks nothing happens at all: no Edit, no write, no division by zero.
// The divisor is the count read first, not the records visited.
void TfrmStudreg::btbSredClick(QObject * /*Sender*/)
{
    const float Count = float(taOcenki->RecordCount());
    if (Count == 0.0f)
        return;
    taOcenki->First();
    float Sum = 0.0f;
    while (!taOcenki->Eof()) {
        Sum = float(double(Sum) + taOcenki->FieldByName(QStringLiteral("Ocenka"))->AsFloat());
        taOcenki->Next();
    }
    taSpisok->Edit();
    taSpisok->FieldByName(QStringLiteral("SrBall"))->SetAsFloat(double(Sum) / double(Count));
}

void TfrmStudreg::edFioKeyPress(QObject * /*Sender*/, AnsiChar &Key)
{
    NameFilter(Key);
}

void TfrmStudreg::edGrKeyPress(QObject * /*Sender*/, AnsiChar &Key)
{
    DigitFilter(Key);
}

void TfrmStudreg::edShifrKeyPress(QObject * /*Sender*/, AnsiChar &Key)
{
    DigitFilter(Key);
}

void TfrmStudreg::edGpKeyPress(QObject * /*Sender*/, AnsiChar &Key)
{
    DigitFilter(Key);
}

// Student by student from the first in the current order, each after all
// of his marks, one Delete per record, each student with his marks stored
// together: stopped at any point, the register holds every student whole
// or not at all. The count label is left as it was until the next refresh.
void TfrmStudreg::btbOchClick(QObject * /*Sender*/)
{
    // Enter answers No: one key must not empty the register.
    if (MessageDlg(QStringLiteral(" Вы действительно хотите \n Удалить Все данные таблицы?"),
                   mtConfirmation, {mbYes, mbNo}, 0, mbNo) != mrYes)
        return;
    // Students share a transaction until about BatchMs of work has
    // gathered, each behind a mark of his own: one commit (which writes the
    // changed pages of both tables and their indexes) for many students
    // instead of one each. A failure takes back only the student it hit;
    // those before him in the batch are committed.
    constexpr qint64 BatchMs = 100;
    taSpisok->First();
    while (!taSpisok->Eof()) {
        TTransaction Batch(*taSpisok);
        QElapsedTimer Gathered;
        Gathered.start();
        try {
            do {
                Batch.Mark();
                taOcenki->First();
                while (!taOcenki->Eof())
                    taOcenki->Delete();
                taSpisok->Delete();
                Batch.Keep();
            } while (!taSpisok->Eof() && Gathered.elapsed() < BatchMs);
        } catch (...) {
            Batch.BackToMark();
            Batch.Commit();
            throw;
        }
        Batch.Commit();
    }
}

// One Locate per change of the text, the whole text as typed (the empty
// text too), case-sensitive, by prefix; what it finds or not is not
// reported.
void TfrmStudreg::edPoiskChange(QObject * /*Sender*/)
{
    TLocateOptions Options;
    Options |= loPartialKey;
    taSpisok->Locate(QStringLiteral("Fio"), QVariant(edPoisk->text()), Options);
}
