/*
 * Answers the benchmark's queries on spisok and ocenki by calling libpq directly. A query with
 * parameters passes a list of Param values to run(), which prepares a named statement on first
 * use, executes it and returns a result that the caller must clear. Key lists take their own path,
 * sending the query and draining it row by row, and session commands go through exec(). They share
 * one connection, so a result has to be finished before the next command starts.
 */
#include "RawPg.h"

#include "PgEngine.h"

#include "RussianCollation.h"

#include <QtEndian>
#include <cstring>
#include <libpq-fe.h>
#include <stdexcept>

namespace {

constexpr int windowRows = 50;

constexpr Oid int4Oid = 23, textOid = 25;

// A whole number of a binary result, int4 or int8 by its length.
qint64 integerAt(const PGresult *R, int Row, int Column)
{
    // Binary integers arrive in network byte order: 00 00 01 02 is 258. A NULL has length 0 and no
    // bytes to read, so FetchStudents tests PQgetisnull before it reads "Gr" or "Gp".
    const char *v = PQgetvalue(R, Row, Column);
    return PQgetlength(R, Row, Column) == 8 ? qFromBigEndian<qint64>(v) : qFromBigEndian<qint32>(v);
}

double doubleAt(const PGresult *R, int Row, int Column)
{
    // A float8 is swapped as a 64-bit integer and only then copied into a double; a pointer cast
    // would break the aliasing rules.
    const quint64 bits = qFromBigEndian<quint64>(PQgetvalue(R, Row, Column));
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace

// Four bytes, most significant first; the binary flag makes run() declare the matching type and
// format.
RawPg::Param::Param(qint32 V) : bytes(4, Qt::Uninitialized), binary(true)
{
    qToBigEndian(V, bytes.data());
}

QByteArray RawPg::SortKeyExpression()
{
    // The result is SQL text over the column, not a key value. PostgreSQL uses an expression index
    // only for a matching expression, so the queries here take theirs from this one place.
    return PgEngine::RussianKeyOf(QStringLiteral("\"Fio\"")).toUtf8();
}

RawPg::RawPg(const QString &Database)
{
    const QByteArray info = "dbname=" + Database.toUtf8() + " application_name=studreg-bench-raw";
    m_conn = PQconnectdb(info.constData());
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(m_conn));
    // Both directions rely on this: texts are sent as toUtf8() and names are read with fromUtf8().
    exec("SET client_encoding TO 'UTF8'");
}

RawPg::~RawPg()
{
    PQfinish(m_conn);
}

void RawPg::exec(const char *Sql)
{
    PGresult *r = PQexec(m_conn, Sql);
    const ExecStatusType st = PQresultStatus(r);
    PQclear(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(std::string("libpq: ") + Sql + ": " + PQerrorMessage(m_conn));
}

PGresult *RawPg::run(const char *Name, const QByteArray &Sql, const std::vector<Param> &Params)
{
    const int n = int(Params.size());
    std::vector<Oid> types;
    for (const Param &p : Params)
        types.push_back(p.binary ? int4Oid : textOid);
    if (Name)
        prepare(Name, Sql, types);
    // libpq takes parallel arrays. The values are bare pointers into Params, which must outlive
    // the call; for a text (format 0) libpq ignores the length and reads up to the terminating
    // zero that QByteArray keeps.
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    for (const Param &p : Params) {
        values.push_back(p.bytes.constData());
        lengths.push_back(int(p.bytes.size()));
        formats.push_back(p.binary ? 1 : 0);
    }
    counted();
    // The last argument, 1, asks for binary results, which integerAt and doubleAt depend on.
    PGresult *r = Name ? PQexecPrepared(m_conn, Name, n, values.data(), lengths.data(), formats.data(), 1)
                       : PQexecParams(m_conn, Sql.constData(), n, types.data(), values.data(), lengths.data(),
                                      formats.data(), 1);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(m_conn);
        PQclear(r);
        throw std::runtime_error("libpq: " + message);
    }
    return r;
}

void RawPg::prepare(const char *Name, const QByteArray &Sql, const std::vector<Oid> &Types)
{
    // Only the name is looked up: once it is in the set, Sql and Types are not sent again. A
    // failed prepare never enters the set, so the next call tries again.
    if (m_prepared.contains(QByteArray(Name)))
        return;
    PGresult *p = PQprepare(m_conn, Name, Sql.constData(), int(Types.size()), Types.data());
    const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
    PQclear(p);
    if (!ok)
        throw std::runtime_error(std::string("libpq prepare: ") + PQerrorMessage(m_conn));
    m_prepared.insert(QByteArray(Name));
}

template <class Key> std::vector<Key> RawPg::keyList(Order O)
{
    const char *name = O == Order::Primary ? "keys_primary" : O == Order::Fio ? "keys_fio" : "keys_gr";
    // With a limit the planner cannot know, so that it walks the order's
    // index rather than sort the table (the program's own form: PgEngine).
    const QByteArray walk = " LIMIT (SELECT NULL::bigint)";
    prepare(name, (O == Order::Primary ? QByteArray(R"(SELECT "Shifr" FROM spisok ORDER BY "Shifr")")
                   : O == Order::Fio   ? "SELECT \"Shifr\" FROM spisok ORDER BY " + SortKeyExpression()
                                            + " NULLS FIRST, \"Fio\" COLLATE \"C\" NULLS FIRST, \"Shifr\""
                                       : QByteArray(R"(SELECT "Shifr" FROM spisok ORDER BY "Gr" NULLS FIRST, "Shifr")"))
                      + walk,
            {});
    // Row by row as the rows come (single-row mode): faster than one whole
    // result, and libpq holds one row at a time.
    counted();
    // Single-row mode can be switched on only between the send and the first PQgetResult.
    if (!PQsendQueryPrepared(m_conn, name, 0, nullptr, nullptr, nullptr, 1) || !PQsetSingleRowMode(m_conn))
        throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(m_conn));
    std::vector<Key> keys;
    std::string failure;
    // The loop must run until PQgetResult returns null, even after an error, or the connection
    // stays busy for the next command. An empty PGRES_TUPLES_OK closes the list of rows. An error
    // can arrive after some rows, so it is kept and thrown once the connection is drained.
    while (PGresult *r = PQgetResult(m_conn)) {
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_SINGLE_TUPLE)
            keys.push_back(Key(integerAt(r, 0, 0)));
        else if (st != PGRES_TUPLES_OK)
            failure = PQresultErrorMessage(r);
        PQclear(r);
    }
    if (!failure.empty())
        throw std::runtime_error("libpq: " + failure);
    return keys;
}

