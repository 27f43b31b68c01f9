// SqliteEngine's waits within a statement: for another program's lock,
// and a long statement that lets the window live and can be stopped.

#include "SqliteEngine.h"

#include <QDeadlineTimer>

#include <sqlite3.h>

// Times a statement and decides, from inside SQLite's callbacks, whether it goes on.
// beforeStatement() opens m_wait, progress() and waitForLock() tick it while SQLite works or
// waits, and afterStatement() closes it but leaves m_waitEnd, which tells why a statement was
// broken off. Without a host, or during a poll, m_wait stays empty and progress() lets the
// statement run.
void SqliteEngine::beforeStatement()
{
    m_waitEnd.reset();
    m_wait.reset();
    if (EngineWait::HasHost() && !m_polling)
        m_wait.emplace(EngineWait::Cause::Work, EngineWait::StatementBoundMs);
}

void SqliteEngine::afterStatement()
{
    m_wait.reset();
}

int SqliteEngine::progress(void *Engine)
{
    auto *self = static_cast<SqliteEngine *>(Engine);
    if (!self->m_wait || self->m_wait->Elapsed() < EngineWait::QuietMs)
        return 0;
    if (const std::optional<EngineWait::End> end = self->m_wait->Tick()) {
        self->m_waitEnd = end;
        return 1;
    }
    return 0;
}

int SqliteEngine::waitForLock(void *Engine, int Count)
{
    auto *self = static_cast<SqliteEngine *>(Engine);
    if (self->m_polling)
        return 0;
    // SQLite counts from 0 for each new wait, so the clock starts and the signal goes out once per
    // wait.
    if (Count == 0) {
        self->m_waitingSince.start();
        Q_EMIT self->WaitingForOthers();
    }
    if (self->m_waitingSince.elapsed() >= LockWaitMs)
        return 0;
    if (!self->m_wait) {
        sqlite3_sleep(20);
        return 1;
    }
    // In slices, the window living between them.
    self->m_wait->SetCause(EngineWait::Cause::Lock);
    const QDeadlineTimer slept(20);
    while (!slept.hasExpired()) {
        // With slices of 8 ms the 20 ms pass as about 8, 8 and 4; the lower bound of 1 covers a
        // deadline that passes just before this line.
        sqlite3_sleep(qMax(1, qMin(int(slept.remainingTime()), self->m_wait->SliceMs())));
        if (const std::optional<EngineWait::End> end = self->m_wait->Tick()) {
            self->m_waitEnd = end;
            return 0;
        }
    }
    return 1;
}
