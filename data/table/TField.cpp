/*
 * Converts between a field's declared type and the value held in its table's record. The field
 * keeps no value itself: reads go through Value, and every setter ends in the table's
 * setFieldValue. An invalid QVariant is the empty value, which reads as empty text or 0, so IsNull
 * is what tells it from a real 0.
 */
#include "TField.h"

#include "Exception.h"
#include "SysUtils.h"
#include "TTable.h"
#include "TTablePrivate.h"

#include <cmath>

namespace {

bool valueIsNumber(const QVariant &V)
{
    return V.typeId() == QMetaType::Int || V.typeId() == QMetaType::LongLong || V.typeId() == QMetaType::Double;
}

} // namespace

bool TField::IsNull() const
{
    return !Value().isValid();
}

QVariant TField::Value() const
{
    return m_table->d->fieldValue(m_index);
}

// A value that another tool stored with another type than the field's
// (text in a year, a year beyond 32 bits) reads as it is: AsString gives it
// as stored, AsInteger and AsFloat convert its text or raise, never giving
// 0 or a wrapped number.
QString TField::AsString() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return QString();
    if (v.typeId() == QMetaType::Double)
        return FloatToStr(v.toDouble());
    return v.toString();
}

qint32 TField::AsInteger() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    switch (m_def.type) {
    // A stored 64-bit 3000000000 is not an Int, so it goes to StrToInt as text instead of being
    // cut to 32 bits.
    case TFieldType::ftInteger: return v.typeId() == QMetaType::Int ? v.toInt() : StrToInt(AsString());
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. SetAsFloat rounds the same way
    // for an integer field.
    case TFieldType::ftFloat: return qint32(std::lround(v.toDouble()));
    case TFieldType::ftString: return StrToInt(v.toString());
    }
    return 0;
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0.0;
    switch (m_def.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftFloat:
        return valueIsNumber(v) ? v.toDouble() : StrToFloat(v.toString());
    case TFieldType::ftString: return StrToFloat(v.toString());
    }
    return 0.0;
}

QString TField::DisplayText() const
{
    return AsString();
}

void TField::SetValue(const QVariant &V)
{
    // A null variant that still carries a type empties the field just as an invalid one does.
    if (!V.isValid() || V.isNull()) {
        m_table->d->setFieldValue(m_index, QVariant());
        return;
    }
    switch (m_def.type) {
    case TFieldType::ftInteger:
        // Text takes the path of SetAsString, so that it is converted by StrToInt and empty text
        // clears the field; QVariant's toInt would give 0 for both empty and unreadable text.
        if (V.typeId() == QMetaType::QString)
            SetAsString(V.toString());
        else
            m_table->d->setFieldValue(m_index, V.toInt());
        return;
    case TFieldType::ftFloat:
        if (V.typeId() == QMetaType::QString)
            SetAsString(V.toString());
        else
            m_table->d->setFieldValue(m_index, V.toDouble());
        return;
    case TFieldType::ftString:
        m_table->d->setFieldValue(m_index, V.toString());
        return;
    }
}

void TField::SetAsString(const QString &S)
{
    // Comes before the conversion, so that a refusal to write is raised ahead of any complaint
    // about the text.
    m_table->d->checkWritable(this);
    switch (m_def.type) {
    case TFieldType::ftInteger:
        m_table->d->setFieldValue(m_index, S.isEmpty() ? QVariant() : QVariant(StrToInt(S)));
        return;
    case TFieldType::ftFloat:
        // Blanks alone empty a float field; for an integer field only empty text does, and blanks
        // go to StrToInt.
        m_table->d->setFieldValue(m_index, S.trimmed().isEmpty() ? QVariant() : QVariant(StrToFloat(S)));
        return;
    case TFieldType::ftString:
        // Empty text is passed on as a text value, unlike the invalid value that Clear passes.
        m_table->d->setFieldValue(m_index, S);
        return;
    }
}

void TField::SetAsInteger(qint32 V)
{
    switch (m_def.type) {
    case TFieldType::ftInteger: m_table->d->setFieldValue(m_index, V); return;
    case TFieldType::ftFloat: m_table->d->setFieldValue(m_index, double(V)); return;
    case TFieldType::ftString: m_table->d->setFieldValue(m_index, IntToStr(V)); return;
    }
}

void TField::SetAsFloat(double V)
{
    switch (m_def.type) {
    case TFieldType::ftInteger: m_table->d->setFieldValue(m_index, qint32(std::lround(V))); return;
    case TFieldType::ftFloat: m_table->d->setFieldValue(m_index, V); return;
    case TFieldType::ftString: m_table->d->setFieldValue(m_index, FloatToStr(V)); return;
    }
}

void TField::Clear()
{
    m_table->d->setFieldValue(m_index, QVariant());
}
