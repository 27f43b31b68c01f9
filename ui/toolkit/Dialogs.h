#pragma once

#include <QFlags>
#include <QString>

// The toolkit's message dialog: a modal question with a fixed set of
// buttons, answered by the user; the caller goes on with the result.

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes = 0x1, mbNo = 0x2 };
Q_DECLARE_FLAGS(TMsgDlgButtons, TMsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsgDlgButtons)

// Modal results: what the dialog gives back for the button that closed it.
enum TModalResult { mrNone = 0, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Shows Msg (plain text; a line feed breaks the line) with the buttons of
// Buttons, in the order Yes, No, and waits. Returns mrYes or mrNo for the
// button pressed; Escape or the window's close command gives mrNo when No is
// offered, mrCancel otherwise. HelpCtx is accepted for the callers' sake;
// the register has no help.
int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);
// The same with DefaultButton as the button that Enter presses (the first
// offered otherwise): No, where Yes would cost the whole register.
int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn DefaultButton);

class QDialog;

// Runs a modal box of the program. While the box waits for the user the
// program does not look busy (no busy cursor, whatever runs meanwhile), and
// a long handler's moment counts anew from the answer.
int ExecModal(QDialog &Box);
