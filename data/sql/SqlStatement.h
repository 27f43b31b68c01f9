#pragma once

#include "RegisterSchema.h"

#include <QString>
#include <QVariant>

#include <functional>

// Why a statement failed: the driver's text and its own error code (an
// SQLite extended result code, a PostgreSQL SQLSTATE).
struct SqlFailure
{
    QString text;
    QString nativeCode;
};

// The native code of a failure that is no driver's: rows to be deleted
// were no longer there.
inline const QString RowsGoneCode = QStringLiteral("studreg:gone");

// One prepared statement of an engine's connection, kept and reused for
// the life of the connection. Values are bound by position (0-based), typed
// as the register's fields are: int, QString, double, or an invalid
// QVariant for NULL. Each engine runs its statements its own way: through
// Qt SQL, or straight on the engine's C API where that is the hot path.
class SqlStatement
{
public:
    virtual ~SqlStatement() = default;

    virtual void bind(int Index, const QVariant &Value) = 0;
    // Runs the statement; false on failure (see failure()).
    virtual bool exec() = 0;
    // Runs the statement and hands Row each result row in turn; false on
    // failure, also when it comes after rows were handed (the rows then are
    // not the answer). How a long list is read: an engine whose driver
    // would otherwise hold the whole answer reads it row by row.
    virtual bool execEach(const std::function<void(const SqlStatement &)> &Row)
    {
        if (!exec())
            return false;
        while (next())
            Row(*this);
        return complete();
    }
    // A long answer read in parts, between other work (a key list that
    // comes behind the first rows): start() runs the statement without
    // handing any row; readPart() hands Row the rows that come until
    // AtLeast of them have come (waited for as exec() waits for an answer),
    // then those that come within Ms more milliseconds, never waiting
    // longer for them. finish() gives up the rows not read.
    enum class Part { More, End, Failed };
    virtual bool start() { return exec(); }
    virtual Part readPart(const std::function<void(const SqlStatement &)> &Row, int AtLeast, int Ms)
    {
        Q_UNUSED(AtLeast);
        Q_UNUSED(Ms);
        while (next())
            Row(*this);
        return complete() ? Part::End : Part::Failed;
    }
    // Steps to the next result row; false at the end.
    virtual bool next() = 0;
    virtual qint64 int64(int Column) const = 0;
    // A column as a value of Type; an invalid QVariant for NULL.
    virtual QVariant value(int Column, TFieldType Type) const = 0;
    virtual int rowsAffected() const = 0;
    // Runs the statement to its end past the rows not read. A change that
    // returns rows is committed there on SQLite, so a failure to commit (a
    // busy or full disk) shows only then: false, with failure().
    virtual bool complete() = 0;
    // Ends the run, so that the statement holds no lock or snapshot.
    virtual void finish() = 0;
    virtual SqlFailure failure() const = 0;
};
