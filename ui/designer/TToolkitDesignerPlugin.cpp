/*
 * Offers the toolkit's controls to Qt Designer. The Classes table describes each control once; the
 * plugin's constructor turns every row into a TDesignerControl, which answers Designer's questions
 * from the values it was given and creates widgets through the row's function. Entry builds the
 * XML from which Designer makes a new widget of the class.
 */
#include "TToolkitDesignerPlugin.h"

#include "TApplication.h"
#include "TButton.h"
#include "TDBGrid.h"
#include "TEdit.h"
#include "TForm.h"
#include "TLabel.h"
#include "TPanel.h"
#include "TRadioGroup.h"

#include <QIcon>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <functional>

namespace {

// One toolkit class as Designer's widget box and form builder see it.
class TDesignerControl : public QObject, public QDesignerCustomWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    using Factory = std::function<QWidget *(QWidget *Parent)>;

    TDesignerControl(QString Name, bool Container, QString Tip, QString DomXml, Factory Make, QObject *Parent)
        : QObject(Parent), m_name(std::move(Name)), m_container(Container), m_tip(std::move(Tip)),
          m_domXml(std::move(DomXml)), m_make(std::move(Make)) {}

    QString name() const override { return m_name; }
    QString group() const override { return QStringLiteral("studreg"); }
    QString toolTip() const override { return m_tip; }
    QString whatsThis() const override { return m_tip; }
    // Designer's header for a class follows from its name, TEdit giving TEdit.h, so a class added
    // to the table needs a header named like that.
    QString includeFile() const override { return m_name + QStringLiteral(".h"); }
    QIcon icon() const override { return QIcon(); }
    bool isContainer() const override { return m_container; }
    QWidget *createWidget(QWidget *Parent) override { return m_make(Parent); }
    bool isInitialized() const override { return m_initialized; }
    void initialize(QDesignerFormEditorInterface *) override
    {
        // The stored fonts get their substitutes here, at Designer's call, and not when the plugin
        // is constructed. The flag belongs to this one control, so the call is repeated for each
        // control that Designer initializes.
        TApplication::SubstituteStoredFonts();
        m_initialized = true;
    }
    QString domXml() const override { return m_domXml; }

private:
    QString m_name;
    bool m_container;
    QString m_tip;
    QString m_domXml;
    Factory m_make;
    bool m_initialized = false;
};

// Gives each control class a plain function with the same signature as MakeForm, so that both fit
// the table's make pointer.
template <class Control> QWidget *Make(QWidget *Parent)
{
    return new Control(Parent);
}

// A form in Designer is a part of Designer's own window, not a window.
QWidget *MakeForm(QWidget *Parent)
{
    auto *Form = new TForm(Parent);
    // Set after construction, so that it replaces any window flags the TForm constructor may have
    // chosen.
    Form->setWindowFlags(Qt::Widget);
    return Form;
}

// Each class with the size of a new one in the widget box and its tip.
struct ControlClass
{
    // Read as Latin-1, so it must stay ASCII, while tip is read as UTF-8 and may hold Russian
    // text. The name must be the exact C++ class name, since .ui files refer to the widget by it.
    const char *name;
    bool container;
    int width, height;
    const char *tip;
    QWidget *(*make)(QWidget *Parent);
};

// The values of a row follow the order of ControlClass's members. The constructor walks the whole
// array, so a new row is enough to register another control once its header is included.
const ControlClass Classes[] = {
    {"TForm", true, 400, 300, "Окно программы: основа форм studreg", MakeForm},
    {"TLabel", false, 65, 13, "Надпись", Make<TLabel>},
    {"TButton", false, 75, 25, "Кнопка; OnClick — имя обработчика формы", Make<TButton>},
    {"TEdit", false, 121, 21, "Поле ввода; OnKeyPress, OnChange — имена обработчиков формы", Make<TEdit>},
    {"TPanel", true, 185, 41, "Панель с другими элементами", Make<TPanel>},
    {"TRadioGroup", false, 185, 105, "Группа переключателей: по одному на строку Items", Make<TRadioGroup>},
    {"TDBGrid", false, 320, 120,
     "Таблица данных: DataSource — источник данных, Columns — «Поле:Заголовок[:Ширина]»", Make<TDBGrid>},
};

// The widget box's entry: the class, named after it without the T, at its size.
QString Entry(const ControlClass &C)
{
    const QString Class = QLatin1String(C.name);
    // For TEdit this gives class "TEdit", name "Edit" and a rectangle of 121 by 21 at 0,0. The
    // first arg call fills %1 and %2 together, and the next two fill %3 and %4.
    return QStringLiteral("<ui language=\"c++\"><widget class=\"%1\" name=\"%2\">"
                          "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>%3</width>"
                          "<height>%4</height></rect></property></widget></ui>")
        .arg(Class, Class.mid(1)).arg(C.width).arg(C.height);
}

} // namespace

TToolkitDesignerPlugin::TToolkitDesignerPlugin(QObject *Parent)
    : QObject(Parent)
{
    // The plugin is the parent of each control and deletes it; m_controls only holds pointers for
    // Designer.
    for (const ControlClass &C : Classes)
        m_controls.append(new TDesignerControl(QLatin1String(C.name), C.container, QString::fromUtf8(C.tip),
                                               Entry(C), C.make, this));
}

#include "TToolkitDesignerPlugin.moc"
