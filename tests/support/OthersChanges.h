#pragma once

#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <algorithm>

// Waiting for what another program changed to have reached a program's
// tables, as an event rather than a time: the engine tells of the change
// (Engine::ChangedByOthers, which a QSignalSpy records), the session takes
// the news queued, its refresh comes queued after that, and the grids'
// repaint after that. Posted events are delivered in order, so an event of
// the test's own posted behind what is queued, once per step, finds every
// step done. Each wait is bounded by a minute, only against a hang.

// Whether Rounds events posted one after another, each behind what is
// queued then, have all been delivered.
inline bool QueuedWorkDone(int Rounds)
{
    for (int round = 0; round < Rounds; ++round) {
        QObject context;
        bool delivered = false;
        QMetaObject::invokeMethod(&context, [&delivered] { delivered = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&delivered] { return delivered; }, 60000))
            return false;
    }
    return true;
}

// Whether Heard has told of a change by others of each of Tables (any
// table when none is named; a notice of every table, "", counts for each),
// and the Rounds steps after it have run: 2 for the session and its
// refresh, 3 with the grids' repaint.
inline bool OthersChangesHandled(const QSignalSpy &Heard, const QStringList &Tables = {}, int Rounds = 2)
{
    const auto told = [&] {
        if (Tables.isEmpty())
            return !Heard.isEmpty();
        return std::all_of(Tables.cbegin(), Tables.cend(), [&Heard](const QString &Table) {
            return std::any_of(Heard.cbegin(), Heard.cend(), [&Table](const QList<QVariant> &Signal) {
                const QString changed = Signal.at(0).toString();
                return changed.isEmpty() || changed == Table;
            });
        });
    };
    return QTest::qWaitFor(told, 60000) && QueuedWorkDone(Rounds);
}
