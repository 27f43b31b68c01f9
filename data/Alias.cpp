/*
 * Keeps named database aliases as sections of INI files and turns a section into a checked
 * AliasDefinition. Reading goes through the files in search order, and the first one that has the
 * section wins whole: values are not merged across files. Writing and removing touch the user's
 * file alone, so an alias from another file can be hidden but not changed from here. Errors are
 * thrown as EDatabaseError.
 */
#include "Alias.h"

#include "Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString relativeName = QStringLiteral("studreg/aliases.ini");

// The alias files in the order they are searched: the user's first.
QStringList aliasFiles()
{
    return QStandardPaths::locateAll(QStandardPaths::GenericConfigLocation, relativeName);
}

// The section of Name in the file, matched case-insensitively, or "".
QString sectionOf(QSettings &Settings, const QString &Name)
{
    // childGroups lists the groups below the current one, so this must run before the caller's
    // beginGroup.
    for (const QString &group : Settings.childGroups())
        if (group.compare(Name, Qt::CaseInsensitive) == 0)
            return group;
    return QString();
}

} // namespace

namespace AliasFile {

const QStringList &SslModes()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Find prints the modes in this order.
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"),
                                   QStringLiteral("verify-full")};
    return modes;
}

// Builds the path without looking at the disk: neither the file nor its folder need exist yet.
// Define creates the folder.
QString UserFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + relativeName;
}

// Looks for the section only. It can return true for an alias that Find then refuses, for example
// one with an unknown driver.
bool IsDefined(const QString &Name)
{
    for (const QString &file : aliasFiles()) {
        QSettings settings(file, QSettings::IniFormat);
        if (!sectionOf(settings, Name).isEmpty())
            return true;
    }
    return false;
}

AliasDefinition Find(const QString &Name)
{
    for (const QString &file : aliasFiles()) {
        QSettings settings(file, QSettings::IniFormat);
        const QString section = sectionOf(settings, Name);
        // Only a missing section moves the search on. A section with wrong content throws below,
        // even when a later file has a good one under the same name.
        if (section.isEmpty())
            continue;
        settings.beginGroup(section);
        AliasDefinition def;
        // The name takes the spelling of the file, not the caller's.
        def.name = section;
        def.driver = settings.value(QStringLiteral("Driver")).toString().trimmed().toUpper();
        def.database = settings.value(QStringLiteral("Database")).toString();
        def.service = settings.value(QStringLiteral("Service")).toString();
        def.host = settings.value(QStringLiteral("Host")).toString();
        def.port = settings.value(QStringLiteral("Port")).toString();
        def.user = settings.value(QStringLiteral("User")).toString();
        def.sslMode = settings.value(QStringLiteral("SslMode")).toString().trimmed();
        def.sslRootCert = settings.value(QStringLiteral("SslRootCert")).toString();
        def.sourceFile = file;
        if (!def.isSqlite() && !def.isPostgres())
            throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2 не указывает известный "
                                                "драйвер (Driver=SQLITE или Driver=POSTGRESQL)")
                                     .arg(Name, file));
        if (def.isSqlite()) {
            if (def.database.isEmpty())
                throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2 не указывает файл "
                                                    "базы данных (Database=...)")
                                         .arg(Name, file));
            // A relative path counts from the folder of the alias file, not from the working
            // directory: Database=data/reg.db in /etc/xdg/studreg/aliases.ini gives
            // /etc/xdg/studreg/data/reg.db. An absolute path keeps its place.
            def.database = QFileInfo(QFileInfo(file).absoluteDir(), def.database).absoluteFilePath();
        }
        if (def.isPostgres()) {
            // An empty mode passes, and the comparison is case-sensitive: "require" is accepted,
            // "Require" is not.
            if (!def.sslMode.isEmpty() && !SslModes().contains(def.sslMode))
                throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2: неизвестный режим SslMode=%3 "
                                                    "(допустимы %4)")
                                         .arg(Name, file, def.sslMode, SslModes().join(QStringLiteral(", "))));
            if (!def.sslRootCert.isEmpty())
                def.sslRootCert = QFileInfo(QFileInfo(file).absoluteDir(), def.sslRootCert).absoluteFilePath();
        }
        return def;
    }
    // The program's own alias has a command that makes a register for it:
    // the first start after installing meets this message.
    const QString remedy = Name.compare(QLatin1String("Vedomost"), Qt::CaseInsensitive) == 0
        ? QStringLiteral("Пустой реестр для него создаёт команда\nstudreg-admin create-default")
        : QStringLiteral("Определите его командой\nstudreg-admin alias define %1").arg(Name);
    throw EDatabaseError(QStringLiteral("Псевдоним базы данных «%1» не определён (файл %2).\n%3")
                             .arg(Name, UserFilePath(), remedy));
}

void Define(const AliasDefinition &Def)
{
    const QString path = UserFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw EDatabaseError(QStringLiteral("Не удалось создать папку %1").arg(QFileInfo(path).absolutePath()));
    QSettings settings(path, QSettings::IniFormat);
    const QString old = sectionOf(settings, Def.name);
    // The old section goes as a whole, under its old spelling. Otherwise a Host from the earlier
    // definition would survive a new one that has none.
    if (!old.isEmpty())
        settings.remove(old);
    settings.beginGroup(Def.name);
    settings.setValue(QStringLiteral("Driver"), Def.driver.toUpper());
    // Empty values get no line in the file; Find reads a missing key as an empty string, so the
    // result is the same.
    const auto put = [&settings](const char *Key, const QString &Value) {
        if (!Value.isEmpty())
            settings.setValue(QLatin1String(Key), Value);
    };
    put("Database", Def.database);
    put("Service", Def.service);
    put("Host", Def.host);
    put("Port", Def.port);
    put("User", Def.user);
    put("SslMode", Def.sslMode);
    put("SslRootCert", Def.sslRootCert);
    settings.endGroup();
    // Writes now rather than in the destructor, so that status() below can report a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw EDatabaseError(QStringLiteral("Не удалось записать файл псевдонимов %1").arg(path));
}

// Returns false when the user's file lacks the section. After true the alias may still be defined
// by another file in the search order.
bool Remove(const QString &Name)
{
    QSettings settings(UserFilePath(), QSettings::IniFormat);
    const QString section = sectionOf(settings, Name);
    if (section.isEmpty())
        return false;
    settings.remove(section);
    settings.sync();
    return true;
}

} // namespace AliasFile
