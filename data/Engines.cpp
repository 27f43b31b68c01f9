#include "Engines.h"

#include "postgres/PgEngine.h"
#include "sqlite/SqliteEngine.h"

void RegisterEngines()
{
    SqliteEngine::Register();
    PgEngine::Register();
}
