#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>
#include <thread>

class QObject;
struct sqlite3;

// PRAGMA quick_check of a register file, on a read-only connection of its
// own, off the main thread, so that a large file is checked while the window
// works. What it finds damaged is handed to Found on Context's thread (not
// at all once Context is gone); a file found sound, a check interrupted and
// one that could not take the file's lock within five seconds hand nothing.
// Destroying the check interrupts it and waits for its thread.
class SqliteIntegrityCheck
{
public:
    SqliteIntegrityCheck(const QByteArray &Uri, QObject *Context, std::function<void(const QString &)> Found);
    ~SqliteIntegrityCheck();
    SqliteIntegrityCheck(const SqliteIntegrityCheck &) = delete;
    SqliteIntegrityCheck &operator=(const SqliteIntegrityCheck &) = delete;

private:
    std::thread m_thread;
    std::mutex m_lock;
    sqlite3 *m_db = nullptr;   // the check's connection while it runs; guarded by m_lock
    bool m_closing = false;    // the check is being destroyed; guarded by m_lock
};
