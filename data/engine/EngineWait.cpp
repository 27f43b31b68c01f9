#include "EngineWait.h"

namespace {

EngineWait::Host &host()
{
    static EngineWait::Host h;
    return h;
}

int activeWaits = 0;     // scopes pumping now (one, unless a pump waits itself)
bool stopAsked = false;  // Stop() since the wait in progress began
int noPumps = 0;         // NoPump guards alive
int unasked = 0;         // Unasked guards alive

} // namespace

void EngineWait::SetHost(Host H)
{
    host() = std::move(H);
}

bool EngineWait::HasHost()
{
    return bool(host().pump);
}

void EngineWait::Breathe()
{
    if (!host().pump || activeWaits > 0 || noPumps > 0)
        return;
    host().pump(Cause::Work, 0);
    if (host().ended)
        host().ended();
}

bool EngineWait::Active()
{
    return activeWaits > 0;
}

void EngineWait::Stop()
{
    if (activeWaits > 0)
        stopAsked = true;
}

EngineWait::Scope::Scope(Cause Why, int BoundMs)
    : m_cause(Why), m_deadline(BoundMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(BoundMs))
{
    m_clock.start();
}

EngineWait::Scope::~Scope()
{
    if (!m_active)
        return;
    if (--activeWaits == 0) {
        stopAsked = false;
        if (host().ended)
            host().ended();
    }
}

int EngineWait::Scope::SliceMs() const
{
    const qint64 left = m_deadline.remainingTime();   // -1: forever
    const qint64 slice = m_active ? PumpEveryMs : qMax<qint64>(1, QuietMs - m_clock.elapsed());
    return int(left < 0 ? slice : qMax<qint64>(0, qMin(left, slice)));
}

std::optional<EngineWait::End> EngineWait::Scope::Tick()
{
    if (m_deadline.hasExpired())
        return End::Deadline;
    const qint64 now = m_clock.elapsed();
    // A wait that starts inside a pump (which runs no table code, so
    // should not happen) is a plain wait: pumps do not nest.
    if (!m_active && now >= QuietMs && host().pump && activeWaits == 0 && noPumps == 0) {
        m_active = true;
        ++activeWaits;
        stopAsked = false;
    }
    if (!m_active)
        return std::nullopt;
    if (now - m_lastPump >= PumpEveryMs) {
        m_lastPump = now;
        host().pump(m_cause, now);
    }
    if (stopAsked && !m_prolonged)
        return End::Stopped;
    return m_deadline.hasExpired() ? std::optional<End>(End::Deadline) : std::nullopt;
}

void EngineWait::Scope::Prolong(int Ms)
{
    m_deadline = QDeadlineTimer(Ms);
    m_prolonged = true;
}

EngineWait::NoPump::NoPump()
{
    ++noPumps;
}

EngineWait::NoPump::~NoPump()
{
    --noPumps;
}

EngineWait::Unasked::Unasked()
{
    ++unasked;
}

EngineWait::Unasked::~Unasked()
{
    --unasked;
}

bool EngineWait::Unasked::InForce()
{
    return unasked > 0;
}
