#pragma once

#include "SqlStatement.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

// Which of the servers a connection names takes its work now. A register
// kept on a primary and its standbys is named by libpq's lists of servers
// ("host=db1,db2 port=5432,5433", in the alias or in a service file); the
// primary is whichever of them takes changes at the moment, and after a
// failover another one does.
//
// The servers are tried in the order of the lists, each connected to
// without blocking (the window lives through the wait, EngineWait) for at
// most ConnectWaitMs, and let go once the server has said what it is:
//
// | the work wants | a server is taken when it is       | when none is                    |
// |----------------|------------------------------------|---------------------------------|
// | Primary        | a server that takes changes        | the first that refused the      |
// |                |                                    | login (its own failure follows) |
// | Standby        | a standby; else, in a second pass, | the same                        |
// |                | any server that answered           |                                 |
//
// Otherwise the search fails: with EngineFailure::StandbyCode() when only
// standbys (or servers that take no changes) answered a search for the
// primary, with libpq's words when no server was there, with
// EngineFailure::StoppedCode() when the clerk stopped the wait. The
// failure's text says what each server was.
//
// With Wait, rounds over the list go on every RetryEveryMs until a server
// is taken or BoundMs has passed: several servers and no primary among them
// is a failover in progress, and one of them is about to be promoted.
//
// A server tells whether it is a standby (in_hot_standby) and whether it
// takes changes (default_transaction_read_only) as the connection is made,
// since PostgreSQL 14; an older one is asked (pg_is_in_recovery()).
class PgServerSearch
{
public:
    // libpq's connection keywords and their values, unquoted.
    using Option = std::pair<QByteArray, QByteArray>;
    using Options = QList<Option>;

    // One entry of libpq's lists of hosts, host addresses and ports; all
    // empty for "as libpq's defaults say".
    struct Server
    {
        QByteArray host;
        QByteArray hostaddr;
        QByteArray port;
        // As the clerk is told of it: "db2.faculty.local:5432".
        QString Name() const;
        bool operator==(const Server &Other) const
        {
            return host == Other.host && hostaddr == Other.hostaddr && port == Other.port;
        }
    };

    enum class Wanted { Primary, Standby };

    struct Outcome
    {
        bool found = false;
        Server server;          // found: the server to connect to
        bool standby = false;   // found: it is a standby
        bool loggedIn = false;  // found: the search's own login to it was let in
        SqlFailure failure;     // not found: why
    };

    static constexpr int ConnectWaitMs = 10000;
    static constexpr int RetryEveryMs = 200;

    // The servers that Named names (with host and port when it has them),
    // libpq's service file and environment applied; a single empty Server
    // when libpq names none or cannot read the options (the connection
    // itself then says why).
    static QList<Server> ServersOf(const Options &Named);

    // Base: every option but the host, host address and port.
    static Outcome Find(const Options &Base, const QList<Server> &Servers, Wanted Want, int BoundMs, bool Wait);

    // libpq's text of a connection that found no server there (refused, no
    // such host or socket, no answer in time, a server starting or shutting
    // down), as opposed to a server that answered and refused.
    static bool Away(const QString &Text);
};
