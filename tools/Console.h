#pragma once

#include <QString>

// studreg-admin's two channels, both UTF-8: what a command was asked to
// print goes to standard output, so that a script can read it; everything
// said to the person at the terminal (progress, failures) goes to standard
// error.
namespace Console {

// Every control character of a line but its line breaks and tabs is
// written visibly (as Visible does), so that no text can move the terminal's cursor,
// erase what it shows or change its colours.
void Print(const QString &Line);    // one line to standard output
void Report(const QString &Line);   // one line to standard error

// Text from the register or from files as a terminal shows it safely: its
// control characters (a line break, a carriage return, an escape, ...),
// the line and paragraph separators and the marks that reorder text
// written as C does ("\r", "\n", "\x1b", "\u202e"), a backslash as
// "\\". Every command that prints such text prints it so, and a forged
// line cannot stand under another's.
QString Visible(const QString &Text);

// A line of progress on standard error, written over the last one; only
// when standard error is a terminal, so that logs and tests see none.
// EndProgress ends the line.
void Progress(const QString &Line);
void EndProgress();

} // namespace Console