std::vector<qint64> RawPg::KeyList(Order O)
{
    return keyList<qint64>(O);
}

std::vector<qint32> RawPg::NarrowKeyList(Order O)
{
    return keyList<qint32>(O);
}

std::vector<qint64> RawPg::FirstStudents(Order O, int Count)
{
    const char *name = O == Order::Primary ? "first_primary" : O == Order::Fio ? "first_fio" : "first_gr";
    const QByteArray order = O == Order::Primary ? QByteArray("\"Shifr\"")
        : O == Order::Fio ? QByteArray(SortKeyExpression() + " NULLS FIRST, \"Fio\" COLLATE \"C\" NULLS FIRST, \"Shifr\"")
                          : QByteArray("\"Gr\" NULLS FIRST, \"Shifr\"");
    PGresult *r = run(name, "SELECT \"Shifr\", \"Fio\", \"Gr\", \"Gp\", \"SrBall\" FROM spisok ORDER BY " + order
                          + " LIMIT " + QByteArray::number(Count), {});
    std::vector<qint64> keys;
    for (int i = 0, n = PQntuples(r); i < n; ++i)
        keys.push_back(integerAt(r, i, 0));
    PQclear(r);
    return keys;
}

std::vector<RawEngine::Mark> RawPg::Marks(qint64 Shifr)
{
    PGresult *r = run("marks",
                      R"(SELECT "id", "Shifr", "Predmet", "Ocenka" FROM ocenki WHERE "Shifr" = $1 )"
                      R"(ORDER BY "Shifr" NULLS FIRST, "id")",
                      {qint32(Shifr)});
    std::vector<Mark> marks;
    for (int i = 0, n = PQntuples(r); i < n; ++i)
        marks.push_back({integerAt(r, i, 0), PQgetisnull(r, i, 3) ? 0.0 : doubleAt(r, i, 3)});
    PQclear(r);
    return marks;
}

