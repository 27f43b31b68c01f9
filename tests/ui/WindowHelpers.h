#pragma once

#include "TApplication.h"
#include "TDBGrid.h"
#include "uStudreg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QTest>
#include <memory>

// What the tests of the main window do as the user: open it as Run would,
// click cells, type keys to whatever has the focus, read a grid's column.
// After each action the events it posted are delivered, as the event loop
// would before the user's next action.
namespace WindowHelpers {

// A new application object with the main window created from its
// description, not yet shown.
inline TfrmStudreg *CreateWindow(std::unique_ptr<TApplication> &Application)
{
    static char Name[] = "studreg";
    static char *Argv[] = {Name, nullptr};
    static int Argc = 1;
    Application = std::make_unique<TApplication>();
    Application->Initialize(Argc, Argv);
    Application->CreateForm(frmStudreg);
    return frmStudreg;
}

// The window as Run shows it: up, focused, and activated once.
inline TfrmStudreg *OpenWindow(std::unique_ptr<TApplication> &Application)
{
    TfrmStudreg *W = CreateWindow(Application);
    W->show();
    if (!QTest::qWaitForWindowActive(W))
        return nullptr;
    QCoreApplication::sendPostedEvents();
    return W;
}

inline QStringList ColumnTexts(TDBGrid *Grid, int Col)
{
    QStringList Texts;
    for (int Row = 0; Row < Grid->model()->rowCount(); ++Row)
        Texts << Grid->model()->index(Row, Col).data().toString();
    return Texts;
}

inline QString Indicator(TDBGrid *Grid, int Row)
{
    return Grid->model()->headerData(Row, Qt::Vertical).toString();
}

inline void ClickCell(TDBGrid *Grid, int Row, int Col)
{
    const QRect Cell = Grid->visualRect(Grid->model()->index(Row, Col));
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, Cell.center());
    QCoreApplication::sendPostedEvents();
}

// Types Text as key presses to whatever has the focus, as the user would.
inline void Type(const QString &Text)
{
    for (QChar Ch : Text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(Ch), {});
    QCoreApplication::sendPostedEvents();
}

// Types Text as key presses into Target.
inline void Type(QWidget *Target, const QString &Text)
{
    for (QChar Ch : Text)
        QTest::sendKeyEvent(QTest::Click, Target, Qt::Key_unknown, QString(Ch), {});
    QCoreApplication::sendPostedEvents();
}

inline void Press(Qt::Key Key, Qt::KeyboardModifiers Modifiers = {})
{
    QTest::keyClick(QApplication::focusWidget(), Key, Modifiers);
    QCoreApplication::sendPostedEvents();
}

// Clicks a button, a box or any other control in its middle, as the user.
inline void Click(QWidget *Control)
{
    QTest::mouseClick(Control, Qt::LeftButton, {}, Control->rect().center());
    QCoreApplication::sendPostedEvents();
}

// The user replaces the whole text of an edit box by typing: a click into
// it, Ctrl+A, Backspace, then Text key by key. Every key goes through the
// box's key filter, Backspace included.
inline void Retype(QWidget *Box, const QString &Text)
{
    Click(Box);
    QTest::keyClick(Box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Box, Qt::Key_Backspace);
    Type(Box, Text);
}

// The user enters one student through the panel ("Добавить", the four
// boxes, "Записать"), born in 2000 and entered in 2018; the count label is
// not refreshed by that.
inline void AddThroughPanel(TfrmStudreg *W, const QString &Shifr, const QString &Fio)
{
    Click(W->btbDob);
    Retype(W->edShifr, Shifr);
    Retype(W->edFio, Fio);
    Retype(W->edGr, QStringLiteral("2000"));
    Retype(W->edGp, QStringLiteral("2018"));
    Click(W->btbZap);
}

// Runs Program with Args to its end (a minute at most), the window's
// events going on meanwhile as they would (a server stopped, restarted or
// promoted under the window); whether it ended well. What it says goes to
// the test's own output.
inline bool RunBeside(const QString &Program, const QStringList &Args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(Program, Args);
    if (!process.waitForStarted())
        return false;
    QElapsedTimer wait;
    wait.start();
    while (process.state() != QProcess::NotRunning && wait.elapsed() < 60000)
        QTest::qWait(20);
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// The longest time the event loop went without running a timer, from the
// moment it is made: how long the window would have left the window
// manager's ping unanswered. The cases bound it well above what it is
// (some tens of ms) and well below the waits (1.5 s and more), so that a
// frozen window fails them and a busy machine does not; the figures
// themselves are measured under X with the window manager's ping.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_since.start();
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = qMax(m_longest, m_since.restart());
        });
        m_timer.start();
    }
    qint64 Longest() { return qMax(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace WindowHelpers
