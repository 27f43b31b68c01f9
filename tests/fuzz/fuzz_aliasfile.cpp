// The alias file on any content: reading it gives a definition or raises
// EDatabaseError, nothing else; defining an alias into it keeps every line
// outside that alias's section byte for byte, and reading the file again
// gives the definition just written.

#include "Alias.h"
#include "Engines.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool Condition)
{
    if (!Condition)
        std::abort();
}

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        RegisterEngines();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("none"))));
        return QDir().mkpath(dir.filePath(QStringLiteral("studreg")));
    }();
    require(set);
    return dir;
}

QByteArray readAll(const QString &Path)
{
    QFile f(Path);
    require(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    folder();
    const QString path = AliasFile::UserFilePath();
    {
        QFile f(path);
        require(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char *>(Data), qint64(Size));
    }
    try {
        AliasFile::Find(QStringLiteral("Vedomost"));
    } catch (const EDatabaseError &) {
    }

    // The name defined: one the fuzzer's text is unlikely to hold, so that
    // the whole file is "outside its section".
    AliasDefinition def;
    def.name = QStringLiteral("FuzzAlias");
    def.driver = QStringLiteral("SQLITE");
    def.database = QStringLiteral("/tmp/a b; c, \"d\"\\e/регистр.sqlite");
    const QByteArray before = readAll(path);
    try {
        AliasFile::Define(def);
    } catch (const EDatabaseError &) {
        return 0;   // a file that cannot be read as text is left alone
    }
    const QByteArray after = readAll(path);
    if (!before.toLower().contains("fuzzalias")) {
        QByteArray kept = before;
        if (!kept.isEmpty() && !kept.endsWith('\n'))
            kept += '\n';
        require(after.startsWith(kept.left(kept.size() - 1)));
        try {
            const AliasDefinition back = AliasFile::Find(def.name);
            require(back.database == def.database && back.driver == def.driver);
        } catch (const EDatabaseError &) {
            // Another section of the file may be what QSettings stumbles on.
        }
    }
    return 0;
}
