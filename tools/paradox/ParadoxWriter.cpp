/*
 * Builds a Paradox table in two stages: records are encoded into memory one at a time, and the
 * file's data blocks are written in a single pass at the end. The constructor has pxlib create the
 * header and fixes each field's offset; Set fills the current record at those offsets, Append
 * moves its bytes to the accumulated rows, and Finish splits the rows into chained blocks, then
 * updates the header and closes the file. Errors leave as EParadoxError through refuse, and Finish
 * must come last, once.
 */
#include "ParadoxWriter.h"

#include "SystemError.h"

#include <QFile>
#include <QFileInfo>

// pxlib's header declares its C functions without C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <cstdio>
#include <unistd.h>

#include <QtEndian>

ParadoxWriter::ParadoxWriter(int Descriptor, QVector<Paradox::Field> Fields, int CodePage, const QString &Shown)
    : m_shown(Shown), m_fields(std::move(Fields))
{
    // pxlib reads back what it has written as it goes.
    FILE *file = ::fdopen(Descriptor, "w+b");
    if (!file) {
        // Saved before close(), which may change errno itself.
        const int error = errno;
        ::close(Descriptor);
        refuse(QStringLiteral("файл не создаётся: %1").arg(SystemErrorText(error)));
    }
    // From here m_px closes the stream, so a throw further down the constructor still releases the
    // file through the member's destructor.
    m_px.setFile(file);
    const QByteArray codec = Paradox::CodecName(CodePage);
    m_encoder = QStringEncoder(codec.constData());
    if (codec.isEmpty() || !m_encoder.isValid())
        refuse(QStringLiteral("неизвестная кодовая страница %1").arg(CodePage));


    // pxlib takes the field list as its own and frees it with the table.
    px_doc *doc = m_px.doc();
    // The list must come from the document's own allocator, because pxlib frees it through the
    // matching release function; PxDocument also notes the block, so it is freed if construction
    // fails.
    auto *list = static_cast<pxfield_t *>(doc->malloc(doc, sizeof(pxfield_t) * size_t(m_fields.size()), "studreg fields"));
    if (!list)
        throw std::bad_alloc();
    int offset = 0;
    for (int i = 0; i < m_fields.size(); ++i) {
        Paradox::Field &f = m_fields[i];
        // Offsets are running sums of the lengths: fields of 4, 30 and 8 bytes start at 0, 4 and
        // 34, and the final sum, 42, is the record size.
        f.offset = offset;
        offset += f.length;
        list[i].px_fname = PX_strdup(doc, f.name.toLatin1().constData());
        list[i].px_ftype = char(f.type);
        list[i].px_flen = f.length;
        list[i].px_fdc = f.decimals;
    }
    if (PX_create_fp(doc, list, int(m_fields.size()), file, pxfFileTypNonIndexDB) < 0)
        refuse(QStringLiteral("таблица не создаётся: %1").arg(failure()));
    // The code page goes straight into the header: pxlib's encoding
    // settings would recode the text, or leave the header's code page as
    // it was.
    doc->px_head->px_doscodepage = CodePage;
    PX_set_parameter(doc, "tablename", QFileInfo(m_shown).completeBaseName().toLatin1().constData());
    m_record = QByteArray(offset, '\0');
}

ParadoxWriter::~ParadoxWriter() = default;

// Why pxlib failed: what the file system refused, when it refused, in
// Russian; pxlib's own words otherwise.
QString ParadoxWriter::failure() const
{
    // Read first, before another call here can overwrite it.
    const int error = errno;
    if (m_px.file() && std::ferror(m_px.file()) && error != 0)
        return SystemErrorText(error);
    return QStringLiteral("ошибка библиотеки Paradox (%1)").arg(m_px.message());
}

void ParadoxWriter::refuse(const QString &Why) const
{
    throw EParadoxError(QStringLiteral("Таблица %1: %2").arg(m_shown, Why));
}

void ParadoxWriter::Set(int Field, const QVariant &Value)
{
    const Paradox::Field &f = m_fields.at(Field);
    char *bytes = m_record.data() + f.offset;
    // Zeroing first makes a blank the default, clears what an earlier Set of the same field left,
    // and pads short text with zeros.
    std::memset(bytes, 0, size_t(f.length));
    if (!Value.isValid() || Value.isNull())
        return;
    // m_records counts the records already appended, so the one being built is numbered from 1 in
    // messages.
    const QString record = QStringLiteral("запись %1, поле «%2»: ").arg(m_records + 1).arg(f.name);
    switch (f.type) {
    case Paradox::Alpha: {
        const QByteArray text = m_encoder.encode(Value.toString());
        if (m_encoder.hasError()) {
            // The error state stays in the encoder, so without the reset later valid text would be
            // refused too.
            m_encoder.resetState();
            refuse(record + QStringLiteral("в тексте «%1» есть знаки, которых нет в кодовой странице")
                                .arg(Value.toString()));
        }
        if (text.size() > f.length)
            refuse(record + QStringLiteral("текст длиннее поля (%1 байт)").arg(f.length));
        std::memcpy(bytes, text.constData(), size_t(text.size()));
        return;
    }
    case Paradox::Long: {
        const qint64 v = Value.toLongLong();
        // The smallest qint32 is excluded, for the reason shown at the Short case below.
        if (v < -std::numeric_limits<qint32>::max() || v > std::numeric_limits<qint32>::max())
            refuse(record + QStringLiteral("число %1 не помещается в поле").arg(v));
        PX_put_data_long(m_px.doc(), bytes, f.length, int(v));
        return;
    }
    case Paradox::Short: {
        const qint64 v = Value.toLongLong();
        // The lower bound is -32767: with its sign bit flipped, -32768 (0x8000) would be stored as
        // 0x0000, which is a blank.
        if (v < -std::numeric_limits<qint16>::max() || v > std::numeric_limits<qint16>::max())
            refuse(record + QStringLiteral("число %1 не помещается в поле").arg(v));
        PX_put_data_short(m_px.doc(), bytes, f.length, short(v));
        return;
    }
    case Paradox::Number:
    case Paradox::Currency: {
        const double v = Value.toDouble();
        if (!std::isfinite(v))
            refuse(record + QStringLiteral("значение не число"));
        PX_put_data_double(m_px.doc(), bytes, f.length, v);
        return;
    }
    // Reached only with a value present; a field of such a type can still be left blank, since
    // blanks return before the switch.
    default:
        refuse(record + QStringLiteral("тип %1 не записывается").arg(Paradox::TypeName(f.type)));
    }
}

