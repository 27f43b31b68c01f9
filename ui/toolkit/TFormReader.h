#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

class QObject;
class TForm;

// Builds a form from its stored description, in this order:
//
//   1. ":/forms/<class>.ui" (a Qt Designer file) is loaded into the form
//      itself: the root widget of the file is the form, every other widget
//      is made as the toolkit class it names, and every position, size,
//      text, font, colour and the tab order come from the file. The root's
//      dynamic properties Left, Top, Width, Height give the outer geometry.
//   2. ":/forms/<class>.components.json" lists the non-visual components,
//      each as {"class", "name", "properties"}; they are made through a
//      registry of component classes (TTable, TDataSource) and owned by the
//      form. A property whose type is a component is given by the name of
//      that component and set once all are made; "Active" is set last, in
//      stored order, so that a table opens with all its settings.
//   3. A control's dynamic property DataSource names the data source it
//      shows (the grids).
//   4. Every property of the form's own class (Q_PROPERTY(TDBGrid *grSpisok
//      MEMBER grSpisok)) is written with the control or component of that
//      name.
//   5. Every dynamic property On<Event> of the form or of a control names a
//      slot of the form: the control's signal <Event> is connected to it
//      through a dispatch that passes the control as Sender (and, for
//      KeyPress, the character by reference) and shows whatever the handler
//      throws in the standard error box.
//
// Anything the description names that the form or the toolkit lacks raises
// Exception with a message naming it.
class TFormReader
{
public:
    explicit TFormReader(TForm *Form) : m_form(Form) {}

    void Read();

private:
    void LoadControls(const QString &Path);
    void LoadComponents(const QString &Path);
    void ConnectDataSources();
    void NameControls();
    void BindMembers();
    void BindEvents();
    void BindEvent(QObject *Control, const QString &Event, const QString &Handler);
    QObject *Find(const QString &Name) const;

    TForm *m_form;
    QHash<QString, QObject *> m_components;
    QList<QPair<QObject *, QVariant>> m_activations;
};
