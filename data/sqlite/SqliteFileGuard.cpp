// SqliteEngine's guard of the file: it opens only a register (and makes
// one only where asked to), and refuses changes once the path names another
// file or the check of the file once it is open (SqliteIntegrityCheck)
// finds it damaged.

#include "SqliteEngine.h"

#include "EngineFailure.h"
#include "Exception.h"
#include "PrivateFolder.h"
#include "RegisterSchema.h"
#include "SqliteIntegrityCheck.h"
#include "SqliteStatement.h"
#include "SystemError.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

std::optional<SqliteEngine::FileId> SqliteEngine::identityOf(const QString &File)
{
    struct stat st;
    if (::stat(QFile::encodeName(File).constData(), &st) != 0)
        return std::nullopt;
    return FileId{quint64(st.st_dev), quint64(st.st_ino)};
}

void SqliteEngine::prepareFile()
{
    const QFileInfo info(m_file);
    if (info.isSymLink() && !info.exists())
        throw EDatabaseError(QStringLiteral("Файл базы данных %1 — ссылка на несуществующий файл %2; "
                                            "файл по такой ссылке не создаётся")
                                 .arg(m_file, info.symLinkTarget()));
    if (info.exists() && !info.isFile())
        throw EDatabaseError(QStringLiteral("%1 — не файл базы данных").arg(m_file));
    if (!m_create) {
        if (!info.exists())
            throw EDatabaseError(QStringLiteral("Файл базы данных %1 не найден").arg(m_file));
        if (info.size() == 0)
            throw EDatabaseError(QStringLiteral("Файл базы данных %1 пуст: это ещё не реестр студентов. "
                                                "Реестр в нём создаёт команда studreg-admin create")
                                     .arg(m_file));
        return;
    }
    if (info.exists())
        return;   // an empty file or a register: checkIsRegister tells
    // A write-ahead log without its database is left of a register deleted
    // while open: SQLite would replay it into the new file.
    for (const char *suffix : {"-wal", "-shm"})
        if (QFileInfo::exists(m_file + QLatin1String(suffix)))
            throw EDatabaseError(QStringLiteral("Рядом с файлом %1, которого нет, остался файл %1%2 удалённого "
                                                "реестра; новый реестр на его месте не создаётся. Удалите файлы "
                                                "%1-wal и %1-shm, если прежний реестр не нужен")
                                     .arg(m_file, QLatin1String(suffix)));
    // A new register: its missing folders and the file itself readable by
    // the owner only, whatever the umask. SQLite then writes into the file.
    MakePrivateFolders(info.absolutePath());
    const int fd = ::open(QFile::encodeName(m_file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("Не удалось создать файл базы данных %1: %2")
                                 .arg(m_file, SystemErrorText(errno)));
    ::close(fd);
}

void SqliteEngine::checkIsRegister()
{
    // Only reads: the file is left as it is unless it is a register (or,
    // for Create, empty).
    sqlite3 *db = SqliteHandle(database());
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT count(*), coalesce(sum(name IN ('spisok', 'ocenki')), 0) "
                                    "FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                                -1, &statement, nullptr);
    qint64 objects = 0, ours = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        objects = sqlite3_column_int64(statement, 0);
        ours = sqlite3_column_int64(statement, 1);
        rc = SQLITE_OK;
    }
    const SqlFailure failure{QString::fromUtf8(sqlite3_errmsg(db)), QString::number(sqlite3_extended_errcode(db))};
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK)
        throw EDatabaseError(EngineFailure::Message(failureKind(failure, false),
                                                    m_file + QStringLiteral(": ") + failure.text,
                                                    QStringLiteral("чтение файла")));
    if (ours > 0) {
        // A table of the register's name must be the register's: another
        // program's "spisok" is no register either.
        for (const TableDef *def : RegisterSchema::Tables()) {
            sqlite3_stmt *columns = nullptr;
            QStringList found;
            bool there = false;
            const QByteArray sql = "SELECT name FROM pragma_table_info('" + def->name.toLatin1() + "')";
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &columns, nullptr) == SQLITE_OK)
                while (sqlite3_step(columns) == SQLITE_ROW) {
                    there = true;
                    found << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(columns, 0)));
                }
            sqlite3_finalize(columns);
            if (!there)
                continue;
            for (const FieldDef &field : def->fields)
                if (!found.contains(field.name, Qt::CaseInsensitive))
                    throw EDatabaseError(QStringLiteral("Файл %1 не является реестром студентов: в таблице «%2» "
                                                        "нет поля «%3»")
                                             .arg(m_file, def->fileName, field.name));
        }
        return;
    }
    if (m_create && objects == 0)
        return;
    if (m_create)
        throw EDatabaseError(QStringLiteral("Файл %1 — база данных SQLite без таблиц реестра (в ней есть "
                                            "другие таблицы): таблицы реестра в чужую базу данных не "
                                            "добавляются. Укажите для реестра другой файл")
                                 .arg(m_file));
    throw EDatabaseError(QStringLiteral("Файл %1 не является реестром студентов: в нём нет таблиц spisok и ocenki")
                             .arg(m_file));
}

