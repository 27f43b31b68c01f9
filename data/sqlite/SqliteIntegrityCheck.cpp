// The check of a register file once it is open (SqliteIntegrityCheck.h).

#include "SqliteIntegrityCheck.h"

#include "SqliteEngine.h"

#include <QStringList>

#include <sqlite3.h>

// Runs quick_check on a worker thread that the constructor starts and the destructor joins. The
// two threads share m_db and m_closing under m_lock: the worker publishes its connection there
// once it is open and withdraws it before closing it, while the destructor sets the flag and
// interrupts the connection it finds. A problem travels to the caller as a queued call on Context.
SqliteIntegrityCheck::SqliteIntegrityCheck(const QByteArray &Uri, QObject *Context,
                                           std::function<void(const QString &)> Found)
{
    m_thread = std::thread([this, uri = Uri, Context, Found = std::move(Found)] {
        sqlite3 *db = nullptr;
        QString problem;
        bool interrupted = false;
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
            {
                const std::lock_guard<std::mutex> lock(m_lock);
                // If the destructor came first, the connection is not published and the check is
                // skipped below, since no interrupt would come for it.
                m_db = m_closing ? nullptr : db;
                interrupted = m_closing;
            }
            sqlite3_busy_timeout(db, 5000);
            // One pass over the file: a few pages of cache are enough, and
            // the check adds little to the program's memory while it runs.
            sqlite3_exec(db, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr);
            SqliteEngine::DefineFunctions(db);
            sqlite3_stmt *statement = nullptr;
            int rc = interrupted ? SQLITE_INTERRUPT : sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
            QStringList found;
            while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                rc = sqlite3_step(statement);
                if (rc == SQLITE_ROW)
                    found << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            }
            // The mask reduces an extended code to its primary one: 517 & 0xff is 5, SQLITE_BUSY.
            interrupted = interrupted || rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_BUSY;
            if (!interrupted && rc != SQLITE_DONE)
                problem = QString::fromUtf8(sqlite3_errmsg(db));
            else if (!interrupted && found != QStringList{QStringLiteral("ok")})
                problem = found.mid(0, 3).join(QLatin1String("; "));
            sqlite3_finalize(statement);
            const std::lock_guard<std::mutex> lock(m_lock);
            // Withdrawn under the lock, so that the destructor cannot interrupt a connection
            // already closed.
            m_db = nullptr;
        } else {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_close(db);
        if (!interrupted && !problem.isEmpty())
            QMetaObject::invokeMethod(Context, [Found, problem] { Found(problem); }, Qt::QueuedConnection);
    });
}

SqliteIntegrityCheck::~SqliteIntegrityCheck()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
        if (m_db)
            sqlite3_interrupt(m_db);
    }
    // The lock is released by now: the worker may still need it to finish, and joining while
    // holding it would deadlock.
    if (m_thread.joinable())
        m_thread.join();
}
