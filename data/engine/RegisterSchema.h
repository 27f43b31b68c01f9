#pragma once

#include <QString>
#include <QVector>

// The register's two tables as the program knows them: the one fixed list
// from which every engine takes its identifiers (table, column and index
// names never come from anywhere else) and from which the table layer takes
// field types and sort orders.
//
//   table   file name   row key             fields (in grid order)
//   spisok  spisok.db   Shifr (a field)     Shifr Fio Gr Gp SrBall
//   ocenki  ocenki.db   id (hidden column)  Shifr Predmet Ocenka
//
//   index   table   orders by (then by the row key)
//   ""      spisok  Shifr (the primary key)
//   iFio    spisok  Fio in Russian alphabetical order, then Fio as stored
//   iGr     spisok  Gr, empty values first
//   iShifr  ocenki  Shifr

enum class TFieldType { ftInteger, ftString, ftFloat };

// How an index compares text: code point by code point, or in the order of
// the Russian alphabet (see RussianCollation.h).
enum class TCollation { Binary, Russian };

struct FieldDef
{
    QString name;
    TFieldType type;
    bool required;     // NOT NULL in storage; Post refuses an empty value
};

struct IndexTerm
{
    int field;         // index into TableDef::fields
    TCollation collation;
};

struct IndexDef
{
    QString name;      // "iFio"; the primary index has no IndexDef
    QVector<IndexTerm> terms;
};

struct TableDef
{
    QString name;      // the SQL table: "spisok"
    QString fileName;  // what a TTable's TableName holds: "spisok.db"
    QVector<FieldDef> fields;
    int keyField;      // the field that is the row key, or -1 for the hidden "id" column
    QVector<IndexDef> indexes;

    int fieldIndex(const QString &Name) const;          // -1 when absent
    const IndexDef *findIndex(const QString &Name) const; // nullptr when absent
    QString keyColumn() const;                          // "Shifr" or "id"
};

namespace RegisterSchema {

const TableDef &Spisok();
const TableDef &Ocenki();
const QVector<const TableDef *> &Tables();

// The table whose file name or SQL name is Name ("spisok.db", "spisok"),
// or nullptr.
const TableDef *FindTable(const QString &Name);

} // namespace RegisterSchema
