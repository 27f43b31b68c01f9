#ifndef STUDREG_RU_SORT_KEY_H
#define STUDREG_RU_SORT_KEY_H

/* The Russian sort key of the order "iFio", on UTF-8 text, in plain C: the
 * one definition that the program (through RussianCollation) and the SQLite
 * extension both use, so that the index and the program never disagree.
 *
 * The key is made character by character from the text:
 *
 *   text                                   key
 *   а..я   U+0430..U+044F  D0 B0..D1 8F    А..Я   U+0410..U+042F  D0 90..D0 AF
 *   Ё, ё   U+0401, U+0451  D0 81, D1 91    Е U+10FFFF  D0 95 F4 8F BF BF
 *   any other character (a whole, valid UTF-8 sequence)   the same bytes
 *   a byte that begins no valid sequence (a stray continuation byte, an
 *   overlong form, an encoded surrogate, a code point past U+10FFFF, a
 *   sequence cut short)                    U+FFFD  EF BF BD, for that byte
 *
 * so the key is always valid UTF-8, at most three times as long as the text,
 * and the key of a valid text's beginning is the beginning of its key.
 * Keys compare byte by byte (SQLite's BINARY, PostgreSQL's "C").
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room a key of a text of `bytes` bytes needs. */
#define RU_SORT_KEY_MAX(bytes) (3 * (bytes))

/* Writes the key of text[0..bytes) to key, which has room for
 * RU_SORT_KEY_MAX(bytes) bytes; returns the key's length. */
size_t ru_sort_key_utf8(const char *text, size_t bytes, char *key);

#ifdef __cplusplus
}
#endif

#endif
