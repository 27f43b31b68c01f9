// SqliteEngine's connection: how it is registered, opened, set up and
// closed, its work (transactions) and the register's SQL functions on it.

#include "SqliteEngine.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Exception.h"
#include "RegisterFunctions.h"
#include "SqliteIntegrityCheck.h"
#include "SqliteStatement.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

void SqliteEngine::Register()
{
    EngineKind kind;
    kind.driver = Driver();
    kind.option = QStringLiteral("sqlite");
    kind.fileDatabase = true;
    kind.title = QStringLiteral("SQLite");
    kind.defineHelp = QStringLiteral("          Относительный путь к файлу SQLite отсчитывается от папки\n"
                                     "          файла псевдонимов.\n");
    kind.connect = [](const AliasDefinition &Def, Engine::ConnectMode Mode) -> std::unique_ptr<Engine> {
        return std::make_unique<SqliteEngine>(Def.database, Mode == Engine::ConnectMode::CreateIfMissing,
                                              Mode == Engine::ConnectMode::ListReader);
    };
    // The tests' register is a file in their temporary folder.
    kind.throwaway.here = [] { return EngineKind::Throwaway::Here::Yes; };
    kind.throwaway.make = [](AliasDefinition &Def, const QString &Folder) {
        Def.database = Folder + QStringLiteral("/vedomost.sqlite");
    };
    kind.throwaway.openRaw = [](const QString &Connection, const AliasDefinition &Def, int) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Connection);
        db.setDatabaseName(Def.database);
        if (!db.open() || !DefineFunctions(db))
            throw EDatabaseError(QStringLiteral("cannot open the test register ") + Def.database);
    };
    EngineRegistry::Register(std::move(kind));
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
    m_check.reset();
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

void SqliteEngine::afterConnect()
{
    checkIsRegister();
    if (!DefineFunctions(database()))
        throw EDatabaseError(QStringLiteral("Не удалось подготовить файл базы данных %1").arg(m_file));
    // Replaces Qt's busy timeout, which waits without a word.
    sqlite3_busy_handler(SqliteHandle(database()), &SqliteEngine::waitForLock, this);
    if (EngineWait::HasHost())
        sqlite3_progress_handler(SqliteHandle(database()), 1000, &SqliteEngine::progress, this);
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

bool SqliteEngine::DefineFunctions(QSqlDatabase &Db)
{
    sqlite3 *db = SqliteHandle(Db);
    return db && DefineFunctions(db);
}

bool SqliteEngine::DefineFunctions(sqlite3 *Db)
{
    return studreg_define_functions(Db) == SQLITE_OK;
}
