#pragma once

#include "AdminCommand.h"

// studreg-admin export-paradox DIR [ALIAS]: the register written as the
// Paradox tables spisok.db and ocenki.db, unkeyed, in Windows-1251, which
// import-paradox reads back as they were: the way back to the program being
// replaced.
class ExportParadoxCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
