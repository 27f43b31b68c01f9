#include "PgStatement.h"

#include "EngineFailure.h"
#include "EngineWait.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <libpq-fe.h>
#include <limits>
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace {

// The types whose binary forms are read and written here (pg_type.oid).
enum : unsigned {
    boolOid = 16,
    int8Oid = 20,
    int2Oid = 21,
    int4Oid = 23,
    float4Oid = 700,
    float8Oid = 701,
    numericOid = 1700,
};

template <class T> QByteArray bigEndian(T Value)
{
    QByteArray bytes(int(sizeof(T)), Qt::Uninitialized);
    qToBigEndian(Value, bytes.data());
    return bytes;
}

// numeric's binary form: digit count, weight, sign, scale, then base-10000
// digits, the first of weight Weight.
double numericOf(const char *Data)
{
    const int digits = qFromBigEndian<qint16>(Data);
    const int weight = qFromBigEndian<qint16>(Data + 2);
    const quint16 sign = qFromBigEndian<quint16>(Data + 4);
    if (sign == 0xC000)
        return std::nan("");
    double v = 0;
    for (int i = 0; i < digits; ++i)
        v += qFromBigEndian<qint16>(Data + 8 + 2 * i) * std::pow(10000.0, weight - i);
    return sign == 0x4000 ? -v : v;
}

} // namespace

QByteArray PgStatement::Numbered(const QString &Sql)
{
    const QByteArray text = Sql.toUtf8();
    QByteArray out;
    out.reserve(text.size() + 64);
    char quote = 0;
    int number = 0;
    for (const char c : text) {
        if (quote) {
            if (c == quote)
                quote = 0;   // a doubled quote closes and reopens: the same
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '?') {
            out += '$' + QByteArray::number(++number);
            continue;
        }
        out += c;
    }
    return out;
}

qint64 PgStatement::IntegerOf(const char *Data, int Length)
{
    switch (Length) {
    case 8: return qFromBigEndian<qint64>(Data);
    case 4: return qFromBigEndian<qint32>(Data);
    case 2: return qFromBigEndian<qint16>(Data);
    default: return 0;
    }
}

bool PgStatement::LostConnection(pg_conn *Conn)
{
    return !Conn || PQstatus(Conn) == CONNECTION_BAD;
}

SqlFailure PgStatement::FailureOf(pg_conn *Conn, const pg_result *Result)
{
    SqlFailure failure;
    if (Result) {
        // The server's own words and their detail, without what libpq adds
        // around them (the severity, "at character 13" in the server's
        // language).
        const char *primary = PQresultErrorField(Result, PG_DIAG_MESSAGE_PRIMARY);
        const char *detail = PQresultErrorField(Result, PG_DIAG_MESSAGE_DETAIL);
        failure.text = primary ? QString::fromUtf8(primary) : QString::fromUtf8(PQresultErrorMessage(Result)).trimmed();
        if (primary && detail)
            failure.text += QLatin1Char('\n') + QString::fromUtf8(detail);
        failure.nativeCode = QString::fromLatin1(PQresultErrorField(Result, PG_DIAG_SQLSTATE));
    }
    if (failure.text.isEmpty())
        failure.text = QString::fromUtf8(PQerrorMessage(Conn)).trimmed();
    return failure;
}

