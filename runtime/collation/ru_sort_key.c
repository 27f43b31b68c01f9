/*
 * Builds the key in one pass over the bytes, asking sequence_length at each position whether a
 * whole valid character starts there. A byte that starts none is replaced alone, the Russian
 * letters that need it are rewritten, and the rest is copied.
 */
#include "ru_sort_key.h"

/* The length of the valid UTF-8 sequence at s (n bytes left), or 0. */
static size_t sequence_length(const unsigned char *s, size_t n)
{
    /* Needs n of at least 1, which the caller's loop condition ensures. */
    const unsigned char b = s[0];
    size_t len, i;
    unsigned char lo = 0x80, hi = 0xBF;   /* the second byte's range */
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        len = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0)
            lo = 0xA0;                    /* no overlong form */
        else if (b == 0xED)
            hi = 0x9F;                    /* no surrogate */
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;                    /* nothing past U+10FFFF */
    } else
        return 0;
    /* The length is tested first, so s[1] is never read past the end of the text. */
    if (n < len || s[1] < lo || s[1] > hi)
        return 0;
    for (i = 2; i < len; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return len;
}

size_t ru_sort_key_utf8(const char *text, size_t bytes, char *key)
{
    const unsigned char *s = (const unsigned char *)text;
    unsigned char *out = (unsigned char *)key;
    size_t i = 0, o = 0, len, k;
    while (i < bytes) {
        len = sequence_length(s + i, bytes - i);
        if (len == 0) {
            out[o++] = 0xEF;
            out[o++] = 0xBF;
            out[o++] = 0xBD;
            /* Only one byte is skipped: a text ending in the cut sequence E2 82 gives two U+FFFD,
               six bytes from two. */
            ++i;
            continue;
        }
        if (len == 2 && (s[i] == 0xD0 || s[i] == 0xD1)) {
            /* For D1 8F, c is 0x44F and u is 0x42F, written as D0 AF; the capitals all lie below
               0x440, so their lead byte is always D0. */
            const unsigned c = ((unsigned)(s[i] & 0x1F) << 6) | (s[i + 1] & 0x3F);
            if (c >= 0x430 && c <= 0x44F) {
                const unsigned u = c - 0x20;      /* U+0410..U+042F: D0 90..D0 AF */
                out[o++] = 0xD0;
                out[o++] = (unsigned char)(0x80 | (u & 0x3F));
                i += 2;
                continue;
            }
            if (c == 0x401 || c == 0x451) {
                static const unsigned char after_e[] = {0xD0, 0x95, 0xF4, 0x8F, 0xBF, 0xBF};
                for (k = 0; k < sizeof after_e; ++k)
                    out[o++] = after_e[k];
                i += 2;
                continue;
            }
        }
        for (k = 0; k < len; ++k)
            out[o++] = s[i + k];
        i += len;
    }
    return o;
}
