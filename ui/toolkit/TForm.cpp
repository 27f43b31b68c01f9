#include "TForm.h"

#include "TApplication.h"
#include "TFormReader.h"
#include "TTable.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

TForm::TForm(QObject *AOwner)
    : QWidget(qobject_cast<QWidget *>(AOwner), Qt::Window)
{
    if (auto *App = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_lastFocus = QGuiApplication::focusWindow();
        connect(App, &QGuiApplication::focusWindowChanged, this, &TForm::FocusWindowChanged);
    }
}

// The controls go first, so that no grid outlives the data source it is
// linked to; then the components, last stored first, so that a detail
// table goes before its master's source.
TForm::~TForm()
{
    const QList<QWidget *> Controls = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *W : Controls)
        if (!W->isWindow())
            delete W;
    for (auto It = m_components.rbegin(); It != m_components.rend(); ++It)
        delete It->data();
}

void TForm::ReadDescription()
{
    TFormReader(this).Read();
}

void TForm::PlaceOnScreen()
{
    if (m_outerGeometry.isEmpty())
        return;
    QMargins Frame;
    if (QWindow *W = windowHandle())
        Frame = W->frameMargins();
    m_placedFrame = Frame;
    QRect Outer = m_outerGeometry;
    const QScreen *Screen = QGuiApplication::screenAt(Outer.center());
    if (!Screen)
        Screen = screen();
    if (Screen) {
        const QRect Area = Screen->availableGeometry();
        Outer.moveLeft(qMax(Area.left(), qMin(Outer.left(), Area.right() + 1 - Outer.width())));
        Outer.moveTop(qMax(Area.top(), qMin(Outer.top(), Area.bottom() + 1 - Outer.height())));
    }
    const QSize Inner(m_outerGeometry.width() - Frame.left() - Frame.right(),
                      m_outerGeometry.height() - Frame.top() - Frame.bottom());
    if (Frame.isNull()) {
        // The outer place, which the window manager keeps for the frame
        // it is yet to make.
        move(Outer.topLeft());
        resize(Inner);
    } else {
        // The inner place, from the frame as made: the widget's own idea
        // of its outer place may still be of the window unframed.
        setGeometry(QRect(Outer.topLeft() + QPoint(Frame.left(), Frame.top()), Inner));
    }
}

void TForm::FitFrame()
{
    // The frame as the window manager made it, which may be larger than
    // the one asked for (a title bar measured at another scale): in each
    // direction it fits the screen, it is moved in as far as it must.
    const QRect Real = frameGeometry();
    const QScreen *Screen = QGuiApplication::screenAt(Real.center());
    if (!Screen || Real.isEmpty())
        return;
    const QRect Area = Screen->availableGeometry();
    QPoint To = Real.topLeft();
    if (Real.width() <= Area.width())
        To.setX(qBound(Area.left(), To.x(), Area.right() + 1 - Real.width()));
    if (Real.height() <= Area.height())
        To.setY(qBound(Area.top(), To.y(), Area.bottom() + 1 - Real.height()));
    if (To != Real.topLeft())
        move(To);
}

void TForm::showEvent(QShowEvent *Event)
{
    QWidget::showEvent(Event);
    if (Event->spontaneous())
        return;
    PlaceOnScreen();
    // Until the window manager has framed the window, its frame is unknown:
    // the place is taken again once it is, however long the manager takes,
    // and never after (so as not to undo the user's own moves). A frame
    // made around a window that stays where it is sends the window no
    // event, so the frame is looked at until it comes. Without a window
    // manager no frame comes; the guard ends the wait then.
    m_placing = true;
    m_placingSince.start();
    if (!m_placingPoll) {
        m_placingPoll = new QTimer(this);
        m_placingPoll->setInterval(PlacingPollMs);
        connect(m_placingPoll, &QTimer::timeout, this, &TForm::CheckFrame);
    }
    m_placingPoll->start();
    m_programWasLeft = false;
    // Activation runs once the window is up, from the event loop, as a
    // shown window's first event.
    QMetaObject::invokeMethod(this, [this] {
        if (isVisible())
            TApplication::Dispatch([this] { Q_EMIT Activate(); });
    }, Qt::QueuedConnection);
}

// Before the window goes, every record left pending in its tables goes by
// the table layer's rule; a refused post is shown and keeps the window
// open, so that nothing typed is lost.
bool TForm::event(QEvent *Event)
{
    const bool Handled = QWidget::event(Event);
    if (m_placing && (Event->type() == QEvent::Move || Event->type() == QEvent::Resize
                      || Event->type() == QEvent::Expose || Event->type() == QEvent::UpdateRequest)) {
        CheckFrame();
        FitFrame();
    }
    return Handled;
}

void TForm::CheckFrame()
{
    if (!m_placing) {
        m_placingPoll->stop();
        return;
    }
    QWindow *W = windowHandle();
    const QMargins Frame = W ? W->frameMargins() : QMargins();
    if (Frame != m_placedFrame) {
        m_placing = false;
        PlaceOnScreen();
        FitFrame();
    } else if (!Frame.isNull() || m_placingSince.hasExpired(PlacingGuardMs)) {
        // Framed as the placement allowed for (shown again), or no frame
        // is coming.
        m_placing = false;
    }
    if (!m_placing)
        m_placingPoll->stop();
}

void TForm::closeEvent(QCloseEvent *Event)
{
    const bool Left = TApplication::Dispatch([this] {
        for (auto It = m_components.rbegin(); It != m_components.rend(); ++It)
            if (auto *T = qobject_cast<TTable *>(It->data()))
                T->CheckBrowseMode();
    });
    if (!Left) {
        Event->ignore();
        return;
    }
    QWidget::closeEvent(Event);
    if (Event->isAccepted())
        Q_EMIT Closed();
}

void TForm::FocusWindowChanged(QWindow *Window)
{
    if (!Window) {
        if (m_lastFocus && m_lastFocus->isVisible())
            m_programWasLeft = true;
    } else {
        if (Window == windowHandle() && m_programWasLeft && isVisible()) {
            m_programWasLeft = false;
            m_lastFocus = Window;
            TApplication::Dispatch([this] { Q_EMIT Activate(); });
            return;
        }
        m_programWasLeft = false;
    }
    m_lastFocus = Window;
}
