#include "RawSqlite.h"

#include "RussianCollation.h"
#include "SqliteEngine.h"

#include <sqlite3.h>
#include <stdexcept>

namespace {

[[noreturn]] void fail(sqlite3 *Db, const char *What)
{
    throw std::runtime_error(std::string("sqlite: ") + What + ": " + sqlite3_errmsg(Db));
}

// The marks of the 50-row window are bound as one IN list of this many keys.
constexpr int windowRows = 50;

} // namespace

void RawSqlite::DefineSortKey(sqlite3 *Db)
{
    // The register's own definition: the same key the index was built with.
    if (!SqliteEngine::DefineFunctions(Db))
        fail(Db, "ru_sort_key");
}

RawSqlite::RawSqlite(const QString &File)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    if (sqlite3_open_v2(File.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        fail(m_db, "open");
    // Must come before the queries that name ru_sort_key, which could not be prepared without it.
    DefineSortKey(m_db);
    sqlite3_busy_timeout(m_db, 5000);
    sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // The program's page cache, so that neither side is helped by a larger one.
    sqlite3_exec(m_db, "PRAGMA cache_size=-512", nullptr, nullptr, nullptr);
}

RawSqlite::~RawSqlite()
{
    // sqlite3_close refuses while statements are alive, so they go first; for a slot left null by
    // a failed prepare sqlite3_finalize does nothing.
    for (sqlite3_stmt *s : std::as_const(m_statements))
        sqlite3_finalize(s);
    sqlite3_close(m_db);
}

sqlite3_stmt *RawSqlite::statement(const char *Sql)
{
    // The reference is to the hash slot itself: null for a new text, and filled in place by the
    // prepare. The text is the key, so KeyList and NarrowKeyList share one statement per order.
    sqlite3_stmt *&s = m_statements[QByteArray(Sql)];
    if (!s && sqlite3_prepare_v3(m_db, Sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        fail(m_db, Sql);
    // A statement that has been stepped must be reset before it can be bound again. The reset
    // leaves old bindings in place, so a caller has to bind every parameter anew.
    sqlite3_reset(s);
    counted();
    return s;
}

void RawSqlite::step(sqlite3_stmt *S, int Expect)
{
    if (sqlite3_step(S) != Expect)
        fail(m_db, sqlite3_sql(S));
}

namespace {

const char *keyListSql(RawEngine::Order O)
{
    // Equal sort keys are ordered by the name and then by "Shifr". Nulls come first in SQLite's
    // ascending order, where the PostgreSQL queries need NULLS FIRST to agree.
    return O == RawEngine::Order::Primary ? R"(SELECT "Shifr" FROM spisok ORDER BY "Shifr")"
        : O == RawEngine::Order::Fio ? R"(SELECT "Shifr" FROM spisok ORDER BY ru_sort_key("Fio"), "Fio", "Shifr")"
                                     : R"(SELECT "Shifr" FROM spisok ORDER BY "Gr", "Shifr")";
}

} // namespace

std::vector<qint64> RawSqlite::KeyList(Order O)
{
    sqlite3_stmt *s = statement(keyListSql(O));
    std::vector<qint64> keys;
    while (sqlite3_step(s) == SQLITE_ROW)
        keys.push_back(sqlite3_column_int64(s, 0));
    return keys;
}

std::vector<qint32> RawSqlite::NarrowKeyList(Order O)
{
    sqlite3_stmt *s = statement(keyListSql(O));
    std::vector<qint32> keys;
    while (sqlite3_step(s) == SQLITE_ROW)
        keys.push_back(qint32(sqlite3_column_int64(s, 0)));
    return keys;
}

std::vector<qint64> RawSqlite::FirstStudents(Order O, int Count)
{
    const char *sql = O == Order::Primary
        ? R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok ORDER BY "Shifr" LIMIT ?)"
        : O == Order::Fio ? R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok ORDER BY ru_sort_key("Fio"), "Fio", "Shifr" LIMIT ?)"
                          : R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok ORDER BY "Gr", "Shifr" LIMIT ?)";
    sqlite3_stmt *s = statement(sql);
    sqlite3_bind_int(s, 1, Count);
    std::vector<qint64> keys;
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The name is read and dropped, so the call does the work of taking the text out of the
        // row though it returns just the key.
        sqlite3_column_text(s, 1);
        keys.push_back(sqlite3_column_int64(s, 0));
    }
    return keys;
}

std::vector<RawEngine::Mark> RawSqlite::Marks(qint64 Shifr)
{
    sqlite3_stmt *s = statement(
        R"(SELECT "id", "Shifr", "Predmet", "Ocenka" FROM ocenki WHERE "Shifr" = ? ORDER BY "Shifr", "id")");
    sqlite3_bind_int64(s, 1, Shifr);
    std::vector<Mark> marks;
    while (sqlite3_step(s) == SQLITE_ROW) {
        sqlite3_column_text(s, 2);
        // A null "Ocenka" reads as 0.0 here, which RawPg::Marks has to arrange by an explicit
        // test.
        marks.push_back({sqlite3_column_int64(s, 0), sqlite3_column_double(s, 3)});
    }
    return marks;
}

