/*
 * Builds a large test register once, recognises it on later runs and gives the benchmarks copies
 * of it to spoil. The constructor keeps what holdsRegister accepts and otherwise runs generate:
 * tables through the program's engine, rows through the C API, then the history. Reset replaces
 * the working copy and points the alias at it. Raw and Qt connections open whatever m_work names
 * at that moment, so Reset or UsePristine has to come before them. The switch for the history
 * outlives a copy: Reset applies it again to the next one.
 */
#include "BenchRegister.h"

#include "Alias.h"
#include "Engine.h"
#include "RawPg.h"
#include "RawSqlite.h"
#include "RegisterSchema.h"
#include "SqliteEngine.h"
#include "StudentNames.h"
#include "TSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Has to equal the number of StudentNames::Subjects(), over which the generators loop. The
// PostgreSQL check expects N times this many marks, 2,000,000 for 100,000 students, and with
// another number of subjects would reject the register on each run.
constexpr int marksPerStudent = 20;

void sqliteExec(sqlite3 *Db, const char *Sql)
{
    char *error = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // The message belongs to SQLite's allocator, so it is copied before it is freed; it can
        // also be null.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(std::string("sqlite: ") + Sql + ": " + message);
    }
}

// The first column of Sql's first row; throws when there is none.
qint64 sqliteNumber(sqlite3 *Db, const char *Sql)
{
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &s, nullptr) != SQLITE_OK || sqlite3_step(s) != SQLITE_ROW) {
        // After a failed prepare s is null, which sqlite3_finalize accepts and ignores.
        sqlite3_finalize(s);
        throw std::runtime_error(std::string("sqlite: ") + Sql + ": " + sqlite3_errmsg(Db));
    }
    const qint64 v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
}

// A connection to the server's maintenance database.
RawPg serverConnection()
{
    // PostgreSQL cannot drop the database a connection is itself in, so databases are dropped and
    // copied from this one.
    return RawPg(QStringLiteral("postgres"));
}

// Runs one COPY … FROM STDIN with all its rows in a single piece. Data must already be in COPY's
// text format, and its size must fit an int, as libpq takes the length as one.
void copyData(PGconn *Conn, const char *Copy, const QByteArray &Data)
{
    PGresult *r = PQexec(Conn, Copy);
    const bool ready = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!ready || PQputCopyData(Conn, Data.constData(), int(Data.size())) != 1 || PQputCopyEnd(Conn, nullptr) != 1)
        throw std::runtime_error(std::string("libpq COPY: ") + PQerrorMessage(Conn));
    // Whether the server accepted the rows is known only now, after the end of the data; the calls
    // above only queue and send them.
    r = PQgetResult(Conn);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    // A command is over only when PQgetResult returns null; reading up to that leaves the
    // connection idle for the next one.
    while ((r = PQgetResult(Conn)))
        PQclear(r);
    if (!ok)
        throw std::runtime_error(std::string("libpq COPY: ") + PQerrorMessage(Conn));
}

} // namespace

