#include "TRadioGroup.h"

#include <QEvent>
#include <QKeyEvent>
#include <QRadioButton>

TRadioGroup::TRadioGroup(QWidget *Parent)
    : QGroupBox(Parent)
{
}

void TRadioGroup::SetItems(const QStringList &Items)
{
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_items = Items;
    m_itemIndex = -1;
    for (int I = 0; I < m_items.size(); ++I) {
        auto *B = new QRadioButton(m_items.at(I), this);
        connect(B, &QRadioButton::clicked, this, [this, I] { Picked(I); });
        B->installEventFilter(this);
        m_buttons.append(B);
        B->show();
    }
    setFocusProxy(m_buttons.isEmpty() ? nullptr : m_buttons.first());
    Arrange();
}

void TRadioGroup::SetItemIndex(int Index)
{
    if (Index < -1 || Index >= m_buttons.size())
        Index = -1;
    m_itemIndex = Index;
    // Auto-exclusive buttons cannot all be unchecked; none checked is a
    // state of the group, not of the buttons.
    for (int I = 0; I < m_buttons.size(); ++I) {
        QRadioButton *B = m_buttons.at(I);
        B->setAutoExclusive(false);
        B->setChecked(I == Index);
        B->setAutoExclusive(true);
    }
    if (Index >= 0)
        setFocusProxy(m_buttons.at(Index));
}

QRadioButton *TRadioGroup::Button(int Index) const
{
    return Index >= 0 && Index < m_buttons.size() ? m_buttons.at(Index) : nullptr;
}

void TRadioGroup::Picked(int Index)
{
    if (Index == m_itemIndex)
        return;
    m_itemIndex = Index;
    setFocusProxy(m_buttons.at(Index));
    Q_EMIT Click();
}

bool TRadioGroup::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Event->type() != QEvent::KeyPress)
        return QGroupBox::eventFilter(Watched, Event);
    const auto *Key = static_cast<QKeyEvent *>(Event);
    int Step = 0;
    switch (Key->key()) {
    case Qt::Key_Up: case Qt::Key_Left: Step = -1; break;
    case Qt::Key_Down: case Qt::Key_Right: Step = 1; break;
    default: return QGroupBox::eventFilter(Watched, Event);
    }
    if (Key->modifiers() & ~Qt::KeypadModifier)
        return QGroupBox::eventFilter(Watched, Event);
    const int From = m_buttons.indexOf(static_cast<QRadioButton *>(Watched));
    const int N = int(m_buttons.size());
    if (From < 0 || N == 0)
        return false;
    QRadioButton *To = m_buttons.at((From + Step + N) % N);
    To->setFocus(Qt::TabFocusReason);
    if (!To->isChecked())
        To->click();   // checks it and picks it, once
    return true;
}

void TRadioGroup::resizeEvent(QResizeEvent *Event)
{
    QGroupBox::resizeEvent(Event);
    Arrange();
}

void TRadioGroup::changeEvent(QEvent *Event)
{
    QGroupBox::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        Arrange();
}

// Below a caption line of the font's height, the rest of the group less a
// small bottom margin is cut into equal rows, one per item; what does not
// divide evenly is shared above the first row and below the last.
void TRadioGroup::Arrange()
{
    const int N = m_buttons.size();
    if (N == 0)
        return;
    const int TextHeight = fontMetrics().height();
    const int Free = qMax(0, height() - TextHeight - 5);
    const int Row = Free / N;
    const int Top = TextHeight + 1 + (Free % N) / 2;
    for (int I = 0; I < N; ++I)
        m_buttons.at(I)->setGeometry(8, Top + I * Row, qMax(0, width() - 10), Row);
}
