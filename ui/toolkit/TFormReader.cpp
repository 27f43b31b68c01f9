/*
 * Turns a form's stored .ui and JSON descriptions into live controls, components, members and
 * event handlers. Read runs its steps in a fixed order, because later ones look up by name what
 * earlier ones made: controls among the form's children, components in m_components. Afterwards a
 * control's signal travels through a TEventBinding, whose Call enters TApplication::Dispatch and
 * invokes the form's slot by method index. A description that does not match the form raises
 * Exception at the step that finds the mismatch, and Read goes no further.
 */
#include "TFormReader.h"

#include "Exception.h"
#include "TApplication.h"
#include "TButton.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TEdit.h"
#include "TForm.h"
#include "TLabel.h"
#include "TPanel.h"
#include "TRadioGroup.h"
#include "TTable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QLabel>
#include <QUiLoader>
#include <functional>

namespace {

// --- Controls --------------------------------------------------------------

// Makes the toolkit's controls by class name and hands back the form itself
// for the root widget, so that the description is loaded into it.
class TFormLoader : public QUiLoader
{
public:
    explicit TFormLoader(TForm *Form) : m_form(Form) {}

    // QUiLoader calls this for each widget in the file. The first call without a parent is the
    // root: it hands back the existing form, or null when the class named is not the form's own,
    // and LoadControls then raises.
    QWidget *createWidget(const QString &ClassName, QWidget *Parent, const QString &Name) override
    {
        QWidget *W = nullptr;
        if (!Parent && !m_rootDone) {
            m_rootDone = true;
            if (ClassName != QLatin1String(m_form->metaObject()->className()))
                return nullptr;
            W = m_form;
        } else if (ClassName == QLatin1String("TLabel")) {
            W = new TLabel(Parent);
        } else if (ClassName == QLatin1String("TButton")) {
            W = new TButton(Parent);
        } else if (ClassName == QLatin1String("TEdit")) {
            W = new TEdit(Parent);
        } else if (ClassName == QLatin1String("TPanel")) {
            W = new TPanel(Parent);
        } else if (ClassName == QLatin1String("TRadioGroup")) {
            W = new TRadioGroup(Parent);
        } else if (ClassName == QLatin1String("TDBGrid")) {
            W = new TDBGrid(Parent);
        } else {
            W = QUiLoader::createWidget(ClassName, Parent, Name);
        }
        // The toolkit constructors are given no name, yet Find and NameControls look widgets up by
        // it.
        if (W)
            W->setObjectName(Name);
        return W;
    }

private:
    TForm *m_form;
    bool m_rootDone = false;
};

// --- Components ------------------------------------------------------------

using ComponentFactory = std::function<QObject *(QObject *Owner)>;

// Built on the first call and shared after that, so the iterators LoadComponents compares from
// separate calls belong to one table. A new component class needs an entry here.
const QHash<QString, ComponentFactory> &ComponentClasses()
{
    static const QHash<QString, ComponentFactory> Classes = {
        {QStringLiteral("TTable"), [](QObject *Owner) { return new TTable(Owner); }},
        {QStringLiteral("TDataSource"), [](QObject *Owner) { return new TDataSource(Owner); }},
    };
    return Classes;
}

bool IsComponentType(const QMetaProperty &P)
{
    return P.metaType().flags().testFlag(QMetaType::PointerToQObject);
}

QByteArray ReadResource(const QString &Path)
{
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Не найдено описание формы %1").arg(Path));
    return F.readAll();
}

// --- Event dispatch ----------------------------------------------------------

// One bound event: receives the control's signal and calls the form's
// handler with the control as Sender. What the handler throws is shown in
// the standard error box; nothing crosses back into Qt.
class TEventBinding : public QObject
{
    Q_OBJECT

public:
    // The control is the parent, so the binding goes when its sender goes; the form is held
    // weakly. Handler is an index over the whole class chain, as qt_metacall expects.
    TEventBinding(QObject *Control, TForm *Form, int Handler)
        : QObject(Control), m_sender(Control), m_form(Form), m_handler(Handler) {}

public Q_SLOTS:
    void Notify()
    {
        QObject *Sender = m_sender;
        // Qt's call layout: entry 0 is for the return value, null here, and each further entry is
        // the address of one argument.
        void *Args[] = {nullptr, &Sender};
        Call(Args);
    }
    void KeyPress(AnsiChar &Key)
    {
        QObject *Sender = m_sender;
        // Key's own address is passed on, so a character the handler changes is changed for the
        // sender of the signal too.
        void *Args[] = {nullptr, &Sender, &Key};
        Call(Args);
    }

private:
    void Call(void **Args)
    {
        // The form is tested inside the dispatched call, right before its slot is invoked; once it
        // is gone the event is dropped.
        TApplication::Dispatch([&] {
            if (m_form)
                m_form->qt_metacall(QMetaObject::InvokeMetaMethod, m_handler, Args);
        });
    }

    QObject *m_sender;
    QPointer<TForm> m_form;
    int m_handler;
};

} // namespace

