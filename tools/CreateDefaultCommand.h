#pragma once

#include "AdminCommand.h"

// studreg-admin create-default: the register a new installation starts
// with. When the program's alias "Vedomost" is not defined yet, it is
// defined for an SQLite file in the user's data folder
// ($XDG_DATA_HOME/studreg/vedomost.sqlite) and the register's tables are
// created there, as "create" makes them. An alias defined already, in any
// alias file and for any engine, is left as it is and its database is not
// touched, so the command may run before every start of the program.
class CreateDefaultCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;

    // Where the register of a new installation lives.
    static QString DefaultRegisterPath();
};
