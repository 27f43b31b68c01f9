// Another SQLite tool on a register: the sqlite3 shell changes the students'
// table once it has loaded the register's extension, and the program then
// finds the change in its own order.

#include "TestRegister.h"
#include "TestTables.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestSqliteShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shellChangesTheRegister_data();
    void shellChangesTheRegister();
};

namespace {

// The shell's exit code and what it said, for Sql run on File.
std::pair<int, QString> shell(const QString &File, const QStringList &Before, const QString &Sql)
{
    QProcess p;
    QStringList args;
    for (const QString &cmd : Before)
        args << QStringLiteral("-cmd") << cmd;
    p.start(QStringLiteral("sqlite3"), args << File << Sql);
    if (!p.waitForFinished(20000))
        return {-1, QStringLiteral("timed out")};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput())};
}

} // namespace

void TestSqliteShell::shellChangesTheRegister_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("trusted");   // PRAGMA trusted_schema as the shell is set
    QTest::newRow("with the extension") << true << true;
    QTest::newRow("with the extension, trusted_schema=OFF") << true << false;
    QTest::newRow("without it the change is refused, nothing written") << false << true;
}

void TestSqliteShell::shellChangesTheRegister()
{
    QFETCH(bool, loaded);
    QFETCH(bool, trusted);
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("no sqlite3 shell (scripts/deps test installs it)");
    TestRegister reg;
    reg.addStudent(1, QStringLiteral("Жуков"));
    reg.addStudent(2, QStringLiteral("Ежов"));
    QStringList load = loaded ? QStringList{QStringLiteral(".load ") + QStringLiteral(STUDREG_SQLITE_EXTENSION)}
                              : QStringList{};
    if (!trusted)
        load << QStringLiteral("PRAGMA trusted_schema=OFF;");
    const auto [code, said] = shell(reg.databaseFile(), load,
                                    QStringLiteral("INSERT INTO spisok (\"Shifr\", \"Fio\") VALUES (3, 'Ёлкин');"));
    if (!loaded) {
        QVERIFY2(said.contains(QStringLiteral("ru_sort_key")), qPrintable(said));
        QCOMPARE(reg.count(QStringLiteral("spisok")), 2);
        return;
    }
    QVERIFY2(code == 0, qPrintable(said));
    TestTables t(reg);
    t.open();
    t.spisok.SetIndexName(QStringLiteral("iFio"));
    QCOMPARE(t.names(), (QStringList{QStringLiteral("Ежов"), QStringLiteral("Ёлкин"), QStringLiteral("Жуков")}));
    QVERIFY(t.spisok.Locate(QStringLiteral("Fio"), QStringLiteral("Ёл"), loPartialKey));
    QCOMPARE(t.shifr(), 3);
    const auto [checked, verdict] = shell(reg.databaseFile(), load, QStringLiteral("PRAGMA integrity_check;"));
    QCOMPARE(checked, 0);
    QCOMPARE(verdict.trimmed(), QStringLiteral("ok"));
    // The shell reads the names in the order of the index itself.
    const auto [read, names] = shell(reg.databaseFile(), load,
                                     QStringLiteral("SELECT \"Fio\" FROM spisok INDEXED BY \"iFio\" "
                                                    "WHERE ru_sort_key(\"Fio\") >= '' ORDER BY ru_sort_key(\"Fio\");"));
    QVERIFY2(read == 0, qPrintable(names));
    QCOMPARE(names.trimmed().split(QLatin1Char('\n')),
             (QStringList{QStringLiteral("Ежов"), QStringLiteral("Ёлкин"), QStringLiteral("Жуков")}));
}

QTEST_GUILESS_MAIN(TestSqliteShell)
#include "tst_sqliteshell.moc"
