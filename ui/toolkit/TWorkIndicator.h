#pragma once

#include <QObject>
#include <QPointer>

class QFrame;
class QLabel;
class QProgressBar;
class QWidget;

// What the window shows while a handler works longer than a moment: the
// busy cursor, and for a record-by-record loop a box over the window with
// the records done of the total. At each step of such a loop the window
// repaints (what a closed question box covered included), while the
// user's keys, clicks and the window's close command are held (TInputHold)
// until this command ends, so that no other command starts before it. The session calls it
// (TSession::SetBusyIndicator, SetProgressIndicator); the box goes with the
// busy cursor.
class TWorkIndicator : public QObject
{
public:
    // Shows on Window, the main form.
    explicit TWorkIndicator(QWidget *Window);
    ~TWorkIndicator() override;

    void Busy(bool On);
    void Progress(int Done, int Total, bool Removing);

private:
    QPointer<QWidget> m_window;
    QPointer<QFrame> m_box;
    QLabel *m_text = nullptr;
    QProgressBar *m_bar = nullptr;
    bool m_busy = false;
};
