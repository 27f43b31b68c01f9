#pragma once

#include <QGroupBox>
#include <QStringList>
#include <QVector>

class QRadioButton;

// A captioned group of radio buttons, one per entry of Items, spread evenly
// over the group's height below its caption. ItemIndex is the index of the
// checked item, -1 when none is (also after Items change). Click is sent
// when the user picks an item other than the checked one, by a click or by
// an arrow key, which moves to the next or previous item (round the ends)
// and picks it; setting ItemIndex from code sends nothing.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)

public:
    explicit TRadioGroup(QWidget *Parent = nullptr);

    QStringList Items() const { return m_items; }
    void SetItems(const QStringList &Items);
    int ItemIndex() const { return m_itemIndex; }
    void SetItemIndex(int Index);

    // The button of item Index (for keyboard and mouse access).
    QRadioButton *Button(int Index) const;

Q_SIGNALS:
    void Click();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void changeEvent(QEvent *Event) override;

private:
    void Arrange();
    void Picked(int Index);

    QStringList m_items;
    QVector<QRadioButton *> m_buttons;
    int m_itemIndex = -1;
};
