#include "SqliteEngine.h"

#include "EngineFailure.h"
#include "Alias.h"
#include "EngineRegistry.h"
#include "Exception.h"
#include "PrivateFolder.h"
#include "RegisterSchema.h"
#include "RegisterFunctions.h"
#include "SystemError.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QStringDecoder>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString IdleCache = QStringLiteral("PRAGMA cache_size=-512");

} // namespace

namespace {

// A statement straight on SQLite's C API, on the connection Qt opened:
// the rows of a keyset and a grid's pages go through here without a
// QVariant per value.
class SqliteStatement : public SqlStatement
{
public:
    SqliteStatement(sqlite3 *Db, sqlite3_stmt *Statement) : m_db(Db), m_stmt(Statement) {}
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    void bind(int Index, const QVariant &Value) override
    {
        const int i = Index + 1;
        if (!Value.isValid() || Value.isNull()) {
            sqlite3_bind_null(m_stmt, i);
            return;
        }
        switch (Value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Bool:
            sqlite3_bind_int64(m_stmt, i, Value.toLongLong());
            return;
        case QMetaType::Double:
            sqlite3_bind_double(m_stmt, i, Value.toDouble());
            return;
        case QMetaType::QByteArray: {
            // Stored text that is no valid UTF-8, bound back byte for byte.
            const QByteArray bytes = Value.toByteArray();
            sqlite3_bind_text(m_stmt, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            return;
        }
        default: {
            const QByteArray text = Value.toString().toUtf8();
            sqlite3_bind_text(m_stmt, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            return;
        }
        }
    }

    bool exec() override
    {
        sqlite3_reset(m_stmt);
        m_failed = false;
        m_pending = step();
        return !m_failed;
    }

    bool next() override
    {
        if (m_pending) {          // exec() stepped onto the first row already
            m_pending = false;
            return true;
        }
        if (!m_onRow)
            return false;
        return step();
    }

    // A list read in parts: exec() has stepped onto its first row; the time
    // is looked at every 64 rows.
    Part readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast, int Ms) override
    {
        QElapsedTimer clock;
        clock.start();
        for (int got = 0;; ++got) {
            if (got >= AtLeast && got % 64 == 0 && clock.elapsed() >= Ms)
                return Part::More;
            if (!next())
                return m_failed ? Part::Failed : Part::End;
            Row(*this);
        }
    }

    qint64 int64(int Column) const override { return sqlite3_column_int64(m_stmt, Column); }

    // The value as it is stored, whatever the column's type, so that it is
    // shown as it is and an unchanged row is found by exactly what it holds:
    //   INTEGER  int, or qlonglong beyond 32 bits (a double in a REAL column)
    //   REAL     double
    //   TEXT     QString, a leading U+FEFF kept; bytes that are no valid
    //            UTF-8 as a QByteArray of those bytes
    //   BLOB     QByteArray
    QVariant value(int Column, TFieldType Type) const override
    {
        switch (sqlite3_column_type(m_stmt, Column)) {
        case SQLITE_NULL:
            return QVariant();
        case SQLITE_INTEGER: {
            const qint64 v = sqlite3_column_int64(m_stmt, Column);
            if (Type == TFieldType::ftFloat)
                return double(v);
            if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
                return int(v);
            return QVariant(qlonglong(v));
        }
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_stmt, Column);
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, Column));
            const QByteArray bytes = QByteArray::fromRawData(text, sqlite3_column_bytes(m_stmt, Column));
            QStringDecoder decode(QStringDecoder::Utf8,
                                  QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
            QString decoded = decode(bytes);
            if (!decode.hasError())
                return decoded;
            return QByteArray(text, bytes.size());
        }
        default: {
            const auto *blob = static_cast<const char *>(sqlite3_column_blob(m_stmt, Column));
            return QByteArray(blob, sqlite3_column_bytes(m_stmt, Column));
        }
        }
    }

    int rowsAffected() const override { return m_changes; }

    bool complete() override
    {
        // Stepped to the end, the statement commits its change and lets
        // the connection checkpoint the write-ahead log, which a reset alone
        // would not.
        m_pending = false;
        while (m_onRow)
            step();
        return !m_failed;
    }

    void finish() override
    {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_onRow = m_pending = false;
    }

    SqlFailure failure() const override { return m_failure; }

