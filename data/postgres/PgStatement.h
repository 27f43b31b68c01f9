#pragma once

#include "EngineWait.h"
#include "SqlStatement.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

// A statement straight on libpq, on the connection Qt opened: prepared once
// on the server (PQprepare), run with PQexecPrepared. Numbers travel in
// binary both ways, in the types the server gave the parameters (a key as
// int4 or int8, as its column is), so that neither side writes or parses
// them as text; texts are sent as UTF-8. The whole result comes in the
// answer of the one round trip; a long list (execEach) comes row by row in
// that answer, so that libpq never holds it whole beside the caller's copy.
//
// Every answer is waited for a bounded time (the engine's answer wait),
// the window living meanwhile (EngineWait), and the clerk may stop the
// wait sooner. A statement not answered by then is cancelled (PQcancel):
// its answer then comes at once, the statement's own if it ended
// meanwhile, else the failure NoAnswer (SQLSTATE 57014) or Stopped. A
// server that does not answer the cancel either (a stopped process, a
// network gone silent) leaves the connection abandoned (PgLate): it is
// dropped before the next statement, which connects again.
//
// A failure keeps the server's message and SQLSTATE; a connection found
// broken (PQstatus CONNECTION_BAD) is told apart by lostConnection(), so
// that the engine reports it as the one failure of a lost connection.
class PgStatement;

// What goes ahead of the next statement of a connection, in the same round
// trip (libpq's pipeline mode): commands without values (a kept mark's
// release, a new mark), then a bound statement whose one row must hold
// the given counts (the deletes that waited). A failure of one of them is
// the next statement's failure, that statement not run; counts that
// differ fail it with RowsGoneCode, after it ran (only a read goes so).
struct PgAhead
{
    std::vector<QByteArray> commands;
    PgStatement *counted = nullptr;
    std::vector<qint64> counts;
    bool empty() const { return commands.empty() && !counted; }
};

// What a connection owes: the answer to a statement given up on, which is
// never read; the connection goes instead. And what waits to go ahead of
// its next statement.
struct PgLate
{
    bool awaiting = false;   // given up on: the connection is to be dropped
    PgAhead ahead;
};

class PgStatement : public SqlStatement
{
public:
    // Prepares Sql (placeholders "?", numbered here) under Name; nullptr
    // and Failure set when the server refuses it.
    static std::unique_ptr<PgStatement> Prepare(pg_conn *Conn, const QByteArray &Name, const QString &Sql,
                                                SqlFailure &Failure, PgLate *Late, int WaitMs);
    ~PgStatement() override;
    PgStatement(const PgStatement &) = delete;
    PgStatement &operator=(const PgStatement &) = delete;

    void bind(int Index, const QVariant &Value) override;
    bool exec() override;
    // Row by row as the rows come (libpq's single-row mode): libpq holds one
    // row at a time, not the whole answer.
    bool execEach(const std::function<void(const SqlStatement &)> &Row) override;
    // The same rows read in parts: start() sends the statement; readPart()
    // reads the rows that came, waiting for AtLeast of them as exec() waits
    // (the window living), then for Ms more at most. A list given up before
    // its end (finish()) is cancelled on the server and its rest read and
    // let go; where that takes too long, the connection goes with it, and
    // the next statement connects again.
    bool start() override;
    Part readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast, int Ms) override;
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
    // The answer to what was sent on Conn, waited for at most WaitMs and
    // cancelled then or when the clerk stops the wait. Result: the answer
    // (the first failure among its results, else the last result), for
    // the caller to PQclear; nullptr when the connection broke or the
    // answer was given up on (Abandoned then true). Failure: what to report
    // when the answer is a failure of the cancel.
    static pg_result *Answer(pg_conn *Conn, int WaitMs, bool *Abandoned, SqlFailure *Cancelled);
    // The failure of an answer not come in time.
    static SqlFailure NoAnswer(int WaitMs);
    // A statement cancelled (its answer a 57014 after a cancel of ours).
    static bool IsCancelled(const pg_result *Result);
    // Sends what waits ahead on Late's connection by itself, before a
    // statement that cannot take it along; false (Failure set) when it failed.
    bool sendAheadAlone();

private:
    PgStatement(pg_conn *Conn, QByteArray Name, std::vector<unsigned> ParamTypes, PgLate *Late, int WaitMs);

    // One parameter as sent: bytes in its type's binary form, or UTF-8 text.
    struct Param
    {
        QByteArray bytes;
        bool null = true;
        bool binary = false;
    };

    // Sends the statement with its values; false (failure set) when it
    // could not be sent. sendAnew() first lets the last answer go.
    bool send(bool WithAhead = true);
    bool sendAnew(bool WithAhead = true);
    bool sendOwn();   // this statement alone, its values bound
    // Enters pipeline mode and sends what waits ahead, then this statement
    // when WithOwn, then the pipeline's end; false (failed, the connection
    // given up) when it could not be sent.
    bool sendPipeline(bool WithOwn);
    bool execOwn();   // exec() but for the pipeline's end
    // In pipeline mode: reads the answers of what went ahead (Sent); false
    // (failure set, the pipeline ended) when one of them failed.
    bool readAhead();
    // Reads the rest of the pipeline to its end and leaves pipeline mode.
    void endPipeline();
    // One result of an answer read row by row: its rows handed to Row (one
    // in single-row mode), or its failure noted; how many rows it held.
    int rowsOf(pg_result *Result, const std::function<void(const SqlStatement &)> &Row);
    // A wait for the answer ended (Why): the statement is cancelled, the
    // rest of its answer read and let go, and it has failed.
    void giveUpWait(EngineWait::Scope &Wait, EngineWait::End Why);
    // The answer was given up on: the connection is to be dropped.
    void abandon(const SqlFailure &Why);
    // Reads the rest of an answer given up on by the caller.
    void drain();

    pg_conn *m_conn;
    PgLate *m_late;
    int m_waitMs;
    QByteArray m_name;
    std::vector<unsigned> m_types;   // the server's types of the parameters
    std::vector<Param> m_params;
    pg_result *m_result = nullptr;
    bool m_reading = false;   // start()ed, its answer not read to the end
    bool m_pipelined = false; // sent in a pipeline, its end not read yet
    PgAhead m_sent;           // what went ahead of this statement
    int m_row = -1;
    int m_rows = 0;
    bool m_failed = false;
    SqlFailure m_failure;
};
