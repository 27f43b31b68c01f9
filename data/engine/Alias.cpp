#include "Alias.h"

#include "EngineRegistry.h"
#include "Exception.h"
#include "PrivateFolder.h"
#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString relativeName = QStringLiteral("studreg/aliases.ini");

// The alias files in the order they are searched: the user's first. A file
// that is there but cannot be read is a failure, not a file without
// aliases: the alias it holds would otherwise look undefined.
QStringList aliasFiles()
{
    QStringList files;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        const QString file = folder + QLatin1Char('/') + relativeName;
        const QFileInfo info(file);
        if (!info.exists() && !info.isSymLink())
            continue;
        QFile f(file);
        if (!info.isFile() || !f.open(QIODevice::ReadOnly))
            throw EDatabaseError(QStringLiteral("Файл псевдонимов %1 не читается: %2")
                                     .arg(file, info.isSymLink() && !info.exists()
                                                    ? QStringLiteral("ссылка на несуществующий файл")
                                                    : !info.isFile() ? QStringLiteral("это не файл") : f.errorString()));
        files << file;
    }
    return files;
}

// The keys that a definition holds, whatever its engine: Driver, Database
// and every key an engine declares, in the order the engines declare them.
// Any other key of a section is kept.
QVector<EngineKind::Field> knownFields()
{
    QVector<EngineKind::Field> fields{{QStringLiteral("Driver"), {}, {}, true}, {QStringLiteral("Database"), {}, {}}};
    for (const EngineKind &kind : EngineRegistry::Kinds())
        for (const EngineKind::Field &field : kind.fields)
            if (std::none_of(fields.cbegin(), fields.cend(),
                             [&field](const EngineKind::Field &F) { return F.key == field.key; }))
                fields << field;
    return fields;
}

QStringList knownKeys()
{
    QStringList keys;
    for (const EngineKind::Field &field : knownFields())
        keys << field.key;
    return keys;
}

// --- Editing the file line by line -------------------------------------
//
// The alias file is edited as lines of bytes, not through QSettings, which
// would drop comments and every line it cannot parse (and a line that is no
// valid UTF-8 stays byte for byte too). A section runs from its header
// "[Name]" to the next header; a key line is "Key=value".

QByteArray withoutBom(const QByteArray &Line)
{
    return Line.startsWith("\xEF\xBB\xBF") ? Line.mid(3) : Line;
}

bool isHeader(const QByteArray &Line, QString *Name = nullptr)
{
    const QByteArray t = withoutBom(Line).trimmed();
    if (t.size() < 2 || !t.startsWith('[') || !t.endsWith(']'))
        return false;
    if (Name)
        *Name = QString::fromUtf8(t.mid(1, t.size() - 2).trimmed());
    return true;
}

// The key of a key line, or "" for any other line.
QString keyOf(const QByteArray &Line)
{
    const QByteArray t = Line.trimmed();
    if (t.startsWith(';') || t.startsWith('#'))
        return QString();
    const qsizetype eq = t.indexOf('=');
    return eq > 0 ? QString::fromUtf8(t.left(eq).trimmed()) : QString();
}

