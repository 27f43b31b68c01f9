#pragma once

#include <QString>
#include <QStringList>

// The SQL that differs between the engines over Qt SQL where it is only
// text or a yes/no: each engine fills one at construction and hands it to
// SqlEngine, which builds every statement from it and RegisterSchema's
// identifiers (KDb's DriverBehavior, Qt's QSqlDriver::sqlStatement). What
// must run differently (statements, failures, the catalogue, the
// connection's own settings) stays in SqlEngine's virtual functions.
//
// A text with "%1" takes one argument, named after the field; a text without
// one is written as it is. Nothing here comes from a user: only from the
// engine and from fixed identifiers.
struct SqlDialect
{
    // The column types of TFieldType's ftInteger, ftString and ftFloat.
    QString integerType, textType, floatType;
    // The column type of a wide integer field (FieldDef::wide); "" for
    // integerType.
    QString wideIntegerType;
    // The declaration of the hidden row key "id".
    QString hiddenKeyDeclaration;
    // %1 a column: its Russian sort key as an SQL expression (see
    // RussianCollation.h), already carrying its binary collation.
    QString russianKey;
    // %1 a column: compared code point by code point.
    QString binaryText = QStringLiteral("%1");
    // Appended to an ascending sort term so that empty values come first.
    QString nullsFirst;
    // %1 the index's quoted name: a clause after the table name that makes
    // the query use that index; "" when the engine takes none.
    QString indexHint;
    // The engine seeks a row value compared as a whole, (a, b, c) > (?, ?, ?),
    // on an index of (a, b, c) from that very entry (PostgreSQL), rather
    // than on its first column alone.
    bool seeksRowValues = false;
    // Written after a subquery's conditions so that the planner keeps them
    // apart from the outer query's order ("" when it does so anyway).
    QString planFence;
    // Appended to a whole table's key list in an order so that the planner
    // walks the index the order was built for ("" when it does so anyway).
    QString walkOrder;
    // The engine takes a list of keys as one array value, Column = ANY(?)
    // with the text {1,2,3} (PostgreSQL), rather than IN (?, ?, ?).
    bool keysAsArray = false;
    // %1 a column: its null-safe equality with a placeholder.
    QString sameValue;
    // The statements that begin reading work and writing work.
    QString beginReading, beginWriting;
    // Within writing work: a statement whose one row is true when the work
    // now holds the register's ways back (restore, undo) to itself until it
    // ends, false when another work holds them; "" where writing work holds
    // the whole register from its start anyway.
    QString holdWaysBack;
    // %1 the version: the statement that records the register's version.
    QString versionStatement;
    // The SQL of a history row's Vremya, Kto and Tranzakciya, as the
    // triggers write them: three expressions, comma-separated, of a SELECT
    // whose FROM clause (with its leading space) historyStampSource gives,
    // "" where they need none.
    QString historyStamp, historyStampSource;
    // The history's table as its triggers name it: schema-qualified where
    // the engine's triggers may be ("" for the table's quoted name).
    QString historyTable;
    // The function that gives a text's length in characters.
    QString lengthFunction;
    // A failure that is a duplicate key: one of these native codes, or
    // (where the code may be missing) a text that holds uniqueText.
    QStringList uniqueCodes;
    QString uniqueText;
};
