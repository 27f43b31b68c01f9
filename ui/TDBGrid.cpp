#include "TDBGrid.h"

#include "Dialogs.h"
#include "SysUtils.h"
#include "TApplication.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TField.h"
#include "TTable.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QVector>

namespace {

struct Column
{
    QString field;
    QString title;
    int width = -1;        // -1: the default of the field's type
    int fieldIndex = -1;   // in the open table; -1 while closed or unknown
    TFieldType type = TFieldType::ftString;
};

// The text of a value as TField::AsString gives it for the current record.
QString TextOf(const QVariant &V, TFieldType Type)
{
    if (!V.isValid() || V.isNull())
        return QString();
    return Type == TFieldType::ftFloat ? FloatToStr(V.toDouble()) : V.toString();
}

// Characters of '0' that a column of each type is wide by default.
int DefaultChars(TFieldType Type)
{
    switch (Type) {
    case TFieldType::ftInteger: return 8;
    case TFieldType::ftFloat: return 10;
    case TFieldType::ftString: return 22;
    }
    return 10;
}

} // namespace

// The grid's view of its table for QTableView: every question is passed on
// to the table; the only thing kept is the row count that the view was last
// told of, since Qt needs it to describe a change.
class TDBGridModel : public QAbstractTableModel
{
public:
    explicit TDBGridModel(TDBGridPrivate *D) : d(D) {}

    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;
    bool setData(const QModelIndex &Index, const QVariant &Value, int Role) override;

    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    TDBGridPrivate *d;
};

class TDBGridLink : public TDataLink
{
public:
    explicit TDBGridLink(TDBGridPrivate *D) : d(D) {}

protected:
    void ActiveChanged() override;
    void DataSetChanged() override;
    void DataSetScrolled(int Distance) override;
    void RecordChanged(TField *Field) override;
    void StateChanged() override;

private:
    TDBGridPrivate *d;
};

class TDBGridPrivate
{
public:
    explicit TDBGridPrivate(TDBGrid *Q) : q(Q), model(this), link(this) {}

    TTable *Table() const
    {
        TTable *T = link.DataSet();
        return T && T->Active() ? T : nullptr;
    }

    QString CellText(int Row, int Col) const;
    QString Indicator(int Row) const;
    bool Commit(int Row, int Col, const QString &Text);

    void Reset();      // columns or the table's openness changed
    void Refresh();    // rows or values changed; the row count may differ
    void SyncCurrent();
    void ApplyWidths();

    TDBGrid *q;
    TDBGridModel model;
    TDBGridLink link;
    QStringList columnSpec;
    QVector<Column> columns;
    int rows = 0;
    bool syncing = false;      // the grid itself moves its current index
    bool committing = false;   // a cell's text is going to the table
    mutable bool reportPending = false;   // a failure to read rows waits to be shown
    void ReportLater(const Exception &E) const;
};

// --- Model ---------------------------------------------------------------

int TDBGridModel::rowCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : d->rows;
}

int TDBGridModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : d->columns.size();
}

QVariant TDBGridModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || Index.column() >= d->columns.size())
        return QVariant();
    switch (Role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return d->CellText(Index.row(), Index.column());
    case Qt::TextAlignmentRole:
        return d->columns.at(Index.column()).type == TFieldType::ftString
            ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

QVariant TDBGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation == Qt::Horizontal) {
        if (Role == Qt::DisplayRole && Section >= 0 && Section < d->columns.size())
            return d->columns.at(Section).title;
        return QVariant();
    }
    if (Role == Qt::DisplayRole)
        return d->Indicator(Section);
    if (Role == Qt::TextAlignmentRole)
        return QVariant(Qt::AlignCenter);
    return QVariant();
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags F = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (d->columns.at(Index.column()).fieldIndex >= 0)
        F |= Qt::ItemIsEditable;
    return F;
}

bool TDBGridModel::setData(const QModelIndex &Index, const QVariant &Value, int Role)
{
    if (!Index.isValid() || Role != Qt::EditRole)
        return false;
    return d->Commit(Index.row(), Index.column(), Value.toString());
}

// --- Link ----------------------------------------------------------------

void TDBGridLink::ActiveChanged() { d->Reset(); }
void TDBGridLink::DataSetChanged() { d->Refresh(); }
void TDBGridLink::DataSetScrolled(int) { d->Refresh(); }
void TDBGridLink::RecordChanged(TField *) { d->Refresh(); }
void TDBGridLink::StateChanged() { d->Refresh(); }

