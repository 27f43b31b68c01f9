#pragma once

#include <QHash>
#include <QSet>
#include <QStringList>

// The words of a command line after the subcommand's name, taken apart the
// one way every subcommand of studreg-admin reads them:
//
//   --name VALUE or --name=VALUE   an option the subcommand declared
//   --name                         a flag the subcommand declared
//   --                             the words after it are positional
//   anything else                  positional, in order
//
// For "alias define Shared --postgres --host=db --port 5432" with options
// {host, port} and flags {postgres}: positional() is {"define", "Shared"},
// has("postgres") is true, value("host") is "db".
//
// An undeclared option, an option without its value, or one given twice
// raises UsageError. Names are given without the leading "--".
class Arguments
{
public:
    Arguments(const QStringList &Words, const QStringList &Options, const QStringList &Flags = {});

    const QStringList &positional() const { return m_positional; }
    bool has(const QString &Name) const;          // a flag or an option that was given
    QString value(const QString &Name) const;     // the option's value; "" when not given

    // Raises UsageError unless there are between Min and Max positional
    // words; What names them for the message ("имя псевдонима").
    void expectPositional(int Min, int Max, const QString &What) const;

private:
    QStringList m_positional;
    QHash<QString, QString> m_options;
    QSet<QString> m_flags;
};
