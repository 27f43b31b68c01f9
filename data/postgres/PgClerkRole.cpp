#include "PgClerkRole.h"

#include "Exception.h"
#include "PgEngine.h"
#include "RegisterSchema.h"

#include <QRegularExpression>
#include <QSqlError>

const QString PgClerkRole::DefaultName = QStringLiteral("studreg_clerk");

const QStringList &PgClerkRole::TableRights()
{
    static const QStringList rights{QStringLiteral("SELECT"), QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                    QStringLiteral("DELETE")};
    return rights;
}

bool PgClerkRole::IsRoleName(const QString &Name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]{0,62}$"));
    return pattern.match(Name).hasMatch();
}

QString PgClerkRole::QuotedName(const QString &Name)
{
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
    checkName(Name);
}

bool PgClerkRole::roleExists(const QString &Name)
{
    SqlStatement &query = m_db.prepared(QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(query, {Name});
    const bool found = query.next();
    query.finish();
    return found;
}

void PgClerkRole::requireClerkRole()
{
    if (!roleExists(m_name))
        throw EDatabaseError(QStringLiteral("Роли клерков «%1» нет: её создаёт studreg-admin create").arg(m_name));
}

QString PgClerkRole::quotedServerName(const QString &Function)
{
    SqlStatement &query = m_db.prepared(QStringLiteral("SELECT pg_catalog.%1()").arg(Function));
    m_db.run(query, {});
    const QString name = query.next() ? query.value(0, TFieldType::ftString).toString() : QString();
    query.finish();
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Сервер не назвал %1()").arg(Function));
    return QuotedName(name);
}

QString PgClerkRole::CurrentUser(PgEngine &Db)
{
    SqlStatement &query = Db.prepared(QStringLiteral("SELECT current_user"));
    Db.run(query, {});
    const QString user = query.next() ? query.value(0, TFieldType::ftString).toString() : QString();
    query.finish();
    return user;
}

QStringList PgClerkRole::RightsOnTables(PgEngine &Db, const QString &Role, const QStringList &Rights, bool Held)
{
    // Rights come from fixed lists of this file, never from input.
    QStringList checks;
    for (const QString &right : Rights)
        checks << QStringLiteral("has_table_privilege(?::name, ?::text, '%1')::int").arg(right);
    SqlStatement &query = Db.prepared(QStringLiteral("SELECT %1").arg(checks.join(QLatin1String(", "))));
    QStringList found;
    for (const TableDef *def : RegisterSchema::Tables()) {
        QVariantList binds;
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
            found << QStringLiteral("%1 на таблицу «%2»").arg(these.join(QLatin1String(", ")), def->fileName);
    }
    return found;
}

bool PgClerkRole::Ensure()
{
    SqlStatement &kind = m_db.prepared(QStringLiteral(
        "SELECT (rolcanlogin OR rolsuper OR rolname = current_user)::int FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(kind, {m_name});
    const bool existed = kind.next();
    const bool person = existed && kind.value(0, TFieldType::ftInteger).toBool();
    kind.finish();
    if (person)
        throw EDatabaseError(QStringLiteral("Роль «%1» может входить в базу данных (или это суперпользователь, "
                                            "или вы сами): роль клерков должна быть группой без входа")
                                 .arg(m_name));

    QStringList tables;
    for (const TableDef *def : RegisterSchema::Tables())
        tables << QuotedName(def->name);
    const QString role = QuotedName(m_name);
    const QString database = quotedServerName(QStringLiteral("current_database"));
    const QString schema = quotedServerName(QStringLiteral("current_schema"));

    QSqlDatabase &db = m_db.database();
    if (!db.transaction())
        throw EDatabaseError(QStringLiteral("Не удалось начать транзакцию: %1").arg(db.lastError().text()));
    try {
        if (!existed) {
            try {
                m_db.runDirect(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role));
            } catch (const EDatabaseError &E) {
                throw EDatabaseError(QStringLiteral("Не удалось создать роль клерков «%1»: нужно право CREATEROLE "
                                                    "(или создайте её сами: CREATE ROLE %1 NOLOGIN). %2")
                                         .arg(m_name, E.Message()));
            }
        }
        const QString onTables = tables.join(QLatin1String(", "));
        m_db.runDirect(QStringLiteral("REVOKE ALL ON TABLE %1 FROM %2").arg(onTables, role));
        m_db.runDirect(QStringLiteral("GRANT %1 ON TABLE %2 TO %3")
                           .arg(TableRights().join(QLatin1String(", ")), onTables, role));
        m_db.runDirect(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(database, role));
        m_db.runDirect(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role));
        // A user without the grant option is only warned by the server, and
        // rights held through PUBLIC stay: what the role ends up with is
        // asked, not assumed.
        const QStringList lacking = RightsOnTables(m_db, m_name, TableRights(), false);
        const QStringList extra = RightsOnTables(
            m_db, m_name, {QStringLiteral("TRUNCATE"), QStringLiteral("REFERENCES"), QStringLiteral("TRIGGER")}, true);
        QStringList problems;
        if (!lacking.isEmpty())
            problems << QStringLiteral("нет ") + lacking.join(QLatin1String("; "));
        if (!extra.isEmpty())
            problems << QStringLiteral("лишние ") + extra.join(QLatin1String("; "));
        if (!problems.isEmpty())
            throw EDatabaseError(QStringLiteral("Роли клерков «%1» не удалось дать ровно нужные права (%2): права на "
                                                "таблицы реестра даёт их владелец, выполните команду от его имени")
                                     .arg(m_name, problems.join(QLatin1String("; "))));
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw EDatabaseError(QStringLiteral("Не удалось завершить транзакцию: %1").arg(db.lastError().text()));
    return !existed;
}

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

bool PgClerkRole::AddMember(const QString &Login)
{
    checkName(Login);
    requireClerkRole();
    SqlStatement &login = m_db.prepared(QStringLiteral(
        "SELECT rolcanlogin::int FROM pg_catalog.pg_roles WHERE rolname = ?"));
    m_db.run(login, {Login});
    const bool found = login.next();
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
    return true;
}

bool PgClerkRole::RemoveMember(const QString &Login)
{
    checkName(Login);
    requireClerkRole();
    if (!roleExists(Login))
        throw EDatabaseError(QStringLiteral("Роли «%1» нет на сервере базы данных").arg(Login));
    if (!isMember(Login))
        return false;
    m_db.runDirect(QStringLiteral("REVOKE %1 FROM %2").arg(QuotedName(m_name), QuotedName(Login)));
    return true;
}

QStringList PgClerkRole::Members()
{
    requireClerkRole();
    return m_db.textColumn(QStringLiteral(
        "SELECT u.rolname FROM pg_catalog.pg_auth_members m JOIN pg_catalog.pg_roles g ON g.oid = m.roleid "
        "JOIN pg_catalog.pg_roles u ON u.oid = m.member WHERE g.rolname = ? ORDER BY u.rolname"), {m_name});
}
