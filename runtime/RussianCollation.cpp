#include "RussianCollation.h"

#include "ru_sort_key.h"

#include <QStringDecoder>
#include <QVector>

namespace RussianCollation {

namespace {
const QString afterE = QStringLiteral("Е") + QString::fromUcs4(U"\U0010FFFF", 1);
}

QString Replacement(char32_t Ch)
{
    if (Ch >= 0x0430 && Ch <= 0x044F) {
        const char32_t upper = Ch - 0x20;
        return QString::fromUcs4(&upper, 1);
    }
    if (Ch == 0x0401 || Ch == 0x0451)
        return afterE;
    return QString();
}

const QVector<Mapping> &Mappings()
{
    static const QVector<Mapping> table = [] {
        QVector<Mapping> m;
        for (char32_t c = 0x0430; c <= 0x044F; ++c)           // а..я → А..Я
            m.append({c, Replacement(c)});
        m.append({0x0401, afterE});                           // Ё
        m.append({0x0451, afterE});                           // ё
        return m;
    }();
    return table;
}

QString SortKey(const QString &Text)
{
    // Unit by unit: every replaced letter is one UTF-16 unit, and a code
    // point above U+FFFF (a surrogate pair) stays as it is. A lone surrogate
    // is stored as "?" (Qt's UTF-8 encoding of it), and so is its key.
    QString key;
    key.reserve(Text.size() + 8);
    const qsizetype n = Text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = Text.at(i).unicode();
        if (c >= 0x0430 && c <= 0x044F) {
            key.append(QChar(char16_t(c - 0x20)));
        } else if (c == 0x0401 || c == 0x0451) {
            key.append(afterE);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(Text.at(i + 1).unicode())) {
            key.append(Text.at(i));
            key.append(Text.at(++i));
        } else if (QChar::isSurrogate(c)) {
            key.append(QLatin1Char('?'));
        } else {
            key.append(QChar(c));
        }
    }
    return key;
}

QByteArray SortKeyUtf8(const char *Text, qsizetype Bytes)
{
    QByteArray key(RU_SORT_KEY_MAX(Bytes), Qt::Uninitialized);
    key.truncate(qsizetype(ru_sort_key_utf8(Text, size_t(Bytes), key.data())));
    return key;
}

QString SortKeyOfStored(const QVariant &Value)
{
    if (Value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = Value.toByteArray();
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        return decode(SortKeyUtf8(bytes.constData(), bytes.size()));
    }
    return SortKey(Value.toString());
}

QString PrefixUpperBound(const QString &Key)
{
    QList<uint> ucs = Key.toUcs4();
    while (!ucs.isEmpty() && ucs.last() == 0x10FFFF)
        ucs.removeLast();
    if (ucs.isEmpty())
        return QString();
    ucs.last() += 1;
    // A surrogate code point cannot be stored; step over the block.
    if (ucs.last() == 0xD800)
        ucs.last() = 0xE000;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData()), ucs.size());
}

int CompareCodePoints(const QString &A, const QString &B)
{
    const qsizetype n = qMin(A.size(), B.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t a = A.at(i).unicode();
        const char16_t b = B.at(i).unicode();
        if (a == b)
            continue;
        // Surrogates (U+D800..DFFF) stand for code points above U+FFFF and
        // must sort after U+E000..U+FFFF.
        const bool sa = a >= 0xD800 && a <= 0xDFFF;
        const bool sb = b >= 0xD800 && b <= 0xDFFF;
        if (sa != sb)
            return sa ? 1 : -1;
        return a < b ? -1 : 1;
    }
    return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

} // namespace RussianCollation
