#pragma once

#include "ParadoxTable.h"
#include "PxDocument.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QVariant>
#include <QVector>

// One Paradox table file opened for reading only, checked whole before a
// record is read.
//
// The file is opened with fopen(path, "rb"); nothing is ever written to
// it, so a read-only share serves and the file's bytes and times stay as
// they were. Its fixed header is read and checked here before pxlib sees
// the file: the type, version, block size, encryption, the file's size
// against the header's blocks (see ParadoxTable.h), the first block and
// the record count; only then does pxlib's PX_open_fp read the header and
// field list, whose record size is held against the fields. The chain of
// data blocks is then walked from the first block, every block visited
// once, and its record counts must add up to the header's count. A file
// that fails any of these — empty, truncated, padded, under a password, a
// header from another file — is refused with EParadoxError, and nothing
// of pxlib's or the file stays open.
//
// Records are read from the blocks of that chain, only as many from each
// block as the block counts, so the free space of a block (where deleted
// records leave their bytes) is never read. Values are converted by
// pxlib's PX_get_data_* functions; whether a value is blank is decided
// from the field's own bytes (all zero), since pxlib reports some blank
// numbers as 0 or as the smallest long. Text is decoded here from the
// table's code page, never by pxlib's own recoding.
//
//   ParadoxReader table("/share/SPISOK.DB");
//   for (int r = 0; r < table.recordCount(); ++r) {
//       table.read(r);                                   // record r, 0-based
//       QVariant shifr = table.value(table.fieldIndex("Shifr"));
//   }
class ParadoxReader
{
public:
    // Opens and checks Path; CodePage 0 decodes text by the header's code
    // page, another number overrides it (a header that says 1252 over
    // Windows-1251 text). Raises EParadoxError.
    explicit ParadoxReader(const QString &Path, int CodePage = 0);
    ~ParadoxReader();
    ParadoxReader(const ParadoxReader &) = delete;
    ParadoxReader &operator=(const ParadoxReader &) = delete;

    QString path() const { return m_path; }
    QString fileName() const;                 // "SPISOK.DB", for messages
    const QVector<Paradox::Field> &fields() const { return m_fields; }
    int fieldIndex(const QString &Name) const; // case-insensitive; -1 when absent
    int recordCount() const { return int(m_records.size()); }
    int headerCodePage() const { return m_headerCodePage; }
    int codePage() const { return m_codePage; }

    // Reads record Record (0-based) into the current record; a read
    // failure raises EParadoxError naming the record.
    void read(int Record);

    bool isBlank(int Field) const;
    // The current record's value of Field: an invalid QVariant when blank;
    // otherwise qint64 (short, long, autoincrement), double (number,
    // currency, BCD), bool (logical) or QString (alpha). Text that the code
    // page cannot decode sets *Undecodable and comes back with U+FFFD in
    // place of the bytes.
    QVariant value(int Field, bool *Undecodable = nullptr) const;

private:
    [[noreturn]] void refuse(const QString &Why) const;
    int openTable(const QString &Path);
    void checkFixedHeader(const unsigned char *Head, qint64 FileSize);
    void checkFields();
    void walkBlocks();

    QString m_path;
    PxDocument m_px;
    QVector<Paradox::Field> m_fields;
    int m_recordSize = 0;
    int m_headerSize = 0;
    int m_blockSize = 0;
    int m_fileBlocks = 0;
    int m_firstBlock = 0;
    int m_headerRecords = 0;
    int m_headerCodePage = 0;
    int m_codePage = 0;
    QVector<qint64> m_records;   // file offset of every record, in chain order
    QByteArray m_record;         // the current record's bytes
    int m_current = -1;
    mutable QStringDecoder m_decoder;
};
