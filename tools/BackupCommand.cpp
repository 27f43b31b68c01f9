/*
 * Handles one alias in two ways, chosen by its driver. For PostgreSQL the register isn't opened:
 * the alias's definition is turned into a pg_dump command line, which goes to standard output, and
 * the exit code is Failure because no copy exists yet. For any other driver the register is opened
 * and the engine writes the copy itself.
 */
#include "BackupCommand.h"

#include "Alias.h"
#include "Arguments.h"
#include "Console.h"
#include "Engine.h"
#include "PgEngine.h"
#include "RegisterRows.h"

#include <QFileInfo>

namespace {

// A word of a shell command, quoted so that the shell takes it as it is.
QString shellWord(const QString &Word)
{
    static const QString plain = QStringLiteral(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=:@");
    // An empty word needs quotes too: without them it would vanish from the command line, so it
    // comes out as ''.
    bool safe = !Word.isEmpty();
    for (QChar c : Word)
        safe = safe && plain.contains(c);
    if (safe)
        return Word;
    QString quoted = Word;
    // Within single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// pg_dump for the alias's connection, into File in pg_dump's own format
// (pg_restore reads it back). The alias's encryption goes with it, through
// libpq's variables for the command, and so do several servers.
QString pgDumpCommand(const AliasDefinition &Def, const QString &File)
{
    // Only the value of a variable is quoted, not its name and "=", since the shell reads a word
    // that starts with a quote as a command and not as an assignment.
    QStringList environment;
    if (!Def.value(QStringLiteral("SslMode")).isEmpty())
        environment << QStringLiteral("PGSSLMODE=") + shellWord(Def.value(QStringLiteral("SslMode")));
    if (!Def.value(QStringLiteral("SslRootCert")).isEmpty())
        environment << QStringLiteral("PGSSLROOTCERT=") + shellWord(Def.value(QStringLiteral("SslRootCert")));
    // A replicated register is dumped from a standby where there is one,
    // sparing the primary that the clerks write to.
    if (Def.value(QStringLiteral("Host")).contains(QLatin1Char(',')))
        environment << QStringLiteral("PGTARGETSESSIONATTRS=prefer-standby");
    QStringList words{QStringLiteral("pg_dump"), QStringLiteral("--format=custom"), QStringLiteral("--file=") + File};
    if (!Def.value(QStringLiteral("Host")).isEmpty())
        words << QStringLiteral("--host=") + Def.value(QStringLiteral("Host"));
    if (!Def.value(QStringLiteral("Port")).isEmpty())
        words << QStringLiteral("--port=") + Def.value(QStringLiteral("Port"));
    if (!Def.value(QStringLiteral("User")).isEmpty())
        words << QStringLiteral("--username=") + Def.value(QStringLiteral("User"));
    // With a service, --dbname carries a connection string: service reg and database db give
    // '--dbname=service=reg dbname=db', quoted as one word because of the space. Without a
    // database the service's own settings decide it.
    if (Def.value(QStringLiteral("Service")).isEmpty())
        words << QStringLiteral("--dbname=") + Def.database;
    else if (Def.database.isEmpty())
        words << QStringLiteral("--dbname=service=") + Def.value(QStringLiteral("Service"));
    else
        words << QStringLiteral("--dbname=service=") + Def.value(QStringLiteral("Service")) + QStringLiteral(" dbname=") + Def.database;
    // Options are quoted here, once and whole; if a value were quoted earlier, its quotes would be
    // quoted again.
    for (QString &word : words)
        word = shellWord(word);
    return (environment + words).join(QLatin1Char(' '));
}

} // namespace

QString BackupCommand::name() const
{
    return QStringLiteral("backup");
}

QString BackupCommand::summary() const
{
    return QStringLiteral("сделать копию реестра");
}

QString BackupCommand::help() const
{
    return QStringLiteral(
        "Использование: studreg-admin backup ФАЙЛ [ИМЯ]\n"
        "\n"
        "SQLite: записывает в новый ФАЙЛ согласованную копию файла реестра псевдонима\n"
        "ИМЯ (по умолчанию «Vedomost»), даже пока studreg с ним работает. Копия —\n"
        "обычный файл реестра: чтобы открыть её, определите на неё псевдоним\n"
        "(studreg-admin alias define Копия --sqlite ФАЙЛ). Существующий ФАЙЛ не\n"
        "перезаписывается.\n"
        "\n"
        "PostgreSQL: копию делает pg_dump самого PostgreSQL; команда печатает\n"
        "вызов pg_dump для соединения псевдонима, с ФАЙЛОМ как файлом копии\n"
        "(восстановление: pg_restore), и завершается с кодом 1, так как копия\n"
        "ею самой не сделана.");
}

AdminCommand::ExitCode BackupCommand::run(const QStringList &Words)
{
    const Arguments args(Words, {});
    args.expectPositional(1, 2, QStringLiteral("имя файла копии"));
    // The path is made absolute so that the printed command writes to the same place from
    // whichever directory it is run.
    const QString file = QFileInfo(args.positional().at(0)).absoluteFilePath();
    const AliasDefinition def = AliasFile::Find(RegisterRows::AliasName(args.positional(), 1));
    if (def.driver == PgEngine::Driver()) {
        Console::Report(QStringLiteral("studreg-admin: копию базы данных PostgreSQL делает pg_dump; "
                                       "копия не сделана. Команда для псевдонима «%1»:").arg(def.name));
        Console::Print(pgDumpCommand(def, file));
        return Failure;
    }
    const OpenRegister reg = RegisterRows::Open(def.name);
    reg.db->BackupTo(file);
    Console::Print(QStringLiteral("Копия реестра «%1» записана в %2").arg(def.name, file));
    return Success;
}
