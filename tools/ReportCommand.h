#pragma once

#include "AdminCommand.h"

// studreg-admin report --pdf FILE [ALIAS]: the register as a printable list
// on A4 pages: the students in the order "iFio", each followed by his marks.
class ReportCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
