#pragma once

#include "RawEngine.h"

#include <QByteArray>
#include <QSet>

struct pg_conn;
struct pg_result;

// The raw limit on PostgreSQL: libpq with server-side prepared statements
// (PQprepare once, with the parameters' types, PQexecPrepared per call),
// numbers in binary both ways, texts as UTF-8, one round trip per
// statement, autocommit; a key list read row by row as it comes. The connection comes from the libpq
// environment (PGHOST, PGPORT, PGUSER) and the database name given.
class RawPg : public RawEngine
{
public:
    explicit RawPg(const QString &Database);
    ~RawPg() override;
    RawPg(const RawPg &) = delete;
    RawPg &operator=(const RawPg &) = delete;

    std::vector<qint64> KeyList(Order O) override;
    std::vector<qint64> FirstStudents(Order O, int Count) override;
    std::vector<Mark> Marks(qint64 Shifr) override;
    std::vector<qint32> NarrowKeyList(Order O) override;
    int FetchStudents(const qint64 *Keys, int Count, std::vector<Student> *Into = nullptr) override;
    std::optional<qint64> LocatePrefix(const QString &Prefix, Order O, Plan P) override;
    void UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp) override;
    void DeleteMark(qint64 Id) override;
    void DeleteStudent(qint64 Shifr) override;
    void Begin() override;
    void Commit() override;
    void DeleteAllStudents() override;
    qint64 CountStudents() override;

    pg_conn *connection() const { return m_conn; }

    // The Russian sort key of "Fio" as the "iFio" index has it (the
    // translate/replace expression of the PostgreSQL engine).
    static QByteArray SortKeyExpression();

    // Runs Sql without parameters; throws on failure.
    void exec(const char *Sql);

    // One parameter: an int4 in binary, or a text.
    struct Param
    {
        Param(qint32 V);
        Param(const QByteArray &Text) : bytes(Text) {}
        QByteArray bytes;
        bool binary = false;
    };

private:
    template <class Key> std::vector<Key> keyList(Order O);
    void prepare(const char *Name, const QByteArray &Sql, const std::vector<unsigned> &Types);
    // Name nullptr: the unnamed statement, parsed and planned for its
    // values in the same round trip (PQexecParams), as a search whose best
    // plan depends on its prefix needs.
    pg_result *run(const char *Name, const QByteArray &Sql, const std::vector<Param> &Params);

    pg_conn *m_conn = nullptr;
    QSet<QByteArray> m_prepared;
};
