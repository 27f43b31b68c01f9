#include "RussianCollation.h"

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
    // is no character: it becomes U+FFFD, as a conversion to code points
    // would have it.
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
            key.append(QChar(QChar::ReplacementCharacter));
        } else {
            key.append(QChar(c));
        }
    }
    return key;
}

QByteArray SortKeyUtf8(const char *Text, qsizetype Bytes)
{
    // Names are Russian letters and ASCII: their keys are made byte by byte
    // (а..п are D0 B0..BF, р..я D1 80..8F, Ё D0 81, ё D1 91). Anything else
    // takes the way through UTF-16, which also mends invalid bytes.
    static const QByteArray afterEUtf8 = afterE.toUtf8();
    QByteArray key;
    key.reserve(Bytes + 8);
    for (qsizetype i = 0; i < Bytes; ++i) {
        const auto b = static_cast<unsigned char>(Text[i]);
        if (b < 0x80) {
            key.append(char(b));
            continue;
        }
        const auto next = i + 1 < Bytes ? static_cast<unsigned char>(Text[i + 1]) : 0;
        if (b == 0xD0 && next >= 0x80 && next <= 0xBF) {
            if (next == 0x81)
                key.append(afterEUtf8);
            else
                key.append(char(0xD0)).append(char(next >= 0xB0 ? next - 0x20 : next));
        } else if (b == 0xD1 && next >= 0x80 && next <= 0xBF) {
            if (next <= 0x8F)
                key.append(char(0xD0)).append(char(next + 0x20));
            else if (next == 0x91)
                key.append(afterEUtf8);
            else
                key.append(char(0xD1)).append(char(next));
        } else {
            return SortKey(QString::fromUtf8(Text, Bytes)).toUtf8();
        }
        ++i;
    }
    return key;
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
