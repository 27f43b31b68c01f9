// Qt Designer's plugin for the toolkit: Designer opens the main window's
// stored description without a missing plugin, and the form builder that
// Designer shares with QUiLoader makes every control as the program does,
// radio items and grid columns included.

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

class tst_DesignerPlugin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pluginOffersTheToolkit();
    void formBuilderMakesTheControls();
    void designerOpensTheForm();
};

void tst_DesignerPlugin::pluginOffersTheToolkit()
{
    QPluginLoader Loader(QStringLiteral(STUDREG_DESIGNER_PLUGIN));
    QObject *Instance = Loader.instance();
    QVERIFY2(Instance, qPrintable(Loader.errorString()));
    auto *Collection = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(Instance);
    QVERIFY(Collection);
    QStringList Names;
    for (QDesignerCustomWidgetInterface *Control : Collection->customWidgets()) {
        Names << Control->name();
        // Designer places a new control from its entry: the entry must name it.
        QVERIFY2(Control->domXml().contains(QStringLiteral("class=\"%1\"").arg(Control->name())),
                 qPrintable(Control->domXml()));
    }
    QCOMPARE(Names, (QStringList{"TForm", "TLabel", "TButton", "TEdit", "TPanel", "TRadioGroup", "TDBGrid"}));
}

void tst_DesignerPlugin::formBuilderMakesTheControls()
{
    QUiLoader Loader;
    Loader.clearPluginPaths();
    Loader.addPluginPath(QFileInfo(QStringLiteral(STUDREG_DESIGNER_PLUGIN)).absolutePath());
    QFile File(QStringLiteral(STUDREG_FORM));
    QVERIFY(File.open(QIODevice::ReadOnly));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("'TfrmStudreg'; defaulting to base class 'TForm'")));
    std::unique_ptr<QWidget> Form(Loader.load(&File));
    QVERIFY2(Form, qPrintable(Loader.errorString()));

    // The plugin holds a copy of the toolkit of its own: its classes are
    // told by name. The window's own class is a promotion of the plugin's
    // TForm, which is no window of its own inside Designer.
    QVERIFY(Form->inherits("TForm"));
    QVERIFY(!Form->isWindow() || !Form->parentWidget());

    auto *Radio = Form->findChild<QWidget *>(QStringLiteral("RadioGroup1"));
    QVERIFY(Radio && Radio->inherits("TRadioGroup"));
    QStringList Items;
    for (const QRadioButton *Button : Radio->findChildren<QRadioButton *>())
        Items << Button->text();
    QCOMPARE(Items, (QStringList{"по Шифру", "по Фамилии", "по Году Рождения"}));

    auto *Grid = Form->findChild<QTableView *>(QStringLiteral("grSpisok"));
    QVERIFY(Grid && Grid->inherits("TDBGrid"));
    QStringList Titles;
    for (int C = 0; C < Grid->model()->columnCount(); ++C)
        Titles << Grid->model()->headerData(C, Qt::Horizontal).toString();
    QCOMPARE(Titles, (QStringList{"Шифр", "Ф.И.О.", "Год рожд.", "Год пост.", "Сред.балл"}));
}

// Designer itself, offscreen, for a few seconds: what it says about the
// form's classes goes to its error stream.
void tst_DesignerPlugin::designerOpensTheForm()
{
    const QString Designer = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/designer");
    if (!QFileInfo(Designer).isExecutable())
        QSKIP("Qt Designer is not installed (qt6-tools-dev-tools)");
    QProcess Process;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert(QStringLiteral("QT_PLUGIN_PATH"),
               QFileInfo(QFileInfo(QStringLiteral(STUDREG_DESIGNER_PLUGIN)).absolutePath()).absolutePath());
    Env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Env.insert(QStringLiteral("HOME"), QDir::tempPath());   // Designer's settings stay out of the user's
    Process.setProcessEnvironment(Env);
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(Designer, {QStringLiteral(STUDREG_FORM)});
    QVERIFY2(Process.waitForStarted(), qPrintable(Process.errorString()));
    const bool Ended = Process.waitForFinished(4000);
    if (!Ended) {
        Process.kill();
        Process.waitForFinished();
    }
    const QString Said = QString::fromLocal8Bit(Process.readAll());
    QVERIFY2(!Ended, qPrintable(QStringLiteral("Designer ended at once:\n") + Said));
    QVERIFY2(!Said.contains(QStringLiteral("Recursive promotion")), qPrintable(Said));
    QVERIFY2(!Said.contains(QStringLiteral("plugin is missing"), Qt::CaseInsensitive), qPrintable(Said));
}

QTEST_MAIN(tst_DesignerPlugin)
#include "tst_designerplugin.moc"