namespace {

using End = EngineWait::End;

// How long the answer to a cancel is waited for before the connection is
// given up: a server that works answers a cancel at once.
constexpr int cancelAnswerMs = 700;

// Waits in the slices of Wait for the next result of what was sent on Conn
// to be there whole; Ready with Result that result, or nullptr when the
// answer has ended (or the connection broke); otherwise how the wait ended.
End awaitResult(pg_conn *Conn, EngineWait::Scope &Wait, pg_result **Result)
{
    *Result = nullptr;
    const auto wait = [&](short Events) -> std::optional<End> {
        for (;;) {
            pollfd socket{PQsocket(Conn), Events, 0};
            if (socket.fd < 0)
                return std::nullopt;   // broken: libpq says so below
            int ready;
            do
                ready = ::poll(&socket, 1, Wait.SliceMs());
            while (ready < 0 && errno == EINTR);
            if (ready != 0)
                return std::nullopt;
            if (const std::optional<End> end = Wait.Tick())
                return end;
        }
    };
    // The rest of the request first, then the answer.
    int unsent;
    while ((unsent = PQflush(Conn)) == 1)
        if (const std::optional<End> end = wait(POLLOUT))
            return *end;
    while (unsent == 0 && PQisBusy(Conn)) {
        if (const std::optional<End> end = wait(POLLIN))
            return *end;
        if (!PQconsumeInput(Conn))
            break;
    }
    *Result = PQgetResult(Conn);
    return End::Ready;
}

// The whole answer: the first failure among its results, else the last.
End awaitAnswer(pg_conn *Conn, EngineWait::Scope &Wait, pg_result **Result)
{
    *Result = nullptr;
    pg_result *failed = nullptr, *last = nullptr;
    for (;;) {
        pg_result *r = nullptr;
        const End end = awaitResult(Conn, Wait, &r);
        if (end != End::Ready) {
            PQclear(failed);
            PQclear(last);
            return end;
        }
        if (!r)
            break;
        const ExecStatusType status = PQresultStatus(r);
        const bool failure = status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_SINGLE_TUPLE;
        if (failure && !failed) {
            failed = r;
            continue;
        }
        PQclear(last);
        last = r;
    }
    if (failed) {
        PQclear(last);
        last = failed;
    }
    *Result = last;
    return End::Ready;
}

// Asks the server to cancel what runs on Conn. PQcancel connects to the
// server anew and blocks while it does, so it runs off the main thread; a
// server that does not take the request is found by its answer not coming.
void sendCancel(pg_conn *Conn)
{
    PGcancel *cancel = PQgetCancel(Conn);
    if (!cancel)
        return;
    std::thread([cancel] {
        char error[256];
        PQcancel(cancel, error, int(sizeof error));
        PQfreeCancel(cancel);
    }).detach();
}

SqlFailure gaveUp(End Why, int WaitMs)
{
    if (Why == End::Stopped)
        return {QStringLiteral("the wait was stopped"), EngineFailure::StoppedCode()};
    return PgStatement::NoAnswer(WaitMs);
}

// Waits for the end of the answer whose wait ended as Why, after a cancel.
pg_result *afterCancel(pg_conn *Conn, EngineWait::Scope &Wait, End Why, bool *Abandoned, SqlFailure *Cancelled,
                       int WaitMs)
{
    sendCancel(Conn);
    Wait.Prolong(cancelAnswerMs);
    *Cancelled = gaveUp(Why, WaitMs);
    pg_result *r = nullptr;
    if (awaitAnswer(Conn, Wait, &r) != End::Ready) {
        *Abandoned = true;
        return nullptr;
    }
    return r;
}

// Gives up the rest of an answer being read in parts: the server is asked
// to cancel the statement (PQcancel, off the main thread, since it
// connects to the server), and what it sent meanwhile is read and let go,
// each within cancelAnswerMs, the window not pumped. True when the
// connection is free for the next statement then; the cancel has reached
// the server before the answer ends, so that it cannot reach the next one.
bool giveUpRest(pg_conn *Conn, int WaitMs)
{
    PGcancel *cancel = PQgetCancel(Conn);
    if (!cancel)
        return false;
    auto sent = std::make_shared<std::promise<void>>();
    std::future<void> done = sent->get_future();
    std::thread([cancel, sent] {
        char error[256];
        PQcancel(cancel, error, int(sizeof error));
        PQfreeCancel(cancel);
        sent->set_value();
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(cancelAnswerMs)) != std::future_status::ready)
        return false;
    EngineWait::NoPump quiet;
    EngineWait::Scope wait(EngineWait::Cause::Server, qMin(WaitMs, cancelAnswerMs));
    pg_result *r = nullptr;
    if (awaitAnswer(Conn, wait, &r) != End::Ready)
        return false;
    PQclear(r);
    return true;
}

} // namespace

bool PgStatement::IsCancelled(const pg_result *Result)
{
    return Result && qstrcmp(PQresultErrorField(Result, PG_DIAG_SQLSTATE), "57014") == 0;
}

pg_result *PgStatement::Answer(pg_conn *Conn, int WaitMs, bool *Abandoned, SqlFailure *Cancelled)
{
    *Abandoned = false;
    EngineWait::Scope wait(EngineWait::Cause::Server, WaitMs);
    pg_result *r = nullptr;
    const End end = awaitAnswer(Conn, wait, &r);
    if (end == End::Ready) {
        *Cancelled = SqlFailure();
        return r;
    }
    return afterCancel(Conn, wait, end, Abandoned, Cancelled, WaitMs);
}