private:
    // One step; true on a row. A failure is remembered for failure().
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        m_onRow = rc == SQLITE_ROW;
        if (rc == SQLITE_DONE)
            m_changes = sqlite3_changes(m_db);
        else if (rc != SQLITE_ROW) {
            m_failed = true;
            m_failure = {QString::fromUtf8(sqlite3_errmsg(m_db)),
                         QString::number(sqlite3_extended_errcode(m_db))};
            sqlite3_reset(m_stmt);
        }
        return m_onRow;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt;
    bool m_onRow = false;
    bool m_pending = false;
    bool m_failed = false;
    int m_changes = 0;
    SqlFailure m_failure;
};

sqlite3 *handleOf(QSqlDatabase &Db)
{
    const QVariant handle = Db.driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3 *const *>(handle.constData()) : nullptr;
}

} // namespace

std::unique_ptr<SqlStatement> SqliteEngine::makeStatement(const QString &Sql, SqlFailure &Failure)
{
    sqlite3 *db = handleOf(database());
    if (!db)
        return SqlEngine::makeStatement(Sql, Failure);
    const QByteArray text = Sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        Failure = {QString::fromUtf8(sqlite3_errmsg(db)), QString::number(sqlite3_extended_errcode(db))};
        sqlite3_finalize(statement);
        return nullptr;
    }
    return std::make_unique<SqliteStatement>(db, statement);
}

SqlDialect SqliteEngine::Dialect()
{
    SqlDialect d;
    d.integerType = QStringLiteral("INTEGER");
    d.textType = QStringLiteral("TEXT");
    d.floatType = QStringLiteral("REAL");
    d.hiddenKeyDeclaration = QStringLiteral("\"id\" INTEGER PRIMARY KEY");
    d.russianKey = QStringLiteral("ru_sort_key(%1)");
    // nullsFirst stays "": SQLite's own ascending order puts them first.
    d.indexHint = QStringLiteral(" INDEXED BY %1");
    d.sameValue = QStringLiteral("%1 IS ?");
    // A deferred transaction reads one snapshot of the file; an immediate
    // one takes the write lock at once, waiting for another writer.
    d.beginReading = QStringLiteral("BEGIN DEFERRED");
    d.beginWriting = QStringLiteral("BEGIN IMMEDIATE");
    d.versionStatement = QStringLiteral("PRAGMA user_version = %1");
    // The stamp comes from the table studreg_stamp (RegisterFunctions.h), not
    // from functions: a statement whose trigger calls a function gets a
    // statement journal in a transaction, a copy of every page it changes,
    // which would cost a mark's deletion in "Удалить" and "Очистить" more than
    // the deletion itself.
    d.historyStamp = QStringLiteral("s.\"Vremya\", s.\"Kto\", s.\"Tranzakciya\"");
    d.historyStampSource = QStringLiteral(" FROM studreg_stamp AS s");
    // 1555 primary key, 2067 unique.
    d.uniqueCodes = QStringList{QStringLiteral("1555"), QStringLiteral("2067")};
    d.uniqueText = QStringLiteral("UNIQUE constraint failed");
    return d;
}

void SqliteEngine::Register()
{
    EngineRegistry::Register({Driver(), QStringLiteral("sqlite"), true, {},
                              [](const AliasDefinition &Def, Engine::ConnectMode Mode) -> std::unique_ptr<Engine> {
                                  return std::make_unique<SqliteEngine>(
                                      Def.database, Mode == Engine::ConnectMode::CreateIfMissing,
                                      Mode == Engine::ConnectMode::ListReader);
                              }});
}

SqliteEngine::SqliteEngine(const QString &File, bool Create, bool Reading)
    : SqlEngine(QStringLiteral("QSQLITE"), Dialect()), m_file(File), m_create(Create), m_reading(Reading)
{
    prepareFile();
    database().setDatabaseName(QString::fromLatin1(UriOf(File)));
    database().setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    // A start that fails (a full disk) leaves no file of its own beside the
    // register: a log it made and could not write (empty) and a shared
    // memory file shorter than its first page go.
    const QString wal = m_file + QLatin1String("-wal"), shm = m_file + QLatin1String("-shm");
    const bool hadWal = QFileInfo::exists(wal), hadShm = QFileInfo::exists(shm);
    try {
        openConnection();
    } catch (...) {
        closeConnection();
        if (!hadWal && QFileInfo::exists(wal) && QFileInfo(wal).size() == 0)
            QFile::remove(wal);
        if (!hadShm && QFileInfo::exists(shm) && QFileInfo(shm).size() < 32768)
            QFile::remove(shm);
        throw;
    }
    m_identity = identityOf(File);
    // A second connection only reads lists: the first one watches the file.
    if (Reading)
        return;
    m_dataVersion = dataVersion();
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &SqliteEngine::pollOthers);
    m_poll.start();
    // The program's connection is checked once the event loop runs, that
    // is once the window shows; the admin command checks on its own.
    if (!Create)
        QTimer::singleShot(0, this, &SqliteEngine::startCheck);
}

