/*
 * Opens both tables at each activation, before the student count is read for the label, and closes
 * the form on request.
 */
#include "uStudreg.h"

#include "SysUtils.h"

TfrmStudreg *frmStudreg = nullptr;

TfrmStudreg::TfrmStudreg(QObject *AOwner)
    : TForm(AOwner)
{
}

void TfrmStudreg::btbExitClick(QObject * /*Sender*/)
{
    Close();
}

void TfrmStudreg::FormActivate(QObject * /*Sender*/)
{
    taSpisok->Open();
    taOcenki->Open();
    Panel1->setVisible(false);
    lblCount->setText(QStringLiteral("Число студентов ") + IntToStr(taSpisok->RecordCount()));
}
