/*
 * Holds one writing transaction on an open table's engine, from construction until Commit, or
 * until the destructor rolls back what is still open.
 */
#include "TTransaction.h"

#include "Engine.h"
#include "Exception.h"
#include "TSession.h"
#include "TTable.h"
#include "TTablePrivate.h"

TTransaction::TTransaction(TTable &Table)
    : m_table(Table)
{
    Table.d->checkActive();
    m_engine = Table.d->engine;
    m_engine->BeginWork(Engine::Work::Writing);
    m_open = true;
}

TTransaction::~TTransaction()
{
    if (m_open)
        rollBack();
}

void TTransaction::Commit()
{
    if (!m_open)
        return;
    try {
        m_engine->CommitWork();
    } catch (...) {
        // Clears m_open as well, so the destructor does not roll back again while the error
        // travels on.
        rollBack();
        throw;
    }
    m_open = false;
}

void TTransaction::rollBack() noexcept
{
    m_open = false;
    try {
        m_engine->RollbackWork();
    } catch (...) {
        // The connection is gone: so is the transaction.
    }
    m_table.Session()->RolledBack(m_engine.get());
}

void TTransaction::Mark()
{
    m_engine->Mark();
}

void TTransaction::Keep()
{
    m_engine->KeepMark();
}

void TTransaction::BackToMark() noexcept
{
    if (!m_open)
        return;
    try {
        m_engine->BackToMark();
    } catch (...) {
        // Falls back to undoing the whole transaction; rollBack tells the session itself, hence
        // the return.
        rollBack();
        return;
    }
    m_table.Session()->RolledBack(m_engine.get());
}
