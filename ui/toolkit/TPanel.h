#pragma once

#include <QFrame>

// A raised panel that holds other controls; showing and hiding it shows and
// hides them all.
class TPanel : public QFrame
{
    Q_OBJECT

public:
    explicit TPanel(QWidget *Parent = nullptr);
};
