#pragma once

#include "Engine.h"
#include "TDataLink.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

class TTablePrivate;

// A detail table's link to its master's data source, and all that joins the
// two: the detail's set is the rows whose field MasterFields equals the
// master's stored value of the field of the same name, and every move of
// the master's cursor, and every change of that field, builds it again.
//
//   part       holds                                    kept true by
//   fields     MasterFields, and our field of that      the detail: set while it is closed,
//              name once the detail opens (field())     resolved when it opens
//   followed   the master value the detail's set was    build(); forget() when the set is to
//              built for; none: to be built             be built again whatever the value
//   brought    rows a master read along with its own    bring() by the master, taken by the
//              for a value of its key, in our order     next build for that value, dropped when
//                                                       the master's move or search ends
//
// The two tables meet here only. The master sees of the detail what the
// link offers it: whether the detail follows the master's row key and is
// browsing (followsKey), the one description of the rows to bring along
// (request), the rows themselves (bring, drop), and the rule that a pending
// record is left before the master moves (leavePending). The detail reads
// of the master only its stored values (TTable's StoredValue).
class TMasterLink : public TDataLink
{
public:
    using Rows = QVector<std::pair<qint64, TRow>>;
    enum class Order { Ours, Any };   // of rows brought along

    explicit TMasterLink(TTablePrivate *Detail) : m_detail(Detail) {}

    QString fields() const { return m_fields; }
    void setFields(const QString &Fields) { m_fields = Fields; }
    // The detail follows a master: a source and a field to follow.
    bool isSet() const { return DataSource() != nullptr && !m_fields.isEmpty(); }
    TTable *master() const { return DataSet(); }
    int field() const { return m_field; }
    void setField(int Field) { m_field = Field; }

    // --- For the detail ---------------------------------------------------
    // The master's stored value, not a pending one: a code typed into a
    // student being entered or changed names nobody's marks until it is
    // posted. A new master record has none, nor a closed master.
    QVariant masterValue() const;
    // The row holds the master's value in our field.
    bool belongs(const TRow &Row) const;
    // The set was built for the master's value as it is now.
    bool followsMaster() const;
    // The rows of the set for the master's value, in our order, which the
    // set then follows: the rows brought along for that value, else read
    // with one query; none when the master has no value.
    Rows build();
    void forget() { m_followed.reset(); }

    // --- For the master ---------------------------------------------------
    // The detail follows the row key of a master of table Master and is
    // browsing, so that its rows can come with the master's.
    bool followsKey(const TableDef &Master) const;
    // The rows to bring along with a master row whose field MasterField
    // holds our value: our table, order and field (Engine::DetailFetch).
    Engine::DetailFetch request(int MasterField) const;
    void bring(const QVariant &Value, Rows &&Brought, Order In);
    void drop() { m_brought.reset(); }
    bool hasBrought(const QVariant &Value) const { return m_brought && m_brought->first == Value; }
    // The detail's pending record is posted or dropped (the pending-record
    // rule); a refused post raises.
    void leavePending();

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int Distance) override;
    void RecordChanged(TField *Field) override;

private:
    TTablePrivate *m_detail;            // the table that owns the link
    QString m_fields;
    int m_field = -1;
    std::optional<QVariant> m_followed;
    std::optional<std::pair<QVariant, Rows>> m_brought;
};