// The lines [begin, end) of Name's section, begin on its header; nullopt
// when the file has none.
std::optional<std::pair<qsizetype, qsizetype>> sectionLines(const QList<QByteArray> &Lines, const QString &Name)
{
    for (qsizetype i = 0; i < Lines.size(); ++i) {
        QString header;
        if (!isHeader(Lines.at(i), &header) || header.compare(Name, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype end = i + 1;
        while (end < Lines.size() && !isHeader(Lines.at(end)))
            ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

// A value as QSettings reads it back: quoted, with its backslashes and
// quotes escaped, when it holds anything that the INI format gives a
// meaning (a comma would make it a list, a semicolon a comment).
QByteArray iniValue(const QString &Value)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./@:+-]*$"));
    if (plain.match(Value).hasMatch())
        return Value.toUtf8();
    QByteArray quoted = Value.toUtf8();
    quoted.replace("\\", "\\\\").replace("\"", "\\\"");
    return '"' + quoted + '"';
}

struct AliasText
{
    QList<QByteArray> lines;
    bool endsWithNewline = true;
};

AliasText readAliasText(const QString &Path)
{
    AliasText text;
    QFile file(Path);
    if (!QFileInfo::exists(Path))
        return text;
    if (!file.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Файл псевдонимов %1 не читается: %2").arg(Path, file.errorString()));
    const QByteArray all = file.readAll();
    if (all.isEmpty())
        return text;
    text.endsWithNewline = all.endsWith('\n');
    text.lines = all.split('\n');
    if (text.endsWithNewline)
        text.lines.removeLast();
    return text;
}

// Where the user's alias file is written: the file itself, or the target of
// the link it is.
AliasFile::Written destinationOf(const QString &Path)
{
    AliasFile::Written where;
    where.file = Path;
    const QFileInfo info(Path);
    if (info.isSymLink()) {
        where.link = Path;
        where.file = info.symLinkTarget();
        const QString config = QFileInfo(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                   .canonicalFilePath();
        const QString folder = QFileInfo(QFileInfo(where.file).absolutePath()).canonicalFilePath();
        where.linkLeavesConfig = config.isEmpty() || folder.isEmpty()
            || !(folder == config || folder.startsWith(config + QLatin1Char('/')));
    }
    return where;
}

// Writes Text whole to a new file beside File and renames it over File.
void writeAtomically(const QString &File, const AliasText &Text)
{
    const QString folder = QFileInfo(File).absolutePath();
    MakePrivateFolders(folder);
    QByteArray bytes = Text.lines.join('\n');
    if (!Text.lines.isEmpty() && Text.endsWithNewline)
        bytes += '\n';
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.aliases.ini.XXXXXX"));
    const int fd = ::mkstemp(temp.data());   // 0600
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("Не удалось записать файл псевдонимов %1: %2")
                                 .arg(File, SystemErrorText(errno)));
    struct stat old;
    bool ok = true;
    if (::stat(QFile::encodeName(File).constData(), &old) == 0)
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.constData(), QFile::encodeName(File).constData()) == 0)
        return;
    const QString why = SystemErrorText(ok ? errno : error);
    ::unlink(temp.constData());
    throw EDatabaseError(QStringLiteral("Не удалось записать файл псевдонимов %1: %2; файл оставлен как был")
                             .arg(File, why));
}

// A key's value as written: a value with commas that was written without
// quotes (Host=db1,db2) is a list to QSettings, and is joined back.
QString textValue(const QSettings &Settings, const QString &Key)
{
    const QVariant value = Settings.value(Key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// The section of Name in the file, matched case-insensitively, or "".
QString sectionOf(QSettings &Settings, const QString &Name)
{
    for (const QString &group : Settings.childGroups())
        if (group.compare(Name, Qt::CaseInsensitive) == 0)
            return group;
    return QString();
}

} // namespace

QString AliasDefinition::value(const QString &Key) const
{
    return Key == QLatin1String("Database") ? database : fields.value(Key);
}

void AliasDefinition::set(const QString &Key, const QString &Value)
{
    if (Key == QLatin1String("Database"))
        database = Value;
    else if (Value.isEmpty())
        fields.remove(Key);
    else
        fields.insert(Key, Value);
}

bool AliasDefinition::isFileDatabase() const
{
    const EngineKind *kind = EngineRegistry::Find(driver);
    return kind && kind->fileDatabase;
}

namespace AliasFile {

const QStringList &SslModes()
{
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"),
                                   QStringLiteral("verify-full")};
    return modes;
}

QStringList Keys()
{
    return knownKeys();
}

QStringList Files()
{
    return aliasFiles();
}

QString UserFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + relativeName;
}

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
        if (section.isEmpty())
            continue;
        settings.beginGroup(section);
        AliasDefinition def;
        def.name = section;
        def.driver = settings.value(QStringLiteral("Driver")).toString().trimmed().toUpper();
        def.sourceFile = file;
        for (const EngineKind::Field &field : knownFields())
            if (field.key != QLatin1String("Driver"))
                def.set(field.key, field.plain ? settings.value(field.key).toString().trimmed()
                                               : textValue(settings, field.key));
        for (const QString &key : settings.childKeys())
            if (key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0)
                throw EDatabaseError(QStringLiteral("В файле псевдонимов %1 у псевдонима «%2» записан пароль "
                                                    "(Password=). Пароль в файле псевдонимов не хранится: удалите "
                                                    "эту строку и задайте пароль в ~/.pgpass (или в файле служб "
                                                    "libpq pg_service.conf)")
                                         .arg(file, section));
        const EngineKind *kind = EngineRegistry::Find(def.driver);
        if (!kind) {
            QStringList drivers;
            for (const EngineKind &known : EngineRegistry::Kinds())
                drivers << QStringLiteral("Driver=") + known.driver;
            throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2 не указывает известный "
                                                "драйвер (%3)")
                                     .arg(Name, file, drivers.join(QStringLiteral(" или "))));
        }
        if (kind->fileDatabase) {
            if (def.database.isEmpty())
                throw EDatabaseError(QStringLiteral("Псевдоним «%1» в файле %2 не указывает файл "
                                                    "базы данных (Database=...)")
                                         .arg(Name, file));
            def.database = QFileInfo(QFileInfo(file).absoluteDir(), def.database).absoluteFilePath();
        }
        if (kind->checkAlias)
            kind->checkAlias(def, Name);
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

