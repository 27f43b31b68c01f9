/*
 * Declares the form whose handlers work on two tables, taSpisok for the students and taOcenki for
 * the marks of the current one. Entry runs in steps: btbDobClick or btbIzmClick puts taSpisok into
 * insert or edit state and shows Panel1, then btbZapClick copies the boxes into the pending record
 * and posts it. Moving taSpisok changes what taOcenki holds, so deletion empties taOcenki before
 * it removes the student.
 */
#pragma once

#include "TButton.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TEdit.h"
#include "TForm.h"
#include "TLabel.h"
#include "TPanel.h"
#include "TRadioGroup.h"
#include "TTable.h"

// The register's main window: the student list with the marks of the
// selected student beside it, the command buttons, the entry panel, the
// sort order and the quick search. Built from uStudreg.ui and
// uStudreg.components.json; every component is a member written by the
// form reader, every command a handler bound there by name.
class TfrmStudreg : public TForm
{
    Q_OBJECT
    Q_PROPERTY(TDBGrid *grSpisok MEMBER grSpisok)
    Q_PROPERTY(TDataSource *dsSpisok MEMBER dsSpisok)
    Q_PROPERTY(TTable *taSpisok MEMBER taSpisok)
    Q_PROPERTY(TButton *btbDob MEMBER btbDob)
    Q_PROPERTY(TButton *btbIzm MEMBER btbIzm)
    Q_PROPERTY(TButton *btbUdal MEMBER btbUdal)
    Q_PROPERTY(TButton *btbOch MEMBER btbOch)
    Q_PROPERTY(TButton *btbExit MEMBER btbExit)
    Q_PROPERTY(TPanel *Panel1 MEMBER Panel1)
    Q_PROPERTY(TEdit *edShifr MEMBER edShifr)
    Q_PROPERTY(TEdit *edFio MEMBER edFio)
    Q_PROPERTY(TEdit *edGr MEMBER edGr)
    Q_PROPERTY(TEdit *edGp MEMBER edGp)
    Q_PROPERTY(TButton *btbZap MEMBER btbZap)
    Q_PROPERTY(TButton *btbOtk MEMBER btbOtk)
    Q_PROPERTY(TLabel *Label1 MEMBER Label1)
    Q_PROPERTY(TLabel *Label2 MEMBER Label2)
    Q_PROPERTY(TLabel *Label3 MEMBER Label3)
    Q_PROPERTY(TLabel *Label4 MEMBER Label4)
    Q_PROPERTY(TRadioGroup *RadioGroup1 MEMBER RadioGroup1)
    Q_PROPERTY(TButton *btbSred MEMBER btbSred)
    Q_PROPERTY(TDBGrid *grOcenki MEMBER grOcenki)
    Q_PROPERTY(TDataSource *dsOcenki MEMBER dsOcenki)
    Q_PROPERTY(TTable *taOcenki MEMBER taOcenki)
    Q_PROPERTY(TLabel *Label5 MEMBER Label5)
    Q_PROPERTY(TLabel *Label6 MEMBER Label6)
    Q_PROPERTY(TLabel *lblCount MEMBER lblCount)
    Q_PROPERTY(TEdit *edPoisk MEMBER edPoisk)
    Q_PROPERTY(TLabel *Label7 MEMBER Label7)

public:
    // Null until the form reader writes them through the properties above, so the constructor
    // cannot use them, and a renamed member needs the same new name in the form's description.
    TDBGrid *grSpisok = nullptr;
    TDataSource *dsSpisok = nullptr;
    TTable *taSpisok = nullptr;
    TButton *btbDob = nullptr;
    TButton *btbIzm = nullptr;
    TButton *btbUdal = nullptr;
    TButton *btbOch = nullptr;
    TButton *btbExit = nullptr;
    TPanel *Panel1 = nullptr;
    TEdit *edShifr = nullptr;
    TEdit *edFio = nullptr;
    TEdit *edGr = nullptr;
    TEdit *edGp = nullptr;
    TButton *btbZap = nullptr;
    TButton *btbOtk = nullptr;
    TLabel *Label1 = nullptr;
    TLabel *Label2 = nullptr;
    TLabel *Label3 = nullptr;
    TLabel *Label4 = nullptr;
    TRadioGroup *RadioGroup1 = nullptr;
    TButton *btbSred = nullptr;
    TDBGrid *grOcenki = nullptr;
    TDataSource *dsOcenki = nullptr;
    TTable *taOcenki = nullptr;
    TLabel *Label5 = nullptr;
    TLabel *Label6 = nullptr;
    TLabel *lblCount = nullptr;
    TEdit *edPoisk = nullptr;
    TLabel *Label7 = nullptr;

    explicit TfrmStudreg(QObject *AOwner);

public Q_SLOTS:
    void btbExitClick(QObject *Sender);
    void btbOtkClick(QObject *Sender);
    void FormActivate(QObject *Sender);
    void btbDobClick(QObject *Sender);
    void btbZapClick(QObject *Sender);
    void btbIzmClick(QObject *Sender);
    void btbUdalClick(QObject *Sender);
    void RadioGroup1Click(QObject *Sender);
    // Walks taOcenki to its end, which is one reason btbUdalClick calls First before its loop:
    // started at Eof, it would delete no marks.
    void btbSredClick(QObject *Sender);
    // A filter rejects a character by setting Key to 0: Latin A (0x41) becomes 0, while 0xC0
    // passes unchanged.
    void edFioKeyPress(QObject *Sender, AnsiChar &Key);
    void edGrKeyPress(QObject *Sender, AnsiChar &Key);
    void edShifrKeyPress(QObject *Sender, AnsiChar &Key);
    void edGpKeyPress(QObject *Sender, AnsiChar &Key);
    // If the third student of a batch fails, the first two stay deleted, the third keeps his
    // marks, and the exception goes on to the caller.
    void btbOchClick(QObject *Sender);
    void edPoiskChange(QObject *Sender);
};

// Starts null, and the constructor does not set it.
extern TfrmStudreg *frmStudreg;
