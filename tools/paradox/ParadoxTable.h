#pragma once

#include "Exception.h"

#include <QString>
#include <QVector>

// What the Paradox tables of the register being replaced are made of, as
// studreg-admin reads and writes them. The files themselves go through
// pxlib; this unit keeps to the parts of the format that pxlib leaves to
// its caller (see ParadoxReader and ParadoxWriter).
//
// A table file (.db) is a header of HeaderSize bytes followed by FileBlocks
// data blocks of BlockSize bytes (1 to 32 KiB), so that
//
//   file size = HeaderSize + FileBlocks × BlockSize
//
// Each data block begins with six bytes, little-endian:
//
//   offset  size  meaning
//   0       2     number of the next block in the chain (0: the last)
//   2       2     number of the previous block (0: the first)
//   4       2     offset of the block's last record (signed; -RecordSize
//                 when the block holds none)
//
// and holds (offset / RecordSize) + 1 records one after another; the rest
// of the block is free space that may still hold the bytes of deleted
// records. A record is its fields' bytes in the order of the fields. A
// blank value is all zero bytes, in every type: a number that is there has
// its sign bit flipped, so that even zero is not all zeros.

namespace Paradox {

// Where the fixed part of a table's header keeps what is checked before
// pxlib reads it (byte offsets, little-endian words). From file version 5
// (Paradox 4) on, the fixed part is followed by a data header that holds
// the code page and the second encryption word; before, by the field list.
enum HeaderLayout : int {
    RecordSizeAt = 0x00,          // 2 bytes
    HeaderSizeAt = 0x02,          // 2
    FileTypeAt = 0x04,            // 1: DataFileKeyed, DataFileUnkeyed, or an index
    BlockSizeAt = 0x05,           // 1: KiB per data block, 1 to 32
    RecordCountAt = 0x06,         // 4
    FileBlocksAt = 0x0C,          // 2
    FirstBlockAt = 0x0E,          // 2
    FieldCountAt = 0x21,          // 2
    EncryptionAt = 0x25,          // 4: 0, a password's word, or EncryptionInDataHeader
    FileVersionAt = 0x39,         // 1: FirstVersion to LastVersion
    DataHeaderEncryptionAt = 0x5C, // 4
    FixedHeaderSizeBeforeDataHeader = 0x58,
    FixedHeaderSize = 0x78,
    FirstVersion = 3,             // Paradox 3
    FirstVersionWithDataHeader = 5,
    LastVersion = 12,             // Paradox 7
    DataFileKeyed = 0,
    DataFileUnkeyed = 2,
};
constexpr quint32 EncryptionInDataHeader = 0xFF00FF00u;

// The field types that the register's tables may use (pxlib's codes).
enum FieldType : int {
    Alpha = 0x01,
    Short = 0x03,
    Long = 0x04,
    Currency = 0x05,
    Number = 0x06,
    Logical = 0x09,
    AutoInc = 0x16,
    Bcd = 0x17,
};

// The Russian name of a Paradox field type ("число", "короткое целое"),
// for messages; an unknown code gives its number.
QString TypeName(int Type);

struct Field
{
    QString name;
    int type = Alpha;
    int length = 0;     // bytes in the record (BCD: always 17)
    int decimals = 0;   // BCD: digits after the point
    int offset = 0;     // of its bytes in the record
};

// The bytes a field of Type takes in a record (BCD: 17), 0 for text and
// for the types the register does not use, whose length varies.
int TypeSize(int Type);

// The code page's decoder name for QStringDecoder/QStringEncoder
// ("windows-1251" for 1251, "IBM866" for 866); empty when unknown.
QByteArray CodecName(int CodePage);

} // namespace Paradox

// A table file that cannot be read or written as a Paradox table. The
// message names the file, and the record where there is one.
class EParadoxError : public Exception
{
public:
    using Exception::Exception;
};
