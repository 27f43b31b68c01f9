/*
 * Sets the raised edge once, at construction; QFrame itself paints it.
 */
#include "TPanel.h"

TPanel::TPanel(QWidget *Parent)
    : QFrame(Parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
}
