#pragma once

#include "Engine.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

struct AliasDefinition;

// The storage engines by driver name, the name an alias file gives after
// "Driver=" ("SQLITE", "POSTGRESQL"). An engine's library offers one
// function that registers it; the library that links the engines calls
// them all (RegisterEngines(), data/Engines.h) before the first alias is
// read, so nothing above the engines lists the drivers, and a new engine is
// its own folder and target plus one line there.
struct EngineKind
{
    QString driver;        // upper case
    QString option;        // studreg-admin alias define's option: --<option>
    bool fileDatabase;     // Database= names a file, relative to the alias file
    // Checks the rest of a definition read from Def.sourceFile (Name as
    // asked for); raises EDatabaseError. May be empty.
    std::function<void(AliasDefinition &Def, const QString &Name)> checkAlias;
    std::function<std::unique_ptr<Engine>(const AliasDefinition &Def, Engine::ConnectMode Mode)> connect;
};

namespace EngineRegistry {

// Adds Kind, or replaces the kind of the same driver.
void Register(EngineKind Kind);

// The kind of Driver (any case), or nullptr.
const EngineKind *Find(const QString &Driver);

// Every kind, in the order they were registered.
const std::vector<EngineKind> &Kinds();

} // namespace EngineRegistry
