#pragma once

#include "Engine.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// The register's history (RegisterSchema::History()) as studreg-admin's
// history and restore commands read it: one recorded change, its times,
// and the way back from it.
struct Change
{
    TRow row;   // the history's row

    explicit Change(TRow Row) : row(std::move(Row)) {}

    QVariant at(const char *Field) const;
    qint64 number() const { return at("Nomer").toLongLong(); }
    QString action() const { return at("Deystvie").toString(); }
    QString time() const { return at("Vremya").toString(); }
    qint64 key() const { return at("Klyuch").toLongLong(); }
    // The table the change was made to; nullptr for the history's own records.
    const TableDef *table() const;
    // The row of table() before (Before) or after the change.
    TRow values(bool Before) const;

    // What was changed, as the clerk sees it: "студент 12 «Иванов Иван»",
    // "оценка студента 12 по предмету «Физика»"; a change of code gives
    // both codes: "студент 3 → 303 …".
    QString subject() const;
    // The action in words agreeing with subject(): "добавлен", "изменена",
    // "удалён"; "история удалена" for a pruning.
    QString actionText() const;
    // One line of the listing, in Russian: "№17  25.12.2026 20:57:05  ivanova
    // студент 12 «Иванов Иван»: изменён: Ср. балл 4,5 → 5".
    QString describe() const;
};

namespace RegisterHistory {

// A moment given on the command line for Option (since, until, before,
// deleted-since), as the history's UTC text. Taken: ISO 8601 ("2026-12-25",
// "2026-12-25 14:30", with seconds and their fraction, "T" or a space,
// "Z" or an offset such as "+03:00"), and the listing's own form
// "25.12.2026 14:30[:15]"; a bare date is its midnight. Without a zone it
// is the local time, which must have existed once: an hour the clocks
// skipped, or the hour they repeated, is refused and asks for the offset.
// Anything not read whole is a usage error that shows the accepted forms.
QString TimeOption(const QString &Text, const QString &Option);
// A moment as the history's UTC text ("2026-12-25T11:30:00.000Z"), the
// form its times are compared in.
QString HistoryTime(const QDateTime &Moment);
// The line that says which moment a command took for Option: local time
// and UTC, to the millisecond.
QString MomentLine(const QString &Option, const QString &Utc);
// A history time as the listing shows it, in the local time.
QString Shown(const QString &Time);

// Whether two rows hold the same values, blank for blank, number for
// number exactly.
bool Same(const TRow &A, const TRow &B);
// A value as the listing shows it: «text», a number, "пусто".
QString ValueText(const QVariant &Value);

} // namespace RegisterHistory
