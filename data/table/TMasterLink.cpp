/*
 * Turns the master's events into calls of the detail's followMaster, and supplies the rows of the
 * set that the detail then shows. Around a cursor move the order matters: masterMoving reads the
 * coming set into m_ahead, build takes it if the value still matches, and moved drops what is
 * left. Either way the rows come through read, which first sees that the engine knows the link.
 */
#include "TMasterLink.h"

#include "OrderedKeySet.h"
#include "TTable.h"
#include "TTablePrivate.h"

void TMasterLink::ActiveChanged() { m_detail->followMaster(); }
void TMasterLink::DataSetChanged() { m_detail->followMaster(); }
void TMasterLink::DataSetScrolled(int) { m_detail->followMaster(); }

void TMasterLink::RecordChanged(TField *Field)
{
    // No field given means that any may have changed, so the detail follows then too.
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
    // Both sides must hold a value, since two empty ones could compare as equal and rows with an
    // empty field would join the set.
    return mv.isValid() && Row.value(m_field).isValid()
        && CompareValues(Row.value(m_field), mv, TCollation::Binary) == 0;
}

bool TMasterLink::followsMaster() const
{
    return follows(masterValue());
}

bool TMasterLink::follows(const QVariant &Value) const
{
    // An unset m_followed means the set is to be built; one holding an invalid value means it was
    // built for a master without a value and has no rows. Comparing validity keeps that case apart
    // from a real value.
    return m_followed && Value == *m_followed && Value.isValid() == m_followed->isValid();
}

TMasterLink::Rows TMasterLink::read(const QVariant &Value)
{
    // The engine learns which rows follow which once, and again when our
    // order or the master's table changed.
    TTable *m = master();
    const std::shared_ptr<Engine> &engine = m_detail->engine;
    if (m && m->Active()) {
        const TableDef *masterDef = m->d->def;
        const Engine::DetailLink link{masterDef, masterDef->fieldIndex(m_fields), m_detail->def,
                                      m_detail->keys.index(), m_field};
        // An engine that is gone locks to null and so differs from the present one, which leads to
        // a new declaration.
        if (m_declaredOn.lock() != engine || m_declared != link) {
            withdraw();
            engine->DeclareDetail(this, link);
            m_declared = link;
            m_declaredOn = engine;
        }
    }
    return engine->SelectRows(*m_detail->def, m_detail->keys.index(), RowFilter{m_field, Value});
}

TMasterLink::Rows TMasterLink::build()
{
    // The value is followed once its rows are read: rows that cannot be
    // read leave the set to be built again.
    const QVariant mv = masterValue();
    Rows rows;
    if (!mv.isValid())
        ;   // a new master record, or none: no rows
    else if (m_ahead && m_ahead->first == mv)
        rows = std::move(m_ahead->second);
    else
        rows = read(mv);
    // Dropped even when it was read for another value, so that a later build cannot pick up old
    // rows.
    m_ahead.reset();
    m_followed = mv;
    return rows;
}

void TMasterLink::masterMoving(int Pos)
{
    const TTable *detail = m_detail->q;
    TTable *m = master();
    if (!detail->Active() || detail->State() != TDataSetState::dsBrowse || !m)
        return;
    const int field = m->d->def->fieldIndex(m_fields);
    if (field < 0)
        return;
    const QVariant mv = m->d->storedValueAt(Pos, field);
    if (!mv.isValid() || follows(mv))
        return;   // the same value: the set stays
    // The rows are read before m_ahead is touched, so a read that raises leaves it as it was.
    // Moving from a master with value 5 to one with 7 stores the rows for 7, and build then needs
    // no query.
    m_ahead.emplace(mv, read(mv));
}

void TMasterLink::withdraw()
{
    if (const std::shared_ptr<Engine> engine = m_declaredOn.lock())
        engine->WithdrawDetail(this);
    m_declaredOn.reset();
    m_declared.reset();
}

void TMasterLink::leavePending()
{
    m_detail->q->CheckBrowseMode();
}
