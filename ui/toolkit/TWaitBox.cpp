/*
 * Keeps the window painting while an engine waits, with the user's input held. The constructor
 * hands EngineWait two callbacks: Pump for the course of a wait and Ended for its close. Pump
 * takes the input hold, brings up the box once the wait is long enough, then runs the event loop
 * for a short slice. Ended undoes all this, so the flags and the box last from the first Pump to
 * the next Ended.
 */
#include "TWaitBox.h"

#include "SysUtils.h"
#include "TDBGrid.h"
#include "TInputHold.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TWaitBox::TWaitBox(QWidget *Window) : m_window(Window)
{
    EngineWait::SetHost({[this](EngineWait::Cause Why, qint64 Ms) { Pump(Why, Ms); }, [this] { Ended(); }});
}

TWaitBox::~TWaitBox()
{
    // The callbacks capture this object, so they are replaced before it goes; Ended then releases
    // a hold still taken.
    EngineWait::SetHost({});
    Ended();
}

QString TWaitBox::Text(EngineWait::Cause Why, qint64 Ms)
{
    QString what;
    switch (Why) {
    case EngineWait::Cause::Server: what = QStringLiteral("Ожидание ответа сервера базы данных…"); break;
    case EngineWait::Cause::Primary: what = QStringLiteral("Поиск основного сервера базы данных…"); break;
    case EngineWait::Cause::Lock: what = QStringLiteral("Ожидание базы данных: её держит другая программа…"); break;
    case EngineWait::Cause::Work: what = QStringLiteral("Ожидание ответа базы данных…"); break;
    }
    // Whole seconds, the fraction dropped: 2900 ms reads as 2.
    return what + QStringLiteral(" %1 с").arg(IntToStr(int(Ms / 1000)));
}

void TWaitBox::Pump(EngineWait::Cause Why, qint64 Ms)
{
    TDBGrid::CatchUpAll();
    // Pump may run many times before Ended; the flag keeps one Begin to one End.
    if (!m_holding) {
        TInputHold::Instance().Begin();
        m_holding = true;
    }
    // Stays set once a call brings Ms above 0; otherwise Ended skips the repaint.
    m_waited = m_waited || Ms > 0;
    if (Ms >= ShowAfterMs && m_window) {
        if (!m_box) {
            m_box = new QFrame(m_window);
            m_box->setObjectName(QStringLiteral("WaitBox"));
            m_box->setFrameStyle(QFrame::Panel | QFrame::Raised);
            m_box->setAutoFillBackground(true);
            auto *Layout = new QVBoxLayout(m_box);
            m_text = new QLabel(m_box);
            m_text->setTextFormat(Qt::PlainText);
            m_stop = new QPushButton(QStringLiteral("Прервать"), m_box);
            m_stop->setFocusPolicy(Qt::NoFocus);   // the clerk's keys stay his own
            QObject::connect(m_stop, &QPushButton::clicked, [] { EngineWait::Stop(); });
            Layout->addWidget(m_text);
            Layout->addWidget(m_stop, 0, Qt::AlignHCenter);
            m_box->setAccessibleName(QStringLiteral("Ожидание"));
            TInputHold::Instance().SetPassing(m_box);
        }
        m_text->setText(Text(Why, Ms));
        const QSize Size(qMax(m_box->sizeHint().width(), m_window->width() / 2), m_box->sizeHint().height());
        // For a window of 800 by 600 and a size hint of 300 by 60, the box is 400 wide at x 200, y
        // 135.
        m_box->setGeometry(QRect(QPoint((m_window->width() - Size.width()) / 2,
                                        (m_window->height() - Size.height()) / 4), Size));
        m_box->show();
        m_box->raise();
    }
    // The window repaints and answers; the clerk's input is held.
    QCoreApplication::processEvents(QEventLoop::AllEvents, EngineWait::PumpEveryMs);
}

void TWaitBox::Ended()
{
    // The label and button go with their parent, and the QPointer turns null, so the next long
    // wait builds a new box.
    delete m_box.data();
    TInputHold::Instance().SetPassing(nullptr);
    // Rows painted while the wait went on may have been left out.
    if (m_waited && m_window) {
        m_window->update();
        for (QWidget *W : m_window->findChildren<QWidget *>())
            W->update();
    }
    m_waited = false;
    if (m_holding) {
        m_holding = false;
        TInputHold::Instance().End();
    }
}
