#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <optional>

// How the program lives while an engine waits for something outside it:
// a server's answer, another program's lock, a long step of the engine's
// own work.
//
// A wait is timed by a Scope from its start. For its first QuietMs it is
// only a wait: most statements end well within it, and nothing else runs.
// After that it is a wait in progress (Active) and the host's Pump runs at
// least every PumpEveryMs, so that the window repaints and answers the
// window manager; what the clerk types meanwhile is the host's to hold.
// The host is the toolkit; without one (the admin command, the data
// tests) a wait is only a wait.
//
// While a wait is in progress the engines' connections are busy: no table
// operation may start (an engine asked for a statement raises, the table
// layer reads no rows, timers that read the database skip their turn).
//
// A wait ends when its condition holds (Ready), when its deadline passes
// (Deadline: the bound of every statement), or when the clerk stops it
// (Stop: Stopped). The engine then ends the statement (a cancel, an
// interrupt) and fails it as an ordinary failure of that statement.
//
//   an engine's wait             step
//   Scope wait(Server, 30000)    the clock starts, nothing shown
//   wait.SliceMs()               how long the next blocking slice may be
//   wait.Tick()                  nullopt: go on; else how the wait ended
//   ~Scope                       an active wait ends; the host is told
class EngineWait
{
public:
    enum class Cause {
        Server,   // a server's answer
        Primary,  // a server that takes changes, among several (one is being made the primary)
        Lock,     // a lock that another program holds
        Work      // the engine's own work (a long statement of an embedded engine)
    };
    enum class End { Ready, Deadline, Stopped };

    // The host's part. Pump(Cause, ElapsedMs) lets the program live for a
    // moment; Ended() follows the last Pump of a wait.
    struct Host
    {
        std::function<void(Cause, qint64)> pump;
        std::function<void()> ended;
    };
    static void SetHost(Host H);
    static bool HasHost();

    static constexpr int QuietMs = 30;
    // The bound of every statement's wait (a server's statement_timeout
    // and answer wait are the same).
    static constexpr int StatementBoundMs = 30000;
    static constexpr int PumpEveryMs = 10;

    // Between two steps of a long command (the records of a loop), where
    // nothing waits: the host lets the program live for a moment, as in a
    // wait, without a box.
    static void Breathe();

    // A wait in progress: the connections are busy.
    static bool Active();
    // The clerk stops the wait in progress; it ends as Stopped.
    static void Stop();

    // For its life, waits that start are plain waits, nothing pumped
    // (a widget painting: a pump would paint again inside its paint).
    class NoPump
    {
    public:
        NoPump();
        ~NoPump();
        NoPump(const NoPump &) = delete;
        NoPump &operator=(const NoPump &) = delete;
    };

    // For its life, the work is the program's own and not the clerk's (a
    // list read again after others' changes): an engine does not wait for
    // a server that is not there now, the work is tried again later.
    class Unasked
    {
    public:
        Unasked();
        ~Unasked();
        Unasked(const Unasked &) = delete;
        Unasked &operator=(const Unasked &) = delete;
        static bool InForce();
    };

    class Scope
    {
    public:
        // BoundMs < 0: no deadline.
        Scope(Cause Why, int BoundMs);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        // How long the next blocking slice of the wait may last, in ms.
        int SliceMs() const;
        // Between two slices: pumps when due; nullopt while the wait goes
        // on, else how it ended (Deadline or Stopped).
        std::optional<End> Tick();
        // After a Deadline or Stopped: the wait goes on for Ms more (the
        // answer to a cancel), and cannot be stopped again.
        void Prolong(int Ms);
        // What is waited for now (a statement that meets a lock).
        void SetCause(Cause Why) { m_cause = Why; }
        qint64 Elapsed() const { return m_clock.elapsed(); }
        bool Pumping() const { return m_active; }

    private:
        Cause m_cause;
        QElapsedTimer m_clock;
        QDeadlineTimer m_deadline;
        qint64 m_lastPump = 0;
        bool m_active = false;
        bool m_prolonged = false;
    };
};
