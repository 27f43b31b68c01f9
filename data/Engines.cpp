/*
 * Registers both engines, SQLite first, by calling each class's Register.
 */
#include "Engines.h"

#include "PgEngine.h"
#include "SqliteEngine.h"

void RegisterEngines()
{
    SqliteEngine::Register();
    PgEngine::Register();
}