void ParadoxWriter::Append()
{
    m_rows += m_record;
    ++m_records;
    // fill() keeps the size, so the field offsets stay valid for the next record.
    m_record.fill('\0');
}

void ParadoxWriter::Finish()
{
    px_doc *doc = m_px.doc();
    pxhead_t &head = *doc->px_head;
    const qsizetype recordSize = m_record.size();
    // The records in data blocks of the size pxlib chose for the record,
    // larger where the file's 65,535 blocks would not hold them.
    int kib = head.px_maxtablesize;
    // Rounds up after taking off the six-byte block header: 42-byte records in 2 KiB give 2042 /
    // 42 = 48 per block, so 100 records need 3 blocks. A record too big for the block yields the
    // maximum, which makes the loop below try a larger one.
    const auto blocksFor = [&](int Kib) {
        const qsizetype perBlock = (Kib * 1024 - 6) / recordSize;
        return perBlock > 0 ? (m_records + perBlock - 1) / perBlock : std::numeric_limits<qsizetype>::max();
    };
    constexpr qsizetype mostBlocks = 65535;
    while (blocksFor(kib) > mostBlocks && kib < 32)
        kib = qMin(32, kib * 2);
    const qsizetype blocks = blocksFor(kib);
    if (blocks > mostBlocks)
        refuse(QStringLiteral("записей %1 больше, чем вмещает таблица Paradox").arg(m_records));
    const qsizetype blockSize = kib * 1024;
    const qsizetype perBlock = (blockSize - 6) / recordSize;

    FILE *file = m_px.file();
    // Data blocks start right after the header, whose size pxlib settled when it created the
    // table.
    if (std::fseek(file, long(head.px_headersize), SEEK_SET) != 0)
        refuse(QStringLiteral("файл не записан: %1").arg(SystemErrorText(errno)));
    QByteArray block(blockSize, '\0');
    for (qsizetype b = 0; b < blocks; ++b) {
        const qsizetype first = b * perBlock;
        const qsizetype count = qMin(perBlock, m_records - first);
        block.fill('\0');
        uchar *h = reinterpret_cast<uchar *>(block.data());
        // Blocks are numbered from 1 while b counts from 0, so this block is b + 1. With three
        // blocks the next links are 2, 3, 0 and the previous links 0, 1, 2.
        qToLittleEndian<quint16>(quint16(b + 1 < blocks ? b + 2 : 0), h);    // next
        qToLittleEndian<quint16>(quint16(b), h + 2);                          // previous
        // Rounding up leaves at least one record in the last block, so the offset is never
        // negative; 48 records of 42 bytes give 1974. Even a 32 KiB block keeps it within qint16.
        qToLittleEndian<qint16>(qint16((count - 1) * recordSize), h + 4);     // last record
        std::memcpy(block.data() + 6, m_rows.constData() + first * recordSize, size_t(count * recordSize));
        if (std::fwrite(block.constData(), 1, size_t(blockSize), file) != size_t(blockSize))
            refuse(QStringLiteral("файл не записан до конца: %1").arg(SystemErrorText(errno)));
    }
    // These must be set before the header is written below. An empty table has no blocks, so its
    // first and last block numbers are both 0.
    head.px_maxtablesize = kib;
    head.px_numrecords = int(m_records);
    head.px_fileblocks = unsigned(blocks);
    head.px_firstblock = blocks > 0 ? 1 : 0;
    head.px_lastblock = unsigned(blocks);
    // Setting the table's name has pxlib write the whole header again, now
    // with the blocks and records.
    if (PX_set_parameter(doc, "tablename", QFileInfo(m_shown).completeBaseName().toLatin1().constData()) < 0)
        refuse(QStringLiteral("заголовок не записан: %1").arg(failure()));
    // Buffered data may fail only at the flush inside close(). Clearing errno keeps an old error
    // out of the message, and EIO stands in when the stream reports failure without a code.
    // close() also deletes the px_doc, so doc and head are invalid afterwards.
    errno = 0;
    if (!m_px.close())
        refuse(QStringLiteral("файл не записан до конца: %1").arg(SystemErrorText(errno ? errno : EIO)));
}
