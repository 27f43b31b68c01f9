#pragma once

#include "AdminCommand.h"

// studreg-admin import-paradox DIR [ALIAS]: the Paradox tables spisok.db
// and ocenki.db of the register being replaced, moved into the register of
// an alias in one transaction: all of them, or, when any record is
// refused, nothing. The source files are only read (see ParadoxReader).
class ImportParadoxCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
