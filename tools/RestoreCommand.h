#pragma once

#include "AdminCommand.h"

// studreg-admin restore: brings back deleted students with their marks from
// the register's history, one student or everything deleted since a time.
class RestoreCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
