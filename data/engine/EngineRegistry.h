#pragma once

#include "Engine.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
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
//
// What an engine declares here is all that the layers above know of it: the
// alias file's keys of its definition, studreg-admin alias define's options
// and help for it, and how the tests make a throwaway register on it.
struct EngineKind
{
    QString driver;        // upper case
    QString option;        // studreg-admin alias define's option: --<option>; the tests' name of the engine
    bool fileDatabase = false;  // Database= names a file, relative to the alias file; else the engine is a server's
    QString title;         // the engine as a message names it: "SQLite", "PostgreSQL"

    // A key of a server engine's definition besides Driver: its name in the
    // alias file, the option of alias define that gives it (--<option>), and
    // its name in the one-line form of alias list (word=value). "Database" is
    // the definition's database; every other key is one of its fields.
    struct Field
    {
        QString key;
        QString option;
        QString word;
        // Read as one plain value (no list of QSettings' making) and trimmed.
        bool plain = false;
    };
    QVector<Field> fields;  // in the order the file and alias show give them
    // alias define's help: the usage lines of a server engine (a file
    // engine's is "--<option> ФАЙЛ"), and what define says of the engine.
    QString usage;
    QString defineHelp;

    // Checks the rest of a definition read from Def.sourceFile (Name as
    // asked for); raises EDatabaseError. May be empty.
    std::function<void(AliasDefinition &Def, const QString &Name)> checkAlias;
    // Checks a definition that alias define is to write, Given holding the
    // options the command line gave; the problem in Russian, or "". May
    // change Def to the form it is written in. May be empty.
    std::function<QString(AliasDefinition &Def, const QSet<QString> &Given)> checkDefine;
    std::function<std::unique_ptr<Engine>(const AliasDefinition &Def, Engine::ConnectMode Mode)> connect;

    // How a test makes a throwaway register on the engine
    // (tests/support/TestRegister).
    struct Throwaway
    {
        enum class Here { Yes, LeftOut, Missing };
        // Whether the tests run on the engine here: Yes; LeftOut on
        // purpose; Missing when they should and cannot.
        std::function<Here()> here;
        QString missing;   // why a test of this engine alone is skipped without it
        // Completes Def (its name set; a server's fields given that differ
        // from the test server's) for a new empty register: a file in
        // Folder, or a new database on the server. Fails the test program
        // when it cannot.
        std::function<void(AliasDefinition &Def, const QString &Folder)> make;
        // Removes what make made outside Folder. May be empty.
        std::function<void(const AliasDefinition &Def)> drop;
        // Opens a Qt SQL connection named Connection to the register (to the
        // Server'th of its servers), to seed and check it behind the
        // program; fails the test program when it cannot.
        std::function<void(const QString &Connection, const AliasDefinition &Def, int Server)> openRaw;
    } throwaway;
};

namespace EngineRegistry {

// Adds Kind, or replaces the kind of the same driver.
void Register(EngineKind Kind);

// The kind of Driver (any case), or nullptr.
const EngineKind *Find(const QString &Driver);

// Every kind, in the order they were registered.
const std::vector<EngineKind> &Kinds();

} // namespace EngineRegistry