bool SqliteEngine::noRoomLeft() const
{
    struct statvfs fs;
    const QByteArray folder = QFile::encodeName(QFileInfo(m_file).absolutePath());
    return ::statvfs(folder.constData(), &fs) == 0 && quint64(fs.f_bavail) * fs.f_frsize < 64 * 1024;
}

bool SqliteEngine::fileReplaced() const
{
    return m_identity && identityOf(m_file) != m_identity;
}

void SqliteEngine::refuseChanges(const QString &Message, bool Tell)
{
    if (!m_refusal.isEmpty())
        return;
    m_refusal = Message;
    if (Tell)
        Q_EMIT ChangesRefused(Message);
}

namespace {

QString replacedMessage(const QString &File)
{
    return QStringLiteral("Файл реестра %1 удалён или заменён другим файлом, пока программа работала. "
                          "Изменения больше не записываются; то, что не записано, осталось на экране. "
                          "Закройте программу и восстановите файл реестра")
        .arg(File);
}

} // namespace

bool SqliteEngine::refuseIfReplaced(bool Tell)
{
    if (!m_refusal.isEmpty() || !fileReplaced())
        return false;
    m_fileGone = !identityOf(m_file);
    refuseChanges(replacedMessage(m_file), Tell);
    return true;
}

// The file is looked at before every change; within work (a transaction
// of many changes) at its first change and as it commits, which is where
// its changes would reach a file that is no longer the register.
void SqliteEngine::beforeChange()
{
    if (!(inWork() && m_checkedInWork))
        refuseIfReplaced(false);
    m_checkedInWork = inWork();
    if (!m_refusal.isEmpty())
        throw EDatabaseError(m_refusal);
}

void SqliteEngine::startCheck()
{
    m_check = std::make_unique<SqliteIntegrityCheck>(UriOf(m_file, "ro"), this,
                                                     [this](const QString &Problem) { checked(Problem); });
}

void SqliteEngine::checked(const QString &Problem)
{
    // The check opens the file by its name, later than the program did: a
    // file deleted or replaced meanwhile is not found, or is another one.
    // That is what is said then, not a damage of the register.
    if (refuseIfReplaced(true))
        return;
    refuseChanges(QStringLiteral("Файл реестра %1 повреждён (%2). Изменения в него больше не записываются; "
                                 "просматривать записи можно. Проверьте и восстановите реестр командой "
                                 "studreg-admin check")
                      .arg(m_file, Problem),
                  true);
}

QStringList SqliteEngine::IntegrityProblems()
{
    QStringList problems = textColumn(QStringLiteral("PRAGMA integrity_check"), {});
    problems.removeAll(QStringLiteral("ok"));
    return problems;
}
