#include "SysUtils.h"

#include "Exception.h"

#include <QLocale>
#include <cmath>
#include <limits>

qint32 StrToInt(const QString &S)
{
    if (S.isEmpty())
        throw EConvertError(QStringLiteral("Пустая строка не является целым числом"));

    qsizetype i = 0;
    bool negative = false;
    if (S.at(0) == u'-' || S.at(0) == u'+') {
        negative = S.at(0) == u'-';
        ++i;
    }
    if (i == S.size())
        throw EConvertError(QStringLiteral("«%1» не является целым числом").arg(S));

    // Accumulate towards the negative side, which holds one value more.
    constexpr qint64 lowest = std::numeric_limits<qint32>::min();
    constexpr qint64 highest = std::numeric_limits<qint32>::max();
    qint64 value = 0;
    bool outOfRange = false;
    for (; i < S.size(); ++i) {
        const char16_t c = S.at(i).unicode();
        if (c < u'0' || c > u'9')
            throw EConvertError(QStringLiteral("«%1» не является целым числом").arg(S));
        if (!outOfRange) {
            value = value * 10 + (c - u'0');
            if (value > highest + 1)
                outOfRange = true;
        }
    }
    if (!negative && value > highest)
        outOfRange = true;
    if (outOfRange)
        throw EConvertError(QStringLiteral("Число «%1» вне допустимых пределов (от %2 до %3)")
                                .arg(S).arg(lowest).arg(highest));
    return static_cast<qint32>(negative ? -value : value);
}

QString IntToStr(qint32 Value)
{
    return QString::number(Value);
}

QString FloatToStr(double Value)
{
    QString text = QString::number(Value, 'g', 15);
    text.replace(u'.', u',');
    return text;
}

double StrToFloat(const QString &S)
{
    QString text = S.trimmed();
    text.replace(u',', u'.');
    bool ok = false;
    const double value = text.isEmpty() ? 0.0 : QLocale::c().toDouble(text, &ok);
    // "nan", "inf" and a number past the double's range are no marks: NaN
    // would be stored as an empty value, infinity would spread into every
    // average taken over it.
    if (!ok || !std::isfinite(value))
        throw EConvertError(QStringLiteral("«%1» не является числом").arg(S));
    return value;
}
