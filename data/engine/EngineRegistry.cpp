/*
 * Keeps one list of engine kinds, unique by upper-cased driver name, which Register fills and Find
 * searches.
 */
#include "EngineRegistry.h"

namespace {

std::vector<EngineKind> &kinds()
{
    static std::vector<EngineKind> all;
    return all;
}

} // namespace

namespace EngineRegistry {

void Register(EngineKind Kind)
{
    Kind.driver = Kind.driver.toUpper();
    for (EngineKind &kind : kinds())
        if (kind.driver == Kind.driver) {
            kind = std::move(Kind);
            return;
        }
    // May move the whole list in memory: pointers that Find gave earlier do not outlast a new
    // registration.
    kinds().push_back(std::move(Kind));
}

const EngineKind *Find(const QString &Driver)
{
    for (const EngineKind &kind : kinds())
        if (kind.driver.compare(Driver, Qt::CaseInsensitive) == 0)
            return &kind;
    return nullptr;
}

const std::vector<EngineKind> &Kinds()
{
    return kinds();
}

} // namespace EngineRegistry
