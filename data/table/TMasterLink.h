#pragma once

#include "Engine.h"
#include "TDataLink.h"

#include <QString>
#include <QVariant>
#include <memory>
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
//   ahead      the set read for the row the master is   masterMoving(), taken by the next build
//              about to move to                         for that value, dropped when the move ends
//   declared   what the engine was told of the link     build(): declared when it differs,
//              (Engine::DeclareDetail)                  withdrawn when the detail closes
//
// The detail pulls: the master tells its links that it is about to move
// and that it moved (masterMoving, moved), and that its pending record is
// to be left (leavePending); the detail reads its own rows from its own
// engine, of the master only its stored values (TTable's StoredValue).
// Whether its rows came along with the master's is its engine's business.
class TMasterLink : public TDataLink
{
public:
    using Rows = QVector<std::pair<qint64, TRow>>;

    explicit TMasterLink(TTablePrivate *Detail) : m_detail(Detail) {}
    ~TMasterLink() override { withdraw(); }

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
    // The set is the one of that master value.
    bool follows(const QVariant &Value) const;
    // The rows of the set for the master's value, in our order, which the
    // set then follows: the rows read ahead for that value, else read with
    // one query; none when the master has no value.
    Rows build();
    void forget() { m_followed.reset(); }
    // The detail closes: its engine forgets the link.
    void withdraw();

    // --- For the master ---------------------------------------------------
    // The master's cursor is about to move to its row at Pos: a browsing
    // detail reads the set it will then have, so that a set that cannot be
    // read raises before anything moved.
    void masterMoving(int Pos);
    void moved() { m_ahead.reset(); }   // the move is over: what was read ahead goes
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
    std::optional<std::pair<QVariant, Rows>> m_ahead;
    std::optional<Engine::DetailLink> m_declared;
    std::weak_ptr<Engine> m_declaredOn;   // the engine told, while it lives
    Rows read(const QVariant &Value);   // our rows for Value, from our engine
};
