/*
 * Turns rows of the change history into values and Russian text, and times typed by a user into
 * the form the history is searched by. Change reads its row through at; table tells which register
 * table the change concerns, or null for an entry about the history itself, and values, subject,
 * actionText and describe all branch on that. TimeOption parses a moment and hands it to
 * HistoryTime, which writes it as UTC text; Shown and MomentLine turn such text back into local
 * time. Same and ValueText share one idea of a blank, a QVariant that is invalid or null.
 */
#include "RegisterHistory.h"

#include "Console.h"
#include "RegisterRows.h"
#include "RegisterSchema.h"
#include "UsageError.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cstring>

// The cache is keyed by the address of Field, not by its characters, so pass string literals only.
// A buffer reused for another name would get the index of the first one. Two equal literals at
// different addresses merely take two entries.
QVariant Change::at(const char *Field) const
{
    // Looked up once per name: a restore reads millions of rows.
    static QHash<const char *, int> fields;
    auto it = fields.constFind(Field);
    if (it == fields.constEnd())
        it = fields.insert(Field, RegisterSchema::History().fieldIndex(QLatin1String(Field)));
    return row.value(*it);
}

// The result points to the schema's own definition, not to a copy. IsStudent compares addresses
// and values uses the pointer as a hash key, so both depend on this.
const TableDef *Change::table() const
{
    const QString name = at("Tablica").toString();
    for (const TableDef *def : RegisterSchema::Tables())
        if (def->name == name)
            return def;
    return nullptr;
}