int RawSqlite::FetchStudents(const qint64 *Keys, int Count, std::vector<Student> *Into)
{
    static const QByteArray window = [] {
        QByteArray sql = R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" IN (?)";
        for (int i = 1; i < windowRows; ++i)
            sql += ",?";
        return sql + ")";
    }();
    sqlite3_stmt *s = Count == 1
        ? statement(R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" = ?)")
        : statement(window.constData());
    // Fifty slots are bound even for a short list: with Count 20, slots 21 to 50 repeat Keys[19],
    // and IN returns a row once however often its key is listed. Count must be from 1 to 50.
    for (int i = 0; i < (Count == 1 ? 1 : windowRows); ++i)
        sqlite3_bind_int64(s, i + 1, Keys[qMin(i, Count - 1)]);
    int rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        // The text is asked for before sqlite3_column_bytes, so that the length is that of its
        // UTF-8 form. The pointer lasts only until the next step; QString copies from it.
        const auto *fio = reinterpret_cast<const char *>(sqlite3_column_text(s, 1));
        if (Into)
            Into->push_back({qint32(sqlite3_column_int64(s, 0)), QString::fromUtf8(fio, sqlite3_column_bytes(s, 1)),
                             qint32(sqlite3_column_int64(s, 2)), qint32(sqlite3_column_int64(s, 3)),
                             sqlite3_column_double(s, 4)});
        ++rows;
    }
    return rows;
}

std::optional<qint64> RawSqlite::LocatePrefix(const QString &Prefix, Order O, Plan P)
{
    const QString low = RussianCollation::SortKey(Prefix);
    const QByteArray lowUtf8 = low.toUtf8();
    const QByteArray highUtf8 = RussianCollation::PrefixUpperBound(low).toUtf8();
    const QByteArray prefix = Prefix.toUtf8();
    // INDEXED BY turns a missing or unusable index into a prepare error instead of a silent change
    // of plan. The range bounds the sort key, and substr then checks the name's own text.
    const char *range = R"(SELECT "Shifr" FROM spisok INDEXED BY "iFio" WHERE ru_sort_key("Fio") >= ? )"
                        R"(AND ru_sort_key("Fio") < ? AND substr("Fio", 1, ?) = ? )";
    const char *walk = O == Order::Gr ? R"(SELECT "Shifr" FROM spisok INDEXED BY "iGr" WHERE substr("Fio", 1, ?) = ? )"
                                      : R"(SELECT "Shifr" FROM spisok WHERE substr("Fio", 1, ?) = ? )";
    const char *order = O == Order::Primary ? R"(ORDER BY "Shifr" LIMIT 1)"
        : O == Order::Fio ? R"(ORDER BY ru_sort_key("Fio"), "Fio", "Shifr" LIMIT 1)"
                          : R"(ORDER BY "Gr", "Shifr" LIMIT 1)";
    const bool walking = P == Plan::Walk && O != Order::Fio;
    const QByteArray sql = QByteArray(walking ? walk : range) + order;
    sqlite3_stmt *s = statement(sql.constData());
    // The placeholders differ by form: a walk has the length at 1 and the prefix at 2, while a
    // range has its bounds there and these two at 3 and 4.
    int i = 1;
    if (!walking) {
        sqlite3_bind_text(s, i++, lowUtf8.constData(), int(lowUtf8.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, i++, highUtf8.constData(), int(highUtf8.size()), SQLITE_STATIC);
    }
    sqlite3_bind_int(s, i++, int(Prefix.toUcs4().size()));
    sqlite3_bind_text(s, i, prefix.constData(), int(prefix.size()), SQLITE_STATIC);
    std::optional<qint64> found;
    if (sqlite3_step(s) == SQLITE_ROW)
        found = sqlite3_column_int64(s, 0);
    // After a row the statement is still running; the reset ends it while the local buffers, bound
    // without a copy, still exist.
    sqlite3_reset(s);
    return found;
}

void RawSqlite::UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp)
{
    sqlite3_stmt *s = statement(
        R"(UPDATE spisok SET "Shifr" = ?, "Fio" = ?, "Gr" = ?, "Gp" = ? WHERE "Shifr" = ?)");
    const QByteArray fio = Fio.toUtf8();
    sqlite3_bind_int64(s, 1, Shifr);
    // SQLITE_STATIC makes no copy, so fio has to live until step() is done.
    sqlite3_bind_text(s, 2, fio.constData(), int(fio.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 3, Gr);
    sqlite3_bind_int(s, 4, Gp);
    sqlite3_bind_int64(s, 5, Shifr);
    step(s, SQLITE_DONE);
}

void RawSqlite::DeleteMark(qint64 Id)
{
    sqlite3_stmt *s = statement(R"(DELETE FROM ocenki WHERE "id" = ?)");
    sqlite3_bind_int64(s, 1, Id);
    step(s, SQLITE_DONE);
}

void RawSqlite::DeleteStudent(qint64 Shifr)
{
    sqlite3_stmt *s = statement(R"(DELETE FROM spisok WHERE "Shifr" = ?)");
    sqlite3_bind_int64(s, 1, Shifr);
    step(s, SQLITE_DONE);
}

void RawSqlite::Begin()
{
    // IMMEDIATE takes the write lock here, so a competing writer shows at the start and not at the
    // first change.
    step(statement("BEGIN IMMEDIATE"), SQLITE_DONE);
}

void RawSqlite::Commit()
{
    step(statement("COMMIT"), SQLITE_DONE);
}

void RawSqlite::DeleteAllStudents()
{
    char *error = nullptr;
    // Marks first, while the subquery can still see the students. BEGIN cannot nest, so no
    // transaction may be open when this is called.
    if (sqlite3_exec(m_db, R"(BEGIN IMMEDIATE; DELETE FROM ocenki WHERE "Shifr" IN (SELECT "Shifr" FROM spisok); )"
                           R"(DELETE FROM spisok; COMMIT)", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string what = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error("sqlite: delete all: " + what);
    }
}

qint64 RawSqlite::CountStudents()
{
    sqlite3_stmt *s = statement("SELECT count(*) FROM spisok");
    step(s, SQLITE_ROW);
    // Read before the reset, after which the column is no longer valid.
    const qint64 n = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return n;
}
