#pragma once

#include "RegisterSchema.h"

#include <QString>
#include <QVariant>

class TTable;

// One field of a table's current record. Its values live in the table: a
// field object only names a column, so reading it always gives the current
// record's value (the pending one while a record is being edited or
// inserted), and writing it goes to the pending record.
//
// Reading an empty value gives "" (AsString), 0 (AsInteger) or 0.0 (AsFloat);
// IsNull tells it from a stored zero. Writing outside insert or edit state
// raises EDatabaseError and changes nothing; a text that is not a value of
// the field's type raises EConvertError and changes nothing.
class TField
{
public:
    const QString &FieldName() const { return m_def.name; }
    TFieldType DataType() const { return m_def.type; }
    bool Required() const { return m_def.required; }
    int Index() const { return m_index; }
    TTable *DataSet() const { return m_table; }

    bool IsNull() const;
    QVariant Value() const;           // an invalid QVariant when empty
    QString AsString() const;
    qint32 AsInteger() const;
    double AsFloat() const;
    QString DisplayText() const;      // as the grid shows it

    void SetValue(const QVariant &V); // an invalid QVariant empties the field
    void SetAsString(const QString &S);
    void SetAsInteger(qint32 V);
    void SetAsFloat(double V);
    void Clear();

private:
    friend class TTable;
    TField(TTable *Table, int Index, const FieldDef &Def)
        : m_table(Table), m_index(Index), m_def(Def) {}

    TTable *m_table;
    int m_index;
    FieldDef m_def;
};
