#include "ParadoxReader.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

// pxlib's header declares its C functions without C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// pxlib's messages arrive here; a failure is reported by its return value,
// so the text is only kept for the refusal.
void keepMessage(pxdoc_t *, int, const char *Message, void *Data)
{
    static_cast<QString *>(Data)->operator=(QString::fromLocal8Bit(Message));
}

// pxlib gives BCD values as text such as "-12.50", always with a point:
// parsed as such, whatever the user's locale says of decimal commas.
bool parseDecimal(const char *Text, double &Value)
{
    const char *end = Text + std::strlen(Text);
    if (*Text == '+')
        ++Text;
    const auto [ptr, ec] = std::from_chars(Text, end, Value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end;
}

} // namespace

ParadoxReader::ParadoxReader(const QString &Path, int CodePage)
    : m_path(Path)
{
    const QFileInfo info(Path);
    if (!info.isFile())
        refuse(QStringLiteral("файл не найден"));
    const qint64 size = info.size();
    // Below the fixed part of a header pxlib would read past the file's
    // end and decide on whatever its buffers held.
    constexpr qint64 smallestHeader = 0x78;
    if (size == 0)
        refuse(QStringLiteral("файл пуст"));
    if (size < smallestHeader)
        refuse(QStringLiteral("файл короче заголовка таблицы Paradox (%1 байт)").arg(size));

    m_file = std::fopen(QFile::encodeName(Path).constData(), "rb");
    if (!m_file)
        refuse(QStringLiteral("файл не открывается для чтения: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));

    // The header's own first words, before pxlib believes them.
    unsigned char head[6];
    if (std::fread(head, 1, sizeof head, m_file) != sizeof head)
        refuse(QStringLiteral("заголовок не читается"));
    m_recordSize = qFromLittleEndian<quint16>(head);
    m_headerSize = qFromLittleEndian<quint16>(head + 2);
    if (m_recordSize == 0 || m_headerSize < smallestHeader || m_headerSize > size)
        refuse(QStringLiteral("заголовок повреждён или это не таблица Paradox"));
    std::rewind(m_file);

    m_doc = PX_new3(keepMessage, nullptr, nullptr, nullptr, &m_message);
    if (!m_doc)
        refuse(QStringLiteral("нет памяти для чтения таблицы"));
    int opened;
    {
        // pxlib prints some findings about the header straight to standard
        // error, in English and whatever its settings; the checks below
        // refuse the same faults in Russian.
        std::fflush(stderr);
        const int savedErrors = dup(STDERR_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY);
        if (savedErrors >= 0 && nowhere >= 0)
            dup2(nowhere, STDERR_FILENO);
        opened = PX_open_fp(m_doc, m_file);
        std::fflush(stderr);
        if (savedErrors >= 0 && nowhere >= 0)
            dup2(savedErrors, STDERR_FILENO);
        if (nowhere >= 0)
            close(nowhere);
        if (savedErrors >= 0)
            close(savedErrors);
    }
    if (opened < 0)
        refuse(QStringLiteral("это не таблица Paradox или её заголовок повреждён (%1)").arg(m_message));
    checkHeader(size);

    m_headerCodePage = m_doc->px_head->px_doscodepage;
    m_codePage = CodePage > 0 ? CodePage : m_headerCodePage;
    const QByteArray codec = Paradox::CodecName(m_codePage);
    m_decoder = QStringDecoder(codec.constData());
    if (codec.isEmpty() || !m_decoder.isValid())
        refuse(QStringLiteral("неизвестная кодовая страница %1; укажите её параметром --codepage").arg(m_codePage));
    walkBlocks();
}

ParadoxReader::~ParadoxReader()
{
    if (m_doc) {
        // PX_close closes only the files that pxlib opened itself.
        PX_close(m_doc);
        PX_delete(m_doc);
    }
    if (m_file)
        std::fclose(m_file);
}

QString ParadoxReader::fileName() const
{
    return QFileInfo(m_path).fileName();
}

void ParadoxReader::refuse(const QString &Why) const
{
    throw EParadoxError(QStringLiteral("Таблица %1: %2").arg(m_path, Why));
}

void ParadoxReader::checkHeader(qint64 FileSize)
{
    const pxhead_t &h = *m_doc->px_head;
    if (h.px_encryption != 0)
        refuse(QStringLiteral("таблица защищена паролем"));
    if (h.px_filetype != pxfFileTypIndexDB && h.px_filetype != pxfFileTypNonIndexDB)
        refuse(QStringLiteral("это не файл данных таблицы (тип файла %1)").arg(int(h.px_filetype)));
    const int kib = h.px_maxtablesize;
    if (kib < 1 || kib > 32)
        refuse(QStringLiteral("недопустимый размер блока в заголовке (%1 КиБ)").arg(kib));
    m_blockSize = kib * 1024;
    m_fileBlocks = int(h.px_fileblocks);
    m_headerRecords = h.px_numrecords;
    if (h.px_recordsize != m_recordSize || h.px_headersize != m_headerSize)
        refuse(QStringLiteral("заголовок повреждён"));
    const qint64 expected = qint64(m_headerSize) + qint64(m_fileBlocks) * m_blockSize;
    if (FileSize != expected)
        refuse(QStringLiteral("размер файла %1 байт, а по заголовку должен быть %2 (%3 + %4 блоков по %5): "
                              "файл обрезан или повреждён")
                   .arg(FileSize).arg(expected).arg(m_headerSize).arg(m_fileBlocks).arg(m_blockSize));
    if (h.px_numfields <= 0)
        refuse(QStringLiteral("в таблице нет полей"));

    int offset = 0;
    for (int i = 0; i < h.px_numfields; ++i) {
        const pxfield_t &f = h.px_fields[i];
        Paradox::Field field;
        field.name = QString::fromLatin1(f.px_fname ? f.px_fname : "");
        field.type = static_cast<unsigned char>(f.px_ftype);
        field.length = f.px_flen;
        field.decimals = f.px_fdc;
        field.offset = offset;
        if (field.length <= 0)
            refuse(QStringLiteral("у поля «%1» нулевая длина").arg(field.name));
        offset += field.length;
        m_fields << field;
    }
    if (offset != m_recordSize)
        refuse(QStringLiteral("размер записи в заголовке (%1) не равен сумме длин полей (%2)")
                   .arg(m_recordSize).arg(offset));
    const qint64 perBlock = (m_blockSize - 6) / m_recordSize;
    if (m_headerRecords < 0 || m_headerRecords > perBlock * m_fileBlocks)
        refuse(QStringLiteral("число записей в заголовке (%1) не помещается в блоки файла").arg(m_headerRecords));
}

void ParadoxReader::walkBlocks()
{
    const pxhead_t &h = *m_doc->px_head;
    QSet<int> seen;
    int block = m_fileBlocks == 0 ? 0 : int(h.px_firstblock);
    while (block != 0) {
        if (block < 1 || block > m_fileBlocks || seen.contains(block))
            refuse(QStringLiteral("цепочка блоков данных повреждена (блок %1)").arg(block));
        seen.insert(block);
        const qint64 start = qint64(m_headerSize) + qint64(block - 1) * m_blockSize;
        unsigned char head[6];
        if (std::fseek(m_file, long(start), SEEK_SET) != 0 || std::fread(head, 1, sizeof head, m_file) != sizeof head)
            refuse(QStringLiteral("блок данных %1 не читается").arg(block));
        const int last = qFromLittleEndian<qint16>(head + 4);
        int count = 0;
        if (last >= 0) {
            if (last % m_recordSize != 0 || last + m_recordSize > m_blockSize - 6)
                refuse(QStringLiteral("блок данных %1 повреждён").arg(block));
            count = last / m_recordSize + 1;
        }
        for (int r = 0; r < count; ++r)
            m_records << start + 6 + qint64(r) * m_recordSize;
        if (m_records.size() > m_headerRecords)
            break;
        block = qFromLittleEndian<quint16>(head);
    }
    if (m_records.size() != m_headerRecords)
        refuse(QStringLiteral("число записей в заголовке (%1) не совпадает с блоками данных (%2)")
                   .arg(m_headerRecords).arg(m_records.size()));
}

int ParadoxReader::fieldIndex(const QString &Name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).name.compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void ParadoxReader::read(int Record)
{
    m_record.resize(m_recordSize);
    if (std::fseek(m_file, long(m_records.at(Record)), SEEK_SET) != 0
        || std::fread(m_record.data(), 1, size_t(m_recordSize), m_file) != size_t(m_recordSize)) {
        m_current = -1;
        refuse(QStringLiteral("запись %1 не читается").arg(Record + 1));
    }
    m_current = Record;
}

bool ParadoxReader::isBlank(int Field) const
{
    const Paradox::Field &f = m_fields.at(Field);
    const char *bytes = m_record.constData() + f.offset;
    for (int i = 0; i < f.length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

QVariant ParadoxReader::value(int Field, bool *Undecodable) const
{
    if (Undecodable)
        *Undecodable = false;
    if (isBlank(Field))
        return QVariant();
    const Paradox::Field &f = m_fields.at(Field);
    char *bytes = const_cast<char *>(m_record.constData()) + f.offset;
    switch (f.type) {
    case Paradox::Alpha: {
        const void *end = std::memchr(bytes, 0, size_t(f.length));
        const qsizetype n = end ? static_cast<const char *>(end) - bytes : f.length;
        QString text = m_decoder.decode(QByteArrayView(bytes, n));
        // A byte that has no character in the code page comes back as a
        // C1 control (the decoder's mapping of unassigned codes, such as
        // 0x98 in Windows-1251) or as U+FFFD; no letter of a name is either.
        bool undecodable = m_decoder.hasError();
        for (QChar c : std::as_const(text))
            undecodable = undecodable || (c.unicode() >= 0x80 && c.unicode() <= 0x9f) || c == QChar::ReplacementCharacter;
        if (undecodable) {
            if (Undecodable)
                *Undecodable = true;
            m_decoder.resetState();
        }
        return text;
    }
    case Paradox::Short: {
        short int v = 0;
        PX_get_data_short(m_doc, bytes, f.length, &v);
        return qint64(v);
    }
    case Paradox::Long:
    case Paradox::AutoInc: {
        long v = 0;
        PX_get_data_long(m_doc, bytes, f.length, &v);
        return qint64(v);
    }
    case Paradox::Number:
    case Paradox::Currency: {
        double v = 0;
        PX_get_data_double(m_doc, bytes, f.length, &v);
        return v;
    }
    case Paradox::Logical: {
        char v = 0;
        PX_get_data_byte(m_doc, bytes, f.length, &v);
        return v != 0;
    }
    case Paradox::Bcd: {
        char *text = nullptr;
        const int rc = PX_get_data_bcd(m_doc, reinterpret_cast<unsigned char *>(bytes), f.decimals, &text);
        double v = 0;
        const bool ok = rc > 0 && text && parseDecimal(text, v);
        if (text)
            m_doc->free(m_doc, text);
        if (!ok)
            refuse(QStringLiteral("запись %1, поле «%2»: двоично-десятичное значение не читается")
                       .arg(m_current + 1).arg(f.name));
        return v;
    }
    default:
        return QVariant();
    }
}
