/*
 * Passes QPushButton's clicked on as Click, with auto-default switched off.
 */
#include "TButton.h"

TButton::TButton(QWidget *Parent)
    : QPushButton(Parent)
{
    // Otherwise Qt makes a button inside a QDialog auto-default, and Return could press it.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, &TButton::Click);
}
