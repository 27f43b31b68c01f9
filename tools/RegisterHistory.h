#pragma once

#include "Engine.h"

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

    // One line of the listing, in Russian: "№17  25.12.2026 20:57:05  ivanova
    // студент 12 «Иванов Иван»: изменён: SrBall 4,5 → 5".
    QString describe() const;
};

namespace RegisterHistory {

// A time given on the command line ("2026-12-25", "2026-12-25 14:30",
// ISO 8601 with a zone), in the local time unless it names a zone, as the
// history's UTC text; a usage error naming Option when it is no time.
QString TimeOption(const QString &Text, const QString &Option);
// A history time as the listing shows it, in the local time.
QString Shown(const QString &Time);

// Whether two rows hold the same values, blank for blank, number for
// number exactly.
bool Same(const TRow &A, const TRow &B);
// A value as the listing shows it: «text», a number, "пусто".
QString ValueText(const QVariant &Value);

} // namespace RegisterHistory