void TFormReader::Read()
{
    const QString Base = QStringLiteral(":/forms/") + QLatin1String(m_form->metaObject()->className());
    LoadControls(Base + QStringLiteral(".ui"));
    LoadComponents(Base + QStringLiteral(".components.json"));
    ConnectDataSources();
    NameControls();
    BindMembers();
    BindEvents();
    // By now the grids have their sources, the members are set and the handlers connected, so
    // whatever opening a table sets off finds them in place.
    for (const auto &[Component, Value] : std::as_const(m_activations))
        Component->setProperty("Active", Value);
}

void TFormReader::LoadControls(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Не найдено описание формы %1").arg(Path));
    TFormLoader Loader(m_form);
    QWidget *Root = Loader.load(&File, nullptr);
    if (Root != m_form) {
        delete Root;
        throw Exception(QStringLiteral("Описание формы %1 не прочитано: %2")
                            .arg(Path, Loader.errorString()));
    }
    const QVariant Left = m_form->property("Left"), Top = m_form->property("Top");
    const QVariant Width = m_form->property("Width"), Height = m_form->property("Height");
    // All four are needed; otherwise the rectangle stays empty. Left 100, Top 50, Width 640 and
    // Height 480 give a rectangle whose last column is 739.
    if (Left.isValid() && Top.isValid() && Width.isValid() && Height.isValid())
        m_form->m_outerGeometry = QRect(Left.toInt(), Top.toInt(), Width.toInt(), Height.toInt());
}

// Works in two passes: the first makes the components and sets plain values, the second sets
// references, so a component may name one listed after it.
void TFormReader::LoadComponents(const QString &Path)
{
    QFile File(Path);
    if (!File.exists())
        return;   // a form without non-visual components
    QJsonParseError Error;
    const QJsonDocument Doc = QJsonDocument::fromJson(ReadResource(Path), &Error);
    if (Doc.isNull())
        throw Exception(QStringLiteral("Описание компонентов %1 не прочитано: %2")
                            .arg(Path, Error.errorString()));

    struct Reference { QObject *component; QMetaProperty property; QString target; };
    QList<Reference> References;

    for (const QJsonValue &Entry : Doc.object().value(QStringLiteral("components")).toArray()) {
        const QJsonObject Desc = Entry.toObject();
        const QString Class = Desc.value(QStringLiteral("class")).toString();
        const QString Name = Desc.value(QStringLiteral("name")).toString();
        const auto Factory = ComponentClasses().constFind(Class);
        if (Factory == ComponentClasses().constEnd())
            throw Exception(QStringLiteral("Неизвестный класс компонента %1 (%2)").arg(Class, Name));
        // Owned by the form from the start, so an exception further on leaves no component without
        // an owner.
        QObject *Component = (*Factory)(m_form);
        Component->setObjectName(Name);
        m_form->m_components.append(Component);
        // With a repeated name the later component is the one found.
        m_components.insert(Name, Component);

        const QJsonObject Properties = Desc.value(QStringLiteral("properties")).toObject();
        for (auto It = Properties.begin(); It != Properties.end(); ++It) {
            const QByteArray PropName = It.key().toLatin1();
            const int Index = Component->metaObject()->indexOfProperty(PropName.constData());
            // Only declared properties count: setProperty would accept a misspelt name and quietly
            // make a dynamic property of it.
            if (Index < 0)
                throw Exception(QStringLiteral("У компонента %1 нет свойства %2").arg(Name, It.key()));
            const QMetaProperty P = Component->metaObject()->property(Index);
            // The order of these tests matters: a reference arrives as a name, which P.write could
            // not turn into a pointer.
            if (PropName == "Active")
                m_activations.append({Component, It.value().toVariant()});
            else if (IsComponentType(P))
                References.append({Component, P, It.value().toString()});
            else if (!P.write(Component, It.value().toVariant()))
                throw Exception(QStringLiteral("Свойство %1 компонента %2 не задано").arg(It.key(), Name));
        }
    }
    for (const Reference &R : std::as_const(References)) {
        QObject *Target = m_components.value(R.target);
        if (!Target)
            throw Exception(QStringLiteral("Компонент %1 не найден").arg(R.target));
        // The write checks the target's real class and fails if it does not fit the property's
        // type, for example a TDataSource given where a TTable is wanted.
        if (!R.property.write(R.component, QVariant::fromValue(Target)))
            throw Exception(QStringLiteral("Свойство %1 компонента %2 не может ссылаться на %3")
                                .arg(QLatin1String(R.property.name()), R.component->objectName(), R.target));
    }
}

void TFormReader::ConnectDataSources()
{
    for (TDBGrid *Grid : m_form->findChildren<TDBGrid *>()) {
        const QString Name = Grid->property("DataSource").toString();
        if (Name.isEmpty())
            continue;
        // The cast gives null both for an unknown name and for a component of another class, so
        // one test covers both.
        auto *Source = qobject_cast<TDataSource *>(m_components.value(Name));
        if (!Source)
            throw Exception(QStringLiteral("Источник данных %1 не найден").arg(Name));
        Grid->SetDataSource(Source);
    }
}

