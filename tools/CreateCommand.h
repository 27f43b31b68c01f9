#pragma once

#include "AdminCommand.h"

// studreg-admin create [NAME]: the register's tables, with their indexes,
// in the database of an alias. What exists already is kept with its data;
// a table that exists without a field or an index of the register is a
// failure, left for a person to look at.
class CreateCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
