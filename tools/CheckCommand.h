#pragma once

#include "AdminCommand.h"

// studreg-admin check [ALIAS]: whether the register is sound: the engine's
// own check, the tables with their fields, key and indexes, and the marks of
// no student (kept by the register, listed). Exit code 0 when sound, 1
// otherwise.
class CheckCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