// The name carries N and the length of the history, so that registers of different sizes are kept
// side by side: 1000 students with 500 rows of history give studreg_bench_1000_history_500. The
// PostgreSQL working database has one name for all sizes, so two such registers cannot have
// working copies at the same time.
BenchRegister::BenchRegister(const QString &Engine, int N, const QString &Folder, qint64 HistoryRows)
    : m_engine(Engine), m_n(N), m_historyRows(HistoryRows), m_folder(Folder)
{
    const QString history = HistoryRows > 0 ? QStringLiteral("_history_%1").arg(HistoryRows) : QString();
    if (isPostgres()) {
        m_pristine = QStringLiteral("studreg_bench_%1%2").arg(N).arg(history);
        m_work = QStringLiteral("studreg_bench_work");
    } else {
        m_pristine = QDir(Folder).filePath(QStringLiteral("register-%1%2.sqlite").arg(N).arg(history));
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
    // After UsePristine both names are the same, and the generated register has to outlive this
    // object.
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

// An exception on the way counts as a no, so that a damaged or foreign register is generated anew
// instead of stopping the run.
bool BenchRegister::holdsRegister()
{
    try {
        if (isPostgres()) {
            RawPg server = serverConnection();
            // The UTF-8 text and the vector are temporaries that live to the end of this
            // statement, which is as long as PQexecParams needs them.
            PGresult *r = PQexecParams(server.connection(), "SELECT 1 FROM pg_database WHERE datname = $1", 1,
                                       nullptr, std::vector<const char *>{m_pristine.toUtf8().constData()}.data(),
                                       nullptr, nullptr, 0);
            const bool exists = PQntuples(r) > 0;
            PQclear(r);
            if (!exists)
                return false;
            RawPg db(m_pristine);
            PGresult *c = PQexec(db.connection(), "SELECT (SELECT count(*) FROM spisok), (SELECT count(*) FROM ocenki), "
                                                  "(SELECT count(*) FROM istoriya), obj_description('spisok'::regclass, 'pg_class')");
            // The values are read only if the query succeeded; a missing table fails it as a
            // whole. The comment on spisok has to end in a space and the layout version: the space
            // keeps version 2, say, from matching a text that ends in 12.
            const bool ok = PQresultStatus(c) == PGRES_TUPLES_OK && std::atoll(PQgetvalue(c, 0, 0)) == m_n
                && std::atoll(PQgetvalue(c, 0, 1)) == qint64(m_n) * marksPerStudent
                && std::atoll(PQgetvalue(c, 0, 2)) == m_historyRows
                && QString::fromUtf8(PQgetvalue(c, 0, 3)).endsWith(QLatin1Char(' ') + QString::number(RegisterSchema::Version));
            PQclear(c);
            return ok;
        }
        if (!QFile::exists(m_pristine))
            return false;
        {
            // Made by this program's layout, with the history asked for.
            sqlite3 *db = nullptr;
            // Opened read-only, so that looking neither creates nor changes the file.
            const bool opened = sqlite3_open_v2(m_pristine.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
            const bool same = opened && sqliteNumber(db, "PRAGMA user_version") == RegisterSchema::Version
                && sqliteNumber(db, "SELECT count(*) FROM istoriya") == m_historyRows;
            sqlite3_close(db);
            if (!same)
                return false;
        }
        RawSqlite db(m_pristine);
        return db.CountStudents() == m_n;   // the marks go in the same transaction
    } catch (const std::exception &) {
        return false;
    }
}

// The session's connections are closed first, so that none stays on the database the alias named
// before.
void BenchRegister::defineAlias(const QString &Target)
{
    TSession::Default().CloseAll();
    AliasDefinition def;
    def.name = QStringLiteral("Vedomost");
    if (isPostgres()) {
        def.driver = QStringLiteral("POSTGRESQL");
        def.set(QStringLiteral("Host"), QString::fromLocal8Bit(qgetenv("PGHOST")));
        def.set(QStringLiteral("Port"), QString::fromLocal8Bit(qgetenv("PGPORT")));
        def.set(QStringLiteral("User"), QString::fromLocal8Bit(qgetenv("PGUSER")));
    } else {
        def.driver = QStringLiteral("SQLITE");
    }
    def.database = Target;
    AliasFile::Define(def);
}

// Begins by removing whatever bears the register's name, as holdsRegister may have rejected an
// outdated one. The PostgreSQL database is created here, the SQLite file by the engine's
// CreateIfMissing; both must exist before the rows are loaded.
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
    if (m_historyRows > 0)
        fillHistory();
}

// Years of clerks' work in the history, row i of HistoryRows every 30 s
// from 2021 on, three clerks taking turns, two changes a transaction: of
// ten, seven marks changed, two marks added, one student's name and years
// changed (both names, about 130 bytes a row as a real history has them).
// The rows go straight into the table, as the triggers would write them.
void BenchRegister::fillHistory()
{
    const QString marks = QString::number(qint64(m_n) * marksPerStudent);
    const QString students = QString::number(m_n);
    // Both expressions give the same text, UTC with milliseconds: row 1 is
    // 2021-01-01T00:00:30.000Z.
    const QString time = isPostgres()
        ? QStringLiteral("to_char(to_timestamp(1609459200 + i * 30) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%fZ', 1609459200 + i * 30, 'unixepoch')");
    // Row 3 changes a mark from 5 (2 + 3 % 4) to 2 (2 + 4 % 4) in transaction 1001, which row 2
    // shares. Row 9 changes a student, with Gp going from 2022 to 2023. Rows ending in 7 or 8 are
    // inserts and have null in the columns before the change. The space after each modulo sign
    // matters: without it QString::arg would take "%3" for a placeholder.
    const QString select = QStringLiteral(
        "SELECT %1, CASE i % 3 WHEN 0 THEN 'ivanova' WHEN 1 THEN 'petrov' ELSE 'sidorova' END, "
        "CASE WHEN i % 10 = 9 THEN 'spisok' ELSE 'ocenki' END, "
        "CASE WHEN i % 10 = 9 THEN 200001 + i % %2 ELSE 1 + (i * 7919) % %3 END, "
        "CASE WHEN i % 10 < 7 OR i % 10 = 9 THEN 'UPDATE' ELSE 'INSERT' END, 1000 + i / 2, "
        // before
        "CASE WHEN i % 10 < 7 OR i % 10 = 9 THEN 200001 + i % %2 END, "
        "CASE WHEN i % 10 = 9 THEN 'Кузнецова Анастасия Александровна' END, "
        "CASE WHEN i % 10 = 9 THEN 1995 + i % 12 END, CASE WHEN i % 10 = 9 THEN 2013 + i % 12 END, "
        "CASE WHEN i % 10 < 7 THEN 'Математический анализ' END, CASE WHEN i % 10 < 7 THEN 2 + i % 4 END, "
        // after
        "200001 + i % %2, CASE WHEN i % 10 = 9 THEN 'Кузнецова-Петрова Анастасия Александровна' END, "
        "CASE WHEN i % 10 = 9 THEN 1995 + i % 12 END, CASE WHEN i % 10 = 9 THEN 2014 + i % 12 END, "
        "CASE WHEN i % 10 < 9 THEN 'Математический анализ' END, CASE WHEN i % 10 < 9 THEN 2 + (i + 1) % 4 END")
                               .arg(time, students, marks);
    const QString columns = QStringLiteral(
        "INSERT INTO istoriya (\"Vremya\", \"Kto\", \"Tablica\", \"Klyuch\", \"Deystvie\", \"Tranzakciya\", "
        "\"BylShifr\", \"BylFio\", \"BylGr\", \"BylGp\", \"BylPredmet\", \"BylOcenka\", "
        "\"StalShifr\", \"StalFio\", \"StalGr\", \"StalGp\", \"StalPredmet\", \"StalOcenka\") ");
    const QString rows = QString::number(m_historyRows);
    if (isPostgres()) {
        RawPg db(m_pristine);
        // The bigint start makes i 64 bits wide; in 32 bits i * 7919 would overflow from row
        // 271,182 on.
        db.exec((columns + select + QStringLiteral(" FROM generate_series(1::bigint, %1) AS g(i)").arg(rows)).toUtf8().constData());
        db.exec("VACUUM ANALYZE istoriya");
        return;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(m_pristine.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite: cannot open the new register");
    // The recursion yields its first row before it tests the limit, so a count of 0 would still
    // insert one row; generate calls this only for more than 0.
    const QByteArray sql = (QStringLiteral("WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < %1) ").arg(rows)
                            + columns + select + QStringLiteral(" FROM g"))
                               .toUtf8();
    sqliteExec(db, "BEGIN");
    sqliteExec(db, sql.constData());
    sqliteExec(db, "COMMIT");
    // Reset copies the main file alone, so rows still in the -wal file have to be moved into it
    // here.
    sqliteExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

void BenchRegister::generateSqlite(const QString &File)
{
    sqlite3 *db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(File.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite: cannot open the new register");
    RawSqlite::DefineSortKey(db);
    // Students and marks are committed together: a run broken off between them leaves no students,
    // and holdsRegister, which counts only students here, rejects the file.
    sqliteExec(db, "BEGIN");
    sqlite3_stmt *student = nullptr, *mark = nullptr;
    sqlite3_prepare_v2(db, R"(INSERT INTO spisok ("Shifr", "Fio", "Gr", "Gp") VALUES (?, ?, ?, ?))", -1, &student, nullptr);
    sqlite3_prepare_v2(db, R"(INSERT INTO ocenki ("Shifr", "Predmet", "Ocenka") VALUES (?, ?, ?))", -1, &mark, nullptr);
    // generatePg calls Next and NextMark in this same order, names first, then marks subject by
    // subject. Change both together, or the two engines may get different rows.
    StudentNames names;
    for (int i = 0; i < m_n; ++i) {
        const StudentNames::Student s = names.Next(i);
        const QByteArray fio = s.fio.toUtf8();
        sqlite3_bind_int(student, 1, s.shifr);
        // SQLite takes a copy, because the binding outlasts sqlite3_reset while fio ends with the
        // iteration.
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
            // Relies on Next(i) having given the code 200001 + i: 1000 students run from 200001 to
            // 201000.
            sqlite3_bind_int(mark, 1, 200001 + i);
            // Read in place without a copy for each mark: predmet stays unchanged through the
            // inner loop, and the next subject is bound before the next step.
            sqlite3_bind_text(mark, 2, predmet.constData(), int(predmet.size()), SQLITE_STATIC);
            sqlite3_bind_double(mark, 3, names.NextMark());
            if (sqlite3_step(mark) != SQLITE_DONE)
                throw std::runtime_error(std::string("sqlite: mark: ") + sqlite3_errmsg(db));
            sqlite3_reset(mark);
        }
    }
    // sqlite3_close refuses to close a connection that still has statements, so they go first.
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
    // Both tables are held in memory whole as COPY text, tabs between columns and a newline after
    // each row. Nothing is escaped, so names and subjects must not contain tabs, newlines or
    // backslashes.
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
    // Right after generation the alias still names the generated register, and PostgreSQL refuses
    // to copy a template database that has other sessions connected.
    TSession::Default().CloseAll();
    if (isPostgres()) {
        RawPg server = serverConnection();
        server.exec(("DROP DATABASE IF EXISTS " + m_work + " WITH (FORCE)").toUtf8().constData());
        // The files copied as they are: the default copy (PostgreSQL 15)
        // writes the whole database to the WAL, and a register with a long
        // history then weighs on every row's writes for minutes after.
        const QByteArray create = ("CREATE DATABASE " + m_work + " TEMPLATE " + m_pristine).toUtf8();
        try {
            server.exec(QByteArray(create + " STRATEGY = FILE_COPY").constData());
        } catch (const std::runtime_error &) {
            // Reached on each runtime_error, not just on an unknown option; an exception from this
            // second attempt goes to the caller.
            server.exec(create.constData());   // a server before 15 copies files anyway
        }
    } else {
        // QFile::copy does not overwrite, so the old file has to go first; a left-over -wal would
        // be taken for the new file's log.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(m_work + QLatin1String(suffix));
        if (!QFile::copy(m_pristine, m_work))
            throw std::runtime_error("cannot copy the register");
    }
    defineAlias(m_work);
    // The copy comes with the triggers of the generated register, which are on, so only the
    // switched-off state has to be applied again.
    if (!m_historyKept)
        applyHistory();
}

// Reset must not follow this call: with both names the same it would delete the very register it
// is to copy.
void BenchRegister::UsePristine()
{
    defineAlias(m_pristine);
    m_work = m_pristine;
}

// Takes effect at once on the working copy, so Reset must have made one before.
void BenchRegister::SetHistory(bool Kept)
{
    m_historyKept = Kept;
    applyHistory();
}

void BenchRegister::applyHistory()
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
                                                                             m_historyKept ? QStringLiteral("ENABLE") : QStringLiteral("DISABLE")));
    } else {
        QStringList names, texts;
        exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%istoriya%'"));
        // The list is read to its end before a trigger is dropped, because exec uses the same
        // query object and would discard the unread rows.
        while (q.next()) {
            names << q.value(0).toString();
            texts << q.value(1).toString();
        }
        if (!m_historyKept) {
            // A second switch-off finds no triggers; the texts saved by the first must survive it,
            // or they could not be made again.
            if (!texts.isEmpty())
                m_historyTriggers = texts;
            for (const QString &name : std::as_const(names))
                exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(name));
        } else if (names.isEmpty()) {
            for (const QString &sql : std::as_const(m_historyTriggers))
                exec(sql);
        }
    }
    q.finish();
    db.close();
}

// The caller owns the connection. It belongs to the copy that existed when it was opened, so a new
// one is needed after Reset.
std::unique_ptr<RawEngine> BenchRegister::Raw() const
{
    if (isPostgres())
        return std::make_unique<RawPg>(m_work);
    return std::make_unique<RawSqlite>(m_work);
}

QSqlDatabase BenchRegister::QtConnection(const QString &Name) const
{
    if (QSqlDatabase::contains(Name)) {
        // The false keeps Qt from opening the connection just to close it. The handle is a
        // temporary, gone before removeDatabase, which warns about handles still in use.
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
    // SQLite keeps application-defined functions per connection, so a newly opened one starts
    // without them.
    if (!isPostgres())
        SqliteEngine::DefineFunctions(db);
    return db;
}
