#pragma once

#include "AdminCommand.h"

// studreg-admin export-csv DIR [ALIAS]: one CSV file per table of the
// register (spisok.csv, ocenki.csv), as RFC 4180 quotes them, for
// spreadsheets.
class ExportCsvCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;
};
