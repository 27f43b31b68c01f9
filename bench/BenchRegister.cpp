#include "BenchRegister.h"

#include "Alias.h"
#include "Engine.h"
#include "RawPg.h"
#include "RawSqlite.h"
#include "RegisterSchema.h"
#include "StudentNames.h"
#include "TSession.h"
#include "sqlite/SqliteEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

constexpr int marksPerStudent = 20;

void sqliteExec(sqlite3 *Db, const char *Sql)
{
    char *error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(std::string("sqlite: ") + Sql + ": " + message);
    }
}

// A connection to the server's maintenance database.
RawPg serverConnection()
{
    return RawPg(QStringLiteral("postgres"));
}

void copyData(PGconn *Conn, const char *Copy, const QByteArray &Data)
{
    PGresult *r = PQexec(Conn, Copy);
    const bool ready = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ready || PQputCopyData(Conn, Data.constData(), int(Data.size())) != 1 || PQputCopyEnd(Conn, nullptr) != 1)
        throw std::runtime_error(std::string("libpq COPY: ") + PQerrorMessage(Conn));
    r = PQgetResult(Conn);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(Conn)))
        PQclear(r);
    if (!ok)
        throw std::runtime_error(std::string("libpq COPY: ") + PQerrorMessage(Conn));
}

} // namespace

BenchRegister::BenchRegister(const QString &Engine, int N, const QString &Folder)
    : m_engine(Engine), m_n(N), m_folder(Folder)
{
    if (isPostgres()) {
        m_pristine = QStringLiteral("studreg_bench_%1").arg(N);
        m_work = QStringLiteral("studreg_bench_work");
    } else {
        m_pristine = QDir(Folder).filePath(QStringLiteral("register-%1.sqlite").arg(N));
        m_work = QDir(Folder).filePath(QStringLiteral("work-%1.sqlite").arg(N));
    }
    if (holdsRegister()) {
        m_reused = true;
    } else {
        QElapsedTimer t;
        t.start();
        generate();
        m_generationSeconds = t.elapsed() / 1000.0;
    }
}

BenchRegister::~BenchRegister()
{
    TSession::Default().CloseAll();
    if (m_work == m_pristine)
        return;
    if (isPostgres()) {
        RawPg server = serverConnection();
        server.exec(("DROP DATABASE IF EXISTS " + m_work + " WITH (FORCE)").toUtf8().constData());
    } else {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_work + QLatin1String(suffix));
    }
}

bool BenchRegister::holdsRegister()
{
    try {
        if (isPostgres()) {
            RawPg server = serverConnection();
            PGresult *r = PQexecParams(server.connection(), "SELECT 1 FROM pg_database WHERE datname = $1", 1,
                                       nullptr, std::vector<const char *>{m_pristine.toUtf8().constData()}.data(),
                                       nullptr, nullptr, 0);
            const bool exists = PQntuples(r) > 0;
            PQclear(r);
            if (!exists)
                return false;
            RawPg db(m_pristine);
            PGresult *c = PQexec(db.connection(), "SELECT (SELECT count(*) FROM spisok), (SELECT count(*) FROM ocenki)");
            const bool ok = PQresultStatus(c) == PGRES_TUPLES_OK && std::atoll(PQgetvalue(c, 0, 0)) == m_n
                && std::atoll(PQgetvalue(c, 0, 1)) == qint64(m_n) * marksPerStudent;
            PQclear(c);
            return ok;
        }
        if (!QFile::exists(m_pristine))
            return false;
        RawSqlite db(m_pristine);
        return db.CountStudents() == m_n;   // the marks go in the same transaction
    } catch (const std::exception &) {
        return false;
    }
}

