#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QTimer;
class QWindow;

// The base of every window of the program. A form is built from its stored
// description, read by class name from the resources (":/forms/<class>.ui"
// for the controls, ":/forms/<class>.components.json" for the non-visual
// components): see TFormReader. The derived class declares each component
// as a property written by the reader and each event handler as a slot;
// it has no code of its own besides the handlers.
//
// Outer geometry. The description stores the window's outer rectangle
// (Left, Top, Width, Height, frame and title bar included); the form takes
// that place and size whenever it is shown. On a screen that cannot hold
// it there (its working area, in the program's scaled units) the form
// keeps its size and moves towards the screen's edges, as far as it must
// and no further: the top left corner, with the title bar, stays on the
// screen first. Where it fits, its place is the stored one.
//
// Activation. Activate is sent when the form is shown, and whenever it
// becomes the focused window after the program had lost the focus to
// another program. Returning to it from another window of the program (an
// error box, a question) is no activation. The rule, which holds alike for
// a window manager and for the offscreen platform: the program left for
// another program when the focus went to no window while the window that
// had it is still shown; a window being closed or destroyed also passes
// the focus through no window, and that does not count.
//
// Events are Qt signals named after the event (Activate); the reader
// connects each bound one to the handler named in the description.
class TForm : public QWidget
{
    Q_OBJECT

public:
    // A form owned by a widget is a window of its own on top of it; any
    // other owner (the application) destroys it explicitly.
    explicit TForm(QObject *AOwner);
    ~TForm() override;

    // Builds the form from its stored description. Called once, after
    // construction, by TApplication::CreateForm; raises Exception when the
    // description cannot be read or names what the form lacks.
    void ReadDescription();

    void Close() { close(); }

Q_SIGNALS:
    void Activate();
    // The form was closed (and is hidden now).
    void Closed();

protected:
    void showEvent(QShowEvent *Event) override;
    bool event(QEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    friend class TFormReader;

    void PlaceOnScreen();
    void FitFrame();   // the frame as made moved in where it fits the screen
    void CheckFrame(); // placed again once the window manager has framed it
    void FocusWindowChanged(QWindow *Window);

    // The outer rectangle stored in the description; empty until read.
    QRect m_outerGeometry;
    // The frame that the last placement allowed for; a window manager tells
    // the real one only after the window is shown.
    QMargins m_placedFrame;
    bool m_placing = false;
    QElapsedTimer m_placingSince;
    QTimer *m_placingPoll = nullptr;
    static constexpr int PlacingGuardMs = 60000;
    static constexpr int PlacingPollMs = 50;
    // The non-visual components, in stored order; owned by the form.
    QList<QPointer<QObject>> m_components;
    // The window that had the focus last (null when none had).
    QPointer<QWindow> m_lastFocus;
    bool m_programWasLeft = false;
};
