/*
 * Looks engines up by upper-cased alias and connects on a miss, so "Reg" and "REG" share one.
 */
#include "TSession.h"

#include "Alias.h"
#include "Engine.h"

TSession::TSession() = default;
TSession::~TSession() = default;

TSession &TSession::Default()
{
    static TSession session;
    return session;
}

std::shared_ptr<Engine> TSession::EngineFor(const QString &AliasName)
{
    const QString key = AliasName.toUpper();
    auto it = m_engines.find(key);
    // The engine is made before the insert, so a throw stores nothing and the next call tries
    // again.
    if (it == m_engines.end())
        it = m_engines.insert(key, std::shared_ptr<Engine>(Engine::Connect(AliasFile::Find(AliasName))));
    return it.value();
}

void TSession::CloseAll()
{
    m_engines.clear();
}
