/*
 * Keeps the PostgreSQL group role through which clerks hold their rights on the register's tables.
 * Ensure creates the role, marks it with a comment on the server and grants the rights; the
 * methods for members and sessions first call requireClerkRole, which refuses a role without that
 * mark. So the role has to be set up and marked before clerks can be added, removed or listed.
 * Names travel as bound values where a query compares them, and through QuotedName where a
 * statement needs an identifier. A refusal is raised as EDatabaseError with a text for the person
 * at the command.
 */
#include "PgClerkRole.h"

#include "Exception.h"
#include "PgEngine.h"
#include "RegisterSchema.h"

#include <QRegularExpression>
#include <QSqlError>

const QString PgClerkRole::DefaultName = QStringLiteral("studreg_clerk");

const QStringList &PgClerkRole::TableRights()
{
    // Ensure grants exactly these and then asks the server whether the role holds each of them.
    static const QStringList rights{QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                    QStringLiteral("DELETE")};
    return rights;
}

bool PgClerkRole::IsRoleName(const QString &Name)
{
    // One first character and up to 62 more make 63, the longest identifier PostgreSQL keeps by
    // default; it cuts a longer one short, which could then name another role. The letters are
    // ASCII, so characters and bytes count the same.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]{0,62}$"));
    return pattern.match(Name).hasMatch();
}

