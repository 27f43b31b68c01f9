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
    QString includeFile() const override { return m_name + QStringLiteral(".h"); }
    QIcon icon() const override { return QIcon(); }
    bool isContainer() const override { return m_container; }
    QWidget *createWidget(QWidget *Parent) override { return m_make(Parent); }
    bool isInitialized() const override { return m_initialized; }
    void initialize(QDesignerFormEditorInterface *) override
    {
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

// The widget box's entry: the class with a size of its own.
QString Entry(const QString &Class, const QString &Name, int Width, int Height, const QString &Extra = {})
{
    return QStringLiteral("<ui language=\"c++\"><widget class=\"%1\" name=\"%2\">"
                          "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>%3</width>"
                          "<height>%4</height></rect></property>%5</widget></ui>")
        .arg(Class, Name).arg(Width).arg(Height).arg(Extra);
}

} // namespace

TToolkitDesignerPlugin::TToolkitDesignerPlugin(QObject *Parent)
    : QObject(Parent)
{
    const auto add = [this](const char *Name, bool Container, const char *Tip, const QString &DomXml,
                            TDesignerControl::Factory Make) {
        m_controls.append(new TDesignerControl(QLatin1String(Name), Container, QString::fromUtf8(Tip),
                                               DomXml, std::move(Make), this));
    };
    // A form in Designer is a part of Designer's own window, not a window.
    add("TForm", true, "Окно программы: основа форм studreg",
        Entry(QStringLiteral("TForm"), QStringLiteral("Form"), 400, 300),
        [](QWidget *Parent) {
            auto *Form = new TForm(Parent);
            Form->setWindowFlags(Qt::Widget);
            return Form;
        });
    add("TLabel", false, "Надпись", Entry(QStringLiteral("TLabel"), QStringLiteral("Label"), 65, 13),
        [](QWidget *Parent) { return new TLabel(Parent); });
    add("TButton", false, "Кнопка; OnClick — имя обработчика формы",
        Entry(QStringLiteral("TButton"), QStringLiteral("Button"), 75, 25),
        [](QWidget *Parent) { return new TButton(Parent); });
    add("TEdit", false, "Поле ввода; OnKeyPress, OnChange — имена обработчиков формы",
        Entry(QStringLiteral("TEdit"), QStringLiteral("Edit"), 121, 21),
        [](QWidget *Parent) { return new TEdit(Parent); });
    add("TPanel", true, "Панель с другими элементами",
        Entry(QStringLiteral("TPanel"), QStringLiteral("Panel"), 185, 41),
        [](QWidget *Parent) { return new TPanel(Parent); });
    add("TRadioGroup", false, "Группа переключателей: по одному на строку Items",
        Entry(QStringLiteral("TRadioGroup"), QStringLiteral("RadioGroup"), 185, 105),
        [](QWidget *Parent) { return new TRadioGroup(Parent); });
    add("TDBGrid", false, "Таблица данных: DataSource — источник данных, Columns — «Поле:Заголовок[:Ширина]»",
        Entry(QStringLiteral("TDBGrid"), QStringLiteral("DBGrid"), 320, 120),
        [](QWidget *Parent) { return new TDBGrid(Parent); });
}

#include "TToolkitDesignerPlugin.moc"
