/*
 * Shows a busy cursor and holds input during long work, adding a box with a progress bar for
 * loops. Busy switches the state; turning it off also deletes the box that Progress built.
 * Progress switches Busy on if needed, but the state ends only through Busy(false) or the
 * destructor.
 */
#include "TWorkIndicator.h"

#include "SysUtils.h"
#include "TDBGrid.h"
#include "TInputHold.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

TWorkIndicator::TWorkIndicator(QWidget *Window) : m_window(Window) {}

TWorkIndicator::~TWorkIndicator()
{
    Busy(false);
}

void TWorkIndicator::Busy(bool On)
{
    // Qt stacks override cursors, so repeats are ignored: after two Busy(true) calls, one
    // Busy(false) restores the cursor.
    if (On == m_busy)
        return;
    m_busy = On;
    if (On) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        TInputHold::Instance().Begin();
        return;
    }
    TInputHold::Instance().End();
    QApplication::restoreOverrideCursor();
    delete m_box.data();
}

void TWorkIndicator::Progress(int Done, int Total, bool Removing)
{
    if (!m_busy)
        Busy(true);
    if (m_window && !m_box) {
        m_box = new QFrame(m_window);
        m_box->setFrameStyle(QFrame::Panel | QFrame::Raised);
        m_box->setAutoFillBackground(true);
        auto *Layout = new QVBoxLayout(m_box);
        m_text = new QLabel(m_box);
        m_text->setTextFormat(Qt::PlainText);
        m_bar = new QProgressBar(m_box);
        m_bar->setTextVisible(false);
        Layout->addWidget(m_text);
        Layout->addWidget(m_bar);
        m_box->setAccessibleName(QStringLiteral("Ход выполнения"));
    }
    // The box is a child of the window, so while it exists m_window can be used too.
    if (m_box) {
        m_text->setText((Removing ? QStringLiteral("Удалено записей: %1 из %2")
                                  : QStringLiteral("Обработано записей: %1 из %2"))
                            .arg(IntToStr(Done), IntToStr(Total)));
        // A total of 0 gives the range 0 to 1, since Qt shows 0 to 0 as an endless busy bar.
        m_bar->setRange(0, qMax(1, Total));
        // With 12 done of 10 the bar stops at 10, though the text says 12.
        m_bar->setValue(qBound(0, Done, Total));
        const QSize Size(qMax(m_box->sizeHint().width(), m_window->width() / 2), m_box->sizeHint().height());
        m_box->setGeometry(QRect(QPoint((m_window->width() - Size.width()) / 2,
                                        (m_window->height() - Size.height()) / 2), Size));
        m_box->show();
        m_box->raise();
    }
    // Between two table operations: the window repaints, nothing else runs.
    TDBGrid::CatchUpAll();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