void BenchRegister::defineAlias(const QString &Target)
{
    TSession::Default().CloseAll();
    AliasDefinition def;
    def.name = QStringLiteral("Vedomost");
    if (isPostgres()) {
        def.driver = QStringLiteral("POSTGRESQL");
        def.host = QString::fromLocal8Bit(qgetenv("PGHOST"));
        def.port = QString::fromLocal8Bit(qgetenv("PGPORT"));
        def.user = QString::fromLocal8Bit(qgetenv("PGUSER"));
    } else {
        def.driver = QStringLiteral("SQLITE");
    }
    def.database = Target;
    AliasFile::Define(def);
}

void BenchRegister::generate()
{
    if (isPostgres()) {
        RawPg server = serverConnection();
        server.exec(("DROP DATABASE IF EXISTS " + m_pristine + " WITH (FORCE)").toUtf8().constData());
        server.exec(("CREATE DATABASE " + m_pristine).toUtf8().constData());
    } else {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_pristine + QLatin1String(suffix));
    }
    defineAlias(m_pristine);
    {
        auto engine = Engine::Connect(AliasFile::Find(QStringLiteral("Vedomost")), Engine::ConnectMode::CreateIfMissing);
        for (const TableDef *def : RegisterSchema::Tables())
            engine->CreateTable(*def);
    }
    if (isPostgres())
        generatePg(m_pristine);
    else
        generateSqlite(m_pristine);
    // The history begins after the rows are there, as on a register
    // upgraded from the first version.
    Engine::Connect(AliasFile::Find(QStringLiteral("Vedomost")), Engine::ConnectMode::Existing)->UpgradeRegister();
}

