#include "TInputHold.h"

#include "EngineWait.h"
#include "TSession.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWidget>

TInputHold &TInputHold::Instance()
{
    static TInputHold *hold = new TInputHold;   // lives as long as the program
    return *hold;
}

void TInputHold::Begin()
{
    if (m_holds++ == 0 && !m_filtering) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
}

void TInputHold::End()
{
    if (m_holds == 0 || --m_holds > 0 || m_givingBack)
        return;
    m_givingBack = true;
    QTimer::singleShot(0, this, &TInputHold::GiveBack);
}

void TInputHold::CommandEnded()
{
    if (m_filtering && m_holds == 0 && !EngineWait::Active() && !TSession::Default().Held())
        GiveBack();
}

void TInputHold::GiveBack()
{
    if (m_holds > 0) {
        m_givingBack = false;   // held again: the next End gives back
        return;
    }
    // Only between commands: the handler that held may still run.
    if (EngineWait::Active() || TSession::Default().Held()) {
        QTimer::singleShot(10, this, &TInputHold::GiveBack);
        return;
    }
    m_givingBack = false;
    if (!m_filtering)
        return;
    qApp->removeEventFilter(this);
    m_filtering = false;
    std::vector<Held> held;
    held.swap(m_held);
    for (Held &h : held) {
        const QEvent::Type type = h.event->type();
        QObject *to = type == QEvent::KeyPress || type == QEvent::KeyRelease ? QApplication::focusWidget()
                                                                             : h.receiver.data();
        if (to)
            QCoreApplication::postEvent(to, h.event.release());
    }
    if (QWidget *window = m_closing.data()) {
        m_closing.clear();
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    }
}

bool TInputHold::eventFilter(QObject *Watched, QEvent *Event)
{
    switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Close:
        break;
    default:
        return QObject::eventFilter(Watched, Event);
    }
    auto *widget = qobject_cast<QWidget *>(Watched);
    if (!widget)
        return false;   // the window's own handle: its widget gets the event next
    // A box over the window answers as usual, and so does what passes.
    if (qobject_cast<QDialog *>(widget->window()) || (m_passing && (widget == m_passing || m_passing->isAncestorOf(widget))))
        return false;
    switch (Event->type()) {
    case QEvent::Close:
        if (widget->isWindow())
            m_closing = widget;
        Event->ignore();
        return true;
    case QEvent::ShortcutOverride:
        Event->accept();   // no shortcut while held: the key itself is kept
        return true;
    case QEvent::Shortcut:
        return true;
    default:
        // Events given back are posted ones, not spontaneous: the filter
        // is off by then, so none is kept twice.
        m_held.push_back({Watched, std::unique_ptr<QEvent>(Event->clone())});
        return true;
    }
}
