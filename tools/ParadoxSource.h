#pragma once

#include "Engine.h"

class Arguments;

#include <QString>
#include <QStringList>
#include <QVector>

// The register being replaced as studreg-admin finds it in a folder: both
// Paradox tables read whole and turned into the register's rows, with
// everything worth telling about them.
//
// A record that the register cannot take as it is — a student with a blank
// code or a code another record holds, a value that does not fit its
// field, text that the code page cannot decode — is listed in refused,
// "spisok.db, запись 12, поле «Shifr»: ...", with its number in the file
// (1-based); the import then stores nothing. Marks of no student are
// stored, as the register keeps them, and listed in orphans.
struct ParadoxSource
{
    struct Table
    {
        QString path;                 // the file found
        int records = 0;
        int codePage = 0;             // decoded by
        int headerCodePage = 0;
        QStringList ignoredFields;    // the file's fields the register has no place for
    };

    Table spisok;
    Table ocenki;
    QVector<TRow> students;           // in the order of the file
    QVector<TRow> marks;
    QStringList refused;
    QStringList orphans;              // "ocenki.db, запись 7: шифр 99"
    int blankCodes = 0;
    int duplicateCodes = 0;
    int unfitValues = 0;
    int undecodedTexts = 0;

    // Finds spisok.db and ocenki.db in Folder (letter case aside) and
    // reads them; CodePage 0 takes each header's. A file missing, damaged,
    // or without a field of the register (or with one of a type that cannot
    // hold it) raises EParadoxError; refused records do not.
    static ParadoxSource Read(const QString &Folder, int CodePage);
    // The code page that the option --codepage of Args names, Default when
    // it is not given; a number the Paradox tables do not know is a usage
    // error naming the known ones.
    static int CodePageOption(const Arguments &Args, int Default);

    // What was found, on the terminal: the counts, the fields left out,
    // and every refused record and orphan mark (the first ones of many).
    void Describe() const;
    // How the text reads in the code page it was decoded by: the first few
    // different values of every text field of each table, so that names
    // garbled by a wrong code page show before anything is stored.
    void DescribeText() const;

    // Stores the rows in one transaction of Db: into an empty register,
    // or, with Replace, in place of all it holds. Anything refused rolls
    // the whole transaction back.
    void Store(Engine &Db, bool Replace) const;
};
