#include "TSession.h"

#include "Alias.h"
#include "Engine.h"
#include "EngineWait.h"
#include "Exception.h"
#include "TTable.h"
#include "TTablePrivate.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// The default session's connections must go while Qt still stands: Qt SQL
// keeps its connections in a global of its own, gone by the time static
// objects are destroyed at exit.
void closeDefaultSession()
{
    TSession::Default().CloseAll();
}

std::function<void(bool)> &busyIndicator()
{
    static std::function<void(bool)> show;
    return show;
}

std::function<void(int, int, bool)> &progressIndicator()
{
    static std::function<void(int, int, bool)> show;
    return show;
}

std::function<void(const QString &, bool)> &noticeHandler()
{
    static std::function<void(const QString &, bool)> show;
    return show;
}
} // namespace

TSession::TSession() = default;
TSession::~TSession() = default;

TSession &TSession::Default()
{
    static TSession session;
    return session;
}

std::shared_ptr<Engine> TSession::EngineFor(const QString &AliasName)
{
    const QString key = AliasName.toUpper();
    auto it = m_engines.find(key);
    if (it == m_engines.end()) {
        static bool closesWithQt = false;
        if (!closesWithQt && this == &Default() && QCoreApplication::instance()) {
            qAddPostRoutine(closeDefaultSession);
            closesWithQt = true;
        }
        std::shared_ptr<Engine> engine(Engine::Connect(AliasFile::Find(AliasName)));
        Engine *raw = engine.get();
        connect(raw, &Engine::StatementStarting, this, &TSession::StatementStarting);
        connect(raw, &Engine::WaitingForOthers, this, &TSession::WaitingForOthers);
        connect(raw, &Engine::ChangedByOthers, this,
                [this, raw](const QString &Table) { ChangedByOthers(raw, Table); }, Qt::QueuedConnection);
        connect(raw, &Engine::ChangesRefused, this, [this](const QString &M) { Notice(M, false); },
                Qt::QueuedConnection);
        connect(raw, &Engine::ConnectionRestored, this, [this](const QString &M) { Notice(M, true); },
                Qt::QueuedConnection);
        connect(raw, &Engine::Told, this, [this](const QString &M) { Notice(M, true); }, Qt::QueuedConnection);
        it = m_engines.insert(key, engine);
    }
    return it.value();
}

void TSession::CloseAll()
{
    m_engines.clear();
}

void TSession::SetBusyIndicator(std::function<void(bool)> Show)
{
    busyIndicator() = std::move(Show);
}

void TSession::SetProgressIndicator(std::function<void(int, int, bool)> Show)
{
    progressIndicator() = std::move(Show);
}

void TSession::SetNoticeHandler(std::function<void(const QString &, bool)> Show)
{
    noticeHandler() = std::move(Show);
}

void TSession::Notice(const QString &Message, bool Information)
{
    if (!m_notices.contains({Message, Information}))
        m_notices.append({Message, Information});
    if (m_holds == 0)
        ShowNotices();
}

