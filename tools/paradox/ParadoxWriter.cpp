#include "ParadoxWriter.h"

#include <QFile>
#include <QFileInfo>

// pxlib's header declares its C functions without C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <cmath>
#include <cstring>
#include <limits>

namespace {

void keepMessage(pxdoc_t *, int, const char *Message, void *Data)
{
    *static_cast<QString *>(Data) = QString::fromLocal8Bit(Message);
}

} // namespace

ParadoxWriter::ParadoxWriter(const QString &Path, QVector<Paradox::Field> Fields, int CodePage)
    : m_path(Path), m_partial(Path + QStringLiteral(".part")), m_fields(std::move(Fields))
{
    if (QFileInfo::exists(Path))
        refuse(QStringLiteral("файл уже есть и не перезаписывается"));
    const QByteArray codec = Paradox::CodecName(CodePage);
    m_encoder = QStringEncoder(codec.constData());
    if (codec.isEmpty() || !m_encoder.isValid())
        refuse(QStringLiteral("неизвестная кодовая страница %1").arg(CodePage));

    m_file = std::fopen(QFile::encodeName(m_partial).constData(), "w+b");
    if (!m_file)
        refuse(QStringLiteral("файл не создаётся: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    m_doc = PX_new3(keepMessage, nullptr, nullptr, nullptr, &m_message);
    if (!m_doc)
        refuse(QStringLiteral("нет памяти для записи таблицы"));

    // pxlib takes the field list as its own and frees it with the table.
    auto *list = static_cast<pxfield_t *>(m_doc->malloc(m_doc, sizeof(pxfield_t) * size_t(m_fields.size()),
                                                         "studreg fields"));
    int offset = 0;
    for (int i = 0; i < m_fields.size(); ++i) {
        Paradox::Field &f = m_fields[i];
        f.offset = offset;
        offset += f.length;
        list[i].px_fname = PX_strdup(m_doc, f.name.toLatin1().constData());
        list[i].px_ftype = char(f.type);
        list[i].px_flen = f.length;
        list[i].px_fdc = f.decimals;
    }
    if (PX_create_fp(m_doc, list, int(m_fields.size()), m_file, pxfFileTypNonIndexDB) < 0)
        refuse(QStringLiteral("таблица не создаётся (%1)").arg(m_message));
    // The code page goes straight into the header: pxlib's encoding
    // settings would recode the text, or leave the header's code page as
    // it was.
    m_doc->px_head->px_doscodepage = CodePage;
    PX_set_parameter(m_doc, "tablename", QFileInfo(Path).completeBaseName().toLatin1().constData());
    m_record = QByteArray(offset, '\0');
}

ParadoxWriter::~ParadoxWriter()
{
    close();
    if (!m_finished)
        QFile::remove(m_partial);
}

void ParadoxWriter::close()
{
    if (m_doc) {
        PX_close(m_doc);
        PX_delete(m_doc);
        m_doc = nullptr;
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void ParadoxWriter::refuse(const QString &Why) const
{
    throw EParadoxError(QStringLiteral("Таблица %1: %2").arg(m_path, Why));
}

void ParadoxWriter::Set(int Field, const QVariant &Value)
{
    const Paradox::Field &f = m_fields.at(Field);
    char *bytes = m_record.data() + f.offset;
    std::memset(bytes, 0, size_t(f.length));
    if (!Value.isValid() || Value.isNull())
        return;
    const QString record = QStringLiteral("запись %1, поле «%2»: ").arg(m_records + 1).arg(f.name);
    switch (f.type) {
    case Paradox::Alpha: {
        const QByteArray text = m_encoder.encode(Value.toString());
        if (m_encoder.hasError()) {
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
        if (v < -std::numeric_limits<qint32>::max() || v > std::numeric_limits<qint32>::max())
            refuse(record + QStringLiteral("число %1 не помещается в поле").arg(v));
        PX_put_data_long(m_doc, bytes, f.length, int(v));
        return;
    }
    case Paradox::Short: {
        const qint64 v = Value.toLongLong();
        if (v < -std::numeric_limits<qint16>::max() || v > std::numeric_limits<qint16>::max())
            refuse(record + QStringLiteral("число %1 не помещается в поле").arg(v));
        PX_put_data_short(m_doc, bytes, f.length, short(v));
        return;
    }
    case Paradox::Number:
    case Paradox::Currency: {
        const double v = Value.toDouble();
        if (!std::isfinite(v))
            refuse(record + QStringLiteral("значение не число"));
        PX_put_data_double(m_doc, bytes, f.length, v);
        return;
    }
    default:
        refuse(record + QStringLiteral("тип %1 не записывается").arg(Paradox::TypeName(f.type)));
    }
}

void ParadoxWriter::Append()
{
    if (PX_put_record(m_doc, m_record.data()) < 0)
        refuse(QStringLiteral("запись %1 не записана (%2)").arg(m_records + 1).arg(m_message));
    ++m_records;
    m_record.fill('\0');
}

void ParadoxWriter::Finish()
{
    // pxlib writes the header as it closes the table; what the file system
    // refuses shows in the stream's state.
    PX_close(m_doc);
    PX_delete(m_doc);
    m_doc = nullptr;
    const bool written = std::fflush(m_file) == 0 && !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!written || !closed)
        refuse(QStringLiteral("файл не записан до конца: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (!QFile::rename(m_partial, m_path))
        refuse(QStringLiteral("файл не переименован из %1").arg(m_partial));
    m_finished = true;
}
