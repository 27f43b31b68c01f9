#pragma once

#include "AdminCommand.h"

class Arguments;
class Engine;
class PgEngine;

// studreg-admin clerk add|remove|list: who is a clerk of a register shared
// on PostgreSQL, that is a member of its clerks' group role (see
// PgClerkRole). A clerk logs in as himself; his password is set by the
// administrator (\password in psql) or comes from the site's
// authentication, and never passes through studreg.
class ClerkCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;

    // The role named by --clerk-role, or the default; raises UsageError
    // for a name that is not a role name.
    static QString RoleOption(const Arguments &Args);
    // Db as a PostgreSQL engine; raises Exception for any other engine.
    static PgEngine &Postgres(Engine &Db);
};
