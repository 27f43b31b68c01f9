// SqliteEngine's watch for changes by other programs: the poll of the
// file's data_version, which also lets the page cache of past work go.

#include "SqliteEngine.h"

#include "Exception.h"

qint64 SqliteEngine::dataVersion()
{
    SqlStatement &query = prepared(QStringLiteral("PRAGMA data_version"));
    run(query, {});
    const qint64 version = query.next() ? query.int64(0) : 0;
    query.finish();
    return version;
}

void SqliteEngine::pollOthers()
{
    if (EngineWait::Active() || inWork())
        return;   // the connection is busy, or in work of its own: the next turn asks
    if (refuseIfReplaced(true))
        return;
    m_polling = true;
    try {
        if (m_cacheGrown && m_workEnded.isValid() && m_workEnded.elapsed() >= 2000) {
            runDirect(IdleCache);
            m_cacheGrown = false;
        }
        const qint64 version = dataVersion();
        if (version != m_dataVersion) {
            m_dataVersion = version;
            Q_EMIT ChangedByOthers(QString());
        }
    } catch (const Exception &) {
        // A locked or vanished file: the next operation reports it.
    }
    m_polling = false;
}
