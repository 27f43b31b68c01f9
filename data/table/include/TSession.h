#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <functional>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

class Engine;
class TTable;

// The connections of one program: one engine per alias, shared by every
// table opened through that alias, opened at the first use and kept until
// the session ends. Tests make a second session to be a second program.
//
// Changes by other programs. When an engine tells that another program
// changed a table, every open table of this session over it is read again
// (Refresh: the cursor stays on the same record) — but only between two
// event handlers: while a Hold is in force (a handler runs, a question is
// asked) nothing is read, and a table holding a pending record, or whose
// detail holds one, is read only after that record is posted or dropped:
// what the clerk is typing is never read over.
class TSession : public QObject
{
    Q_OBJECT
public:
    TSession();
    ~TSession() override;

    static TSession &Default();

    // The connected engine of the alias; raises EDatabaseError when the
    // alias is not defined or the database cannot be reached.
    std::shared_ptr<Engine> EngineFor(const QString &AliasName);

    // Forgets every connection (the next use connects again); a table that
    // is open keeps its own until it closes.
    void CloseAll();

    // While held, changes by others wait. Holds nest.
    void Hold();
    void Release();
    bool Held() const { return m_holds > 0; }
    // A record-by-record loop (below) runs in the hold: it has made its
    // first step, and ends with the hold (HoldEnded).
    bool InLoop() const { return m_holds > 0 && m_loopTable; }

    // Reads again now every table that others changed, unless held.
    void ApplyChanges();

    // A long operation: once a hold has lasted longer than a moment and
    // statements still go to the database, Show(true) is called; Show(false)
    // when the hold ends. The toolkit shows a busy cursor with it.
    static void SetBusyIndicator(std::function<void(bool)> Show);
    static constexpr int BusyAfterMs = 250;

    // A record-by-record loop (Next or Delete, one record after the other,
    // on a table that follows no master): once its hold has lasted longer
    // than a moment, Show(done, total, removing) is called after a step at
    // most every ProgressEveryMs, the busy indicator shown with it. Done of
    // Total counts the records deleted of those there were at the loop's
    // first Delete, or the position reached by Next of the set's size. The
    // toolkit shows it and lets the window repaint there, between two table
    // operations; it ends with the busy indicator.
    static void SetProgressIndicator(std::function<void(int Done, int Total, bool Removing)> Show);
    static constexpr int ProgressEveryMs = 100;
    // Between two records of such a loop the window answers (EngineWait::
    // Breathe) at least this often.
    static constexpr int BreatheEveryMs = 50;
    // A table that could not be read again (a lock, the server away) is
    // tried again after this long.
    static constexpr int RetryAfterMs = 2000;

    // The user is asked (a modal box): the program waits for him and does
    // not look busy meanwhile; the hold's time counts anew from his answer.
    // Questions nest.
    void BeginQuestion();
    void EndQuestion();

    // A fault found outside any command (the register's file deleted or
    // damaged: Engine::ChangesRefused) is told through Show, once, between
    // two event handlers, and so is a connection restored
    // (Engine::ConnectionRestored) or a change made less safely than usual
    // (Engine::Told), as information: Show(Message,
    // Information). The same notice waiting twice is told once. The toolkit
    // shows a fault in the standard error box, information in an
    // information box; without a Show they go to the standard error stream.
    static void SetNoticeHandler(std::function<void(const QString &, bool)> Show);

Q_SIGNALS:
    // The outermost hold ended: the command that held has finished.
    void HoldEnded();

private:
    friend class TTable;
    friend class TTablePrivate;
    friend class TTransaction;
    // A transaction on Source was rolled back: its tables are read again
    // as after changes by others.
    void RolledBack(Engine *Source) noexcept;
    // Table's list could not be read to its end: it is read again as after
    // changes by others.
    void ReadAgain(TTable *Table);
    void TableOpened(TTable *Table);
    void TableClosed(TTable *Table);
    void TableLeftPending(TTable *Table);
    void ChangedByOthers(Engine *Source, const QString &Table);
    void Schedule();
    void StatementStarting();
    void WaitingForOthers();
    void RecordStep(TTable *Table, bool Removed);
    void ShowBusy(bool Busy);
    void Notice(const QString &Message, bool Information);
    void ShowNotices();

    QHash<QString, std::shared_ptr<Engine>> m_engines; // by upper-cased alias name
    QSet<TTable *> m_open;
    QSet<TTable *> m_changed;
    int m_holds = 0;
    bool m_scheduled = false;
    bool m_retrying = false;   // a later try of a refresh that failed is due
    QElapsedTimer m_holdTime;
    bool m_busy = false;
    int m_questions = 0;
    // The record-by-record loop of the hold: its table and what it does.
    const TTable *m_loopTable = nullptr;
    bool m_loopRemoves = false;
    int m_loopTotal = 0;
    int m_loopDone = 0;
    QElapsedTimer m_progressTime;   // since progress was last shown
    QElapsedTimer m_breathTime;     // since the window last answered in the loop
    QList<std::pair<QString, bool>> m_notices;   // waiting for the hold to end; true: information
};

// A hold on the session's changes by others for the life of a scope.
class TChangeHold
{
public:
    explicit TChangeHold(TSession &Session = TSession::Default()) : m_session(Session) { m_session.Hold(); }
    ~TChangeHold() { m_session.Release(); }
    TChangeHold(const TChangeHold &) = delete;
    TChangeHold &operator=(const TChangeHold &) = delete;

private:
    TSession &m_session;
};
