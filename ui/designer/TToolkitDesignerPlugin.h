#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

// Qt Designer's plugin for the window toolkit: the form base TForm and the
// controls TLabel, TButton, TEdit, TPanel, TRadioGroup and TDBGrid, made as
// the program makes them, so that a stored description opens in Designer
// as it runs: the radio items of Items, the grid's columns of Columns, the
// stored font through the program's substitutes. A form class of the
// program (TfrmStudreg) stays a promotion of TForm in the file; its
// handlers and tables are not part of the plugin.
//
// Designer finds it in the "designer" folder of its plugin path:
// QT_PLUGIN_PATH=build/plugins designer ui/window/uStudreg.ui
class TToolkitDesignerPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

public:
    explicit TToolkitDesignerPlugin(QObject *Parent = nullptr);

    QList<QDesignerCustomWidgetInterface *> customWidgets() const override { return m_controls; }

private:
    QList<QDesignerCustomWidgetInterface *> m_controls;
};
