#pragma once

#include "AdminCommand.h"

// studreg-admin alias define|show|exists|remove|list: the definitions of
// database aliases in the alias files (see Alias.h for the file and its
// format). Only the user's file is ever written; the system-wide ones are
// read. No subcommand takes, stores or prints a password.
class AliasCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;

private:
    void define(const QStringList &Words);
    void show(const QStringList &Words);
    ExitCode exists(const QStringList &Words);
    void remove(const QStringList &Words);
    void list(const QStringList &Words);
};