// --- Private -------------------------------------------------------------

// Reading a row may fail (the server gone while the grid paints): the cell
// stays empty and the failure is shown once painting is over.
QString TDBGridPrivate::CellText(int Row, int Col) const
{
    TTable *T = Table();
    const Column &C = columns.at(Col);
    if (!T || C.fieldIndex < 0)
        return QString();
    try {
        if (Row == T->RecNo())
            return T->Fields(C.fieldIndex)->DisplayText();
        return TextOf(T->DisplayValue(Row, C.fieldIndex), C.type);
    } catch (const Exception &E) {
        ReportLater(E);
        return QString();
    }
}

void TDBGridPrivate::ReportLater(const Exception &E) const
{
    if (reportPending)
        return;
    reportPending = true;
    QMetaObject::invokeMethod(q, [this, Message = E.Message()] {
        reportPending = false;
        TApplication::Dispatch([&Message] { throw Exception(Message); });
    }, Qt::QueuedConnection);
}

QString TDBGridPrivate::Indicator(int Row) const
{
    TTable *T = Table();
    if (!T || Row != T->RecNo())
        return QString();
    switch (T->State()) {
    case TDataSetState::dsEdit: return QStringLiteral("I");
    case TDataSetState::dsInsert: return QStringLiteral("*");
    default: return QStringLiteral("\u25B6");
    }
}

// A cell left with new text: the table's current record takes it through
// the field's own conversion. The grid's row is the table's current one;
// an unchanged text changes nothing, not even the table's state.
bool TDBGridPrivate::Commit(int Row, int Col, const QString &Text)
{
    if (committing)
        return false;   // the error box of this very commit took the focus
    QScopedValueRollback<bool> Guard(committing, true);
    bool Stored = false;
    TApplication::Dispatch([&] {
        TTable *T = Table();
        const int FieldIndex = columns.value(Col).fieldIndex;
        if (!T || FieldIndex < 0)
            return;
        if (Row != T->RecNo())
            T->MoveTo(Row);
        if (Text == CellText(T->RecNo(), Col))
            return;
        if (T->State() == TDataSetState::dsBrowse)
            T->Edit();
        T->Fields(FieldIndex)->SetAsString(Text);
        Stored = true;
    });
    return Stored;
}

void TDBGridPrivate::Reset()
{
    model.beginResetModel();
    TTable *T = Table();
    columns.clear();
    for (const QString &Spec : std::as_const(columnSpec)) {
        const QStringList Parts = Spec.split(QLatin1Char(':'));
        Column C;
        C.field = Parts.value(0).trimmed();
        C.title = Parts.value(1, C.field);
        bool Ok = false;
        const int Width = Parts.value(2).toInt(&Ok);
        C.width = Ok && Width > 0 ? Width : -1;
        if (T)
            if (TField *F = T->FindField(C.field)) {
                C.fieldIndex = F->Index();
                C.type = F->DataType();
            }
        columns.append(C);
    }
    rows = T ? T->DisplayRowCount() : 0;
    model.endResetModel();
    ApplyWidths();
    SyncCurrent();
}

void TDBGridPrivate::Refresh()
{
    TTable *T = Table();
    const int Now = T ? T->DisplayRowCount() : 0;
    if (Now > rows) {
        model.beginInsertRows(QModelIndex(), rows, Now - 1);
        rows = Now;
        model.endInsertRows();
    } else if (Now < rows) {
        model.beginRemoveRows(QModelIndex(), Now, rows - 1);
        rows = Now;
        model.endRemoveRows();
    }
    // Only the rows on screen can show a change: a grid over a hundred
    // thousand rows repaints a screenful, whatever moved. Rows scrolled into
    // view are painted afresh anyway.
    if (rows > 0 && !columns.isEmpty()) {
        const int First = qMax(0, q->rowAt(0));
        int Last = q->rowAt(q->viewport()->height() - 1);
        if (Last < 0)
            Last = rows - 1;
        Q_EMIT model.dataChanged(model.index(First, 0), model.index(Last, columns.size() - 1));
        Q_EMIT model.headerDataChanged(Qt::Vertical, First, Last);
    }
    SyncCurrent();
}