SqlFailure PgStatement::NoAnswer(int WaitMs)
{
    return {QStringLiteral("no answer from the server within %1 ms").arg(WaitMs), QStringLiteral("57014")};
}

std::unique_ptr<PgStatement> PgStatement::Prepare(pg_conn *Conn, const QByteArray &Name, const QString &Sql,
                                                  SqlFailure &Failure, PgLate *Late, int WaitMs)
{
    // Each step waits its bounded time; an answer given up on leaves the
    // connection to be dropped.
    const auto step = [&](bool Sent) -> PGresult * {
        if (!Sent) {
            Failure = FailureOf(Conn, nullptr);
            return nullptr;
        }
        bool abandoned = false;
        SqlFailure cancelled;
        PGresult *r = Answer(Conn, WaitMs, &abandoned, &cancelled);
        if (abandoned) {
            Late->awaiting = true;
            Failure = cancelled;
            return nullptr;
        }
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            Failure = !cancelled.nativeCode.isEmpty() && IsCancelled(r) ? cancelled : FailureOf(Conn, r);
            PQclear(r);
            return nullptr;
        }
        return r;
    };
    PGresult *r = step(PQsendPrepare(Conn, Name.constData(), Numbered(Sql).constData(), 0, nullptr));
    if (!r)
        return nullptr;
    PQclear(r);
    // The types the server inferred for the parameters tell how each value
    // is sent; asked once, with the statement.
    r = step(PQsendDescribePrepared(Conn, Name.constData()));
    if (!r)
        return nullptr;
    std::vector<unsigned> types(size_t(PQnparams(r)));
    for (int i = 0; i < int(types.size()); ++i)
        types[size_t(i)] = PQparamtype(r, i);
    PQclear(r);
    return std::unique_ptr<PgStatement>(new PgStatement(Conn, Name, std::move(types), Late, WaitMs));
}

PgStatement::PgStatement(pg_conn *Conn, QByteArray Name, std::vector<unsigned> ParamTypes, PgLate *Late,
                         int WaitMs)
    : m_conn(Conn), m_late(Late), m_waitMs(WaitMs), m_name(std::move(Name)), m_types(std::move(ParamTypes)),
      m_params(m_types.size())
{
}

PgStatement::~PgStatement()
{
    // The prepared statement lives as long as its connection on the server.
    PQclear(m_result);
}

void PgStatement::bind(int Index, const QVariant &Value)
{
    if (Index < 0 || size_t(Index) >= m_params.size())
        return;
    Param &p = m_params[size_t(Index)];
    p.null = !Value.isValid() || Value.isNull();
    p.binary = false;
    if (p.null)
        return;
    const bool number = Value.typeId() == QMetaType::Int || Value.typeId() == QMetaType::LongLong
        || Value.typeId() == QMetaType::Double || Value.typeId() == QMetaType::UInt
        || Value.typeId() == QMetaType::ULongLong;
    if (number) {
        const qint64 whole = Value.toLongLong();
        p.binary = true;
        switch (m_types[size_t(Index)]) {
        case int8Oid: p.bytes = bigEndian<qint64>(whole); return;
        case int4Oid:
            if (whole >= INT32_MIN && whole <= INT32_MAX) {
                p.bytes = bigEndian<qint32>(qint32(whole));
                return;
            }
            break;   // out of range: as text, for the server to refuse
        case int2Oid:
            if (whole >= INT16_MIN && whole <= INT16_MAX) {
                p.bytes = bigEndian<qint16>(qint16(whole));
                return;
            }
            break;
        case float8Oid: p.bytes = bigEndian<double>(Value.toDouble()); return;
        default: break;
        }
        p.binary = false;
    }
    // Text, and any other type, in the server's text form.
    p.bytes = Value.toString().toUtf8();
}

bool PgStatement::send(bool WithAhead)
{
    PgAhead &ahead = m_late->ahead;
    if (ahead.empty() || ahead.counted == this)
        return sendOwn();
    if (!WithAhead)
        return sendAheadAlone() && sendOwn();
    // Ahead, then this statement, then the pipeline's end: one round trip.
    return sendPipeline(true);
}

