#include "RawPg.h"

#include "postgres/PgEngine.h"

#include "RussianCollation.h"

#include <libpq-fe.h>
#include <stdexcept>

namespace {

constexpr int windowRows = 50;

QByteArray number(qint64 V) { return QByteArray::number(V); }

} // namespace

QByteArray RawPg::SortKeyExpression()
{
    return PgEngine::RussianKeyOf(QStringLiteral("\"Fio\"")).toUtf8();
}

RawPg::RawPg(const QString &Database)
{
    const QByteArray info = "dbname=" + Database.toUtf8() + " application_name=studreg-bench-raw";
    m_conn = PQconnectdb(info.constData());
    if (PQstatus(m_conn) != CONNECTION_OK)
        throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(m_conn));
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

PGresult *RawPg::run(const char *Name, const QByteArray &Sql, const std::vector<QByteArray> &Params)
{
    const QByteArray name(Name);
    if (!m_prepared.contains(name)) {
        PGresult *p = PQprepare(m_conn, Name, Sql.constData(), int(Params.size()), nullptr);
        const bool ok = PQresultStatus(p) == PGRES_COMMAND_OK;
        PQclear(p);
        if (!ok)
            throw std::runtime_error(std::string("libpq prepare: ") + PQerrorMessage(m_conn));
        m_prepared.insert(name);
    }
    std::vector<const char *> values;
    values.reserve(Params.size());
    for (const QByteArray &p : Params)
        values.push_back(p.constData());
    counted();
    PGresult *r = PQexecPrepared(m_conn, Name, int(values.size()), values.data(), nullptr, nullptr, 0);
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        const std::string message = PQerrorMessage(m_conn);
        PQclear(r);
        throw std::runtime_error("libpq: " + message);
    }
    return r;
}

std::vector<qint64> RawPg::KeyList(Order O)
{
    PGresult *r = O == Order::Primary
        ? run("keys_primary", R"(SELECT "Shifr" FROM spisok ORDER BY "Shifr")", {})
        : O == Order::Fio
        ? run("keys_fio", "SELECT \"Shifr\" FROM spisok ORDER BY " + SortKeyExpression()
                  + " NULLS FIRST, \"Fio\" COLLATE \"C\" NULLS FIRST, \"Shifr\"", {})
        : run("keys_gr", R"(SELECT "Shifr" FROM spisok ORDER BY "Gr" NULLS FIRST, "Shifr")", {});
    const int n = PQntuples(r);
    std::vector<qint64> keys;
    keys.reserve(n);
    for (int i = 0; i < n; ++i)
        keys.push_back(std::strtoll(PQgetvalue(r, i, 0), nullptr, 10));
    PQclear(r);
    return keys;
}

std::vector<RawEngine::Mark> RawPg::Marks(qint64 Shifr)
{
    PGresult *r = run("marks",
                      R"(SELECT "id", "Shifr", "Predmet", "Ocenka" FROM ocenki WHERE "Shifr" = $1 )"
                      R"(ORDER BY "Shifr" NULLS FIRST, "id")",
                      {number(Shifr)});
    std::vector<Mark> marks;
    for (int i = 0, n = PQntuples(r); i < n; ++i)
        marks.push_back({std::strtoll(PQgetvalue(r, i, 0), nullptr, 10), std::strtod(PQgetvalue(r, i, 3), nullptr)});
    PQclear(r);
    return marks;
}

int RawPg::FetchStudents(const qint64 *Keys, int Count)
{
    std::vector<QByteArray> params;
    PGresult *r;
    if (Count == 1) {
        params.push_back(number(Keys[0]));
        r = run("student", R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" = $1)", params);
    } else {
        QByteArray sql = R"(SELECT "Shifr", "Fio", "Gr", "Gp", "SrBall" FROM spisok WHERE "Shifr" IN ($1)";
        for (int i = 1; i < windowRows; ++i)
            sql += ",$" + QByteArray::number(i + 1);
        sql += ")";
        for (int i = 0; i < windowRows; ++i)
            params.push_back(number(Keys[qMin(i, Count - 1)]));
        r = run("window", sql, params);
    }
    const int n = PQntuples(r);
    PQclear(r);
    return n;
}

std::optional<qint64> RawPg::LocatePrefix(const QString &Prefix, Order O)
{
    const QString low = RussianCollation::SortKey(Prefix);
    const QByteArray key = SortKeyExpression();
    const QByteArray order = O == Order::Primary ? QByteArray("\"Shifr\"")
        : O == Order::Fio ? QByteArray(key + " NULLS FIRST, \"Fio\" COLLATE \"C\" NULLS FIRST, \"Shifr\"")
                          : QByteArray("\"Gr\" NULLS FIRST, \"Shifr\"");
    const char *name = O == Order::Primary ? "locate_code" : O == Order::Fio ? "locate_name" : "locate_year";
    PGresult *r = run(name,
                      "SELECT \"Shifr\" FROM spisok WHERE " + key + " >= $1 AND " + key + " < $2 AND "
                          "substr(\"Fio\", 1, $3::integer) = $4 ORDER BY " + order + " LIMIT 1",
                      {low.toUtf8(), RussianCollation::PrefixUpperBound(low).toUtf8(),
                       QByteArray::number(Prefix.toUcs4().size()), Prefix.toUtf8()});
    std::optional<qint64> found;
    if (PQntuples(r) > 0)
        found = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
    return found;
}

void RawPg::UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp)
{
    PQclear(run("update",
                R"(UPDATE spisok SET "Shifr" = $1, "Fio" = $2, "Gr" = $3, "Gp" = $4 WHERE "Shifr" = $1)",
                {number(Shifr), Fio.toUtf8(), number(Gr), number(Gp)}));
}

void RawPg::DeleteMark(qint64 Id)
{
    PQclear(run("delete_mark", R"(DELETE FROM ocenki WHERE "id" = $1)", {number(Id)}));
}

void RawPg::DeleteStudent(qint64 Shifr)
{
    PQclear(run("delete_student", R"(DELETE FROM spisok WHERE "Shifr" = $1)", {number(Shifr)}));
}

qint64 RawPg::CountStudents()
{
    PGresult *r = run("count", "SELECT count(*) FROM spisok", {});
    const qint64 n = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
    return n;
}
