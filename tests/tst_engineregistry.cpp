// What an engine declares in its registry entry is all the alias file knows
// of it: a third engine's keys are written, read back and replaced like
// PostgreSQL's, with no list of keys anywhere else.

#include "Alias.h"
#include "EngineRegistry.h"
#include "Engines.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Runs alias definitions through a write and a read back against a throwaway configuration
// directory. The engines are registered once for the whole run, while each data row gets an empty
// directory before it starts. A row may first lay down an alias file, then defines the alias
// "Third" over it, compares the resulting file byte for byte, and finally looks the alias up again
// by name.
class tst_EngineRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void aThirdEnginesKeys_data();
    void aThirdEnginesKeys();

private:
    QByteArray aliasText() const;

    // Replaced before each row; destroying the old object removes its directory and the alias file
    // in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_EngineRegistry::initTestCase()
{
    // Must come before the third engine: the expected files put User, which PostgreSQL also
    // declares, ahead of Dsn, although the third engine lists Dsn first.
    RegisterEngines();
    // A server engine of the kind a MySQL or ODBC engine would be: a key of
    // its own (Dsn) and one it shares with PostgreSQL (User).
    EngineKind third;
    third.driver = QStringLiteral("THIRD");
    third.option = QStringLiteral("third");
    third.title = QStringLiteral("Third");
    third.fields = {{QStringLiteral("Dsn"), QStringLiteral("dsn"), QStringLiteral("dsn")},
                    {QStringLiteral("Database"), QStringLiteral("db"), QStringLiteral("db")},
                    {QStringLiteral("User"), QStringLiteral("user"), QStringLiteral("user")}};
    third.checkAlias = [](AliasDefinition &Def, const QString &) {
        if (Def.value(QStringLiteral("Dsn")).isEmpty())
            throw EDatabaseError(QStringLiteral("нет Dsn"));
    };
    // Defining and finding an alias must work without a connection, so an attempt to connect fails
    // loudly.
    third.connect = [](const AliasDefinition &, Engine::ConnectMode) -> std::unique_ptr<Engine> {
        throw EDatabaseError(QStringLiteral("не подключается"));
    };
    EngineRegistry::Register(third);
}

void tst_EngineRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path()));
    // A directory that doesn't exist, so no system-wide configuration can mix into the results.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath(QStringLiteral("nowhere"))));
}

// A file that cannot be opened reads as empty.
QByteArray tst_EngineRegistry::aliasText() const
{
    QFile file(AliasFile::UserFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// before: the alias file as it was; then the definition written over it,
// and the file that gives.
void tst_EngineRegistry::aThirdEnginesKeys_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new: Driver, Database, then the keys in the engines' order")
        << QByteArray() << "THIRD" << "reg" << "clerk" << "faculty"
        << QByteArray("[Third]\nDriver=THIRD\nDatabase=reg\nUser=clerk\nDsn=faculty\n");
    // Host goes, Database changes from old to reg, and Note moves from before Database to the end.
    QTest::newRow("a third engine's definition replaces PostgreSQL's keys, keeps unknown ones")
        << QByteArray("[Third]\nDriver=POSTGRESQL\nHost=db\nNote=kept\nDatabase=old\n") << "THIRD" << "reg"
        << "clerk" << "faculty"
        << QByteArray("[Third]\nDriver=THIRD\nDatabase=reg\nUser=clerk\nDsn=faculty\nNote=kept\n");
    QTest::newRow("SQLite's definition replaces the third engine's keys")
        << QByteArray("[Third]\nDriver=THIRD\nDsn=faculty\nNote=kept\n") << "SQLITE" << "/tmp/v.sqlite" << ""
        << "" << QByteArray("[Third]\nDriver=SQLITE\nDatabase=/tmp/v.sqlite\nNote=kept\n");
}

void tst_EngineRegistry::aThirdEnginesKeys()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, driver);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, dsn);
    QFETCH(QByteArray, after);

    // An empty "before" means no file at all, not an empty one.
    if (!before.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(AliasFile::UserFilePath()).absolutePath()));
        QFile file(AliasFile::UserFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed at the end of this block, before Define runs.
        file.write(before);
    }
    AliasDefinition def;
    def.name = QStringLiteral("Third");
    def.driver = driver;
    def.database = database;
    // In the SQLite row User and Dsn are empty, and the expected file has no line for either.
    def.set(QStringLiteral("User"), user);
    def.set(QStringLiteral("Dsn"), dsn);
    AliasFile::Define(def);
    QCOMPARE(aliasText(), after);

    const AliasDefinition back = AliasFile::Find(QStringLiteral("Third"));
    QCOMPARE(back.driver, driver);
    QCOMPARE(back.value(QStringLiteral("Dsn")), dsn);
    QCOMPARE(back.value(QStringLiteral("User")), user);
    // Note stays in the file in two of the rows, yet must not surface in the definition read back.
    QCOMPARE(back.fields.contains(QStringLiteral("Note")), false);
}

QTEST_GUILESS_MAIN(tst_EngineRegistry)
#include "tst_engineregistry.moc"
