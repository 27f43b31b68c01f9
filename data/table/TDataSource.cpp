/*
 * Passes a table's events on to the links attached to it. The table lists its sources and each
 * source lists its links, while pointers lead back the other way, so attaching and detaching must
 * change both sides.
 */
#include "TDataSource.h"

#include "TDataLink.h"
#include "TTable.h"
#include "TTablePrivate.h"

TDataSource::TDataSource(QObject *AOwner)
    : QObject(AOwner)
{
}

TDataSource::~TDataSource()
{
    // Done while the links are still attached, so that they hear of the table going. Their
    // pointers are then cleared directly, since SetDataSource would change m_links during the
    // walk.
    SetDataSet(nullptr);
    for (TDataLink *link : std::as_const(m_links))
        link->m_dataSource = nullptr;
}

void TDataSource::SetDataSet(TTable *Table)
{
    if (Table == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->d->sources.removeAll(this);
    m_dataSet = Table;
    if (m_dataSet)
        m_dataSet->d->sources.append(this);
    NotifyActiveChanged();
}

void TDataSource::AddLink(TDataLink *Link)
{
    if (!m_links.contains(Link))
        m_links.append(Link);
}

void TDataSource::RemoveLink(TDataLink *Link)
{
    m_links.removeAll(Link);
}

template <class F> void TDataSource::ForEachLink(F &&Fn)
{
    // A link may detach while it is told: walk a copy, skip the gone.
    const QVector<TDataLink *> links = m_links;
    // With links A, B and C, if A detaches B, B is skipped and C is still told. A link added
    // meanwhile waits for the next event.
    for (TDataLink *link : links)
        if (m_links.contains(link))
            Fn(link);
}

void TDataSource::NotifyActiveChanged()
{
    ForEachLink([](TDataLink *L) { L->ActiveChanged(); });
}

void TDataSource::NotifyDataSetChanged()
{
    ForEachLink([](TDataLink *L) { L->DataSetChanged(); });
}

void TDataSource::NotifyDataSetScrolled(int Distance)
{
    ForEachLink([Distance](TDataLink *L) { L->DataSetScrolled(Distance); });
}

void TDataSource::NotifyRecordChanged(TField *Field)
{
    ForEachLink([Field](TDataLink *L) { L->RecordChanged(Field); });
}

void TDataSource::NotifyStateChanged()
{
    ForEachLink([](TDataLink *L) { L->StateChanged(); });
}
