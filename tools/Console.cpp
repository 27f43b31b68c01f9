/*
 * Writes lines to the two standard streams, turning characters that could steer a terminal into
 * visible escapes. Progress leaves its line unfinished and notes that in progressShown; Report
 * calls EndProgress first, so a message starts on a line of its own.
 */
#include "Console.h"

#include <QTextStream>

#include <algorithm>

#include <unistd.h>

namespace Console {

namespace {

bool hidden(QChar C)
{
    // The control category covers U+0000 to U+001F and U+007F to U+009F; separators and direction
    // marks belong to other categories and are listed by number.
    const char16_t u = C.unicode();
    return C.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E)
        || (u >= 0x2066 && u <= 0x2069);
}

QString escaped(const QString &Text, bool KeepLineBreaks)
{
    // A backslash counts only when breaks are escaped too: there a typed "\n" must differ from a
    // real line break.
    if (std::none_of(Text.cbegin(), Text.cend(), hidden) && (KeepLineBreaks || !Text.contains(QLatin1Char('\\'))))
        return Text;
    QString out;
    out.reserve(Text.size() + 8);
    for (const QChar c : Text) {
        const char16_t u = c.unicode();
        if ((u == '\n' || u == '\t') && KeepLineBreaks)
            out += c;   // a line's own breaks, and the columns of a list
        else if (u == '\\' && !KeepLineBreaks)
            out += QLatin1String("\\\\");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (hidden(c))
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

QString Visible(const QString &Text)
{
    return escaped(Text, false);
}

void Print(const QString &Line)
{
    static QTextStream out(stdout);
    out << escaped(Line, true) << Qt::endl;
}

namespace {

QTextStream &errors()
{
    static QTextStream err(stderr);
    return err;
}

bool progressShown = false;

} // namespace

void Report(const QString &Line)
{
    EndProgress();
    errors() << escaped(Line, true) << Qt::endl;
}

void Progress(const QString &Line)
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal)
        return;
    // The erase sequence clears what a longer previous line left behind.
    errors() << '\r' << Line << "\x1b[K" << Qt::flush;
    progressShown = true;
}

void EndProgress()
{
    if (progressShown)
        errors() << Qt::endl;
    progressShown = false;
}

} // namespace Console