QObject *TFormReader::Find(const QString &Name) const
{
    // Components come first, so one hides a control of the same name; null means neither exists.
    if (QObject *C = m_components.value(Name))
        return C;
    return m_form->findChild<QWidget *>(Name);
}

// A label names the control it stands for (its FocusControl) to screen
// readers; the window is named by its caption.
void TFormReader::NameControls()
{
    m_form->setAccessibleName(m_form->windowTitle());
    for (QLabel *Label : m_form->findChildren<QLabel *>()) {
        const QString Name = Label->property("FocusControl").toString();
        if (Name.isEmpty())
            continue;
        QWidget *Control = m_form->findChild<QWidget *>(Name);
        if (!Control)
            throw Exception(QStringLiteral("Компонент %1 не найден").arg(Name));
        Label->setBuddy(Control);
        Control->setAccessibleName(Label->text());
    }
}

void TFormReader::BindMembers()
{
    const QMetaObject *Meta = m_form->metaObject();
    for (int I = TForm::staticMetaObject.propertyCount(); I < Meta->propertyCount(); ++I) {
        const QMetaProperty P = Meta->property(I);
        const QString Name = QLatin1String(P.name());
        QObject *Component = Find(Name);
        if (!Component)
            throw Exception(QStringLiteral("Компонент %1 не найден в описании формы %2")
                                .arg(Name, QLatin1String(Meta->className())));
        if (!P.write(m_form, QVariant::fromValue(Component)))
            throw Exception(QStringLiteral("Компонент %1 (%2) не подходит к полю формы %3")
                                .arg(Name, QLatin1String(Component->metaObject()->className()),
                                     QLatin1String(Meta->className())));
    }
}

void TFormReader::BindEvents()
{
    // findChildren leaves out the form itself, whose own events, such as OnActivate, are bound
    // too.
    QList<QObject *> Controls{m_form};
    for (QWidget *W : m_form->findChildren<QWidget *>())
        Controls.append(W);
    // A dynamic property OnClick with the value btnOkClick becomes event Click and handler
    // btnOkClick; a bare On is skipped.
    for (QObject *Control : std::as_const(Controls))
        for (const QByteArray &Prop : Control->dynamicPropertyNames())
            if (Prop.startsWith("On") && Prop.size() > 2)
                BindEvent(Control, QString::fromLatin1(Prop.mid(2)), Control->property(Prop).toString());
}

// A click, change or activation handler takes (QObject *Sender); a key
// handler takes (QObject *Sender, AnsiChar &Key), as the signal's own
// parameters follow Sender.
void TFormReader::BindEvent(QObject *Control, const QString &Event, const QString &Handler)
{
    const QMetaObject *ControlMeta = Control->metaObject();
    int SignalIndex = -1;
    // Signals are matched by exact name and the search stops at the first, so of overloaded ones
    // the lowest index is taken.
    for (int I = 0; I < ControlMeta->methodCount(); ++I) {
        const QMetaMethod M = ControlMeta->method(I);
        if (M.methodType() == QMetaMethod::Signal && QLatin1String(M.name()) == Event) {
            SignalIndex = I;
            break;
        }
    }
    if (SignalIndex < 0)
        throw Exception(QStringLiteral("У %1 нет события On%2").arg(Control->objectName(), Event));
    const QMetaMethod Signal = ControlMeta->method(SignalIndex);

    const QMetaObject *FormMeta = m_form->metaObject();
    // Signal Click() and handler btnOkClick give btnOkClick(QObject*); KeyPress(AnsiChar&) and
    // edSumKeyPress give edSumKeyPress(QObject*,AnsiChar&). Only a slot with exactly these
    // parameters is found.
    QByteArray Signature = Handler.toLatin1() + "(QObject*";
    const QByteArray Params = Signal.parameterTypes().join(',');
    if (!Params.isEmpty())
        Signature += ',' + Params;
    Signature += ')';
    const int HandlerIndex = FormMeta->indexOfSlot(QMetaObject::normalizedSignature(Signature.constData()).constData());
    if (HandlerIndex < 0)
        throw Exception(QStringLiteral("Обработчик %1 события On%2 компонента %3 не найден в форме %4")
                            .arg(Handler, Event, Control->objectName(), QLatin1String(FormMeta->className())));

    auto *Binding = new TEventBinding(Control, m_form, HandlerIndex);
    // A signal with parameters goes to KeyPress; connect compares the parameter lists, so one
    // carrying, say, an int fails there and raises.
    const char *Slot = Params.isEmpty() ? "Notify()" : "KeyPress(AnsiChar&)";
    const int SlotIndex = Binding->metaObject()->indexOfSlot(Slot);
    if (SlotIndex < 0 || !QObject::connect(Control, Signal, Binding, Binding->metaObject()->method(SlotIndex)))
        throw Exception(QStringLiteral("Событие On%1 компонента %2 не связано с %3")
                            .arg(Event, Control->objectName(), Handler));
}

#include "TFormReader.moc"
