#include "ParadoxReader.h"

#include "SystemError.h"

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
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account that owns a file, by name where it has one.
QString accountName(uid_t Uid)
{
    const struct passwd *pw = ::getpwuid(Uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(Uid);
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

// A table is opened where it lies; a link to it is followed only where it
// is the reader's own (or the system's): a table reached through a link
// that another account put in the folder may be a file that account
// cannot read itself, which the import would then hand to every clerk.
int ParadoxReader::openTable(const QString &Path)
{
    const QByteArray name = QFile::encodeName(Path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT)
        refuse(QStringLiteral("файл не найден"));
    struct stat link {}, target {};
    if (errno != ELOOP || ::lstat(name.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        refuse(QStringLiteral("файл не открывается для чтения: %1").arg(SystemErrorText(errno)));
    const QString to = QFileInfo(Path).symLinkTarget();
    if (link.st_uid != ::geteuid() && link.st_uid != 0)
        refuse(QStringLiteral("это ссылка на %1, которую сделала учётная запись «%2»; таблица по чужой ссылке не "
                              "читается: скопируйте её в папку сами")
                   .arg(to, accountName(link.st_uid)));
    if (::stat(name.constData(), &target) != 0)
        refuse(QStringLiteral("ссылка на %1 никуда не ведёт").arg(to));
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != target.st_dev || opened.st_ino != target.st_ino)) {
        ::close(fd);
        refuse(QStringLiteral("ссылку на %1 подменили, пока таблица открывалась").arg(to));
    }
    if (fd < 0)
        refuse(QStringLiteral("файл не открывается для чтения: %1").arg(SystemErrorText(errno)));
    return fd;
}

ParadoxReader::ParadoxReader(const QString &Path, int CodePage)
    : m_path(Path)
{
    const int fd = openTable(Path);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(QStringLiteral("файл не найден"));
    }
    FILE *file = ::fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        refuse(QStringLiteral("файл не открывается для чтения: %1").arg(SystemErrorText(error)));
    }
    m_px.setFile(file);
    const qint64 size = info.st_size;
    if (size == 0)
        refuse(QStringLiteral("файл пуст"));
    if (size < Paradox::FixedHeaderSize)
        refuse(QStringLiteral("файл короче заголовка таблицы Paradox (%1 байт)").arg(size));

    // Everything of the header that pxlib believes is held against the
    // file first: pxlib follows it without bounds of its own (an
    // encryption word it takes for a password makes it decrypt garbage
    // and walk that).
    unsigned char head[Paradox::FixedHeaderSize];
    if (std::fread(head, 1, sizeof head, file) != sizeof head)
        refuse(QStringLiteral("заголовок не читается"));
    checkFixedHeader(head, size);
    // pxlib follows the chain of data blocks as far as it goes (a chain
    // that comes back to a block is followed for ever): walked here first.
    walkBlocks();
    std::rewind(file);

    int opened;
    {
        // pxlib prints some findings about the header straight to standard
        // error, in English and whatever its settings; the checks here
        // refuse the same faults in Russian.
        std::fflush(stderr);
        const int savedErrors = dup(STDERR_FILENO);
        const int nowhere = open("/dev/null", O_WRONLY);
        if (savedErrors >= 0 && nowhere >= 0)
            dup2(nowhere, STDERR_FILENO);
        opened = PX_open_fp(m_px.doc(), file);
        std::fflush(stderr);
        if (savedErrors >= 0 && nowhere >= 0)
            dup2(savedErrors, STDERR_FILENO);
        if (nowhere >= 0)
            close(nowhere);
        if (savedErrors >= 0)
            close(savedErrors);
    }
    if (opened < 0)
        refuse(QStringLiteral("это не таблица Paradox или её заголовок повреждён (%1)").arg(m_px.message()));
    checkFields();

    m_headerCodePage = m_px.doc()->px_head->px_doscodepage;
    m_codePage = CodePage > 0 ? CodePage : m_headerCodePage;
    const QByteArray codec = Paradox::CodecName(m_codePage);
    m_decoder = QStringDecoder(codec.constData());
    if (codec.isEmpty() || !m_decoder.isValid())
        refuse(QStringLiteral("неизвестная кодовая страница %1; укажите её параметром --codepage").arg(m_codePage));
}

ParadoxReader::~ParadoxReader() = default;

QString ParadoxReader::fileName() const
{
    return QFileInfo(m_path).fileName();
}

void ParadoxReader::refuse(const QString &Why) const
{
    throw EParadoxError(QStringLiteral("Таблица %1: %2").arg(m_path, Why));
}