QString PgClerkRole::QuotedName(const QString &Name)
{
    // A quote inside is doubled: a"b becomes "a""b". The outer quotes also keep capitals, which
    // PostgreSQL folds to small letters in a bare identifier, and let through the dots and hyphens
    // that IsRoleName allows.
    return QLatin1Char('"') + QString(Name).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

namespace {

void checkName(const QString &Name)
{
    if (!PgClerkRole::IsRoleName(Name))
        throw EDatabaseError(QStringLiteral("Недопустимое имя роли «%1»: допустимы латинские буквы, цифры и "
                                            "знаки _ . -, в начале буква или _, не длиннее 63 знаков")
                                 .arg(Name));
}

} // namespace

PgClerkRole::PgClerkRole(PgEngine &Db, const QString &Name) : m_db(Db), m_name(Name)
{
    // The name is checked before any statement is made from it, so an object of this class never
    // holds a name that IsRoleName refuses.
    checkName(Name);
    if (Name.startsWith(QLatin1String("pg_"), Qt::CaseInsensitive))
        throw EDatabaseError(QStringLiteral("Роль «%1» не может быть ролью клерков: имена pg_… принадлежат самому "
                                            "PostgreSQL, и его роли дают права на сервер, а не на реестр")
                                 .arg(Name));
}

QString PgClerkRole::Mark(const QString &Database)
{
    // Roles belong to the whole server, not to one database, so the mark names the database whose
    // register the role serves. The same words stand in the SQL of SessionFunctionStatements:
    // changed here alone, they would make studreg_clerk_sessions return no rows, and roles already
    // marked would be refused.
    return QStringLiteral("studreg: the clerks of the register in database %1").arg(Database);
}

// Raises an error when the role is something other than a plain group for this register. With
// Marked the mark must be there; without it an empty comment passes too, which lets Ensure take a
// role it has yet to mark.
void PgClerkRole::checkOurs(bool Marked)
{
    // What the role is and may do, asked of the server in one statement:
    // its attributes, the roles it is a member of, its rights outside the
    // register (other relations and schemas of this database, other
    // databases), and its comment.
    SqlStatement &query = m_db.prepared(QStringLiteral(
        "SELECT (r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR r.rolbypassrls "
        "OR r.rolcanlogin)::int, "
        "(SELECT count(*) FROM pg_catalog.pg_auth_members m WHERE m.member = r.oid), "
        "(SELECT count(*) FROM pg_catalog.pg_class c, pg_catalog.aclexplode(c.relacl) a "
        " WHERE a.grantee = r.oid AND c.oid NOT IN (SELECT t.oid FROM pg_catalog.pg_class t "
        " WHERE t.relnamespace = pg_catalog.to_regnamespace('public') AND t.relname IN ('spisok', 'ocenki'))) "
        "+ (SELECT count(*) FROM pg_catalog.pg_namespace n, pg_catalog.aclexplode(n.nspacl) a "
        " WHERE a.grantee = r.oid AND (n.nspname <> 'public' OR a.privilege_type <> 'USAGE')) "
        "+ (SELECT count(*) FROM pg_catalog.pg_database d, pg_catalog.aclexplode(d.datacl) a "
        " WHERE a.grantee = r.oid AND (d.datname <> pg_catalog.current_database() OR a.privilege_type <> 'CONNECT')), "
        "coalesce(pg_catalog.shobj_description(r.oid, 'pg_authid'), '') "
        "FROM pg_catalog.pg_roles r WHERE r.rolname = ?"));
    // The third column adds up rights granted to the role by name outside its task. CONNECT on
    // this database and USAGE on public count 0; CREATE on public counts 1, and so does CONNECT on
    // another database. Rights on spisok and ocenki are left out, because Ensure resets those
    // itself. Rights held through PUBLIC have another grantee and are not counted.
    m_db.run(query, {m_name});
    // A role that does not exist passes: Ensure comes here before creating it. Whoever needs the
    // role to exist asks roleExists first.
    if (!query.next()) {
        query.finish();
        return;
    }
    const bool attributes = query.value(0, TFieldType::ftInteger).toBool();
    const int memberships = query.value(1, TFieldType::ftInteger).toInt();
    const int elsewhere = query.value(2, TFieldType::ftInteger).toInt();
    const QString comment = query.value(3, TFieldType::ftString).toString();
    // The values are copied out before the statement is finished, and CurrentDatabase then runs
    // one of its own.
    query.finish();
    const QString database = CurrentDatabase(m_db);
    // The first reason found is the one reported. A role marked for the register of another
    // database has a comment that differs from Mark(database), so it is refused as a role of
    // another purpose.
    QString why;
    if (attributes)
        why = QStringLiteral("у неё есть атрибуты (SUPERUSER, CREATEROLE, CREATEDB, REPLICATION, BYPASSRLS или "
                             "LOGIN)");
    else if (memberships > 0)
        why = QStringLiteral("она входит в другие роли");
    else if (elsewhere > 0)
        why = QStringLiteral("у неё есть права вне реестра");
    else if (!comment.isEmpty() && comment != Mark(database))
        why = QStringLiteral("это роль другого назначения («%1»)").arg(comment);
    else if (Marked && comment.isEmpty())
        why = QStringLiteral("она не отмечена как роль клерков этого реестра (это делает studreg-admin create)");
    if (!why.isEmpty())
        throw EDatabaseError(QStringLiteral("Роль «%1» не может быть ролью клерков реестра: %2. Роль клерков — "
                                            "группа без входа и без атрибутов, созданная для этого реестра")
                                 .arg(m_name, why));
}

bool PgClerkRole::isMarked(const QString &Mark)
{
    // A role that is absent gives an empty list, whose value(0) is an empty string and equals no
    // mark.
    return m_db.textColumn(QStringLiteral("SELECT coalesce(pg_catalog.shobj_description(oid, 'pg_authid'), '') "
                                          "FROM pg_catalog.pg_roles WHERE rolname = ?"), {m_name}).value(0) == Mark;
}

// Raises an error unless the current user may change the role's members. It runs after
// requireClerkRole, because pg_has_role itself fails on a role name the server does not know.
void PgClerkRole::requireAdmin()
{
    // PostgreSQL 15 lets a CREATEROLE user grant any role that is not a
    // superuser's; anyone else needs the role's ADMIN OPTION.
    SqlStatement &query = m_db.prepared(QStringLiteral(
        "SELECT (r.rolsuper OR r.rolcreaterole OR pg_catalog.pg_has_role(r.oid, ?, 'MEMBER WITH ADMIN OPTION'))::int "
        "FROM pg_catalog.pg_roles r WHERE r.rolname = current_user"));
    m_db.run(query, {m_name});
    // No row counts as no right.
    const bool admin = query.next() && query.value(0, TFieldType::ftInteger).toBool();
    query.finish();
    if (!admin)
        throw EDatabaseError(QStringLiteral("У пользователя «%1» нет права включать клерков в роль «%2» и "
                                            "исключать их: его даёт суперпользователь сервера "
                                            "(GRANT %3 TO %4 WITH ADMIN OPTION)")
                                 .arg(CurrentUser(m_db), m_name, QuotedName(m_name), QuotedName(CurrentUser(m_db))));
}

QString PgClerkRole::CurrentDatabase(PgEngine &Db)
{
    return Db.textColumn(QStringLiteral("SELECT pg_catalog.current_database()"), {}).value(0);
}

bool PgClerkRole::roleExists(const QString &Name)
{
    // PostgreSQL keeps groups and logins in one catalogue, so this serves for the clerk role and
    // for a clerk's login alike. The comparison is exact, capitals included.
    SqlStatement &query = m_db.prepared(QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(query, {Name});
    const bool found = query.next();
    query.finish();
    return found;
}

void PgClerkRole::requireClerkRole()
{
    // Existence is asked first because checkOurs lets an absent role pass.
    if (!roleExists(m_name))
        throw EDatabaseError(QStringLiteral("Роли клерков «%1» нет: её создаёт studreg-admin create").arg(m_name));
    checkOurs(true);
}

QString PgClerkRole::quotedServerName(const QString &Function)
{
    // A function name cannot be a bound value, so it is put into the text: pass only constants
    // here, as Ensure does.
    const QString name = m_db.textColumn(QStringLiteral("SELECT pg_catalog.%1()").arg(Function), {}).value(0);
    // An empty name would be quoted to "", which PostgreSQL does not accept as an identifier; the
    // error here says which function gave nothing.
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Сервер не назвал %1()").arg(Function));
    return QuotedName(name);
}

QString PgClerkRole::CurrentUser(PgEngine &Db)
{
    // current_user is written without parentheses in SQL, so it does not fit the form that
    // quotedServerName builds.
    return Db.textColumn(QStringLiteral("SELECT current_user"), {}).value(0);
}

// Lists, table by table, those of Rights that Role holds (Held true) or lacks (Held false); an
// empty list means there are none. has_table_privilege also counts what comes through PUBLIC or
// another role, so the answer is what the role can really do, not only what it was granted by
// name.
QStringList PgClerkRole::RightsOnTables(PgEngine &Db, const QString &Role, const QStringList &Rights, bool Held)
{
    // Rights come from fixed lists of this file, never from input.
    QStringList checks;
    // Each right makes one column with two placeholders: four rights give four columns and eight
    // values to bind.
    for (const QString &right : Rights)
        checks << QStringLiteral("has_table_privilege(?::name, ?::text, '%1')::int").arg(right);
    SqlStatement &query = Db.prepared(QStringLiteral("SELECT %1").arg(checks.join(QLatin1String(", "))));
    QStringList found;
    for (const TableDef *def : RegisterSchema::Tables()) {
        QVariantList binds;
        // The role goes as it is, since the function takes it as a name; the table goes quoted,
        // since the function reads that text as an identifier.
        for (int i = 0; i < Rights.size(); ++i)
            binds << Role << QuotedName(def->name);
        Db.run(query, binds);
        QStringList these;
        if (query.next())
            for (int i = 0; i < Rights.size(); ++i)
                if ((query.value(i, TFieldType::ftInteger).toInt() != 0) == Held)
                    these << Rights.at(i);
        query.finish();
        if (!these.isEmpty())
            found << QStringLiteral("%1 на таблицу «%2»").arg(these.join(QLatin1String(", ")), def->name);
    }
    return found;
}

// Makes the role ready for clerks and returns true when it had to be created, false when it was
// there. Everything that can be refused by asking is refused before the transaction; the role, its
// mark and its rights then change together or not at all, since PostgreSQL undoes CREATE ROLE,
// COMMENT and GRANT on rollback. Running it again is allowed and sets the rights on the tables
// anew.
bool PgClerkRole::Ensure()
{
    SqlStatement &kind = m_db.prepared(QStringLiteral(
        "SELECT (rolcanlogin OR rolsuper OR rolname = current_user)::int FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(kind, {m_name});
    const bool existed = kind.next();
    // False as well when there is no such role yet, which leaves the way open to create it.
    const bool person = existed && kind.value(0, TFieldType::ftInteger).toBool();
    kind.finish();
    if (person)
        throw EDatabaseError(QStringLiteral("Роль «%1» может входить в базу данных (или это суперпользователь, "
                                            "или вы сами): роль клерков должна быть группой без входа")
                                 .arg(m_name));
    // An unmarked role is accepted at this point; the mark is set further down.
    checkOurs(false);
    // Only the tables' owner gives their rights; anyone else would be only
    // warned by the server: refused before anything changes.
    SqlStatement &owner = m_db.prepared(QStringLiteral(
        "SELECT count(*) FROM pg_catalog.pg_class c WHERE c.relnamespace = pg_catalog.to_regnamespace('public') "
        "AND c.relname IN ('spisok', 'ocenki') AND (c.relowner = (SELECT oid FROM pg_catalog.pg_roles "
        "WHERE rolname = current_user) OR (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user))"));
    m_db.run(owner, {});
    // A superuser counts as owner of both tables. Otherwise each table must belong to the current
    // user: owning spisok alone gives 1, not 2, and is refused.
    const int owned = owner.next() ? owner.value(0, TFieldType::ftInteger).toInt() : 0;
    owner.finish();
    if (owned != RegisterSchema::Tables().size())
        throw EDatabaseError(QStringLiteral("Пользователь «%1» не владелец таблиц реестра: права клерков даёт их "
                                            "владелец, выполните команду от его имени")
                                 .arg(CurrentUser(m_db)));

    QStringList tables;
    for (const TableDef *def : RegisterSchema::Tables())
        tables << QuotedName(def->name);
    const QString role = QuotedName(m_name);
    const QString database = quotedServerName(QStringLiteral("current_database"));
    // Known before the transaction: after a failed statement in it the
    // server answers nothing more.
    const QString mark = Mark(CurrentDatabase(m_db));
    const QString user = CurrentUser(m_db);
    const QString schema = quotedServerName(QStringLiteral("current_schema"));

    QSqlDatabase &db = m_db.database();
    if (!db.transaction())
        throw EDatabaseError(QStringLiteral("Не удалось начать транзакцию: %1").arg(db.lastError().text()));
    try {
        if (!existed) {
            try {
                m_db.runDirect(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role));
            } catch (const EDatabaseError &E) {
                // This error leaves through the outer catch, which rolls back. Its text gives the
                // superuser the statements to run by hand, with the mark included, so that a later
                // Ensure finds the role marked and needs no CREATEROLE.
                throw EDatabaseError(QStringLiteral("Не удалось создать роль клерков «%1»: нужно право CREATEROLE. "
                                                    "Без него роль создаёт суперпользователь сервера, а владелец "
                                                    "реестра получает право включать клерков:\n"
                                                    "CREATE ROLE %2 NOLOGIN;\nCOMMENT ON ROLE %2 IS %3;\n"
                                                    "GRANT %2 TO %4 WITH ADMIN OPTION;\n%5")
                                         .arg(m_name, role, PgEngine::QuotedText(mark), QuotedName(user), E.Message()));
            }
        }
        // The role is marked as this register's, so that clerk add and
        // remove take no other (a role marked already stays as it is: the
        // mark needs CREATEROLE, which the owner need not have).
        if (!isMarked(mark)) try {
            // COMMENT takes no bound values, so the mark goes into the text as a quoted literal.
            m_db.runDirect(QStringLiteral("COMMENT ON ROLE %1 IS %2").arg(role, PgEngine::QuotedText(mark)));
        } catch (const EDatabaseError &E) {
            throw EDatabaseError(QStringLiteral("Не удалось отметить роль «%1» как роль клерков этого реестра: нужно "
                                                "право CREATEROLE, или суперпользователь выполняет COMMENT ON ROLE %2 "
                                                "IS %3. %4")
                                     .arg(m_name, role, PgEngine::QuotedText(mark), E.Message()));
        }
        const QString onTables = tables.join(QLatin1String(", "));
        // Taking everything away first makes a repeated run drop rights that are not on the list,
        // such as an earlier grant of TRUNCATE. The grant follows in the same transaction, so
        // clerks at work never see the state between the two.
        m_db.runDirect(QStringLiteral("REVOKE ALL ON TABLE %1 FROM %2").arg(onTables, role));
        m_db.runDirect(QStringLiteral("GRANT %1 ON TABLE %2 TO %3")
                           .arg(TableRights().join(QLatin1String(", ")), onTables, role));
        m_db.runDirect(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(database, role));
        m_db.runDirect(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role));
        // A user without the grant option is only warned by the server, and
        // rights held through PUBLIC stay: what the role ends up with is
        // asked, not assumed.
        const QStringList lacking = RightsOnTables(m_db, m_name, TableRights(), false);
        // The first question lists rights that are missing (Held false), this one rights that are
        // held and should not be (Held true).
        const QStringList extra = RightsOnTables(
            m_db, m_name, {QStringLiteral("TRUNCATE"), QStringLiteral("REFERENCES"), QStringLiteral("TRIGGER")}, true);
        QStringList problems;
        if (!lacking.isEmpty())
            problems << QStringLiteral("нет ") + lacking.join(QLatin1String("; "));
        if (!extra.isEmpty())
            problems << QStringLiteral("лишние ") + extra.join(QLatin1String("; "));
        // Either list is enough to fail, and the rollback then takes back the role too if it was
        // created in this run.
        if (!problems.isEmpty())
            throw EDatabaseError(QStringLiteral("Роли клерков «%1» не удалось дать ровно нужные права (%2): права на "
                                                "таблицы реестра даёт их владелец, выполните команду от его имени")
                                     .arg(m_name, problems.join(QLatin1String("; "))));
    } catch (...) {
        // Any exception ends the transaction before it goes on to the caller, so the connection is
        // not left inside a failed one.
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw EDatabaseError(QStringLiteral("Не удалось завершить транзакцию: %1").arg(db.lastError().text()));
    return !existed;
}

// Sees direct membership only, the kind that the REVOKE in RemoveMember can end; a login that
// belongs through another group is not found. A member with ADMIN OPTION counts here, though
// Members leaves it out.
bool PgClerkRole::isMember(const QString &Login)
{
    SqlStatement &query = m_db.prepared(QStringLiteral(
        "SELECT 1 FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
        "JOIN pg_catalog.pg_roles u ON u.oid = m.member WHERE g.rolname = ? AND u.rolname = ?"));
    m_db.run(query, {m_name, Login});
    const bool found = query.next();
    query.finish();
    return found;
}

// Returns true when the login was added and false when it was a member already, in which case
// nothing is sent to change it. The role and the caller's right are checked before the login, so
// the first error names what has to be put right first.
bool PgClerkRole::AddMember(const QString &Login)
{
    checkName(Login);
    requireClerkRole();
    requireAdmin();
    SqlStatement &login = m_db.prepared(QStringLiteral(
        "SELECT rolcanlogin::int FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(login, {Login});
    const bool found = login.next();
    // The value is read only when a row came, so a missing login and one without LOGIN get
    // separate messages.
    const bool canLogin = found && login.value(0, TFieldType::ftInteger).toBool();
    login.finish();
    if (!found)
        throw EDatabaseError(QStringLiteral("Роли входа «%1» нет на сервере базы данных: создайте её "
                                            "(CREATE ROLE %2 LOGIN) и задайте пароль (\\password %2 в psql)")
                                 .arg(Login, QuotedName(Login)));
    if (!canLogin)
        throw EDatabaseError(QStringLiteral("Роль «%1» не может входить в базу данных (NOLOGIN): клерком "
                                            "бывает только роль входа")
                                 .arg(Login));
    if (isMember(Login))
        return false;
    m_db.runDirect(QStringLiteral("GRANT %1 TO %2").arg(QuotedName(m_name), QuotedName(Login)));
    // Membership is asked again, not assumed from a GRANT that raised no error.
    if (!isMember(Login))
        throw EDatabaseError(QStringLiteral("Сервер не включил «%1» в роль «%2»").arg(Login, m_name));
    return true;
}

// Returns false when there was nothing to remove. The login need only exist: one that has since
// lost LOGIN can still be taken out. Sessions already open go on, as REVOKE does not close them.
bool PgClerkRole::RemoveMember(const QString &Login)
{
    checkName(Login);
    requireClerkRole();
    requireAdmin();
    if (!roleExists(Login))
        throw EDatabaseError(QStringLiteral("Роли «%1» нет на сервере базы данных").arg(Login));
    if (!isMember(Login))
        return false;
    m_db.runDirect(QStringLiteral("REVOKE %1 FROM %2").arg(QuotedName(m_name), QuotedName(Login)));
    if (isMember(Login))
        throw EDatabaseError(QStringLiteral("Сервер не исключил «%1» из роли «%2»").arg(Login, m_name));
    return true;
}

QStringList PgClerkRole::Members()
{
    requireClerkRole();
    // Members with ADMIN OPTION are those who manage the role, such as the owner, and are not
    // listed as clerks.
    return m_db.textColumn(QStringLiteral(
        "SELECT u.rolname FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
        "JOIN pg_catalog.pg_roles u ON u.oid = m.member WHERE g.rolname = ? AND NOT m.admin_option "
        "ORDER BY u.rolname"), {m_name});
}

// Gives the statements, in the order to run them, that a superuser executes once in the register's
// database; Sessions and EndSessions print them when the functions cannot be used. They run with
// their creator's rights, because PostgreSQL hides the details of other users' sessions from an
// ordinary user. The functions themselves therefore test who calls: a superuser or a holder of the
// role's ADMIN OPTION gets rows, anyone else none.
QStringList PgClerkRole::SessionFunctionStatements(const QString &Owner)
{
    // The caller is session_user: inside a SECURITY DEFINER function
    // current_user is the function's owner.
    const QString sessions = QStringLiteral(
        "CREATE OR REPLACE FUNCTION public.studreg_clerk_sessions(clerks name) "
        "RETURNS TABLE (login name, pid integer, client text, started text, state text, since text, locks text) "
        "LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$ "
        "SELECT a.usename, a.pid, coalesce(host(a.client_addr), 'local'), "
        "to_char(a.backend_start, 'DD.MM.YYYY HH24:MI:SS'), coalesce(a.state, ''), "
        "coalesce(to_char(a.state_change, 'DD.MM.YYYY HH24:MI:SS'), ''), "
        "coalesce((SELECT string_agg(DISTINCT c.relname || ' ' || l.mode, ', ') FROM pg_locks l "
        "JOIN pg_class c ON c.oid = l.relation WHERE l.pid = a.pid AND l.granted "
        "AND c.relnamespace = 'public'::regnamespace), '') "
        "FROM pg_stat_activity a JOIN pg_roles g ON g.rolname = $1 "
        "WHERE a.datname = current_database() "
        "AND shobj_description(g.oid, 'pg_authid') = 'studreg: the clerks of the register in database ' || current_database() "
        "AND (pg_has_role(session_user, g.oid, 'MEMBER WITH ADMIN OPTION') "
        "OR (SELECT rolsuper FROM pg_roles WHERE rolname = session_user)) "
        "AND EXISTS (SELECT 1 FROM pg_auth_members m WHERE m.roleid = g.oid AND m.member = a.usesysid AND NOT m.admin_option) "
        "ORDER BY a.usename, a.backend_start $$");
    // CASE fixes the order: pg_terminate_backend is called only for rows of the named clerk,
    // whereas with AND the server could call it before comparing the login. It waits up to 5000 ms
    // for each session to end, and the count holds those for which it returned true.
    const QString end = QStringLiteral(
        "CREATE OR REPLACE FUNCTION public.studreg_end_clerk_sessions(clerks name, clerk name) RETURNS integer "
        "LANGUAGE sql VOLATILE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$ "
        "SELECT count(*)::integer FROM public.studreg_clerk_sessions($1) s "
        "WHERE CASE WHEN s.login = $2 THEN pg_terminate_backend(s.pid, 5000) ELSE false END $$");
    // The function that lists comes first, since the one that ends sessions reads from it.
    QStringList statements{sessions, end};
    // PostgreSQL lets everyone execute a new function, so that right is taken from PUBLIC and
    // given to Owner. Two functions with two statements each, after the two that create them, make
    // six.
    for (const char *function : {"studreg_clerk_sessions(name)", "studreg_end_clerk_sessions(name, name)"})
        statements << QStringLiteral("REVOKE ALL ON FUNCTION public.%1 FROM PUBLIC").arg(QLatin1String(function))
                   << QStringLiteral("GRANT EXECUTE ON FUNCTION public.%1 TO %2").arg(QLatin1String(function), QuotedName(Owner));
    return statements;
}

bool PgClerkRole::CanSeeSessions()
{
    // to_regprocedure gives null for a function that does not exist, and coalesce turns that into
    // false: not created and not permitted give the same answer. Both functions are needed, even
    // for listing alone.
    return m_db.textColumn(QStringLiteral(
                               "SELECT coalesce(pg_catalog.has_function_privilege(pg_catalog.to_regprocedure("
                               "'public.studreg_clerk_sessions(name)'), 'EXECUTE') AND pg_catalog.has_function_privilege("
                               "pg_catalog.to_regprocedure('public.studreg_end_clerk_sessions(name, name)'), 'EXECUTE'), "
                               "false)::text"),
                           {})
               .value(0)
        == QLatin1String("true");
}

QVector<PgClerkRole::Session> PgClerkRole::Sessions()
{
    // requireAdmin is not called, because studreg_clerk_sessions makes that test on the server; a
    // caller who fails it gets an empty list, not an error.
    requireClerkRole();
    if (!CanSeeSessions())
        throw EDatabaseError(QStringLiteral("Сеансы клерков видны владельцу реестра через функции, которые однажды "
                                            "создаёт суперпользователь сервера в базе данных реестра:\n%1;")
                                 .arg(SessionFunctionStatements(CurrentUser(m_db)).join(QStringLiteral(";\n"))));
    SqlStatement &query = m_db.prepared(QStringLiteral(
        "SELECT login::text, pid::text, client, started, state, since, locks FROM public.studreg_clerk_sessions(?)"));
    m_db.run(query, {m_name});
    QVector<Session> sessions;
    while (query.next()) {
        Session s;
        // The pointers stand in the order of the SELECT's columns, and the loop's 7 is their
        // number: a column added or moved has to change in all three places.
        QString *const fields[] = {&s.login, &s.pid, &s.client, &s.started, &s.state, &s.since, &s.locks};
        for (int i = 0; i < 7; ++i)
            *fields[i] = query.value(i, TFieldType::ftString).toString();
        sessions << s;
    }
    query.finish();
    return sessions;
}

// Ends the open sessions of one clerk and returns how many ended, 0 when there were none. The
// server function looks among current members only, so to put a clerk out at once this has to come
// before RemoveMember; afterwards it would find nothing.
int PgClerkRole::EndSessions(const QString &Login)
{
    checkName(Login);
    requireClerkRole();
    if (!CanSeeSessions())
        throw EDatabaseError(QStringLiteral("Сеансы клерков завершает владелец реестра через функции, которые "
                                            "однажды создаёт суперпользователь сервера в базе данных реестра:\n%1;")
                                 .arg(SessionFunctionStatements(CurrentUser(m_db)).join(QStringLiteral(";\n"))));
    return m_db.textColumn(QStringLiteral("SELECT public.studreg_end_clerk_sessions(?, ?)::text"), {m_name, Login})
        .value(0)
        .toInt();
}
