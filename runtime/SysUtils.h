#pragma once

#include <QString>
#include <QtGlobal>

// The runtime's conversions between numbers and their decimal text.

// The whole text as a decimal integer of the 32-bit signed range: an
// optional sign followed by at least one digit 0-9, nothing before or after.
// Anything else (the empty text, spaces, letters, a fraction, a number out of
// range) raises EConvertError with a Russian message naming the text.
qint32 StrToInt(const QString &S);

// Decimal digits, a minus sign only for a negative number, no grouping.
QString IntToStr(qint32 Value);

// A double as the register shows it: up to 15 significant digits, the
// decimal comma of Russian usage, no exponent for ordinary marks.
QString FloatToStr(double Value);

// The inverse of FloatToStr for text typed by the user: a decimal comma or
// point, an optional sign, a finite value. Raises EConvertError on anything
// else ("NaN", "inf", "-inf", a number beyond the range of a double).
double StrToFloat(const QString &S);
