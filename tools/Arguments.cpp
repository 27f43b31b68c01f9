/*
 * The constructor sorts the words in one pass, left to right, into positional words, flags and
 * options with values, and raises UsageError at the first word that doesn't fit. The other methods
 * only read the result. A caller runs expectPositional before it indexes positional().
 */
#include "Arguments.h"

#include "UsageError.h"

Arguments::Arguments(const QStringList &Words, const QStringList &Options, const QStringList &Flags)
{
    bool optionsEnded = false;
    for (int i = 0; i < Words.size(); ++i) {
        const QString &word = Words.at(i);
        // A lone "-" is positional, while any other word with a single dash, even "-5", is refused
        // unless "--" came before it.
        if (optionsEnded || !word.startsWith(QLatin1Char('-')) || word == QLatin1String("-")) {
            m_positional << word;
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!word.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("неизвестный параметр %1").arg(word));

        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // For "--host=db" equals is 6, so mid(2, 4) gives "host"; without "=" the length -1 takes
        // the rest.
        const QString name = word.mid(2, equals < 0 ? -1 : equals - 2);
        if (m_flags.contains(name) || m_options.contains(name))
            throw UsageError(QStringLiteral("параметр --%1 указан дважды").arg(name));

        if (Flags.contains(name)) {
            if (equals >= 0)
                throw UsageError(QStringLiteral("у параметра --%1 не бывает значения").arg(name));
            m_flags.insert(name);
        } else if (Options.contains(name)) {
            if (equals >= 0) {
                m_options.insert(name, word.mid(equals + 1));
            } else {
                if (i + 1 >= Words.size())
                    throw UsageError(QStringLiteral("после параметра --%1 нет значения").arg(name));
                // The next word is taken whatever it looks like: "--host --port" gives host the
                // value "--port", and ++i keeps it from being read again.
                m_options.insert(name, Words.at(++i));
            }
        } else {
            throw UsageError(QStringLiteral("неизвестный параметр --%1").arg(name));
        }
    }
}

bool Arguments::has(const QString &Name) const
{
    return m_flags.contains(Name) || m_options.contains(Name);
}

QString Arguments::value(const QString &Name) const
{
    return m_options.value(Name);
}

void Arguments::expectPositional(int Min, int Max, const QString &What) const
{
    if (m_positional.size() < Min)
        throw UsageError(QStringLiteral("не указано %1").arg(What));
    if (m_positional.size() > Max)
        throw UsageError(QStringLiteral("лишнее слово «%1»").arg(m_positional.at(Max)));
}
