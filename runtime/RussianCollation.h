#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

// The order of "iFio": the Russian alphabet as a reader expects it.
//
// Every name is compared through its sort key, a string made from it letter
// by letter:
//   - the 32 small Russian letters а..я become their capitals А..Я, so that
//     case does not decide the order ("де Голль" stands among the "Д");
//   - Ё and ё become Е followed by U+10FFFF, the greatest code point, so
//     that Ё comes after every Е.. and before Ж, as the alphabet has it;
//   - every other character stays as it is.
// Keys compare code point by code point (SQLite's BINARY, PostgreSQL's "C"
// collation on UTF-8 text). Ties between names with the same key are broken
// by the name itself, code point by code point, and then by the row key.
//
// The key is built letter by letter, so a name that begins with a text has a
// key that begins with the key of that text: a prefix search can use the
// index as a range.
namespace RussianCollation {

// The replacement of one character, or an empty string when it stays.
QString Replacement(char32_t Ch);

// The key is defined on UTF-8 text, in plain C (collation/ru_sort_key.h),
// where the SQL function ru_sort_key takes it from too; every function below
// gives that key. A QString is stored as Qt encodes it, a lone surrogate as
// "?", and its key here is the key of that encoding.
QString SortKey(const QString &Text);
// The same key, from UTF-8 text (valid or not) to UTF-8 text.
QByteArray SortKeyUtf8(const char *Text, qsizetype Bytes);
// The key of a stored value: bytes that are no valid UTF-8 (held as a
// QByteArray) by their own key, anything else by its text.
QString SortKeyOfStored(const QVariant &Value);

// The pairs (character, replacement) from which the engines build the same
// key as an SQL expression.
struct Mapping { char32_t from; QString to; };
const QVector<Mapping> &Mappings();

// The smallest string greater than every string that begins with Key, or an
// empty string when there is none.
QString PrefixUpperBound(const QString &Key);

// Code point order, as the engines compare text (QString's own compare goes
// by UTF-16 units, which differs above U+FFFF).
int CompareCodePoints(const QString &A, const QString &B);

} // namespace RussianCollation