SqliteEngine::~SqliteEngine()
{
    {
        const std::lock_guard<std::mutex> lock(m_checkLock);
        m_closing = true;
        if (m_checkDb)
            sqlite3_interrupt(m_checkDb);
    }
    if (m_check.joinable())
        m_check.join();
    // The write-ahead log of a file deleted under the program would be
    // replayed into a new register made at the same path: it goes with the
    // last connection, when nothing stands at the path any more.
    if (m_fileGone) {
        closeConnection();
        if (!QFileInfo::exists(m_file) && !QFileInfo(m_file).isSymLink())
            for (const char *suffix : {"-wal", "-shm"})
                QFile::remove(m_file + QLatin1String(suffix));
    }
}

QByteArray SqliteEngine::UriOf(const QString &File, const char *Mode)
{
    return QByteArrayLiteral("file:") + QUrl::toPercentEncoding(QFileInfo(File).absoluteFilePath(), "/")
        + QByteArrayLiteral("?mode=") + Mode;
}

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
    sqlite3 *db = handleOf(database());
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

void SqliteEngine::afterConnect()
{
    checkIsRegister();
    if (!DefineFunctions(database()))
        throw EDatabaseError(QStringLiteral("Не удалось подготовить файл базы данных %1").arg(m_file));
    // Replaces Qt's busy timeout, which waits without a word.
    sqlite3_busy_handler(handleOf(database()), &SqliteEngine::waitForLock, this);
    if (EngineWait::HasHost())
        sqlite3_progress_handler(handleOf(database()), 1000, &SqliteEngine::progress, this);
    runDirect(QStringLiteral("PRAGMA journal_mode=WAL"));
    runDirect(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The key list and the row cache are the program's own memory; the
    // file's page cache needs no more than this, except in writing work
    // (see BeginWork), and a connection that only walks an index from its
    // start to its end a few pages.
    runDirect(m_reading ? QStringLiteral("PRAGMA cache_size=-64") : IdleCache);
    // A savepoint's journal (one per student of a batch of "Очистить") in
    // memory rather than in a temporary file written through the kernel:
    // a quarter of the batch's time. The register keeps no temporary
    // tables, and its orders are read along indexes, so nothing else of
    // size lands there.
    runDirect(QStringLiteral("PRAGMA temp_store=MEMORY"));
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

// The file is looked at before every change; within work (a transaction
// of many changes) at its first change and as it commits, which is where
// its changes would reach a file that is no longer the register.
void SqliteEngine::beforeChange()
{
    if (m_refusal.isEmpty() && !(inWork() && m_checkedInWork) && fileReplaced()) {
        m_fileGone = !identityOf(m_file);
        refuseChanges(replacedMessage(m_file), false);
    }
    m_checkedInWork = inWork();
    if (!m_refusal.isEmpty())
        throw EDatabaseError(m_refusal);
}

// Writing work has a page cache that holds what a batch of "Очистить" on
// a register of 100,000 students touches: with the idle cache it read the
// indexes' pages again and again (a quarter more time), and again in each
// batch when the cache shrank between them. The pages beyond the idle
// cache are let go by the poll once no work has run for a while.
void SqliteEngine::BeginWork(Work Kind)
{
    m_writingWork = Kind == Work::Writing;
    m_checkedInWork = false;
    if (m_writingWork && !std::exchange(m_cacheGrown, true))
        runDirect(QStringLiteral("PRAGMA cache_size=-4096"));
    SqlEngine::BeginWork(Kind);
}

void SqliteEngine::CommitWork()
{
    if (m_writingWork) {
        m_checkedInWork = false;
        beforeChange();
    }
    SqlEngine::CommitWork();
    endWork();
}

void SqliteEngine::RollbackWork()
{
    SqlEngine::RollbackWork();
    endWork();
}

void SqliteEngine::endWork()
{
    m_writingWork = false;
    m_workEnded.start();
}

void SqliteEngine::startCheck()
{
    const QByteArray uri = UriOf(m_file, "ro");
    m_check = std::thread([this, uri] {
        sqlite3 *db = nullptr;
        QString problem;
        bool interrupted = false;
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
            {
                const std::lock_guard<std::mutex> lock(m_checkLock);
                m_checkDb = m_closing ? nullptr : db;
                interrupted = m_closing;
            }
            sqlite3_busy_timeout(db, 5000);
            // One pass over the file: a few pages of cache are enough, and
            // the check adds little to the program's memory while it runs.
            sqlite3_exec(db, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr);
            DefineFunctions(db);
            sqlite3_stmt *statement = nullptr;
            int rc = interrupted ? SQLITE_INTERRUPT : sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr);
            QStringList found;
            while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                rc = sqlite3_step(statement);
                if (rc == SQLITE_ROW)
                    found << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
            }
            interrupted = interrupted || rc == SQLITE_INTERRUPT || (rc & 0xff) == SQLITE_BUSY;
            if (!interrupted && rc != SQLITE_DONE)
                problem = QString::fromUtf8(sqlite3_errmsg(db));
            else if (!interrupted && found != QStringList{QStringLiteral("ok")})
                problem = found.mid(0, 3).join(QLatin1String("; "));
            sqlite3_finalize(statement);
            const std::lock_guard<std::mutex> lock(m_checkLock);
            m_checkDb = nullptr;
        } else {
            problem = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_close(db);
        if (!interrupted && !problem.isEmpty())
            QMetaObject::invokeMethod(this, [this, problem] { checked(problem); }, Qt::QueuedConnection);
    });
}

