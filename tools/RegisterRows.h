#pragma once

#include "Alias.h"
#include "Engine.h"

#include <QString>
#include <memory>

// The register of an alias as the admin's exports and checks reach it:
// connected, with both tables present.
struct OpenRegister
{
    AliasDefinition def;
    std::unique_ptr<Engine> db;
};

namespace RegisterRows {

// The alias named by the command's last positional word, or "Vedomost".
QString AliasName(const QStringList &Positional, int Index);

// Connects to the alias's database and checks that both tables are there
// with their fields; raises EDatabaseError. A command that only reads
// connects for Reading: a standby of a replicated register serves it, and
// the command says so (a standby may be a moment behind its primary).
OpenRegister Open(const QString &AliasName, Engine::ConnectMode Mode = Engine::ConnectMode::Existing);
// Says on standard error that Db reads a standby, when it does.
void TellStandby(const Engine &Db);

// A field of the register's tables as the window names it ("Шифр",
// "Ф.И.О.", "Год рождения", ...); another name as it is.
QString FieldTitle(const QString &Name);

// A number as the register shows it: the shortest text that reads back
// as the same double, with a point.
QString NumberText(double Value);

// One field as RFC 4180 writes it: in quotes, its quotes doubled, when it
// holds the separator, a quote or a line break (or when Quote asks).
QString CsvField(const QString &Text, QChar Separator, bool Quote = false);
// A text that a spreadsheet would take for a formula (its first character
// one of = + - @, a tab or a carriage return) is written after an
// apostrophe, in quotes, so that it shows as the text it is (OWASP's
// guidance on CSV injection). Numbers are not texts: -5 stays a number.
QString CsvText(const QString &Text, QChar Separator);
// A row of Def as the fields of a CSV line: blank as empty, numbers with
// Decimal as their decimal sign, texts by CsvText.
QStringList CsvFields(const TableDef &Def, const TRow &Row, QChar Separator, QChar Decimal);

} // namespace RegisterRows
