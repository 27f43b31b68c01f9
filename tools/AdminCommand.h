#pragma once

#include <QString>
#include <QStringList>

// One group of studreg-admin's subcommands: "alias", "create",
// "create-default", "upgrade", "clerk", "import-paradox", "export-paradox",
// "export-csv", "report", "check", "backup", "history", "restore", one class
// and file pair each (tools/*Command.*). The dispatcher in main.cpp holds the
// list of groups (allCommands(), in the order of the general help), finds
// the one named by the first word of the command line and hands it the
// remaining words; it answers "--help" itself from help().
//
// run() returns the exit code of a command that did its work: Success, or
// Failure for a question answered "no" (alias exists), which says nothing.
// It raises UsageError for a command line it does not accept (exit code 2)
// and any other Exception for a failure (exit code 1, with its message); it
// prints through Console, never straight to a stream.
class AdminCommand
{
public:
    enum ExitCode { Success = 0, Failure = 1, BadUsage = 2 };

    virtual ~AdminCommand();

    virtual QString name() const = 0;      // the word that selects it: "alias"
    virtual QString summary() const = 0;   // one line for the list of commands
    virtual QString help() const = 0;      // the whole text of "studreg-admin NAME --help"

    virtual ExitCode run(const QStringList &Words) = 0;

protected:
    AdminCommand() = default;
};
