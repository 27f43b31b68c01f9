// The Russian sort key on any input: the key of any bytes is valid UTF-8 at
// most three times as long; the program's key (UTF-16) and the SQL
// function's (UTF-8) agree on any UTF-16 text, lone surrogates included,
// and on any valid UTF-8 text, a leading U+FEFF included; a text's
// beginning has a key that begins its key.

#include "RussianCollation.h"
#include "ru_sort_key.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool Condition)
{
    if (!Condition)
        std::abort();
}

QString decoded(const QByteArray &Bytes, bool *Valid)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    const QString text = decode(Bytes);
    *Valid = !decode.hasError();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(Data), qsizetype(Size));

    // Any bytes, as another tool may have stored them.
    const QByteArray key = RussianCollation::SortKeyUtf8(bytes.constData(), bytes.size());
    require(key.size() <= 3 * bytes.size());
    bool keyValid = false;
    decoded(key, &keyValid);
    require(keyValid);

    // Valid UTF-8: the program's key of the text it reads is the same key.
    bool valid = false;
    const QString text = decoded(bytes, &valid);
    if (valid) {
        require(RussianCollation::SortKey(text).toUtf8() == key);
        require(RussianCollation::SortKeyOfStored(text) == RussianCollation::SortKey(text));
        // The prefix law, on a cut between characters.
        const qsizetype cut = text.size() / 2;
        const qsizetype at = cut > 0 && text.at(cut - 1).isHighSurrogate() ? cut - 1 : cut;
        require(RussianCollation::SortKey(text).startsWith(RussianCollation::SortKey(text.left(at))));
    } else {
        bool ok = false;
        require(decoded(key, &ok) == RussianCollation::SortKeyOfStored(bytes));
    }

    // Any UTF-16 text, as the program holds it, stored as Qt encodes it.
    const QString units(reinterpret_cast<const QChar *>(Data), qsizetype(Size / 2));
    const QByteArray stored = units.toUtf8();
    require(RussianCollation::SortKey(units).toUtf8() == RussianCollation::SortKeyUtf8(stored.constData(), stored.size()));
    return 0;
}
