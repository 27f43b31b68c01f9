#pragma once

#include "Alias.h"
#include "Engine.h"

#include <QString>
#include <memory>

// The register of an alias as the admin's exports and checks reach it:
// connected, with both tables present.
struct OpenRegister
{
    AliasDefinition def;
    std::unique_ptr<Engine> db;
};

namespace RegisterRows {

// The alias named by the command's last positional word, or "Vedomost".
QString AliasName(const QStringList &Positional, int Index);

// Connects to the alias's database and checks that both tables are there
// with their fields; raises EDatabaseError.
OpenRegister Open(const QString &AliasName);

// A number as the register shows it: the shortest text that reads back
// as the same double, with a point.
QString NumberText(double Value);

} // namespace RegisterRows
