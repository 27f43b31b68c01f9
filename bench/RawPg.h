#pragma once

#include "RawEngine.h"

#include <QByteArray>
#include <QSet>

struct pg_conn;
struct pg_result;

// The raw limit on PostgreSQL: libpq with server-side prepared statements
// (PQprepare once, PQexecPrepared per call), text results, one round trip
// per statement, autocommit. The connection comes from the libpq
// environment (PGHOST, PGPORT, PGUSER) and the database name given.
class RawPg : public RawEngine
{
public:
    explicit RawPg(const QString &Database);
    ~RawPg() override;
    RawPg(const RawPg &) = delete;
    RawPg &operator=(const RawPg &) = delete;

    std::vector<qint64> KeyList(Order O) override;
    std::vector<Mark> Marks(qint64 Shifr) override;
    int FetchStudents(const qint64 *Keys, int Count) override;
    std::optional<qint64> LocatePrefix(const QString &Prefix, Order O) override;
    void UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp) override;
    void DeleteMark(qint64 Id) override;
    void DeleteStudent(qint64 Shifr) override;
    qint64 CountStudents() override;

    pg_conn *connection() const { return m_conn; }

    // The Russian sort key of "Fio" as the "iFio" index has it (the
    // translate/replace expression of the PostgreSQL engine).
    static QByteArray SortKeyExpression();

    // Runs Sql without parameters; throws on failure.
    void exec(const char *Sql);

private:
    pg_result *run(const char *Name, const QByteArray &Sql, const std::vector<QByteArray> &Params);

    pg_conn *m_conn = nullptr;
    QSet<QByteArray> m_prepared;
};
