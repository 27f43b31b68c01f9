/*
 * Keeps one stream per channel, made on first use, and remembers in progressShown whether a
 * progress line is still open, so that Report can end it first.
 */
#include "Console.h"

#include <QTextStream>

#include <unistd.h>

namespace Console {

void Print(const QString &Line)
{
    static QTextStream out(stdout);
    out << Line << Qt::endl;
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
    errors() << Line << Qt::endl;
}

void Progress(const QString &Line)
{
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (!terminal)
        return;
    // \x1b[K clears what a longer previous line left behind.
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
