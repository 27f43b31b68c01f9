/*
 * Attaches a link to one source at a time, leaving the old source's list before entering the new
 * one's, then raises ActiveChanged.
 */
#include "TDataLink.h"

#include "TDataSource.h"
#include "TTable.h"

TDataLink::~TDataLink()
{
    // The derived part is already destroyed here, so its ActiveChanged override is not reached.
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource *Source)
{
    if (Source == m_dataSource)
        return;
    if (m_dataSource)
        m_dataSource->RemoveLink(this);
    m_dataSource = Source;
    if (m_dataSource)
        m_dataSource->AddLink(this);
    ActiveChanged();
}

TTable *TDataLink::DataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool TDataLink::Active() const
{
    TTable *table = DataSet();
    return table && table->Active();
}
