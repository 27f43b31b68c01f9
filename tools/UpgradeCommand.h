#pragma once

#include "AdminCommand.h"

// studreg-admin upgrade [ALIAS]: brings a register made by an older studreg
// to the version of its layout that this one opens.
class UpgradeCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