void TSession::ShowNotices()
{
    while (!m_notices.isEmpty() && m_holds == 0) {
        const auto [message, information] = m_notices.takeFirst();
        if (noticeHandler())
            noticeHandler()(message, information);
        else
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

void TSession::Hold()
{
    if (m_holds++ == 0) {
        m_holdTime.start();
        m_loopTable = nullptr;
        m_progressTime.invalidate();
        m_breathTime.invalidate();
    }
}

void TSession::Release()
{
    if (m_holds == 0 || --m_holds > 0)
        return;
    ShowBusy(false);
    m_loopTable = nullptr;
    Q_EMIT HoldEnded();
    if (!m_changed.isEmpty())
        Schedule();
    if (!m_notices.isEmpty())
        QTimer::singleShot(0, this, &TSession::ShowNotices);
}

void TSession::ShowBusy(bool Busy)
{
    if (m_busy == Busy)
        return;
    m_busy = Busy;
    if (busyIndicator())
        busyIndicator()(Busy);
}

void TSession::StatementStarting()
{
    if (m_holds > 0 && m_questions == 0 && m_holdTime.elapsed() > BusyAfterMs)
        ShowBusy(true);
}

void TSession::WaitingForOthers()
{
    // A wait for another program is work the user must see at once.
    if (m_holds > 0)
        ShowBusy(true);
}

void TSession::BeginQuestion()
{
    if (m_questions++ == 0)
        ShowBusy(false);
}

void TSession::EndQuestion()
{
    if (m_questions == 0 || --m_questions > 0)
        return;
    m_holdTime.start();
    m_progressTime.invalidate();
}

void TSession::RecordStep(TTable *Table, bool Removed)
{
    if (m_holds == 0 || m_questions > 0)
        return;
    if (Table != m_loopTable || Removed != m_loopRemoves) {
        m_loopTable = Table;
        m_loopRemoves = Removed;
        m_loopTotal = Table->RecordCount() + 1;   // with the record just deleted
        m_loopDone = 0;
    }
    ++m_loopDone;
    // The window answers between two records, also before the loop shows
    // its progress.
    if (!m_breathTime.isValid() || m_breathTime.elapsed() >= BreatheEveryMs) {
        m_breathTime.start();
        EngineWait::Breathe();
    }
    if (m_holdTime.elapsed() <= BusyAfterMs
        || (m_progressTime.isValid() && m_progressTime.elapsed() < ProgressEveryMs))
        return;
    m_progressTime.start();
    ShowBusy(true);
    if (progressIndicator()) {
        if (Removed)
            progressIndicator()(m_loopDone, m_loopTotal, true);
        else
            progressIndicator()(Table->RecNo() + 1, Table->RecordCount(), false);
    }
}

void TSession::TableOpened(TTable *Table)
{
    m_open.insert(Table);
}

void TSession::TableClosed(TTable *Table)
{
    m_open.remove(Table);
    m_changed.remove(Table);
}

void TSession::TableLeftPending(TTable *)
{
    // The table itself, or its master, may have waited for it.
    if (!m_changed.isEmpty())
        Schedule();
}

void TSession::ChangedByOthers(Engine *Source, const QString &Table)
{
    for (TTable *t : std::as_const(m_open))
        if (t->d->engine.get() == Source && (Table.isEmpty() || t->d->def->name == Table))
            m_changed.insert(t);
    if (!m_changed.isEmpty())
        Schedule();
}

void TSession::RolledBack(Engine *Source) noexcept
{
    for (TTable *t : std::as_const(m_open))
        if (t->d->engine.get() == Source)
            m_changed.insert(t);
    if (!m_changed.isEmpty())
        Schedule();
}

void TSession::ReadAgain(TTable *Table)
{
    if (!m_open.contains(Table))
        return;
    m_changed.insert(Table);
    Schedule();
}

void TSession::Schedule()
{
    if (m_scheduled || m_holds > 0)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        ApplyChanges();
    });
}

void TSession::ApplyChanges()
{
    if (m_holds > 0)
        return;
    if (EngineWait::Active()) {
        Schedule();   // after the wait: its connection is busy
        return;
    }
    // Masters first: a master's refresh may move its current record, and
    // its details follow before they are read again themselves.
    QList<TTable *> order(m_changed.cbegin(), m_changed.cend());
    std::stable_sort(order.begin(), order.end(),
                     [](TTable *a, TTable *b) { return !a->d->isDetail() && b->d->isDetail(); });
    // A table is read again only while nothing is being typed into it or
    // into a table that follows it: a master read again moves its details,
    // which would leave their pending record. The rest waits until that
    // record is posted or dropped.
    const auto typedInto = [this](TTable *Table) {
        if (Table->State() != TDataSetState::dsBrowse)
            return true;
        for (TTable *t : std::as_const(m_open))
            if (t->d->isDetail() && t->d->masterLink.master() == Table && t->State() != TDataSetState::dsBrowse)
                return true;
        return false;
    };
    for (TTable *t : order) {
        if (!m_changed.contains(t) || typedInto(t))
            continue;
        m_changed.remove(t);
        try {
            const EngineWait::Unasked ownWork;
            t->Refresh();
        } catch (const Exception &) {
            // The server may be away or the table locked: the next
            // operation reports it, and the table is read again later.
            m_changed.insert(t);
            if (!m_retrying) {
                m_retrying = true;
                QTimer::singleShot(RetryAfterMs, this, [this] {
                    m_retrying = false;
                    Schedule();
                });
            }
        }
    }
}
