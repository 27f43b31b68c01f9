#pragma once

#include "AdminCommand.h"

// studreg-admin backup FILE [ALIAS]: a consistent copy of an SQLite register
// while the program may be using it; for PostgreSQL, the pg_dump command for
// the alias's connection.
class BackupCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
