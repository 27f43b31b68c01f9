#include "TMasterLink.h"

#include "OrderedKeySet.h"
#include "TTable.h"
#include "TTablePrivate.h"

void TMasterLink::ActiveChanged() { m_detail->followMaster(); }
void TMasterLink::DataSetChanged() { m_detail->followMaster(); }
void TMasterLink::DataSetScrolled(int) { m_detail->followMaster(); }

void TMasterLink::RecordChanged(TField *Field)
{
    if (!Field || Field->FieldName().compare(m_fields, Qt::CaseInsensitive) == 0)
        m_detail->followMaster();
}

QVariant TMasterLink::masterValue() const
{
    TTable *m = master();
    if (!m || !m->Active())
        return QVariant();
    return m->StoredValue(m_fields);
}

bool TMasterLink::belongs(const TRow &Row) const
{
    const QVariant mv = masterValue();
    return mv.isValid() && Row.value(m_field).isValid()
        && CompareValues(Row.value(m_field), mv, TCollation::Binary) == 0;
}

bool TMasterLink::followsMaster() const
{
    const QVariant mv = masterValue();
    return m_followed && mv == *m_followed && mv.isValid() == m_followed->isValid();
}

TMasterLink::Rows TMasterLink::build()
{
    // The value is followed once its rows are read: rows that cannot be
    // read leave the set to be built again.
    const QVariant mv = masterValue();
    Rows rows;
    if (!mv.isValid())
        ;   // a new master record, or none: no rows
    else if (m_brought && m_brought->first == mv)
        rows = std::move(m_brought->second);
    else
        rows = m_detail->engine->SelectRows(*m_detail->def, m_detail->keys.index(), RowFilter{m_field, mv});
    m_brought.reset();
    m_followed = mv;
    return rows;
}

bool TMasterLink::followsKey(const TableDef &Master) const
{
    const TTable *detail = m_detail->q;
    return detail->Active() && detail->State() == TDataSetState::dsBrowse && Master.keyField >= 0
        && Master.fieldIndex(m_fields) == Master.keyField;
}

Engine::DetailFetch TMasterLink::request(int MasterField) const
{
    return {m_detail->def, m_detail->keys.index(), m_field, MasterField, {}, {}};
}

void TMasterLink::bring(const QVariant &Value, Rows &&Brought, Order In)
{
    if (In == Order::Any)
        m_detail->keys.sort(Brought);
    m_brought.emplace(Value, std::move(Brought));
}

void TMasterLink::leavePending()
{
    m_detail->q->CheckBrowseMode();
}
