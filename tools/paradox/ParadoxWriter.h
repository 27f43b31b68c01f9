#pragma once

#include "ParadoxTable.h"
#include "PxDocument.h"

#include <QByteArray>
#include <QStringEncoder>
#include <QVariant>
#include <QVector>

// A new Paradox table file written through pxlib, unkeyed, with the code
// page set in its header and text encoded here into that code page.
//
// pxlib writes the header and the field list; the data blocks are laid out
// here, in the layout ParadoxTable.h describes and ParadoxReader checks,
// full blocks chained in order. pxlib's own PX_put_record writes its whole
// header again after every record and a new block a byte at a time, which
// made an export many times slower than reading the same tables back.
//
// The table is written through the descriptor given; Finish() tells
// whether all of it reached the file. Where the table is finally named,
// and what happens to a table left unfinished, is the caller's: the
// commands write it under a temporary name (see StagedFiles).
//
//   ParadoxWriter out(staged.Add(dir + "/spisok.db"), fields, 1251, dir + "/spisok.db");
//   out.Set(0, 17); out.Set(1, "Иванов Иван Иванович"); out.Set(2, QVariant()); // blank
//   out.Append();
//   out.Finish();
class ParadoxWriter
{
public:
    // Writes the table through Descriptor (a new empty file, open for
    // reading and writing), which it takes and closes. Fields' offsets are
    // filled in from their order and lengths; messages name the table
    // Shown, the name it will take. Raises EParadoxError.
    ParadoxWriter(int Descriptor, QVector<Paradox::Field> Fields, int CodePage, const QString &Shown);
    ~ParadoxWriter();
    ParadoxWriter(const ParadoxWriter &) = delete;
    ParadoxWriter &operator=(const ParadoxWriter &) = delete;

    // The value of Field in the record being built; an invalid QVariant
    // leaves it blank. Raises EParadoxError for text that the code page
    // cannot hold or that is longer than the field, and for a number that
    // the field's type cannot hold.
    void Set(int Field, const QVariant &Value);
    // Keeps the record and starts a blank one.
    void Append();
    // Writes the blocks and the header; raises EParadoxError, in Russian,
    // when the file system refuses them.
    void Finish();

    qsizetype records() const { return m_records; }

private:
    [[noreturn]] void refuse(const QString &Why) const;
    QString failure() const;

    QString m_shown;
    QVector<Paradox::Field> m_fields;
    PxDocument m_px;
    QByteArray m_record;
    QByteArray m_rows;          // the records appended, one after another
    QStringEncoder m_encoder;
    qsizetype m_records = 0;
};
