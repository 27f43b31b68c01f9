#pragma once

#include <QString>

// The kinds of database failure that the user is told apart, each in
// Russian words of its own; the driver's own text follows them only as a
// detail. Each engine tells which kind a failure of its own is, by its own
// codes and texts (SqlEngine::failureKind); the words are kept here, so
// that a message reads the same whichever engine or statement met the
// failure.
//
// | kind             | what the engine met                                        |
// |------------------|------------------------------------------------------------|
// | Busy             | a lock that another connection holds, or a deadlock        |
// | ReadOnly         | a database that takes no changes                           |
// | Standby          | a server that replicates another and takes no changes      |
// | DiskFull         | no room left for the database                              |
// | NotARegister     | a damaged file or page, or a file that is no database      |
// | Unreachable      | no connection made: refused, no such host, timeout         |
// | ConnectionLost   | a connection that broke under a statement                  |
// | PermissionDenied | a right the user lacks, a password refused                 |
// | Timeout          | no answer in time                                          |
// | Stopped          | a wait the clerk stopped ("Прервать")                      |
// | Other            | anything else, a text in another language than the         |
// |                  | driver's English included                                  |
namespace EngineFailure {

enum Kind { Other, Busy, ReadOnly, DiskFull, NotARegister, Unreachable, ConnectionLost, PermissionDenied, Timeout,
            Stopped, Standby };

// The Russian message of Kind, then "Подробности: " and Detail when it is
// not empty. What names the action for an Other failure ("запрос").
QString Message(Kind Kind, const QString &Detail, const QString &What = QString());

// The code an engine gives a statement whose wait the clerk stopped: the
// same kind on every engine.
QString StoppedCode();

// The code an engine gives a connection that found standby servers only
// where it needs one that takes changes.
QString StandbyCode();

// What the user is told, once, when a connection found lost was opened
// again and the work goes on: on the same server, or on Server, another
// of the register's servers, which took over from the one that went.
QString RestoredMessage();
QString MovedMessage(const QString &Server);

// What the user is told of a change that the primary server stored while
// its synchronous standby did not confirm it (the wait for it stopped).
QString UnreplicatedMessage();

} // namespace EngineFailure
