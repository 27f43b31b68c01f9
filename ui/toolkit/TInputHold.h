#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

class QEvent;

// What the clerk types and clicks while a command works: held, not lost.
//
// While a hold is in force (Begin ... End, nested), the keys, clicks and
// wheel turns aimed at the window are taken off the event queue and kept in
// their order, and the window's close command is remembered; boxes over the
// window (a question, an error box) and the widgets under Passing (the
// wait box's "Прервать") get theirs as usual. When the last hold ends and
// no command runs any more (the session's hold is over and no engine
// waits), what was kept is given back in its order: keys to the widget
// that has the focus then, as a blocked window would get them from its
// queue, clicks and turns to the widget they were aimed at, and the close
// command last.
class TInputHold : public QObject
{
public:
    static TInputHold &Instance();

    void Begin();
    void End();
    // A command has ended (the toolkit's dispatch of a handler): what was
    // held is given back now when nothing holds any more.
    void CommandEnded();
    // Input aimed at Widget or its children passes while held.
    void SetPassing(QWidget *Widget) { m_passing = Widget; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    TInputHold() = default;
    void GiveBack();

    struct Held
    {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };
    int m_holds = 0;
    bool m_filtering = false;    // the filter stays until what it kept is given back
    bool m_givingBack = false;   // a give-back is scheduled
    std::vector<Held> m_held;
    QPointer<QWidget> m_closing;   // a window whose close command came meanwhile
    QPointer<QWidget> m_passing;
};
