/*
 * Treats its text as plain, so markup shows literally, and takes its width from the size hint, at
 * least one pixel.
 */
#include "TLabel.h"

#include <QEvent>

TLabel::TLabel(QWidget *Parent)
    : QLabel(Parent)
{
    setTextFormat(Qt::PlainText);
}

void TLabel::setText(const QString &Text)
{
    QLabel::setText(Text);
    FitWidth();
}

void TLabel::changeEvent(QEvent *Event)
{
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        FitWidth();
}

void TLabel::FitWidth()
{
    resize(qMax(1, sizeHint().width()), height());
}
