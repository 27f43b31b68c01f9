// The files studreg-admin writes (exports, the report, the history's CSV),
// as the one class that makes them leaves them: its owner's only, written
// through the descriptor that made them, never through a name another
// account could have swapped meanwhile.
#include "Exception.h"
#include "StagedFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &Path, const QByteArray &Bytes)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}

QByteArray contents(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The temporary file StagedFiles made in Dir: the one hidden file there.
QString temporaryIn(const QDir &Dir)
{
    const QStringList hidden = Dir.entryList({QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden | QDir::System);
    return hidden.size() == 1 ? Dir.filePath(hidden.first()) : QString();
}

mode_t modeOf(const QString &Path)
{
    struct stat s {};
    return ::stat(QFile::encodeName(Path).constData(), &s) == 0 ? (s.st_mode & 07777) : 0;
}

} // namespace

class tst_StagedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownersOnlyWhateverTheUmask_data();
    void ownersOnlyWhateverTheUmask();
    void swappedTemporaryIsRefused_data();
    void swappedTemporaryIsRefused();
};

void tst_StagedFiles::ownersOnlyWhateverTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 000") << 0;
}

// A written file of register data is 0600 under any umask, as the register
// itself is; a report written over an older one too.
void tst_StagedFiles::ownersOnlyWhateverTheUmask()
{
    QFETCH(int, mask);
    const mode_t before = ::umask(mode_t(mask));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("spisok.csv")), report = dir.filePath(QStringLiteral("spisok.pdf"));
    QVERIFY(writeFile(report, "old"));
    {
        StagedFiles staged;
        StagedDevice csv(staged.Add(target), target);
        csv.write("Шифр;Ф.И.О.\r\n");
        csv.Finish();
        StagedDevice pdf(staged.Add(report, StagedFiles::Replace), report);
        pdf.write("new");
        pdf.Finish();
        staged.Commit();
    }
    ::umask(before);
    QCOMPARE(contents(target), QByteArray("Шифр;Ф.И.О.\r\n"));
    QCOMPARE(contents(report), QByteArray("new"));
    QCOMPARE(modeOf(target), mode_t(0600));
    QCOMPARE(modeOf(report), mode_t(0600));
}

void tst_StagedFiles::swappedTemporaryIsRefused_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("a link to another file put in its place") << true;
    QTest::newRow("another file put in its place") << false;
}

// Another account that may write in the folder takes the temporary file
// away while the command writes and puts a link to a file of the
// command's user (or a file of its own) in its place: nothing is written
// through it, the commit is refused, the target does not appear.
void tst_StagedFiles::swappedTemporaryIsRefused()
{
    QFETCH(bool, link);
    QTemporaryDir dir, elsewhere;
    const QString target = dir.filePath(QStringLiteral("ocenki.csv"));
    const QString victim = elsewhere.filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(victim, "precious"));

    StagedFiles staged;
    StagedDevice csv(staged.Add(target), target);
    const QString temporary = temporaryIn(QDir(dir.path()));
    QVERIFY(!temporary.isEmpty());
    QVERIFY(QFile::remove(temporary));
    if (link) {
        QVERIFY(QFile::link(victim, temporary));
    } else {
        QVERIFY(writeFile(temporary, "planted"));
    }
    csv.write("Шифр;Предмет;Оценка\r\n");
    csv.Finish();
    try {
        staged.Commit();
        QFAIL("the commit took the swapped file");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("подменили")), qPrintable(e.Message()));
    }
    QCOMPARE(contents(victim), QByteArray("precious"));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(tst_StagedFiles)
#include "tst_stagedfiles.moc"
