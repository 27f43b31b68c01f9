#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class PgEngine;

// The group role of a shared register's clerks, and its members, on the
// database of one PostgreSQL connection.
//
// The role holds exactly what the program does to the register:
//
//   right                                on                     why
//   SELECT, INSERT, UPDATE, DELETE       spisok, ocenki         every command of the window
//   CONNECT                              the database           to open it at all
//   USAGE                                the tables' schema     to name the tables
//
// and nothing else: no TRUNCATE, REFERENCES or TRIGGER, no CREATE in the
// schema, no ownership. The change notifications need nothing more: the
// owner's trigger sends them, and LISTEN takes no right. The identity
// sequence of ocenki is used by INSERT without a right of its own.
//
// The role is the register's own: a group without login or any other
// attribute, a member of no role, holding no right outside the register,
// marked by its comment (Mark) as this register's clerks. PostgreSQL's own
// pg_* roles are refused by name. create makes and marks it (or marks a
// bare group made before), clerk add, remove and list take no other.
// Every change is checked before (the user may make it) and after (the
// server made it).
//
// Role names are SQL identifiers, which cannot be bound as values: a name
// is taken only if IsRoleName() accepts it, and is always written
// double-quoted, exactly as given ("Ivanov" is not ivanov). Every failure
// is an EDatabaseError with a Russian message; nothing is changed then.
class PgClerkRole
{
public:
    // Raises EDatabaseError when Name is not an acceptable role name.
    PgClerkRole(PgEngine &Db, const QString &Name);

    static const QString DefaultName;            // "studreg_clerk"
    static const QStringList &TableRights();     // SELECT, INSERT, UPDATE, DELETE
    // Latin letters, digits, "_", "." and "-", beginning with a letter or
    // "_", at most 63 characters (PostgreSQL's limit).
    static bool IsRoleName(const QString &Name);
    // Name in double quotes, its own quotes doubled: an identifier in SQL.
    static QString QuotedName(const QString &Name);

    // For each of the register's tables, which of Rights the role Role
    // holds (Held) or lacks (!Held): "SELECT, INSERT на таблицу
    // «spisok»"; a table with none of them is left out.
    static QStringList RightsOnTables(PgEngine &Db, const QString &Role, const QStringList &Rights, bool Held);
    static QString CurrentUser(PgEngine &Db);
    static QString CurrentDatabase(PgEngine &Db);
    // The comment that marks a role as the clerks' role of the register in
    // Database (COMMENT ON ROLE).
    static QString Mark(const QString &Database);

    // Makes the role when it is missing (true then) and gives it exactly the
    // rights above on the register's tables, taking away any other right it
    // held on them; what it holds afterwards is checked. A role that can log
    // in, or a superuser, is refused: the rights would go to a person, not
    // to a group. So is a connection whose user may not grant the rights
    // (not the tables' owner): the server would only warn.
    bool Ensure();

    // Makes the login role Login a member (false: it was one already). A
    // missing role, or one that cannot log in, is refused.
    bool AddMember(const QString &Login);
    // Takes Login out of the role (false: it was not a member). His rights
    // go at once, for his connections too.
    bool RemoveMember(const QString &Login);
    // The direct members, by name.
    QStringList Members();

    // A clerk's session of the register's database, as the owner sees it.
    struct Session
    {
        QString login, pid, client, started, state, since;
        QString locks;   // the register's tables it holds a lock on, with the lock's mode
    };
    // Every session of a member of the role in this database, by login and
    // start. Needs the session functions (SessionFunctionStatements).
    QVector<Session> Sessions();
    // Ends every session of Login (a member of the role) in this
    // database, waiting for each to go (5 s at most); how many there were.
    int EndSessions(const QString &Login);
    // Whether the server has the session functions for this connection's
    // user to call.
    bool CanSeeSessions();
    // What the server's superuser runs once in the register's database so
    // that Owner may see and end his clerks' sessions (PostgreSQL lets a
    // user end only his own): two functions that run as the superuser,
    // confined to the sessions in this database of the members of a role
    // marked as its clerks' role, for a caller who holds that role's
    // ADMIN OPTION (or is a superuser).
    static QStringList SessionFunctionStatements(const QString &Owner);

private:
    bool roleExists(const QString &Name);
    void requireClerkRole();                 // raises unless the clerks' role exists and is ours
    // Raises unless the role (when it exists) is a bare group: no
    // attribute, a member of nothing, no rights outside the register, and
    // marked for this register (Marked) or not marked for anything else.
    void checkOurs(bool Marked);
    bool isMarked(const QString &Mark);   // the role's comment is Mark
    // Raises unless the user may add and remove members of the role.
    void requireAdmin();
    bool isMember(const QString &Login);
    QString quotedServerName(const QString &Function);  // current_database() etc., quoted

    PgEngine &m_db;
    QString m_name;
};
