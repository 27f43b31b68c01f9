/*
 * Builds small Paradox tables through pxlib, reads them back, and alters finished files byte by
 * byte. Write turns a Table into a pxlib field array and fixed-size records laid out field after
 * field; Read turns the records back into QVariants. Both open the file through stdio themselves,
 * hand pxlib the stream, and collect its messages in a QString through the keep callback. Patch,
 * Truncate and DropLastRecords work on the file without pxlib, so they are for use after Write has
 * returned.
 */
#include "ParadoxFixture.h"

#include <QFile>

#include <cstdio>
#include <cstring>

extern "C" {
#include <paradox.h>
}

namespace ParadoxFixture {

namespace {

// Data is the user pointer given to PX_new3, here a QString of the caller's; each message replaces
// the one before, so the last one remains.
void keep(pxdoc_t *, int, const char *Message, void *Data)
{
    *static_cast<QString *>(Data) = QString::fromLocal8Bit(Message);
}

// The quint8 casts stop a byte above 0x7f from being sign-extended: 34 12 gives 0x1234, and 00 80
// gives 32768.
quint16 le16(const QByteArray &B, int At)
{
    return quint16(quint8(B.at(At)) | (quint8(B.at(At + 1)) << 8));
}

// A negative V is stored as two's complement: -100 becomes 9C FF, and qint16(le16()) gives -100
// again.
void put16(QByteArray &B, int At, int V)
{
    B[At] = char(V & 0xff);
    B[At + 1] = char((V >> 8) & 0xff);
}

} // namespace

bool Write(const QString &Path, const Table &Def, QString *Error)
{
    QString message;
    FILE *fp = std::fopen(QFile::encodeName(Path).constData(), "w+b");
    if (!fp)
        return false;
    pxdoc_t *doc = PX_new3(keep, nullptr, nullptr, nullptr, &message);
    auto *fields = static_cast<pxfield_t *>(doc->malloc(doc, sizeof(pxfield_t) * size_t(Def.fields.size()), "fixture"));
    int size = 0;
    for (int i = 0; i < Def.fields.size(); ++i) {
        const Field &f = Def.fields.at(i);
        fields[i].px_fname = PX_strdup(doc, f.name.constData());
        fields[i].px_ftype = char(f.type);
        // A BCD value takes 17 bytes whatever its precision, and f.length goes to px_fdc instead.
        // An alpha of 20 and a BCD with 2 decimals make a record of 37 bytes.
        fields[i].px_flen = f.type == pxfBCD ? 17 : f.length;
        fields[i].px_fdc = f.type == pxfBCD ? f.length : 0;
        size += fields[i].px_flen;
    }
    bool ok = PX_create_fp(doc, fields, int(Def.fields.size()), fp,
                           Def.keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) == 0;
    if (ok) {
        doc->px_head->px_doscodepage = Def.codePage;
        doc->px_head->px_primarykeyfields = Def.keyFields;
        QByteArray record(size, '\0');
        for (const Record &r : Def.records) {
            // One buffer serves all the records. Clearing it leaves a skipped value as zero bytes,
            // which Paradox takes for blank, and pads a short alpha.
            record.fill('\0');
            int offset = 0;
            for (int i = 0; i < Def.fields.size(); ++i) {
                const Field &f = Def.fields.at(i);
                char *at = record.data() + offset;
                const QVariant v = r.value(i);
                // Moved on before the blank check, so that a skipped field still keeps its room in
                // the record.
                offset += fields[i].px_flen;
                if (!v.isValid())
                    continue;
                switch (f.type) {
                case pxfAlpha: {
                    const QByteArray bytes = v.toByteArray();
                    std::memcpy(at, bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), f.length)));
                    break;
                }
                case pxfShort: PX_put_data_short(doc, at, 2, short(v.toInt())); break;
                case pxfLong:
                case pxfAutoInc: PX_put_data_long(doc, at, 4, v.toInt()); break;
                case pxfNumber:
                case pxfCurrency: PX_put_data_double(doc, at, 8, v.toDouble()); break;
                case pxfLogical: PX_put_data_byte(doc, at, 1, v.toBool() ? 1 : 0); break;
                case pxfBCD: {
                    QByteArray text = v.toString().toLatin1();
                    PX_put_data_bcd(doc, at, f.length, text.data());
                    break;
                }
                }
            }
            if (PX_put_record(doc, record.data()) < 0) {
                ok = false;
                break;
            }
        }
    }
    // The document still refers to the stream, so it is closed and deleted before fclose, which
    // flushes the rest to disk.
    PX_close(doc);
    PX_delete(doc);
    std::fclose(fp);
    if (!ok && Error)
        *Error = message;
    return ok;
}

