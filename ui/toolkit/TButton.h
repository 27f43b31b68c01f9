#pragma once

#include <QPushButton>

// A push button. Its one event is Click: the user pressed it (mouse, space,
// Enter while it has the focus, or a click() from code), bound by the
// stored description's OnClick.
class TButton : public QPushButton
{
    Q_OBJECT

public:
    explicit TButton(QWidget *Parent = nullptr);

Q_SIGNALS:
    void Click();

protected:
    void keyPressEvent(QKeyEvent *Event) override;
};
