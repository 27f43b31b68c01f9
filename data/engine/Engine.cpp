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

void Engine::CheckVersion()
{
    if (m_versionChecked)
        return;
    const int version = RegisterVersion();
    if (version < RegisterSchema::Version)
        throw EDatabaseError(QStringLiteral("Реестр в этой базе данных версии %1, а программа работает с версией %2: "
                                            "администратор обновляет его командой studreg-admin upgrade")
                                 .arg(version)
                                 .arg(RegisterSchema::Version));
    if (version > RegisterSchema::Version)
        throw EDatabaseError(QStringLiteral("Реестр в этой базе данных версии %1 сделан более новой версией studreg; "
                                            "эта программа знает версии до %2: обновите studreg")
                                 .arg(version)
                                 .arg(RegisterSchema::Version));
    m_versionChecked = true;
}

void Engine::BackupTo(const QString &)
{
    throw EDatabaseError(QStringLiteral("База данных %1 не копируется программой: у неё свой инструмент копирования")
                             .arg(DriverName()));
}
