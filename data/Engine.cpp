/*
 * Picks the engine class for an alias by its driver and hands it to the caller, who owns it.
 */
#include "Engine.h"

#include "Alias.h"
#include "Exception.h"
#include "postgres/PgEngine.h"
#include "sqlite/SqliteEngine.h"

Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::Connect(const AliasDefinition &Def, ConnectMode Mode)
{
    if (Def.isSqlite())
        return std::make_unique<SqliteEngine>(Def.database, Mode == ConnectMode::CreateIfMissing);
    // Mode has no part here: only the SQLite engine is told whether it may create a missing
    // database.
    if (Def.isPostgres())
        return std::make_unique<PgEngine>(Def);
    throw EDatabaseError(QStringLiteral("Драйвер «%1» псевдонима «%2» не поддерживается")
                             .arg(Def.driver, Def.name));
}

void Engine::BackupTo(const QString &)
{
    throw EDatabaseError(QStringLiteral("База данных %1 не копируется программой: у неё свой инструмент копирования")
                             .arg(DriverName()));
}
