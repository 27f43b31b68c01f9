#pragma once

#include "SqlStatement.h"

#include <QByteArray>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// A statement straight on libpq, on the connection Qt opened: prepared once
// on the server (PQprepare), run with PQexecPrepared. Numbers travel in
// binary both ways, in the types the server gave the parameters (a key as
// int4 or int8, as its column is), so that neither side writes or parses
// them as text; texts are sent as UTF-8. The whole result comes in the
// answer of the one round trip.
//
// A failure keeps the server's message and SQLSTATE; a connection found
// broken (PQstatus CONNECTION_BAD) is told apart by lostConnection(), so
// that the engine reports it as the one failure of a lost connection.
class PgStatement : public SqlStatement
{
public:
    // Prepares Sql (placeholders "?", numbered here) under Name; nullptr
    // and Failure set when the server refuses it.
    static std::unique_ptr<PgStatement> Prepare(pg_conn *Conn, const QByteArray &Name, const QString &Sql,
                                                SqlFailure &Failure);
    ~PgStatement() override;
    PgStatement(const PgStatement &) = delete;
    PgStatement &operator=(const PgStatement &) = delete;

    void bind(int Index, const QVariant &Value) override;
    bool exec() override;
    bool next() override;
    qint64 int64(int Column) const override;
    QVariant value(int Column, TFieldType Type) const override;
    int rowsAffected() const override;
    bool complete() override { return !m_failed; }
    void finish() override;
    SqlFailure failure() const override { return m_failure; }

    // "?" placeholders, outside quotes, as PostgreSQL's "$1", "$2", ...
    static QByteArray Numbered(const QString &Sql);
    // The connection is broken: the server or the network is gone.
    static bool LostConnection(pg_conn *Conn);
    // A whole number in binary, int2, int4 or int8 by its Length.
    static qint64 IntegerOf(const char *Data, int Length);
    // The failure of Result (or of the connection when Result is nullptr).
    static SqlFailure FailureOf(pg_conn *Conn, const pg_result *Result);

private:
    PgStatement(pg_conn *Conn, QByteArray Name, std::vector<unsigned> ParamTypes);

    // One parameter as sent: bytes in its type's binary form, or UTF-8 text.
    struct Param
    {
        QByteArray bytes;
        bool null = true;
        bool binary = false;
    };

    pg_conn *m_conn;
    QByteArray m_name;
    std::vector<unsigned> m_types;   // the server's types of the parameters
    std::vector<Param> m_params;
    pg_result *m_result = nullptr;
    int m_row = -1;
    int m_rows = 0;
    bool m_failed = false;
    SqlFailure m_failure;
};
