#include "TButton.h"

#include <QKeyEvent>

TButton::TButton(QWidget *Parent)
    : QPushButton(Parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &TButton::Click);
}

// Enter on a focused button presses it, as on the desktops the clerks
// come from; a button here is never a dialog's default one.
void TButton::keyPressEvent(QKeyEvent *Event)
{
    if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter)
        && !(Event->modifiers() & ~Qt::KeypadModifier) && !Event->isAutoRepeat()) {
        Event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(Event);
}