void BenchRegister::generateSqlite(const QString &File)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(File.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite: cannot open the new register");
    RawSqlite::DefineSortKey(db);
    sqliteExec(db, "BEGIN");
    sqlite3_stmt *student = nullptr, *mark = nullptr;
    sqlite3_prepare_v2(db, R"(INSERT INTO spisok ("Shifr", "Fio", "Gr", "Gp") VALUES (?, ?, ?, ?))", -1, &student, nullptr);
    sqlite3_prepare_v2(db, R"(INSERT INTO ocenki ("Shifr", "Predmet", "Ocenka") VALUES (?, ?, ?))", -1, &mark, nullptr);
    StudentNames names;
    for (int i = 0; i < m_n; ++i) {
        const StudentNames::Student s = names.Next(i);
        const QByteArray fio = s.fio.toUtf8();
        sqlite3_bind_int(student, 1, s.shifr);
        sqlite3_bind_text(student, 2, fio.constData(), int(fio.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(student, 3, s.gr);
        sqlite3_bind_int(student, 4, s.gp);
        if (sqlite3_step(student) != SQLITE_DONE)
            throw std::runtime_error(std::string("sqlite: student: ") + sqlite3_errmsg(db));
        sqlite3_reset(student);
    }
    for (const QString &subject : StudentNames::Subjects()) {
        const QByteArray predmet = subject.toUtf8();
        for (int i = 0; i < m_n; ++i) {
            sqlite3_bind_int(mark, 1, 200001 + i);
            sqlite3_bind_text(mark, 2, predmet.constData(), int(predmet.size()), SQLITE_STATIC);
            sqlite3_bind_double(mark, 3, names.NextMark());
            if (sqlite3_step(mark) != SQLITE_DONE)
                throw std::runtime_error(std::string("sqlite: mark: ") + sqlite3_errmsg(db));
            sqlite3_reset(mark);
        }
    }
    sqlite3_finalize(student);
    sqlite3_finalize(mark);
    sqliteExec(db, "COMMIT");
    sqliteExec(db, "ANALYZE");
    sqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

void BenchRegister::generatePg(const QString &Database)
{
    RawPg db(Database);
    QByteArray students, marks;
    StudentNames names;
    for (int i = 0; i < m_n; ++i) {
        const StudentNames::Student s = names.Next(i);
        students += QByteArray::number(s.shifr) + '\t' + s.fio.toUtf8() + '\t' + QByteArray::number(s.gr) + '\t'
            + QByteArray::number(s.gp) + '\n';
    }
    for (const QString &subject : StudentNames::Subjects()) {
        const QByteArray predmet = subject.toUtf8();
        for (int i = 0; i < m_n; ++i)
            marks += QByteArray::number(200001 + i) + '\t' + predmet + '\t' + QByteArray::number(names.NextMark()) + '\n';
    }
    // The rows' commit is waited for (the cluster commits asynchronously):
    // VACUUM marks a page all-visible only once the commit of its rows is on
    // disk, and one that ran too soon left a part of the pages unmarked, a
    // different part in every run (0 of 1,155 at 100,000, 2,047 of 11,549
    // at 1,000,000), so that index-only scans (the key lists) fetched as
    // many pages again: 850 ms against 250 ms for the list in year order at
    // 1,000,000. Every run now works on a register marked whole, as
    // autovacuum leaves a register that has been loaded.
    db.exec("SET synchronous_commit = on");
    db.exec("BEGIN");
    copyData(db.connection(), R"(COPY spisok ("Shifr", "Fio", "Gr", "Gp") FROM STDIN)", students);
    copyData(db.connection(), R"(COPY ocenki ("Shifr", "Predmet", "Ocenka") FROM STDIN)", marks);
    db.exec("COMMIT");
    db.exec("VACUUM ANALYZE");
}

void BenchRegister::Reset()
{
    TSession::Default().CloseAll();
    if (isPostgres()) {
        RawPg server = serverConnection();
        server.exec(("DROP DATABASE IF EXISTS " + m_work + " WITH (FORCE)").toUtf8().constData());
        server.exec(("CREATE DATABASE " + m_work + " TEMPLATE " + m_pristine).toUtf8().constData());
    } else {
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_work + QLatin1String(suffix));
        if (!QFile::copy(m_pristine, m_work))
            throw std::runtime_error("cannot copy the register");
    }
    defineAlias(m_work);
}

void BenchRegister::UsePristine()
{
    defineAlias(m_pristine);
    m_work = m_pristine;
}

void BenchRegister::SetHistory(bool Kept)
{
    QSqlDatabase db = QtConnection(QStringLiteral("bench-history"));
    QSqlQuery q(db);
    const auto exec = [&q](const QString &Sql) {
        if (!q.exec(Sql))
            throw std::runtime_error("history: " + q.lastError().text().toStdString());
    };
    if (isPostgres()) {
        for (const char *table : {"spisok", "ocenki"})
            exec(QStringLiteral("ALTER TABLE %1 %2 TRIGGER %1_istoriya").arg(QLatin1String(table),
                                                                             Kept ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE")));
    } else if (!Kept && m_historyTriggers.isEmpty()) {
        QStringList names;
        exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%istoriya%'"));
        while (q.next()) {
            names << q.value(0).toString();
            m_historyTriggers << q.value(1).toString();
        }
        for (const QString &name : std::as_const(names))
            exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(name));
    } else if (Kept) {
        for (const QString &sql : std::as_const(m_historyTriggers))
            exec(sql);
        m_historyTriggers.clear();
    }
    q.finish();
    db.close();
}

std::unique_ptr<RawEngine> BenchRegister::Raw() const
{
    if (isPostgres())
        return std::make_unique<RawPg>(m_work);
    return std::make_unique<RawSqlite>(m_work);
}

QSqlDatabase BenchRegister::QtConnection(const QString &Name) const
{
    if (QSqlDatabase::contains(Name)) {
        QSqlDatabase::database(Name, false).close();
        QSqlDatabase::removeDatabase(Name);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(isPostgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), Name);
    db.setDatabaseName(Target());
    if (isPostgres()) {
        db.setHostName(QString::fromLocal8Bit(qgetenv("PGHOST")));
        db.setPort(qEnvironmentVariableIntValue("PGPORT"));
        db.setUserName(QString::fromLocal8Bit(qgetenv("PGUSER")));
    }
    if (!db.open())
        throw std::runtime_error("Qt connection: " + db.lastError().text().toStdString());
    if (!isPostgres())
        SqliteEngine::DefineFunctions(db);
    return db;
}
