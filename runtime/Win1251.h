#pragma once

#include <QChar>
#include <QString>

// One character of the Windows-1251 code page: what the key filters of the
// entry panel judge. Text itself is kept in Unicode everywhere; this code
// page is only the repertoire that the panel's boxes accept.
using AnsiChar = unsigned char;

namespace Win1251 {

// The code of a Unicode character in Windows-1251, or -1 when the code page
// has no such character.
int FromUnicode(char32_t Ch);

// The Unicode character of a Windows-1251 code; 0x98, the one unassigned
// code, gives U+FFFD.
char32_t ToUnicode(AnsiChar Code);

} // namespace Win1251