void SqliteEngine::checked(const QString &Problem)
{
    refuseChanges(QStringLiteral("Файл реестра %1 повреждён (%2). Изменения в него больше не записываются; "
                                 "просматривать записи можно. Проверьте и восстановите реестр командой "
                                 "studreg-admin check")
                      .arg(m_file, Problem),
                  true);
}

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
    if (m_refusal.isEmpty() && fileReplaced()) {
        m_fileGone = !identityOf(m_file);
        refuseChanges(replacedMessage(m_file), true);
        return;
    }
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
        sqlite3_sleep(qMax(1, qMin(int(slept.remainingTime()), self->m_wait->SliceMs())));
        if (const std::optional<EngineWait::End> end = self->m_wait->Tick()) {
            self->m_waitEnd = end;
            return 0;
        }
    }
    return 1;
}

bool SqliteEngine::DefineFunctions(QSqlDatabase &Db)
{
    sqlite3 *db = handleOf(Db);
    return db && DefineFunctions(db);
}

bool SqliteEngine::DefineFunctions(sqlite3 *Db)
{
    return studreg_define_functions(Db) == SQLITE_OK;
}

int SqliteEngine::storedVersion()
{
    const QStringList version = textColumn(QStringLiteral("PRAGMA user_version"), {});
    return version.value(0).toInt();
}

QStringList SqliteEngine::historyStatements(int From) const
{
    const TableDef &h = RegisterSchema::History();
    QStringList statements;
    // Three triggers a table, each under the name that version 2 gave it.
    QStringList triggers;
    for (const TableDef *def : RegisterSchema::Tables()) {
        QStringList changed;
        for (const FieldDef &f : def->fields)
            changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(quoted(f.name));
        for (const char *action : {"INSERT", "UPDATE", "DELETE"}) {
            const QString name = quoted(def->name + QStringLiteral("_istoriya_") + QString::fromLatin1(action).toLower());
            const QString when = QLatin1String(action) == QLatin1String("UPDATE")
                ? QStringLiteral(" WHEN %1").arg(changed.join(QStringLiteral(" OR ")))
                : QString();
            if (From >= 2)
                statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name);
            triggers << QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 FOR EACH ROW%4 BEGIN %5; END")
                            .arg(name, QLatin1String(action), quoted(def->name), when,
                                 historyInsert(*def, QLatin1String(action)));
        }
    }
    // Rows only ever go on at the end: one page more for a change to write,
    // no index to keep (the admin's searches by time read the table). No
    // column is NOT NULL: a constraint that may fail gives a statement
    // journal as a function does; the triggers fill those columns always.
    const QString table = QStringLiteral("CREATE TABLE %1 (%2)");
    const QString columns = historyColumns(QStringLiteral("INTEGER PRIMARY KEY"), false);
    if (From < 2) {
        statements << table.arg(quoted(h.name), columns);
    } else {
        // Version 2 declared them NOT NULL, which SQLite cannot take back:
        // the table is made again, its rows (their numbers too) copied.
        const QString rebuilt = quoted(h.name + QStringLiteral("_3"));
        QStringList names;
        for (const FieldDef &f : h.fields)
            names << quoted(f.name);
        statements << table.arg(rebuilt, columns)
                   << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(rebuilt, names.join(QStringLiteral(", ")), quoted(h.name))
                   << QStringLiteral("DROP TABLE %1").arg(quoted(h.name))
                   << QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(rebuilt, quoted(h.name));
    }
    return statements + triggers;
}