// Count must be from 1 to 50. Returns the number of rows found, which may be below Count, in no
// promised order; with Into null the result is still fetched in full and just counted.
int RawPg::FetchStudents(const qint64 *Keys, int Count, std::vector<Student> *Into)
{
    std::vector<Param> params;
    PGresult *r;
    if (Count == 1) {
        params.push_back(qint32(Keys[0]));
        r = run("student", R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" = $1)", params);
    } else {
        QByteArray sql = R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" IN ($1)";
        for (int i = 1; i < windowRows; ++i)
            sql += ",$" + QByteArray::number(i + 1);
        sql += ")";
        // Unused slots repeat the last key: with Count 3, slots 4 to 50 all get Keys[2].
        // Duplicates in an IN list do not duplicate rows.
        for (int i = 0; i < windowRows; ++i)
            params.push_back(qint32(Keys[qMin(i, Count - 1)]));
        r = run("window", sql, params);
    }
    const int n = PQntuples(r);
    if (Into)
        for (int i = 0; i < n; ++i)
            Into->push_back({qint32(integerAt(r, i, 0)), QString::fromUtf8(PQgetvalue(r, i, 1), PQgetlength(r, i, 1)),
                             PQgetisnull(r, i, 2) ? 0 : qint32(integerAt(r, i, 2)),
                             PQgetisnull(r, i, 3) ? 0 : qint32(integerAt(r, i, 3)),
                             PQgetisnull(r, i, 4) ? 0.0 : doubleAt(r, i, 4)});
    PQclear(r);
    return n;
}

// Finds the first student, in order O, whose name starts with Prefix. The range on the sort key
// narrows the candidates, and the substr test then compares the text of the name itself.
std::optional<qint64> RawPg::LocatePrefix(const QString &Prefix, Order O, Plan P)
{
    const QString low = RussianCollation::SortKey(Prefix);
    const QByteArray key = SortKeyExpression();
    const QByteArray order = O == Order::Primary ? QByteArray("\"Shifr\"")
        : O == Order::Fio ? QByteArray(key + " NULLS FIRST, \"Fio\" COLLATE \"C\" NULLS FIRST, \"Shifr\"")
                          : QByteArray("\"Gr\" NULLS FIRST, \"Shifr\"");
    // Counted in code points, as substr counts characters; QString::size() would count a character
    // outside the BMP as two.
    const QByteArray length = QByteArray::number(Prefix.toUcs4().size());
    PGresult *r;
    // In Fio order the key range already runs along the order, so Walk makes no difference there.
    if (P == Plan::Walk && O != Order::Fio) {
        r = run(nullptr,
                "SELECT \"Shifr\" FROM spisok WHERE substr(\"Fio\", 1, $1) = $2 ORDER BY " + order + " LIMIT 1",
                {qint32(length.toInt()), Prefix.toUtf8()});
    } else {
        r = run(nullptr,
                "SELECT \"Shifr\" FROM spisok WHERE " + key + " >= $1 AND " + key + " < $2 AND "
                    "substr(\"Fio\", 1, $3) = $4 ORDER BY " + order + " LIMIT 1",
                {low.toUtf8(), RussianCollation::PrefixUpperBound(low).toUtf8(), qint32(length.toInt()),
                 Prefix.toUtf8()});
    }
    std::optional<qint64> found;
    if (PQntuples(r) > 0)
        found = integerAt(r, 0, 0);
    PQclear(r);
    return found;
}

void RawPg::UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp)
{
    // $1 both finds the row and is written back, so the key column takes part in the update but
    // keeps its value. No matching row is not an error.
    PQclear(run("update",
                R"(UPDATE spisok SET "Shifr" = $1, "Fio" = $2, "Gr" = $3, "Gp" = $4 WHERE "Shifr" = $1)",
                {qint32(Shifr), Fio.toUtf8(), qint32(Gr), qint32(Gp)}));
}

void RawPg::DeleteMark(qint64 Id)
{
    PQclear(run("delete_mark", R"(DELETE FROM ocenki WHERE "id" = $1)", {qint32(Id)}));
}

void RawPg::DeleteStudent(qint64 Shifr)
{
    PQclear(run("delete_student", R"(DELETE FROM spisok WHERE "Shifr" = $1)", {qint32(Shifr)}));
}

void RawPg::Begin()
{
    exec("BEGIN");
    counted();
}

void RawPg::Commit()
{
    exec("COMMIT");
    counted();
}

void RawPg::DeleteAllStudents()
{
    // The marks go first because their subquery needs spisok still filled. Several commands in one
    // string work with PQexec but not as a prepared statement.
    exec(R"(BEGIN; DELETE FROM ocenki WHERE "Shifr" IN (SELECT "Shifr" FROM spisok); DELETE FROM spisok; COMMIT)");
}

qint64 RawPg::CountStudents()
{
    PGresult *r = run("count", "SELECT count(*) FROM spisok", {});
    // count(*) is an int8, so integerAt takes its eight-byte branch; an empty table still yields
    // one row.
    const qint64 n = integerAt(r, 0, 0);
    PQclear(r);
    return n;
}
