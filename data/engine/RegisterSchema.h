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
    bool wide = false; // an integer kept in 64 bits where the engine's integer has 32
    int maxLength = 0; // a text's most characters, which the database itself keeps; 0: none
};

struct IndexTerm
{
    int field;         // index into TableDef::fields, found by the field's name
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

// The version of the register's layout that this program makes and opens.
//
//   1  the two tables as they were first made (a register that records no
//      version is of it)
//   2  and the history of their changes, kept by the database itself in
//      the table "istoriya"
//   3  the history's Klyuch and Tranzakciya in 64 bits on PostgreSQL (a
//      server's transaction numbers pass 2^31); on SQLite its columns
//      without NOT NULL and its triggers reading their stamp, the time
//      once per transaction, from the table studreg_stamp, so that a
//      change needs no statement journal (see SqliteEngine)
//   4  on PostgreSQL the version kept in a table of its own,
//      studreg_versiya (one row; the owner writes it, everyone reads it),
//      not only in the comment of spisok, which an owner may well change;
//      the history's functions name public.istoriya and search pg_temp
//      last, so that no session's temporary table receives the history;
//      each change stamped with its own time (clock_timestamp(), not the
//      transaction's start); a change of a number's sign alone (0 to -0)
//      recorded. On SQLite the layout of 3; each change stamped with its
//      own time too (studreg_stamp reads the clock at every change).
//      On both, a name (Fio) and a subject (Predmet) of TextLimit
//      characters at most, kept by the database for every writer (a CHECK
//      constraint named <table>_<field>_dlina)
constexpr int Version = 4;

// The most characters of a name or a subject: what a Paradox table's
// text field holds, and far more than any name or subject needs; a text
// without a bound would let one value swamp every window that shows it.
constexpr int TextLimit = 255;

const TableDef &Spisok();
const TableDef &Ocenki();
const QVector<const TableDef *> &Tables();

// The history of the register's changes, as the admin command reads it:
// one row a change, newest with the highest number.
//
//   Nomer        the change's number, in the order the database recorded them
//   Vremya       when, UTC: "2026-12-25T17:05:00.123Z"; one time for all the
//                changes of a transaction (PostgreSQL: its start; SQLite:
//                its first change)
//   Kto          who: the login on PostgreSQL; on SQLite the account of the
//                program that changed the file, "unknown" where it cannot tell
//   Tablica      "spisok" or "ocenki"; "istoriya" for the history's own records
//   Klyuch       the row's key: a student's Shifr, a mark's hidden id (wide)
//   Deystvie     INSERT, UPDATE, DELETE; PRUNE for a pruning of the history
//   Tranzakciya  the transaction that made the change (PostgreSQL's number;
//                on SQLite a number drawn for it, see RegisterFunctions.h;
//                wide)
//   Primechanie  of the history's own records: a pruning's time, before
//                which the rows went (its Klyuch: how many)
//   Byl..., Stal...   every field's value before and after (empty where the
//                row did not exist): Shifr Fio Gr Gp SrBall Predmet Ocenka
//
// It is not one of Tables(): the window never opens it, and create and the
// exports go over the two tables only.
const TableDef &History();
// The History() field of Field of Table before (Before) or after the change.
int HistoryField(const TableDef &Table, int Field, bool Before);

// The table whose file name or SQL name is Name ("spisok.db", "spisok"),
// or nullptr.
const TableDef *FindTable(const QString &Name);

} // namespace RegisterSchema