// | kind             | result code (the primary code: the low byte of an extended one) |
// |------------------|------------------------------------------------------------------|
// | Busy             | SQLITE_BUSY, SQLITE_LOCKED                                       |
// | ReadOnly         | SQLITE_READONLY                                                  |
// | DiskFull         | SQLITE_FULL                                                      |
// | NotARegister     | SQLITE_CORRUPT, SQLITE_NOTADB                                    |
// | PermissionDenied | SQLITE_PERM, SQLITE_CANTOPEN, SQLITE_AUTH                        |
//
// A file is never away, nor is there a server to lose: no failure is
// Unreachable or ConnectionLost, opening or not. A statement interrupted
// at the statement bound is Timeout, one the clerk stopped Stopped.
EngineFailure::Kind SqliteEngine::failureKind(const SqlFailure &Failure, bool) const
{
    using namespace EngineFailure;
    // A statement interrupted, or a lock given up, as its wait ended.
    if (m_waitEnd == EngineWait::End::Stopped)
        return Stopped;
    if (m_waitEnd == EngineWait::End::Deadline)
        return Timeout;
    bool numeric = false;
    const int code = Failure.nativeCode.toInt(&numeric) & 0xFF;
    if (numeric) {
        switch (code) {
        case SQLITE_IOERR:
            // A write or the shared memory file refused for want of room
            // is told as an I/O error, not as a full disk.
            if (noRoomLeft())
                return DiskFull;
            break;
        case SQLITE_BUSY: case SQLITE_LOCKED: return Busy;
        case SQLITE_READONLY: return ReadOnly;
        case SQLITE_FULL: return DiskFull;
        case SQLITE_CORRUPT: case SQLITE_NOTADB: return NotARegister;
        case SQLITE_PERM: case SQLITE_CANTOPEN: case SQLITE_AUTH: return PermissionDenied;
        default: break;
        }
    }
    // Qt's own statements may carry no code: SQLite's texts then.
    const QString &text = Failure.text;
    if (text.contains(QLatin1String("is locked")))   // the database, or one of its tables
        return Busy;
    if (text.contains(QLatin1String("readonly database")))
        return ReadOnly;
    if (text.contains(QLatin1String("disk is full")))
        return DiskFull;
    if (text.contains(QLatin1String("not a database")) || text.contains(QLatin1String("malformed")))
        return NotARegister;
    return Other;
}

bool SqliteEngine::exists(const QString &Type, const QString &Name, const QString &Table)
{
    SqlStatement &query = prepared(QStringLiteral(
        "SELECT 1 FROM sqlite_master WHERE type = ? AND name = ? AND tbl_name = ?"));
    run(query, {Type, Name, Table});
    const bool found = query.next();
    query.finish();
    return found;
}

bool SqliteEngine::tableExists(const QString &Table)
{
    return exists(QStringLiteral("table"), Table, Table);
}

bool SqliteEngine::indexExists(const QString &Table, const QString &Index)
{
    return exists(QStringLiteral("index"), Index, Table);
}

QStringList SqliteEngine::primaryKeyColumns(const QString &Table)
{
    return textColumn(QStringLiteral("SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk"), {Table});
}

QStringList SqliteEngine::IntegrityProblems()
{
    QStringList problems = textColumn(QStringLiteral("PRAGMA integrity_check"), {});
    problems.removeAll(QStringLiteral("ok"));
    return problems;
}

void SqliteEngine::BackupTo(const QString &File)
{
    if (QFileInfo::exists(File))
        throw EDatabaseError(QStringLiteral("Файл %1 уже есть; копия в него не записана").arg(File));
    sqlite3 *source = handleOf(database());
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
