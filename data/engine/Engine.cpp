#include "Engine.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Exception.h"

Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::Connect(const AliasDefinition &Def, ConnectMode Mode)
{
    if (const EngineKind *kind = EngineRegistry::Find(Def.driver))
        return kind->connect(Def, Mode);
    throw EDatabaseError(QStringLiteral("Драйвер «%1» псевдонима «%2» не поддерживается")
                             .arg(Def.driver, Def.name));
}

void Engine::BackupTo(const QString &)
{
    throw EDatabaseError(QStringLiteral("База данных %1 не копируется программой: у неё свой инструмент копирования")
                             .arg(DriverName()));
}
