#pragma once

#include "SqlStatement.h"

#include <QString>

// The kinds of database failure that the user is told apart, each in
// Russian words of its own; the driver's own text follows them only as a
// detail. Every engine's failures are judged here, so that a message reads
// the same whichever engine or statement met the failure.
//
// | kind             | SQLite result code          | PostgreSQL                                  |
// |------------------|-----------------------------|---------------------------------------------|
// | Busy             | 5 BUSY, 6 LOCKED            | 55P03 lock not available, 40P01 deadlock    |
// | ReadOnly         | 8 READONLY                  | 25006 read-only transaction                 |
// | DiskFull         | 13 FULL                     | 53100 disk full                             |
// | NotARegister     | 11 CORRUPT, 26 NOTADB       | XX001, XX002 data or index corrupted        |
// | Unreachable      | (a file is never away)      | no connection made: refused, no such host,  |
// |                  |                             | timeout                                     |
// | ConnectionLost   |                             | class 08 connection exception, 57P01-57P03  |
// |                  |                             | server shut down                            |
// | PermissionDenied | 3 PERM, 14 CANTOPEN, 23 AUTH| 42501 insufficient privilege, 28xxx         |
// |                  |                             | authorization (a password refused)          |
// | Timeout          |                             | 57014 statement cancelled: the server's own |
// |                  |                             | statement_timeout, or no answer in time     |
//
// SQLite's extended codes count by their primary code (the low byte).
// Where a driver gives no code (Qt's PostgreSQL driver on a failed
// connection) its text decides; a text in another language than the
// driver's English is an Other failure.
namespace EngineFailure {

enum Kind { Other, Busy, ReadOnly, DiskFull, NotARegister, Unreachable, ConnectionLost, PermissionDenied, Timeout };

// The kind of Failure met by the engine of Driver ("SQLITE", "POSTGRESQL"),
// Connecting when the connection itself was being made.
Kind Classify(const QString &Driver, const SqlFailure &Failure, bool Connecting = false);

// The Russian message of Kind, then "Подробности: " and Detail when it is
// not empty. What names the action for an Other failure ("запрос").
QString Message(Kind Kind, const QString &Detail, const QString &What = QString());

// What the user is told, once, when a connection found lost was opened
// again and the work goes on.
QString RestoredMessage();

} // namespace EngineFailure