ReadBack Read(const QString &Path)
{
    ReadBack back;
    QString message;
    FILE *fp = std::fopen(QFile::encodeName(Path).constData(), "rb");
    if (!fp)
        return back;
    pxdoc_t *doc = PX_new3(keep, nullptr, nullptr, nullptr, &message);
    if (PX_open_fp(doc, fp) == 0) {
        back.ok = true;
        back.codePage = doc->px_head->px_doscodepage;
        back.keyFields = doc->px_head->px_primarykeyfields;
        const int n = PX_get_num_fields(doc);
        for (int r = 0; r < PX_get_num_records(doc); ++r) {
            pxval_t **values = PX_retrieve_record(doc, r);
            if (!values) {
                back.ok = false;
                break;
            }
            Record record;
            for (int i = 0; i < n; ++i) {
                const pxval_t *v = values[i];
                if (v->isnull)
                    record << QVariant();
                else if (v->type == pxfAlpha)
                    record << QByteArray(v->value.str.val, v->value.str.len);
                else if (v->type == pxfNumber || v->type == pxfCurrency)
                    record << v->value.dval;
                else if (v->type == pxfBCD)
                    record << QString::fromLatin1(v->value.str.val);
                else
                    record << int(v->value.lval);
                // The text is freed before the pxval_t that points to it; record already holds its
                // own copy.
                if ((v->type == pxfAlpha || v->type == pxfBCD) && v->value.str.val)
                    doc->free(doc, v->value.str.val);
                doc->free(doc, values[i]);
            }
            doc->free(doc, values);
            back.records << record;
        }
    }
    PX_close(doc);
    PX_delete(doc);
    std::fclose(fp);
    return back;
}

bool Patch(const QString &Path, qint64 Offset, const QByteArray &Bytes)
{
    QFile f(Path);
    return f.open(QIODevice::ReadWrite) && f.seek(Offset) && f.write(Bytes) == Bytes.size();
}

bool Truncate(const QString &Path, qint64 Size)
{
    return QFile::resize(Path, Size);
}

// N must not exceed the records in the first block. With 50-byte records, ten of them in the block
// and N = 3, the block's last-record offset goes from 450 to 300 and the header's count from 10 to
// 7.
bool DropLastRecords(const QString &Path, int N)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const int recordSize = le16(bytes, 0);
    const int headerSize = le16(bytes, 2);
    const int records = int(le16(bytes, NumRecordsOffset));
    const int firstBlock = le16(bytes, 0x0E);
    // Blocks are numbered from 1 and their size is kept in units of 1024 bytes: a 2048-byte
    // header, first block 3 and size 2 give 2048 + 2 * 2048 = 6144.
    const int block = headerSize + (firstBlock - 1) * int(quint8(bytes.at(5))) * 1024;
    const int last = qint16(le16(bytes, block + 4));
    put16(bytes, block + 4, last - N * recordSize);
    put16(bytes, NumRecordsOffset, records - N);
    f.seek(0);
    return f.write(bytes) == bytes.size();
}

} // namespace ParadoxFixture
