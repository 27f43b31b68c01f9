#pragma once

#include <QString>

// studreg-admin's two channels, both UTF-8: what a command was asked to
// print goes to standard output, so that a script can read it; everything
// said to the person at the terminal (progress, failures) goes to standard
// error.
namespace Console {

void Print(const QString &Line);    // one line to standard output
void Report(const QString &Line);   // one line to standard error

// A line of progress on standard error, written over the last one; only
// when standard error is a terminal, so that logs and tests see none.
// EndProgress ends the line.
void Progress(const QString &Line);
void EndProgress();

} // namespace Console
