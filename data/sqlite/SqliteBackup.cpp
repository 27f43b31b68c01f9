// SqliteEngine's copy of the register through SQLite's online backup.

#include "SqliteEngine.h"

#include "Exception.h"
#include "SqliteStatement.h"
#include "SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void SqliteEngine::BackupTo(const QString &File)
{
    if (QFileInfo::exists(File))
        throw EDatabaseError(QStringLiteral("Файл %1 уже есть; копия в него не записана").arg(File));
    sqlite3 *source = SqliteHandle(database());
    if (!source)
        throw EDatabaseError(QStringLiteral("Копия базы данных недоступна: нет соединения SQLite"));
    const QString partial = File + QStringLiteral(".part");
    QFile::remove(partial);
    sqlite3 *target = nullptr;
    const QByteArray name = QFile::encodeName(partial);
    // The copy holds the same personal data: readable by its owner only.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    int rc = sqlite3_open_v2(name.constData(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // What the file system refused, in Russian, where SQLite knows it.
    const auto why = [&target](int Rc) {
        const int error = target ? sqlite3_system_errno(target) : 0;
        if (error != 0)
            return SystemErrorText(error);
        if (Rc == SQLITE_FULL)
            return SystemErrorText(ENOSPC);
        return QString::fromUtf8(target ? sqlite3_errmsg(target) : sqlite3_errstr(Rc));
    };
    QString failure;
    if (rc == SQLITE_OK) {
        // A copy that fails is removed whole, so it needs no journal to
        // roll back with (and leaves none behind).
        sqlite3_exec(target, "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
        if (!backup) {
            failure = why(sqlite3_errcode(target));
        } else {
            do {
                rc = sqlite3_backup_step(backup, 256);
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
                    sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE)
                failure = why(rc);
        }
    } else {
        failure = why(rc);
    }
    if (sqlite3_close(target) != SQLITE_OK && failure.isEmpty())
        failure = QStringLiteral("файл копии не закрыт");
    if (failure.isEmpty() && !QFile::rename(partial, File))
        failure = QStringLiteral("не удалось переименовать %1").arg(partial);
    if (!failure.isEmpty()) {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(partial + QLatin1String(suffix));
        throw EDatabaseError(QStringLiteral("Копия базы данных в %1 не сделана: %2").arg(File, failure));
    }
}
