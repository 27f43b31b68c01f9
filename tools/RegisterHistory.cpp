/*
 * Turns rows of the register's history into values and text. A Change wraps one history row: at()
 * fetches a history field by name, table() finds the table that was changed, and values() rebuilds
 * that table's row from before or after the change. describe() joins these into one line, with the
 * help of the free functions that format times, compare rows and show values.
 */
#include "RegisterHistory.h"

#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "UsageError.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>

#include <array>
#include <cstring>

// The cache is keyed by the pointer, not by the letters, so Field must live as long as the
// program, as a string literal does. Equal literals at two addresses only make two entries with
// the same index.
QVariant Change::at(const char *Field) const
{
    // Looked up once per name: a restore reads millions of rows.
    static QHash<const char *, int> fields;
    auto it = fields.constFind(Field);
    if (it == fields.constEnd())
        it = fields.insert(Field, RegisterSchema::History().fieldIndex(QLatin1String(Field)));
    return row.value(*it);
}

// Returns the schema's own object, not a copy: describe() compares its address with Spisok(), and
// values() uses it as a hash key.
const TableDef *Change::table() const
{
    const QString name = at("Tablica").toString();
    for (const TableDef *def : RegisterSchema::Tables())
        if (def->name == name)
            return def;
    return nullptr;
}

// The values come in the order of the table's own fields. Before doubles as the array index: [0]
// holds the history columns after the change, [1] those before it. A record without a table gives
// an empty row.
TRow Change::values(bool Before) const
{
    const TableDef *def = table();
    if (!def)
        return TRow();
    // The history's fields of each table's fields, before and after, found once.
    static const QHash<const TableDef *, std::array<QVector<int>, 2>> columns = [] {
        QHash<const TableDef *, std::array<QVector<int>, 2>> all;
        for (const TableDef *t : RegisterSchema::Tables())
            for (int f = 0; f < t->fields.size(); ++f)
                for (const bool before : {false, true})
                    all[t][before] << RegisterSchema::HistoryField(*t, f, before);
        return all;
    }();
    TRow values;
    for (const int column : columns.value(def)[Before])
        values << row.value(column);
    return values;
}

QString Change::describe() const
{
    const QString head = QStringLiteral("№%1  %2  %3  ").arg(number()).arg(RegisterHistory::Shown(time()), at("Kto").toString());
    const TableDef *def = table();
    // In a PRUNE record Klyuch is shown as the number of entries removed and Primechanie as the
    // time limit.
    if (!def)
        return head + (action() == QLatin1String("PRUNE")
                           ? QStringLiteral("удалена история до %1: записей %2")
                                 .arg(RegisterHistory::Shown(at("Primechanie").toString()))
                                 .arg(key())
                           : action());
    const bool student = def == &RegisterSchema::Spisok();
    const TRow before = values(true), after = values(false);
    // A deleted row is described by its last state, any other by its new one.
    const TRow &shown = action() == QLatin1String("DELETE") ? before : after;
    const int shifr = def->fieldIndex(QStringLiteral("Shifr"));
    QString what = student ? QStringLiteral("студент %1").arg(key())
                           : QStringLiteral("оценка %1 студента %2").arg(key()).arg(shown.value(shifr).toString());
    const QString verb = action() == QLatin1String("INSERT")   ? (student ? QStringLiteral("добавлен") : QStringLiteral("добавлена"))
                         : action() == QLatin1String("DELETE") ? (student ? QStringLiteral("удалён") : QStringLiteral("удалена"))
                                                               : (student ? QStringLiteral("изменён") : QStringLiteral("изменена"));
    QStringList fields;
    for (int f = 0; f < def->fields.size(); ++f) {
        const QString name = def->fields.at(f).name;
        // An UPDATE lists only the fields that differ, Shifr included: mark 7 moved from student
        // 12 to 15 reads «оценка 7 студента 15: изменена: Shifr 12 → 15». Other actions leave
        // Shifr out, as the line already names the student.
        if (action() == QLatin1String("UPDATE")) {
            if (!RegisterHistory::Same({before.at(f)}, {after.at(f)}))
                fields << QStringLiteral("%1 %2 → %3").arg(name, RegisterHistory::ValueText(before.at(f)),
                                                          RegisterHistory::ValueText(after.at(f)));
        } else if (f != shifr) {
            fields << QStringLiteral("%1 %2").arg(name, RegisterHistory::ValueText(shown.at(f)));
        }
    }
    return head + what + QStringLiteral(": ") + verb + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
}

namespace RegisterHistory {

// In a zone three hours ahead of UTC, "2026-12-25 14:30" becomes "2026-12-25T11:30:00.000Z". A
// date alone means the start of that local day.
QString TimeOption(const QString &Text, const QString &Option)
{
    QString text = Text.trimmed();
    text.replace(QLatin1Char(' '), QLatin1Char('T'));
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            time = day.startOfDay();
    }
    if (!time.isValid())
        throw UsageError(QStringLiteral("--%1: «%2» не время; пишите 2026-12-25 или 2026-12-25 14:30").arg(Option, Text));
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Text that does not parse as a time is returned unchanged, so the listing still shows it.
QString Shown(const QString &Time)
{
    const QDateTime time = QDateTime::fromString(Time, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : Time;
}

bool Same(const TRow &A, const TRow &B)
{
    if (A.size() != B.size())
        return false;
    for (int i = 0; i < A.size(); ++i) {
        const QVariant &a = A.at(i), &b = B.at(i);
        const bool blankA = !a.isValid() || a.isNull(), blankB = !b.isValid() || b.isNull();
        if (blankA || blankB) {
            if (blankA != blankB)
                return false;
            continue;
        }
        // One double is enough to compare as numbers, so an integer 5 equals 5.0. The bytes are
        // compared, not the values: 0.0 and -0.0 differ, while a NaN equals its own copy.
        if (a.typeId() == QMetaType::Double || b.typeId() == QMetaType::Double) {
            const double x = a.toDouble(), y = b.toDouble();
            if (std::memcmp(&x, &y, sizeof x) != 0)
                return false;
        } else if (a.toString() != b.toString()) {
            return false;
        }
    }
    return true;
}

QString ValueText(const QVariant &Value)
{
    if (!Value.isValid() || Value.isNull())
        return QStringLiteral("пусто");
    // The decimal point becomes a comma, so 4.5 is listed as 4,5.
    if (Value.typeId() == QMetaType::Double)
        return RegisterRows::NumberText(Value.toDouble()).replace(QLatin1Char('.'), QLatin1Char(','));
    if (Value.typeId() == QMetaType::QString)
        return QStringLiteral("«%1»").arg(Value.toString());
    return Value.toString();
}

} // namespace RegisterHistory
