#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// Paradox tables for the tests, written straight through pxlib (not through
// studreg-admin's own writer), and the damage done to them.
//
// A value is blank when invalid; otherwise an int for short, long and
// autoincrement fields, a double for number and currency, the text of the
// number for BCD ("4.50"), a bool for logical, and the bytes themselves
// for alpha (already in the table's code page).
namespace ParadoxFixture {

struct Field
{
    QByteArray name;
    int type;          // pxlib's code: pxfAlpha, pxfLong, ...
    int length;        // alpha: its size; BCD: the digits after the point
};

using Record = QVector<QVariant>;

struct Table
{
    QVector<Field> fields;
    QVector<Record> records;
    int codePage = 1251;
    int keyFields = 0;         // the first fields are the primary key
};

// Writes the table to Path; false with a message from pxlib on failure.
bool Write(const QString &Path, const Table &Def, QString *Error = nullptr);

// The records as pxlib's PX_retrieve_record reads them back, blank values
// invalid (as pxlib reports them), and the header's code page; for
// checking a fixture, not the program.
struct ReadBack
{
    bool ok = false;
    int codePage = 0;
    int keyFields = 0;
    QVector<Record> records;
};
ReadBack Read(const QString &Path);

// Damage: bytes put over the file at Offset, the file cut to Size.
bool Patch(const QString &Path, qint64 Offset, const QByteArray &Bytes);
bool Truncate(const QString &Path, qint64 Size);
// The last N records of the first data block deleted as Paradox deletes
// them: the block and the header count fewer records, and their bytes
// stay in the block's free space.
bool DropLastRecords(const QString &Path, int N);

// Offsets in the header (little-endian).
constexpr int RecordSizeOffset = 0x00;
constexpr int NumRecordsOffset = 0x06;

} // namespace ParadoxFixture