bool PgStatement::sendPipeline(bool WithOwn)
{
    m_sent = std::exchange(m_late->ahead, PgAhead());
    m_pipelined = PQenterPipelineMode(m_conn) == 1;
    bool sent = m_pipelined;
    for (const QByteArray &command : m_sent.commands)
        sent = sent && PQsendQueryParams(m_conn, command.constData(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    if (sent && m_sent.counted)
        sent = m_sent.counted->sendOwn();
    sent = sent && (!WithOwn || sendOwn()) && PQpipelineSync(m_conn);
    if (!sent) {
        // Half a pipeline: the connection goes.
        abandon(FailureOf(m_conn, nullptr));
        m_pipelined = false;
        m_sent = PgAhead();
    }
    return sent;
}

bool PgStatement::sendAheadAlone()
{
    if (m_late->ahead.empty())
        return true;
    if (!sendPipeline(false) || !readAhead())
        return false;
    endPipeline();
    return !m_late->awaiting;
}

bool PgStatement::readAhead()
{
    const size_t n = m_sent.commands.size() + (m_sent.counted ? 1 : 0);
    EngineWait::Scope wait(EngineWait::Cause::Server, m_waitMs);
    SqlFailure cancelled;
    std::optional<SqlFailure> failure;
    bool gone = false;
    for (size_t i = 0; i < n; ++i) {
        for (;;) {
            pg_result *r = nullptr;
            const End end = awaitResult(m_conn, wait, &r);
            if (end != End::Ready) {
                if (!cancelled.nativeCode.isEmpty()) {
                    abandon(cancelled);
                    m_pipelined = false;
                    m_sent = PgAhead();
                    return false;
                }
                sendCancel(m_conn);
                wait.Prolong(cancelAnswerMs);
                cancelled = gaveUp(end, m_waitMs);
                continue;
            }
            if (!r)
                break;
            const ExecStatusType status = PQresultStatus(r);
            if (failure) {
            } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                failure = !cancelled.nativeCode.isEmpty() && IsCancelled(r) ? cancelled : FailureOf(m_conn, r);
            } else if (m_sent.counted && i == n - 1) {
                bool whole = PQntuples(r) == 1 && PQnfields(r) == int(m_sent.counts.size());
                for (int c = 0; whole && c < PQnfields(r); ++c)
                    whole = IntegerOf(PQgetvalue(r, 0, c), PQgetlength(r, 0, c)) == m_sent.counts[size_t(c)];
                gone = !whole;
            }
            PQclear(r);
        }
    }
    m_sent = PgAhead();
    if (!failure && !gone)
        return true;
    // This statement did not run (after a failure) or ran for nothing.
    endPipeline();
    m_failed = true;
    m_failure = failure ? *failure : SqlFailure{QStringLiteral("a row to delete was gone"), RowsGoneCode};
    return false;
}

void PgStatement::endPipeline()
{
    if (!m_pipelined)
        return;
    m_pipelined = false;
    if (m_late->awaiting)
        return;   // the connection goes, and its pipeline with it
    EngineWait::NoPump quiet;
    EngineWait::Scope wait(EngineWait::Cause::Server, m_waitMs);
    for (;;) {
        pg_result *r = nullptr;
        if (awaitResult(m_conn, wait, &r) != End::Ready) {
            abandon(NoAnswer(m_waitMs));
            return;
        }
        if (!r) {
            if (PQstatus(m_conn) != CONNECTION_OK)
                return;
            continue;
        }
        const bool synced = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (synced)
            break;
    }
    if (!PQexitPipelineMode(m_conn))
        abandon(FailureOf(m_conn, nullptr));
}

bool PgStatement::sendOwn()
{
    const int n = int(m_params.size());
    std::vector<const char *> values(size_t(n), nullptr);
    std::vector<int> lengths(size_t(n), 0);
    std::vector<int> formats(size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        const Param &p = m_params[size_t(i)];
        if (p.null)
            continue;
        values[size_t(i)] = p.bytes.constData();
        lengths[size_t(i)] = int(p.bytes.size());
        formats[size_t(i)] = p.binary ? 1 : 0;
    }
    m_failed = !PQsendQueryPrepared(m_conn, m_name.constData(), n, values.data(), lengths.data(), formats.data(), 1);
    if (m_failed)
        m_failure = FailureOf(m_conn, nullptr);
    return !m_failed;
}

void PgStatement::abandon(const SqlFailure &Why)
{
    m_late->awaiting = true;
    m_failed = true;
    m_failure = Why;
}

bool PgStatement::sendAnew(bool WithAhead)
{
    PQclear(m_result);
    m_result = nullptr;
    m_row = -1;
    m_rows = 0;
    return send(WithAhead) && (!m_pipelined || readAhead());
}

bool PgStatement::exec()
{
    const bool ok = execOwn();
    endPipeline();
    return ok;
}

bool PgStatement::execOwn()
{
    if (!sendAnew())
        return false;
    bool abandoned = false;
    SqlFailure cancelled;
    m_result = Answer(m_conn, m_waitMs, &abandoned, &cancelled);
    if (abandoned) {
        abandon(cancelled);
        return false;
    }
    const ExecStatusType status = PQresultStatus(m_result);
    m_failed = status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK;
    if (m_failed) {
        // A statement we cancelled failed as the wait ended, not as the
        // server's text says.
        m_failure = !cancelled.nativeCode.isEmpty() && IsCancelled(m_result) ? cancelled : FailureOf(m_conn, m_result);
        PQclear(m_result);
        m_result = nullptr;
        return false;
    }
    m_rows = PQntuples(m_result);
    return true;
}

bool PgStatement::execEach(const std::function<void(const SqlStatement &)> &Row)
{
    if (!sendAnew())
        return false;
    // Each row is its own result, read as it comes and let go; the whole
    // answer is bounded as one statement's.
    PQsetSingleRowMode(m_conn);
    EngineWait::Scope wait(EngineWait::Cause::Server, m_waitMs);
    SqlFailure cancelled;
    for (;;) {
        pg_result *r = nullptr;
        const End end = awaitResult(m_conn, wait, &r);
        if (end != End::Ready) {
            giveUpWait(wait, end);
            break;
        }
        if (!r)
            break;
        try {
            rowsOf(r, Row);
        } catch (...) {
            m_result = nullptr;
            PQclear(r);
            drain();
            endPipeline();
            throw;
        }
        PQclear(r);
    }
    endPipeline();
    m_row = -1;
    m_rows = 0;
    return !m_failed;
}

void PgStatement::giveUpWait(EngineWait::Scope &Wait, EngineWait::End Why)
{
    // Cancelled, the rest of the answer is read and let go.
    bool abandoned = false;
    SqlFailure cancelled;
    PQclear(afterCancel(m_conn, Wait, Why, &abandoned, &cancelled, m_waitMs));
    if (abandoned)
        m_late->awaiting = true;
    m_failed = true;
    m_failure = cancelled;
}

int PgStatement::rowsOf(pg_result *Result, const std::function<void(const SqlStatement &)> &Row)
{
    const ExecStatusType status = PQresultStatus(Result);
    if ((status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) && !m_failed) {
        // One row, or none at the end (all of them, were the mode refused).
        m_result = Result;
        m_rows = PQntuples(Result);
        for (m_row = 0; m_row < m_rows; ++m_row)
            Row(*this);
        const int rows = m_rows;
        m_result = nullptr;
        m_row = -1;
        m_rows = 0;
        return rows;
    }
    if (status != PGRES_COMMAND_OK && !m_failed) {
        // Rows may have come before the failure: the answer is a failure.
        m_failed = true;
        m_failure = FailureOf(m_conn, Result);
    }
    return 0;
}

bool PgStatement::start()
{
    // A list read in parts keeps no pipeline open: what waits goes first.
    if (!sendAnew(false))
        return false;
    PQsetSingleRowMode(m_conn);
    m_reading = true;
    return true;
}

SqlStatement::Part PgStatement::readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast, int Ms)
{
    if (!m_reading)
        return m_failed ? Part::Failed : Part::End;
    // Until AtLeast rows have come, a wait as a statement's; then a time
    // limit without a wait.
    std::optional<EngineWait::Scope> wait;
    if (AtLeast > 0)
        wait.emplace(EngineWait::Cause::Server, m_waitMs);
    QDeadlineTimer until = AtLeast > 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(Ms);
    for (int got = 0;;) {
        pg_result *r = nullptr;
        if (wait) {
            const End end = awaitResult(m_conn, *wait, &r);
            if (end != End::Ready) {
                giveUpWait(*wait, end);
                m_reading = false;
                return Part::Failed;
            }
        } else {
            if (PQisBusy(m_conn)) {
                const qint64 left = until.remainingTime();
                if (left == 0)
                    return Part::More;
                pollfd socket{PQsocket(m_conn), POLLIN, 0};
                int ready;
                do
                    ready = ::poll(&socket, 1, int(left));
                while (ready < 0 && errno == EINTR);
                if (ready == 0)
                    return Part::More;
                // A broken connection leaves libpq's answer a failure.
                PQconsumeInput(m_conn);
                if (PQisBusy(m_conn) && PQstatus(m_conn) == CONNECTION_OK)
                    continue;
            }
            r = PQgetResult(m_conn);
        }
        if (!r) {
            m_reading = false;
            return m_failed ? Part::Failed : Part::End;
        }
        got += rowsOf(r, Row);
        PQclear(r);
        if (wait && got >= AtLeast) {
            wait.reset();
            until = QDeadlineTimer(Ms);
        }
        if (!wait && got % 64 == 0 && until.hasExpired())
            return Part::More;
    }
}