void ParadoxReader::checkFixedHeader(const unsigned char *Head, qint64 FileSize)
{
    using namespace Paradox;
    const auto damaged = [this](const QString &What) {
        refuse(QStringLiteral("это не таблица Paradox или её заголовок повреждён: %1").arg(What));
    };
    const int type = Head[FileTypeAt];
    if (type != DataFileKeyed && type != DataFileUnkeyed)
        damaged(QStringLiteral("тип файла %1, а у файла данных таблицы 0 или 2").arg(type));
    // The versions pxlib knows (Paradox 3 to 7); to another it gives no data
    // header, and would take its encryption from whatever its memory held.
    const int version = Head[FileVersionAt];
    if (version < FirstVersion || version > LastVersion)
        damaged(QStringLiteral("неизвестная версия файла %1").arg(version));
    const int kib = Head[BlockSizeAt];
    if (kib < 1 || kib > 32)
        damaged(QStringLiteral("размер блока %1 КиБ, а бывает от 1 до 32").arg(kib));
    m_recordSize = qFromLittleEndian<quint16>(Head + RecordSizeAt);
    m_headerSize = qFromLittleEndian<quint16>(Head + HeaderSizeAt);
    if (m_recordSize == 0)
        damaged(QStringLiteral("размер записи 0"));
    // The field list follows the fixed part (and, from Paradox 4 on, the
    // data header that holds the code page).
    const bool dataHeader = version >= FirstVersionWithDataHeader;
    const int fields = qFromLittleEndian<qint16>(Head + FieldCountAt);
    const int listAt = dataHeader ? FixedHeaderSize : FixedHeaderSizeBeforeDataHeader;
    if (m_headerSize < FixedHeaderSize || m_headerSize > FileSize)
        damaged(QStringLiteral("размер заголовка %1 байт при файле в %2").arg(m_headerSize).arg(FileSize));
    if (fields <= 0 || listAt + 2 * fields > m_headerSize)
        damaged(QStringLiteral("число полей %1 не помещается в заголовок").arg(fields));

    // A table under a password says so in the first encryption word, or,
    // when that word is the mark of "see the data header", in the second.
    quint32 encryption = qFromLittleEndian<quint32>(Head + EncryptionAt);
    if (encryption == EncryptionInDataHeader) {
        if (!dataHeader)
            damaged(QStringLiteral("признак шифрования без заголовка данных"));
        encryption = qFromLittleEndian<quint32>(Head + DataHeaderEncryptionAt);
    }
    if (encryption != 0)
        refuse(QStringLiteral("таблица защищена паролем или повреждён её заголовок; снимите пароль в самом Paradox "
                              "и повторите перенос"));

    m_blockSize = kib * 1024;
    m_fileBlocks = qFromLittleEndian<quint16>(Head + FileBlocksAt);
    m_firstBlock = qFromLittleEndian<quint16>(Head + FirstBlockAt);
    m_headerRecords = qFromLittleEndian<qint32>(Head + RecordCountAt);
    const qint64 expected = qint64(m_headerSize) + qint64(m_fileBlocks) * m_blockSize;
    if (FileSize != expected)
        refuse(QStringLiteral("размер файла %1 байт, а по заголовку должен быть %2 (%3 + %4 блоков по %5): "
                              "файл обрезан или повреждён")
                   .arg(FileSize).arg(expected).arg(m_headerSize).arg(m_fileBlocks).arg(m_blockSize));
    if (m_firstBlock > m_fileBlocks)
        refuse(QStringLiteral("первый блок данных %1 вне файла из %2 блоков").arg(m_firstBlock).arg(m_fileBlocks));
    const qint64 perBlock = (m_blockSize - 6) / m_recordSize;
    if (m_headerRecords < 0 || m_headerRecords > perBlock * m_fileBlocks)
        refuse(QStringLiteral("число записей в заголовке (%1) не помещается в блоки файла").arg(m_headerRecords));
}

void ParadoxReader::checkFields()
{
    const pxhead_t &h = *m_px.doc()->px_head;
    if (h.px_recordsize != m_recordSize || h.px_headersize != m_headerSize || h.px_fileblocks != unsigned(m_fileBlocks)
        || h.px_numrecords != m_headerRecords)
        refuse(QStringLiteral("заголовок повреждён"));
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
        // pxlib copies a number's bytes into a value of its type's size.
        if (const int size = Paradox::TypeSize(field.type); size > 0 && field.length != size)
            refuse(QStringLiteral("поле «%1» типа «%2» длиной %3 байт, а у этого типа %4")
                       .arg(field.name, Paradox::TypeName(field.type))
                       .arg(field.length)
                       .arg(size));
        offset += field.length;
        m_fields << field;
    }
    if (offset != m_recordSize)
        refuse(QStringLiteral("размер записи в заголовке (%1) не равен сумме длин полей (%2)")
                   .arg(m_recordSize).arg(offset));
}

void ParadoxReader::walkBlocks()
{
    QSet<int> seen;
    int block = m_firstBlock;
    while (block != 0) {
        if (block < 1 || block > m_fileBlocks || seen.contains(block))
            refuse(QStringLiteral("цепочка блоков данных повреждена (блок %1)").arg(block));
        seen.insert(block);
        const qint64 start = qint64(m_headerSize) + qint64(block - 1) * m_blockSize;
        unsigned char head[6];
        if (std::fseek(m_px.file(), long(start), SEEK_SET) != 0 || std::fread(head, 1, sizeof head, m_px.file()) != sizeof head)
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
    if (std::fseek(m_px.file(), long(m_records.at(Record)), SEEK_SET) != 0
        || std::fread(m_record.data(), 1, size_t(m_recordSize), m_px.file()) != size_t(m_recordSize)) {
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
        PX_get_data_short(m_px.doc(), bytes, f.length, &v);
        return qint64(v);
    }
    case Paradox::Long:
    case Paradox::AutoInc: {
        long v = 0;
        PX_get_data_long(m_px.doc(), bytes, f.length, &v);
        return qint64(v);
    }
    case Paradox::Number:
    case Paradox::Currency: {
        double v = 0;
        PX_get_data_double(m_px.doc(), bytes, f.length, &v);
        return v;
    }
    case Paradox::Logical: {
        char v = 0;
        PX_get_data_byte(m_px.doc(), bytes, f.length, &v);
        return v != 0;
    }
    case Paradox::Bcd: {
        char *text = nullptr;
        const int rc = PX_get_data_bcd(m_px.doc(), reinterpret_cast<unsigned char *>(bytes), f.decimals, &text);
        double v = 0;
        const bool ok = rc > 0 && text && parseDecimal(text, v);
        if (text)
            m_px.doc()->free(m_px.doc(), text);
        if (!ok)
            refuse(QStringLiteral("запись %1, поле «%2»: двоично-десятичное значение не читается")
                       .arg(m_current + 1).arg(f.name));
        return v;
    }
    default:
        return QVariant();
    }
}
