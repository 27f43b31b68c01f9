#pragma once

#include <QString>

// studreg-admin's two channels, both UTF-8: what a command was asked to
// print goes to standard output, so that a script can read it; everything
// said to the person at the terminal (progress, failures) goes to standard
// error.
namespace Console {

void Print(const QString &Line);    // one line to standard output
void Report(const QString &Line);   // one line to standard error

} // namespace Console