void PgStatement::drain()
{
    // The rest of the answer is read and let go, so that the connection
    // serves the next statement; an answer given up on drops it.
    bool abandoned = false;
    SqlFailure cancelled;
    PQclear(Answer(m_conn, m_waitMs, &abandoned, &cancelled));
    if (abandoned)
        m_late->awaiting = true;
}

bool PgStatement::next()
{
    if (!m_result || m_row + 1 >= m_rows)
        return false;
    ++m_row;
    return true;
}

qint64 PgStatement::int64(int Column) const
{
    if (!m_result || m_row < 0 || PQgetisnull(m_result, m_row, Column))
        return 0;
    const char *data = PQgetvalue(m_result, m_row, Column);
    switch (PQftype(m_result, Column)) {
    case int8Oid: return qFromBigEndian<qint64>(data);
    case int4Oid: return qFromBigEndian<qint32>(data);
    case int2Oid: return qFromBigEndian<qint16>(data);
    default: return value(Column, TFieldType::ftInteger).toLongLong();
    }
}

QVariant PgStatement::value(int Column, TFieldType Type) const
{
    if (!m_result || m_row < 0 || PQgetisnull(m_result, m_row, Column))
        return QVariant();
    const char *data = PQgetvalue(m_result, m_row, Column);
    double number;
    switch (PQftype(m_result, Column)) {
    case int8Oid: {
        // A bigint past 32 bits (the history's transaction numbers) stays
        // whole, as SQLite gives its integers.
        const qint64 v = qFromBigEndian<qint64>(data);
        if (Type == TFieldType::ftInteger && (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()))
            return QVariant(qlonglong(v));
        number = double(v);
        break;
    }
    case int4Oid: number = qFromBigEndian<qint32>(data); break;
    case int2Oid: number = qFromBigEndian<qint16>(data); break;
    case boolOid: number = *data ? 1 : 0; break;
    case float8Oid: number = qFromBigEndian<double>(data); break;
    case float4Oid: number = qFromBigEndian<float>(data); break;
    case numericOid: number = numericOf(data); break;
    default: {
        // Text of any kind: its binary form is its UTF-8 bytes, a leading
        // U+FEFF kept (the row is found again by what it holds).
        QStringDecoder decode(QStringDecoder::Utf8,
                              QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
        const QString text = decode(QByteArray::fromRawData(data, PQgetlength(m_result, m_row, Column)));
        switch (Type) {
        case TFieldType::ftString: return text;
        case TFieldType::ftInteger: return text.toInt();
        case TFieldType::ftFloat: return text.toDouble();
        }
        return text;
    }
    }
    switch (Type) {
    case TFieldType::ftInteger: return int(number);
    case TFieldType::ftFloat: return number;
    case TFieldType::ftString: return QString::number(number);
    }
    return number;
}

int PgStatement::rowsAffected() const
{
    return m_result ? std::atoi(PQcmdTuples(m_result)) : 0;
}

void PgStatement::finish()
{
    if (m_reading) {
        m_reading = false;
        if (!giveUpRest(m_conn, m_waitMs))
            m_late->awaiting = true;
    }
    PQclear(m_result);
    m_result = nullptr;
    m_row = -1;
    m_rows = 0;
}
