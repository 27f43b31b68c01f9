/*
 * Shows modal boxes and turns the user's answer into an mr code. The shorter MessageDlg picks a
 * default button and calls the longer one, which builds a QMessageBox with Yes and No as asked and
 * runs it through ExecModal. ExecModal brackets the wait with the session's BeginQuestion and
 * EndQuestion.
 */
#include "Dialogs.h"

#include "TDBGrid.h"
#include "TSession.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

QMessageBox::Icon IconOf(TMsgDlgType Type)
{
    switch (Type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType Type)
{
    switch (Type) {
    case mtWarning: return QStringLiteral("Предупреждение");
    case mtError: return QStringLiteral("Ошибка");
    case mtInformation: return QStringLiteral("Информация");
    case mtConfirmation: return QStringLiteral("Подтверждение");
    case mtCustom: break;
    }
    // Only mtCustom gets here; its box carries the program's name as caption.
    return QCoreApplication::applicationName();
}

} // namespace

int ExecModal(QDialog &Box)
{
    // The program waits for the user: it does not look busy meanwhile.
    TSession::Default().BeginQuestion();
    TDBGrid::CatchUpAll();
    const int Result = Box.exec();
    TSession::Default().EndQuestion();
    return Result;
}

int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    // Yes is the default when offered, otherwise No.
    return MessageDlg(Msg, DlgType, Buttons, HelpCtx, Buttons.testFlag(mbYes) ? mbYes : mbNo);
}

int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int /*HelpCtx*/, TMsgDlgBtn DefaultButton)
{
    QMessageBox Box(IconOf(DlgType), CaptionOf(DlgType), Msg, QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Without this Qt guesses the format, and a message containing tags could be shown as rich
    // text.
    Box.setTextFormat(Qt::PlainText);
    QAbstractButton *Yes = Buttons.testFlag(mbYes) ? Box.addButton(QMessageBox::Yes) : nullptr;
    QAbstractButton *No = Buttons.testFlag(mbNo) ? Box.addButton(QMessageBox::No) : nullptr;
    // Escape and closing the window then count as No.
    if (No)
        Box.setEscapeButton(No);
    // If the requested default was not offered, the pointer is null and the choice is left to Qt.
    if (QAbstractButton *Default = DefaultButton == mbNo ? No : Yes)
        Box.setDefaultButton(qobject_cast<QPushButton *>(Default));
    ExecModal(Box);
    QAbstractButton *Clicked = Box.clickedButton();
    // Yes is null when it was not offered, so without the first test a null Clicked would match it
    // and return mrYes.
    if (Clicked && Clicked == Yes)
        return mrYes;
    if (No && (Clicked == No || Clicked == nullptr))
        return mrNo;
    // Reached, for example, when neither button was asked for: Qt then adds an OK button of its
    // own, which matches neither pointer.
    return mrCancel;
}
