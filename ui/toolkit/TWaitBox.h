#pragma once

#include "EngineWait.h"

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

// The window while an engine waits (EngineWait's host): it repaints and
// answers the window manager, the clerk's input is held (TInputHold), and
// after ShowAfterMs a box over the window says what is waited for, the
// seconds counting, with the button "Прервать", which stops the wait. The
// box stands above the progress of a loop, which it may come with; its
// button takes no focus, so that the clerk's keys stay held for the window.
class TWaitBox : public QObject
{
public:
    static constexpr int ShowAfterMs = 2000;

    // Becomes the engines' host, showing its box over Window (the main form).
    explicit TWaitBox(QWidget *Window);
    ~TWaitBox() override;

    void SetWindow(QWidget *Window) { m_window = Window; }

    // The text of the box for a wait of that cause that has lasted Ms.
    static QString Text(EngineWait::Cause Why, qint64 Ms);

private:
    void Pump(EngineWait::Cause Why, qint64 Ms);
    void Ended();

    QPointer<QWidget> m_window;
    QPointer<QFrame> m_box;
    QLabel *m_text = nullptr;
    QPushButton *m_stop = nullptr;
    bool m_holding = false;
    bool m_waited = false;   // a wait pumped (not only a breath between records)
};
