#include "Console.h"

#include <QTextStream>

namespace Console {

void Print(const QString &Line)
{
    static QTextStream out(stdout);
    out << Line << Qt::endl;
}

void Report(const QString &Line)
{
    static QTextStream err(stderr);
    err << Line << Qt::endl;
}

} // namespace Console
