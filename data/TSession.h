#pragma once

#include <QHash>
#include <QString>
#include <memory>

class Engine;

// The connections of one program: one engine per alias, shared by every
// table opened through that alias, opened at the first use and kept until
// the session ends. Tests make a second session to be a second program.
class TSession
{
public:
    TSession();
    ~TSession();
    TSession(const TSession &) = delete;
    TSession &operator=(const TSession &) = delete;

    static TSession &Default();

    // The connected engine of the alias; raises EDatabaseError when the
    // alias is not defined or the database cannot be reached.
    std::shared_ptr<Engine> EngineFor(const QString &AliasName);

    // Forgets every connection (the next use connects again); a table that
    // is open keeps its own until it closes.
    void CloseAll();

private:
    QHash<QString, std::shared_ptr<Engine>> m_engines; // by upper-cased alias name
};