void TDBGridPrivate::SyncCurrent()
{
    TTable *T = Table();
    if (!T || rows == 0 || columns.isEmpty())
        return;
    const int Row = T->RecNo();
    if (Row < 0 || Row >= rows)
        return;
    const QModelIndex Was = q->currentIndex();
    const QModelIndex Index = model.index(Row, Was.isValid() ? Was.column() : 0);
    if (Index == Was)
        return;
    QScopedValueRollback<bool> Guard(syncing, true);
    q->selectionModel()->setCurrentIndex(Index, QItemSelectionModel::ClearAndSelect);
    q->scrollTo(Index);
}

void TDBGridPrivate::ApplyWidths()
{
    const QFontMetrics FM = q->fontMetrics();
    const int Margin = 2 * q->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, q->horizontalHeader());
    for (int I = 0; I < columns.size(); ++I) {
        const Column &C = columns.at(I);
        const int Width = C.width > 0
            ? C.width
            : qMax(FM.horizontalAdvance(QString(DefaultChars(C.type), QLatin1Char('0'))),
                   FM.horizontalAdvance(C.title)) + Margin;
        q->setColumnWidth(I, Width);
    }
}

// --- Grid ----------------------------------------------------------------

TDBGrid::TDBGrid(QWidget *Parent)
    : QTableView(Parent), d(std::make_unique<TDBGridPrivate>(this))
{
    setModel(&d->model);
    const QFontMetrics FM = fontMetrics();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(FM.height() + 4);
    verticalHeader()->setFixedWidth(qMax(12, FM.horizontalAdvance(QStringLiteral("\u25B6")) + 6));
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
}

TDBGrid::~TDBGrid()
{
    d->link.SetDataSource(nullptr);
    setModel(nullptr);
}

TDataSource *TDBGrid::DataSource() const
{
    return d->link.DataSource();
}

void TDBGrid::SetDataSource(TDataSource *Source)
{
    d->link.SetDataSource(Source);
    d->Reset();
}

QStringList TDBGrid::Columns() const
{
    return d->columnSpec;
}

void TDBGrid::SetColumns(const QStringList &Columns)
{
    d->columnSpec = Columns;
    d->Reset();
}

bool TDBGrid::event(QEvent *Event)
{
    if (Event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(Event)->propertyName() == "Columns") {
        SetColumns(property("Columns").toStringList());
        return true;
    }
    if (Event->type() == QEvent::FontChange) {
        const bool Handled = QTableView::event(Event);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        d->ApplyWidths();
        return Handled;
    }
    return QTableView::event(Event);
}

void TDBGrid::keyPressEvent(QKeyEvent *Event)
{
    TTable *T = d->Table();
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    if (T) {
        const int Key = Event->key();
        const bool LastRow = currentIndex().row() == d->rows - 1;
        if (Key == Qt::Key_Down && Mods == Qt::NoModifier && LastRow) {
            if (state() == EditingState) {
                QWidget *Editor = QApplication::focusWidget();
                commitData(Editor);
                closeEditor(Editor, QAbstractItemDelegate::NoHint);
            }
            TApplication::Dispatch([T] {
                if (T->State() != TDataSetState::dsInsert || T->Modified())
                    T->Append();
            });
            Event->accept();
            return;
        }
        if (state() != EditingState) {
            if (Key == Qt::Key_Insert && Mods == Qt::NoModifier) {
                TApplication::Dispatch([T] { T->Insert(); });
                Event->accept();
                return;
            }
            if (Key == Qt::Key_Delete && Mods == Qt::ControlModifier) {
                TApplication::Dispatch([T] {
                    if (MessageDlg(QStringLiteral("Удалить запись?"), mtConfirmation, {mbYes, mbNo}, 0) == mrYes)
                        T->Delete();
                });
                Event->accept();
                return;
            }
            if (Key == Qt::Key_Escape && Mods == Qt::NoModifier) {
                TApplication::Dispatch([T] { T->Cancel(); });
                Event->accept();
                return;
            }
        }
    }
    QTableView::keyPressEvent(Event);
}

// The base commits a cell that is being edited (to the current record, the
// one being left); then the table's cursor follows the user. The grid's
// current row is the table's afterwards, whether the table moved or not.
void TDBGrid::currentChanged(const QModelIndex &Current, const QModelIndex &Previous)
{
    QTableView::currentChanged(Current, Previous);
    if (d->syncing || !Current.isValid())
        return;
    TTable *T = d->Table();
    const int Row = Current.row();
    if (!T || Row == T->RecNo())
        return;
    TApplication::Dispatch([T, Row] { T->MoveTo(Row); });
    d->SyncCurrent();
}
