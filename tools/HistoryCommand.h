#pragma once

#include "AdminCommand.h"

// studreg-admin history: the register's recorded changes, newest first;
// "history undo NUMBER" reverts one of them, "history prune --before T"
// removes the old ones.
class HistoryCommand : public AdminCommand
{
public:
    QString name() const override;
    QString summary() const override;
    QString help() const override;
    ExitCode run(const QStringList &Words) override;

private:
    ExitCode list(const QStringList &Words);
    ExitCode undo(const QStringList &Words);
    ExitCode prune(const QStringList &Words);
};