TRow Change::values(bool Before) const
{
    const TableDef *def = table();
    if (!def)
        return TRow();
    // The history's fields of each table's fields, before and after, found once.
    static const QHash<const TableDef *, std::array<QVector<int>, 2>> columns = [] {
        // The bool serves as the array index: 0 holds the columns after the change, 1 those before
        // it. They are appended in field order, so position f in either list belongs to field f of
        // the table.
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

namespace {

bool IsStudent(const TableDef *Def)
{
    // Compares identity, not names, so a copy of the definition would not count as the students'
    // table. Null gives false.
    return Def == &RegisterSchema::Spisok();
}

// The fields that subject() names the row by: the code, and the name or
// the subject.
bool InSubject(const TableDef &Def, int Field)
{
    // describe leaves these fields out of an added or deleted row, because subject has already
    // named them.
    const QString &name = Def.fields.at(Field).name;
    return name == QLatin1String("Shifr") || name == QLatin1String(IsStudent(&Def) ? "Fio" : "Predmet");
}

} // namespace

QString Change::subject() const
{
    const TableDef *def = table();
    if (!def)
        return QStringLiteral("история");
    const TRow before = values(true), after = values(false);
    // A deleted row has its content only in the state before the change; for an insert or an
    // update the later state is the one to name.
    const TRow &shown = action() == QLatin1String("DELETE") ? before : after;
    const int shifr = def->fieldIndex(QStringLiteral("Shifr"));
    QString code = shown.value(shifr).toString();
    // An update may change the code itself. Going from 12 to 15 it reads "12 → 15", so the row can
    // be recognised by either code.
    if (action() == QLatin1String("UPDATE") && !RegisterHistory::Same({before.value(shifr)}, {after.value(shifr)}))
        code = QStringLiteral("%1 → %2").arg(before.value(shifr).toString(), after.value(shifr).toString());
    const bool student = IsStudent(def);
    const QVariant named = shown.value(def->fieldIndex(QLatin1String(student ? "Fio" : "Predmet")));
    const bool blank = !named.isValid() || named.isNull();
    if (student)
        return blank ? QStringLiteral("студент %1").arg(code)
                     : QStringLiteral("студент %1 %2").arg(code, RegisterHistory::ValueText(named));
    return blank ? QStringLiteral("оценка студента %1 без предмета").arg(code)
                 : QStringLiteral("оценка студента %1 по предмету %2").arg(code, RegisterHistory::ValueText(named));
}

QString Change::actionText() const
{
    const TableDef *def = table();
    // Without a table the action's own code is shown, except for PRUNE, which has a wording of its
    // own.
    if (!def)
        return action() == QLatin1String("PRUNE") ? QStringLiteral("история удалена") : action();
    // The endings follow grammatical gender: the word for a student is masculine, the word for a
    // mark feminine. An action other than INSERT or DELETE is worded as a change.
    const bool student = IsStudent(def);
    if (action() == QLatin1String("INSERT"))
        return student ? QStringLiteral("добавлен") : QStringLiteral("добавлена");
    if (action() == QLatin1String("DELETE"))
        return student ? QStringLiteral("удалён") : QStringLiteral("удалена");
    return student ? QStringLiteral("изменён") : QStringLiteral("изменена");
}

QString Change::describe() const
{
    const QString head = QStringLiteral("№%1  %2  %3  ")
                             .arg(number())
                             .arg(RegisterHistory::Shown(time()), Console::Visible(at("Kto").toString()));
    const TableDef *def = table();
    // A PRUNE entry uses the common columns in its own way: Primechanie holds the moment up to
    // which history was removed, and key the number of records removed.
    if (!def)
        return head + (action() == QLatin1String("PRUNE")
                           ? QStringLiteral("удалена история до %1: записей %2")
                                 .arg(RegisterHistory::Shown(at("Primechanie").toString()))
                                 .arg(key())
                           : action());
    const TRow before = values(true), after = values(false);
    const TRow &shown = action() == QLatin1String("DELETE") ? before : after;
    QStringList fields;
    for (int f = 0; f < def->fields.size(); ++f) {
        const QString title = RegisterRows::FieldTitle(def->fields.at(f).name);
        // An update lists only the fields that differ, each as old → new, and here the code and
        // name are included if they changed. An insert or delete has one state to show, so it
        // lists values without arrows.
        if (action() == QLatin1String("UPDATE")) {
            if (!RegisterHistory::Same({before.at(f)}, {after.at(f)}))
                fields << QStringLiteral("%1 %2 → %3").arg(title, RegisterHistory::ValueText(before.at(f)),
                                                          RegisterHistory::ValueText(after.at(f)));
        } else if (!InSubject(*def, f)) {
            fields << QStringLiteral("%1 %2").arg(title, RegisterHistory::ValueText(shown.at(f)));
        }
    }
    return head + subject() + QStringLiteral(": ") + actionText() + QStringLiteral(": ") + fields.join(QStringLiteral(", "));
}

namespace RegisterHistory {

namespace {

// The forms a moment is written in, for the messages that refuse one.
QString AcceptedForms()
{
    return QStringLiteral("пишите 2026-12-25 (полночь), 2026-12-25 14:30, 2026-12-25 14:30:15, "
                          "25.12.2026 14:30 (как в списке изменений), 2026-12-25T14:30+03:00 или 2026-12-25T11:30Z");
}

// The UTC moments at which the local clock showed Day Time: none in an hour
// skipped when the clocks went forward, two in the hour that repeats when
// they went back, else one. The zone's offsets are taken from two days
// either side, which holds every change of a zone's offset.
QList<QDateTime> LocalMoments(QDate Day, QTime Time)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The clock reading is labelled UTC only to make plain arithmetic possible; it is not yet the
    // real moment.
    const QDateTime wall(Day, Time, Qt::UTC);
    QList<int> offsets;
    for (int hours = -48; hours <= 48; ++hours) {
        const int offset = zone.offsetFromUtc(wall.addSecs(qint64(hours) * 3600));
        if (!offsets.contains(offset))
            offsets << offset;
    }
    QList<QDateTime> moments;
    // Each offset gives a candidate, kept only if the zone really has that offset then. Take a
    // zone going from +1 to +2 at 01:00 UTC. For 02:30 the candidates are 01:30 UTC, when +2
    // already applies, and 00:30 UTC, when +1 still does, so none is left. On the way back at
    // 01:00 UTC both hold, and two moments result.
    for (const int offset : offsets) {
        const QDateTime utc = wall.addSecs(-offset);
        if (zone.offsetFromUtc(utc) == offset && !moments.contains(utc))
            moments << utc;
    }
    // The earlier moment comes first, so the choices offered by TimeOption appear in order of
    // time.
    std::sort(moments.begin(), moments.end());
    return moments;
}

QString OffsetText(int Seconds)
{
    // The sign is taken from Seconds separately, so an offset under an hour keeps it: -1800 gives
    // -00:30, and -12600 gives -03:30.
    const int minutes = qAbs(Seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(Seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString TimeOption(const QString &Text, const QString &Option)
{
    // Builds the exception and leaves the throw to the caller, so every refusal names the option
    // and repeats the text as it was typed.
    const auto refuse = [&](const QString &Why) {
        return UsageError(QStringLiteral("--%1: «%2» %3").arg(Option, Text, Why));
    };
    // Read whole or not at all: ISO 8601 (a date, with or without a time,
    // seconds and their fraction, and a zone: Z or an offset), or the
    // listing's own form, day first. A bare date is its midnight.
    static const QRegularExpression iso(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)?)?$)"));
    static const QRegularExpression listing(QStringLiteral(
        R"(^(\d{2})\.(\d{2})\.(\d{4})(?: (\d{2}):(\d{2})(?::(\d{2}))?)?$)"));
    const QString text = Text.trimmed();
    QRegularExpressionMatch m = iso.match(text);
    const bool isIso = m.hasMatch();
    if (!isIso)
        m = listing.match(text);
    if (!m.hasMatch())
        throw refuse(QStringLiteral("не время; ") + AcceptedForms());
    // Both patterns keep hour, minute and second in groups 4 to 6, so only the date needs to know
    // which form matched: year first in ISO, day first in the listing. Groups 7 and 8, fraction
    // and zone, exist in ISO only.
    const auto number = [&m](int Group) { return m.captured(Group).toInt(); };
    const QDate day = isIso ? QDate(number(1), number(2), number(3)) : QDate(number(3), number(2), number(1));
    int milliseconds = 0;
    // The fraction is padded and cut to three digits, never rounded: "5" becomes 500, "25" becomes
    // 250 and "123987" becomes 123.
    if (isIso && m.hasCaptured(7))
        milliseconds = QString(m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const int hour = m.hasCaptured(4) ? number(4) : 0, minute = m.hasCaptured(5) ? number(5) : 0,
              second = m.hasCaptured(6) ? number(6) : 0;
    const QTime time(hour, minute, second, milliseconds);
    // The patterns check only the number of digits. This catches 30 February, 24:00 and second 60.
    if (!day.isValid() || !time.isValid() || !QTime::isValid(hour, minute, second))
        throw refuse(QStringLiteral("не время: такого дня или часа нет; ") + AcceptedForms());

    QDateTime utc;
    const QString zone = isIso ? m.captured(8) : QString();
    if (zone == QLatin1String("Z")) {
        utc = QDateTime(day, time, Qt::UTC);
    } else if (!zone.isEmpty()) {
        // With the sign and colon gone, +03:30, +0330 and +03 are read alike: two digits of hours,
        // then minutes if there are any.
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt(), minutes = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (hours > 14 || minutes > 59)
            throw refuse(QStringLiteral("не время: смещения %1 от UTC не бывает; ").arg(zone) + AcceptedForms());
        // The sign covers hours and minutes together, so -03:30 is -12600 seconds. UTC is the
        // local reading minus the offset: 14:30+03:00 becomes 11:30.
        const int offset = (zone.startsWith(QLatin1Char('-')) ? -1 : 1) * (hours * 3600 + minutes * 60);
        utc = QDateTime(day, time, Qt::UTC).addSecs(-offset);
    } else {
        // Without a zone the text means local time, which may fit no moment or two. Either case is
        // refused instead of choosing silently, since the choice would shift the limit by the
        // length of the clock change.
        const QList<QDateTime> moments = LocalMoments(day, time);
        if (moments.isEmpty())
            throw refuse(QStringLiteral("не время: в этот час переводили часы, и такого местного времени не было; "
                                        "укажите смещение от UTC, например %1T%2%3")
                             .arg(day.toString(Qt::ISODate), time.toString(QStringLiteral("HH:mm")),
                                  OffsetText(QTimeZone::systemTimeZone().offsetFromUtc(QDateTime(day, time, Qt::UTC)))));
        if (moments.size() > 1) {
            QStringList choices;
            for (const QDateTime &moment : moments)
                choices << day.toString(Qt::ISODate) + QLatin1Char('T') + time.toString(QStringLiteral("HH:mm"))
                               + OffsetText(QTimeZone::systemTimeZone().offsetFromUtc(moment));
            throw refuse(QStringLiteral("не время: в этот час переводили часы назад, и местное время %1 было дважды; "
                                        "укажите смещение от UTC: %2")
                             .arg(time.toString(QStringLiteral("HH:mm")), choices.join(QStringLiteral(" или "))));
        }
        utc = moments.first();
    }
    return HistoryTime(utc);
}

QString HistoryTime(const QDateTime &Moment)
{
    // Fixed width, UTC and largest unit first: for four-digit years, comparing two such strings as
    // text also orders them in time. Changing the format would break comparison with texts already
    // written.
    return Moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString MomentLine(const QString &Option, const QString &Utc)
{
    // The trailing Z makes the parsed value a UTC one, without which toLocalTime would not shift
    // it. Milliseconds are printed so that the limit is shown exactly.
    const QDateTime moment = QDateTime::fromString(Utc, Qt::ISODateWithMs);
    return QStringLiteral("--%1: %2 по местному времени (%3 UTC)")
        .arg(Option, moment.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss.zzz")),
             moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

QString Shown(const QString &Time)
{
    const QDateTime time = QDateTime::fromString(Time, Qt::ISODateWithMs);
    // Text that does not parse is returned unchanged, so a damaged time still shows up in a
    // listing.
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : Time;
}

bool Same(const TRow &A, const TRow &B)
{
    if (A.size() != B.size())
        return false;
    for (int i = 0; i < A.size(); ++i) {
        const QVariant &a = A.at(i), &b = B.at(i);
        // Two blanks are equal even if one is invalid and the other null, but a blank differs from
        // a stored 0.
        const bool blankA = !a.isValid() || a.isNull(), blankB = !b.isValid() || b.isNull();
        if (blankA || blankB) {
            if (blankA != blankB)
                return false;
            continue;
        }
        // One double is enough to compare as numbers, so the integer 5 equals 5.0. The bits are
        // compared, which catches the smallest difference that printed text might round away; it
        // also makes 0.0 and -0.0 differ, and a NaN equal to one with the same bits.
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
    if (Value.typeId() == QMetaType::Double)
        return RegisterRows::NumberText(Value.toDouble()).replace(QLatin1Char('.'), QLatin1Char(','));
    // The quotes keep text apart from the word for a blank: a field that literally contains that
    // word is shown inside «», a blank without them.
    if (Value.typeId() == QMetaType::QString)
        return QStringLiteral("«%1»").arg(Console::Visible(Value.toString()));
    return Console::Visible(Value.toString());
}

} // namespace RegisterHistory
