// The shell: start-up failures end in the standard error box before any
// window is shown; a normal run ends when the main window is closed; the
// exit status is 0 on every path.

#include "Alias.h"
#include "Exception.h"
#include "Studreg.h"
#include "TTable.h"
#include "TestRegister.h"
#include "ui/MessageBoxAnswerer.h"
#include "uStudreg.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

namespace {

// Records whether a main window was ever shown.
class ShowWatcher : public QObject
{
public:
    ShowWatcher() { qApp->installEventFilter(this); }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Event->type() == QEvent::Show && qobject_cast<TfrmStudreg *>(Watched))
            shown = true;
        return false;
    }
};

// What the table layer says when the window's tables are opened with their
// stored settings, or "" when both open.
QString OpenFailure()
{
    try {
        TTable Spisok;
        Spisok.SetDatabaseName(QStringLiteral("Vedomost"));
        Spisok.SetTableName(QStringLiteral("spisok.db"));
        Spisok.Open();
        TTable Ocenki;
        Ocenki.SetDatabaseName(QStringLiteral("Vedomost"));
        Ocenki.SetTableName(QStringLiteral("ocenki.db"));
        Ocenki.SetIndexName(QStringLiteral("iShifr"));
        Ocenki.Open();
    } catch (const Exception &E) {
        return E.Message();
    }
    return QString();
}

int Run()
{
    static char Name[] = "studreg";
    static char *Argv[] = {Name, nullptr};
    int Argc = 1;
    return RunStudreg(Argc, Argv);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failureBeforeTheWindow_data();
    void failureBeforeTheWindow();
    void runUntilTheWindowCloses_data();
    void runUntilTheWindowCloses();
    void fullDiskAtStart();
};

void tst_Startup::failureBeforeTheWindow_data()
{
    QTest::addColumn<int>("tables");
    QTest::addColumn<bool>("aliasDefined");
    QTest::addColumn<QString>("mentions");   // what the message tells the user to do
    QTest::newRow("alias undefined: says how to make a register")
        << int(TestRegister::BothTables) << false << QStringLiteral("studreg-admin create-default");
    QTest::newRow("student table missing") << int(TestRegister::NoSpisok) << true << QString();
    QTest::newRow("marks table missing") << int(TestRegister::NoOcenki) << true << QString();
}

void tst_Startup::failureBeforeTheWindow()
{
    QFETCH(int, tables);
    QFETCH(bool, aliasDefined);
    QFETCH(QString, mentions);
    TestRegister Register(QStringLiteral("sqlite"), TestRegister::Tables(tables));
    if (!aliasDefined)
        TestRegister::undefineAlias();
    const QString Expected = OpenFailure();
    QVERIFY2(!Expected.isEmpty(), "the register should not open");
    QVERIFY2(Expected.contains(mentions), qPrintable(Expected));

    ShowWatcher Watcher;
    MessageBoxAnswerer Answerer;
    QCOMPARE(Run(), 0);

    QCOMPARE(Answerer.texts, QStringList{Expected});
    QCOMPARE(Answerer.icons.value(0), QMessageBox::Critical);
    QVERIFY(!Watcher.shown);
    QVERIFY(!frmStudreg);
}

void tst_Startup::runUntilTheWindowCloses_data()
{
    QTest::addColumn<bool>("byExitButton");
    QTest::newRow("Выход") << true;
    QTest::newRow("window's close command") << false;
}

// The window comes up activated (count shown, entry panel hidden), and
// closing it ends the run without any question.
void tst_Startup::runUntilTheWindowCloses()
{
    QFETCH(bool, byExitButton);
    TestRegister Register;
    Register.addStudent(1, QStringLiteral("Иванов Иван Иванович"));
    Register.addStudent(2, QStringLiteral("Петров Пётр Петрович"));

    QString CountSeen;
    bool PanelSeen = true;
    QTimer User;
    User.setInterval(5);
    connect(&User, &QTimer::timeout, [&] {
        if (!frmStudreg || !frmStudreg->isActiveWindow() || frmStudreg->lblCount->text() == QLatin1String("lblCount"))
            return;
        User.stop();
        CountSeen = frmStudreg->lblCount->text();
        PanelSeen = frmStudreg->Panel1->isVisible();
        if (byExitButton)
            QTest::mouseClick(frmStudreg->btbExit, Qt::LeftButton);
        else
            frmStudreg->close();
    });
    User.start();

    ShowWatcher Watcher;
    MessageBoxAnswerer Answerer;
    QCOMPARE(Run(), 0);

    QVERIFY(Watcher.shown);
    QCOMPARE(CountSeen, QStringLiteral("Число студентов 2"));
    QVERIFY(!PanelSeen);
    QCOMPARE(Answerer.texts, QStringList());
    QVERIFY(!frmStudreg);
}

// The register's disk is full when the program starts: the message says
// so, and nothing new is left beside the register (SQLite would leave the
// files of its write-ahead log it could not fill). A small file system of
// its own for the register needs the right to mount one.
void tst_Startup::fullDiskAtStart()
{
    TestRegister Register;
    const QString Disk = Register.folder() + QStringLiteral("/disk");
    QVERIFY(QDir().mkpath(Disk));
    if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                    QStringLiteral("size=1m"), QStringLiteral("tmpfs"), Disk}) != 0)
        QSKIP("no right to mount a small file system here");
    const auto Unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {Disk}); });
    const QString File = Disk + QStringLiteral("/register.sqlite");
    QVERIFY(QFile::copy(Register.databaseFile(), File));
    AliasDefinition Def;
    Def.name = QStringLiteral("Vedomost");
    Def.driver = QStringLiteral("SQLITE");
    Def.database = File;
    AliasFile::Define(Def);
    {
        QFile Fill(Disk + QStringLiteral("/fill"));
        QVERIFY(Fill.open(QIODevice::WriteOnly));
        const QByteArray Block(4096, '\0');
        while (Fill.write(Block) == Block.size() && Fill.flush()) {
        }
    }
    const QStringList Before = QDir(Disk).entryList(QDir::Files);

    MessageBoxAnswerer Answerer;
    QCOMPARE(Run(), 0);
    QCOMPARE(Answerer.texts.size(), 1);
    QVERIFY2(Answerer.texts.first().startsWith(QStringLiteral("На диске базы данных не осталось места")),
             qPrintable(Answerer.texts.first()));
    QCOMPARE(QDir(Disk).entryList(QDir::Files), Before);
    QVERIFY(!frmStudreg);
}

QTEST_MAIN(tst_Startup)
#include "tst_startup.moc"
