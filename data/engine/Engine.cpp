/*
 * Supplies what the engines share, whatever their database. Connect looks the driver up in the
 * registry, lets that kind open the connection and stores the definition in the engine, from which
 * ConnectAgain later opens another one. Key lists are read whole through the virtual SelectKeys
 * unless an engine overrides StreamKeys. Declared detail links gather in one hash by owner, and
 * DetailOf picks from it the link an engine may use.
 */
#include "Engine.h"

#include "Alias.h"
#include "EngineRegistry.h"
#include "Exception.h"

Engine::~Engine() = default;

std::unique_ptr<Engine> Engine::Connect(const AliasDefinition &Def, ConnectMode Mode)
{
    const EngineKind *kind = EngineRegistry::Find(Def.driver);
    if (!kind)
        throw EDatabaseError(QStringLiteral("Драйвер «%1» псевдонима «%2» не поддерживается")
                                 .arg(Def.driver, Def.name));
    std::unique_ptr<Engine> engine = kind->connect(Def, Mode);
    // Set only once the kind's connect has returned: ConnectAgain called from inside it would find
    // no definition and raise.
    engine->m_definition = std::make_shared<const AliasDefinition>(Def);
    return engine;
}

std::unique_ptr<Engine> Engine::ConnectAgain(ConnectMode Mode) const
{
    if (!m_definition)
        throw EDatabaseError(QStringLiteral("Второе соединение с базой данных не открыто: неизвестно, как открыто первое"));
    return Connect(*m_definition, Mode);
}

namespace {

// A list read whole at once and handed over at the first Read.
class WholeKeys : public KeyStream
{
public:
    explicit WholeKeys(KeySet &&Keys) : m_keys(std::move(Keys)) {}
    bool Read(KeySet &Keys, int, int) override
    {
        // An empty target takes the list over without copying; one that holds keys keeps them, and
        // these follow. The clear below makes a second Read add nothing.
        if (Keys.isEmpty()) {
            Keys = std::move(m_keys);
        } else {
            for (int i = 0; i < m_keys.size(); ++i)
                Keys.append(m_keys.at(i));
        }
        m_keys.clear();
        return true;
    }

private:
    KeySet m_keys;
};

} // namespace

std::unique_ptr<KeyStream> Engine::WholeStream(KeySet &&Keys)
{
    return std::make_unique<WholeKeys>(std::move(Keys));
}

std::unique_ptr<KeyStream> Engine::StreamKeys(const TableDef &Def, const IndexDef *Index)
{
    // The query runs here, so its failure is raised before there is a stream to read.
    return WholeStream(SelectKeys(Def, Index, std::nullopt));
}

void Engine::DeclareDetail(const void *Owner, const DetailLink &Link)
{
    // A repeated declaration replaces the owner's earlier link, so a changed order needs no
    // withdrawal first.
    m_details.insert(Owner, Link);
}

void Engine::WithdrawDetail(const void *Owner)
{
    m_details.remove(Owner);
}

const Engine::DetailLink *Engine::DetailOf(const TableDef &Master) const
{
    // Two tables following the same master alike (two windows) are one
    // declaration; different ones leave the choice open: none is brought.
    const DetailLink *found = nullptr;
    for (const DetailLink &link : m_details) {
        // Masters are matched by address: an equal copy of the TableDef would find nothing.
        if (link.master != &Master)
            continue;
        if (found && !(*found == link))
            return nullptr;
        found = &link;
    }
    return found;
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
    // Reached only when the versions are equal, so after a refusal the next call asks the database
    // again.
    m_versionChecked = true;
}

void Engine::BackupTo(const QString &)
{
    throw EDatabaseError(QStringLiteral("База данных %1 не копируется программой: у неё свой инструмент копирования")
                             .arg(DriverName()));
}