Written Define(const AliasDefinition &Def)
{
    Written where = destinationOf(UserFilePath());
    AliasText text = readAliasText(where.file);
    // Driver, Database, then the fields in the order the engines declare
    // their keys.
    QList<QByteArray> body;
    const QStringList known = knownKeys();
    for (const QString &key : known) {
        const QString value = key == QLatin1String("Driver") ? Def.driver.toUpper() : Def.value(key);
        // A line break would end the line and begin another, of another
        // key or section; no key's value has any control character.
        for (const QChar c : value)
            if (c.category() == QChar::Other_Control)
                throw EDatabaseError(QStringLiteral("Псевдоним «%1» не определён: в значении %2 есть управляющий знак "
                                                    "(U+%3, например перевод строки); такие знаки в файле "
                                                    "псевдонимов недопустимы")
                                         .arg(Def.name, key)
                                         .arg(c.unicode(), 4, 16, QLatin1Char('0')));
        if (!value.isEmpty())
            body << key.toLatin1() + '=' + iniValue(value);
    }

    if (const auto range = sectionLines(text.lines, Def.name)) {
        // The section's known keys give way to the new ones, in the place
        // of the first of them; the rest of the section stays.
        where.replaced = true;
        QList<QByteArray> section{text.lines.at(range->first)};
        bool placed = false;
        for (qsizetype i = range->first + 1; i < range->second; ++i) {
            const QByteArray &line = text.lines.at(i);
            const QString key = keyOf(line);
            if (key.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0) {
                where.droppedPassword = true;
                continue;
            }
            if (!known.contains(key, Qt::CaseInsensitive)) {
                section << line;
                continue;
            }
            if (!placed)
                section << body;
            placed = true;
        }
        if (!placed) {
            // After the section's last line that is not blank.
            qsizetype at = section.size();
            while (at > 1 && section.at(at - 1).trimmed().isEmpty())
                --at;
            for (qsizetype i = 0; i < body.size(); ++i)
                section.insert(at + i, body.at(i));
        }
        text.lines = text.lines.mid(0, range->first) + section + text.lines.mid(range->second);
    } else {
        if (!text.lines.isEmpty() && !text.lines.last().trimmed().isEmpty())
            text.lines << QByteArray();
        text.lines << '[' + Def.name.toUtf8() + ']';
        text.lines << body;
        text.endsWithNewline = true;
    }
    writeAtomically(where.file, text);
    return where;
}

std::optional<Written> Remove(const QString &Name)
{
    Written where = destinationOf(UserFilePath());
    AliasText text = readAliasText(where.file);
    const auto range = sectionLines(text.lines, Name);
    if (!range)
        return std::nullopt;
    text.lines.erase(text.lines.begin() + range->first, text.lines.begin() + range->second);
    writeAtomically(where.file, text);
    return where;
}

} // namespace AliasFile
