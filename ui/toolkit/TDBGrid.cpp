#include "TDBGrid.h"

#include "Dialogs.h"
#include "SysUtils.h"
#include "EngineWait.h"
#include "TApplication.h"
#include "TSession.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TField.h"
#include "TTable.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QTimer>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVector>

namespace {

// A value as its tooltip shows it: as the text it is, never as markup (a
// name holding HTML is a name, and would otherwise be rendered, pictures
// loaded). The register keeps a text within RegisterSchema::TextLimit.
QString TipText(const QString &Value)
{
    return QStringLiteral("<p style='white-space:pre-wrap'>%1</p>").arg(Value.toHtmlEscaped());
}


// The indicator column: one fixed width, so its size needs no reading of
// its sections' texts, which the view would otherwise do after every
// change of the rows (each mark deleted by "Очистить", say).
class TIndicatorHeader : public QHeaderView
{
public:
    explicit TIndicatorHeader(QWidget *Parent) : QHeaderView(Qt::Vertical, Parent)
    {
        // As the view's own vertical header is made.
        setSectionsClickable(true);
        setHighlightSections(true);
    }
    QSize sizeHint() const override { return {width(), defaultSectionSize()}; }
};

struct Column
{
    QString field;
    QString title;
    int width = -1;        // -1: the default of the field's type
    int fieldIndex = -1;   // in the open table; -1 while closed or unknown
    TFieldType type = TFieldType::ftString;
};

// The text of a value as TField::AsString gives it for the current record:
// by the type the value is stored with, whatever the column's.
QString TextOf(const QVariant &V)
{
    if (!V.isValid() || V.isNull())
        return QString();
    return V.typeId() == QMetaType::Double ? FloatToStr(V.toDouble()) : V.toString();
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

// The space a cell's text has on each side.
int TextMargin(const QWidget *View)
{
    return (View ? View->style() : QApplication::style())->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
}

// A cell as a data grid draws it: its background when selected, its text
// on one line as the grid shows it (ShownText: cut with "…" where it does
// not fit). The style's own item drawing lays the text out twice (once to
// elide it) and was most of what a screenful of a hundred thousand
// students cost to paint. Editing stays the style's.
class TDBGridDelegate : public QStyledItemDelegate
{
public:
    TDBGridDelegate(TDBGrid *Grid, std::function<void(const QModelIndex &)> Typed)
        : QStyledItemDelegate(Grid), m_grid(Grid), m_typed(std::move(Typed))
    {
    }

    // The clerk's first change of a cell's text puts the record into edit
    // state, so that the record is pending while he types.
    QWidget *createEditor(QWidget *Parent, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        QWidget *Editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
        if (auto *Line = qobject_cast<QLineEdit *>(Editor)) {
            const QPersistentModelIndex Cell(Index);
            connect(Line, &QLineEdit::textEdited, Line, [this, Cell] {
                if (Cell.isValid())
                    m_typed(Cell);
            });
        }
        return Editor;
    }

    // An editor takes its cell's text once, when it opens: whatever the
    // grid is told of the rows later (a change by another program, the
    // record's state) never writes over what the clerk is typing.
    void setEditorData(QWidget *Editor, const QModelIndex &Index) const override
    {
        if (Editor->property("studregFilled").toBool())
            return;
        QStyledItemDelegate::setEditorData(Editor, Index);
        Editor->setProperty("studregFilled", true);
    }

    // Ctrl+Tab and Ctrl+Shift+Tab in a cell's editor are the grid's: they
    // leave it (the editor's text is stored first), not go to the next cell.
    bool eventFilter(QObject *Editor, QEvent *Event) override
    {
        if (Event->type() == QEvent::KeyPress) {
            const auto *Key = static_cast<QKeyEvent *>(Event);
            if ((Key->key() == Qt::Key_Tab || Key->key() == Qt::Key_Backtab) && (Key->modifiers() & Qt::ControlModifier))
                return false;
        }
        return QStyledItemDelegate::eventFilter(Editor, Event);
    }

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        const QWidget *View = Option.widget;
        const QPalette::ColorGroup Group = !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (Option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const bool Selected = Option.state & QStyle::State_Selected;
        if (Selected)
            Painter->fillRect(Option.rect, Option.palette.brush(Group, QPalette::Highlight));
        const QVariant Alignment = Index.data(Qt::TextAlignmentRole);
        const int Margin = TextMargin(View);
        const QRect Text = Option.rect.adjusted(Margin, 0, -Margin, 0);
        Painter->setPen(Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
        Painter->setFont(Option.font);
        Painter->drawText(Text,
                          int(Alignment.isValid() ? Alignment.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter)) | Qt::TextSingleLine,
                          m_grid->ShownText(Index.data(Qt::DisplayRole).toString(), Text.width()));
        if (Option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect Focus;
            Focus.QStyleOption::operator=(Option);
            Focus.rect = Option.rect;
            Focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
            Focus.backgroundColor = Option.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Base);
            (View ? View->style() : QApplication::style())->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, Painter, View);
        }
    }

private:
    TDBGrid *m_grid;
    std::function<void(const QModelIndex &)> m_typed;
};

} // namespace

// The grid's view of its table for QTableView: a screenful of the table's
// rows, from the grid's first shown row on. Every question is passed on to
// the table; the only things kept are that first row and the row count the
// view was last told of, since Qt needs it to describe a change. A view of
// every row would cost Qt 8 bytes a row in its header, as much again as the
// table's whole key list.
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

    // Rows here are the table's display rows; the view's rows are those
    // from `top` on.
    QString CellText(int Row, int Col) const;
    QString Indicator(int Row) const;
    bool Commit(int Row, int Col, const QString &Text);
    void Typed(int Row);   // the clerk changed the text of a cell of Row

    void Reset();      // columns or the table's openness changed
    void Refresh();    // rows or values changed; the row count may differ
    // The table told of a change: the grid follows it now, or, while a
    // record-by-record loop runs, once before the window next answers and
    // when the loop's command ends (CatchUp). A loop that deletes thousands
    // of records then lays the view out a few times a second rather than
    // at each record; meanwhile the viewport paints nothing (the screen
    // keeps what it showed) and the clerk's input is held.
    void Changed();
    void CatchUp();
    void SyncCurrent();
    void ApplyWidths();
    int Page() const;                // the rows that fit, whole, on screen
    void ShowFrom(int Top);          // the first row shown; the view follows
    void Show();                     // the view holds the rows from `top` on
    void ApplyBar();                 // the scroll bar tells where they are
    void ScrollBarMoved(int Value);  // the user scrolls
    void CloseEditor();              // a cell being edited is stored first

    TDBGrid *q;
    TDBGridModel model;
    TDBGridLink link;
    QStringList columnSpec;
    QVector<Column> columns;
    int top = 0;               // the first row shown
    int total = 0;             // the table's display rows
    int rows = 0;              // the view's rows: a screenful at most
    int followed = -1;         // the current record the screen last followed
    bool syncing = false;      // the grid itself moves its current index
    bool settingBar = false;   // the grid itself sets its scroll bar
    bool committing = false;   // a cell's text is going to the table
    bool behind = false;       // the table changed since the grid followed it
    bool awaitingHoldEnd = false;   // told when the command's hold ends
    // Texts as cut to the widths they were shown in: a cell is measured
    // when its text or its width changes, not at every paint.
    mutable QHash<std::pair<int, QString>, QString> shown;
    mutable bool reportPending = false;   // a failure to read rows waits to be shown
    void ReportLater(const Exception &E) const;
    void ShowReport(const QString &Message, int BoxesBefore) const;
    // Reads the rows on screen; false (reported later) when one cannot be read.
    bool ReadShown() const;
    mutable int boxesAtLastRead = 0;   // error boxes shown when the rows were last read whole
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
        return d->CellText(d->top + Index.row(), Index.column());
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
        return d->Indicator(d->top + Section);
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
    return d->Commit(d->top + Index.row(), Index.column(), Value.toString());
}

// --- Link ----------------------------------------------------------------

void TDBGridLink::ActiveChanged() { d->Reset(); }
void TDBGridLink::DataSetChanged() { d->Changed(); }
void TDBGridLink::DataSetScrolled(int) { d->Changed(); }
void TDBGridLink::RecordChanged(TField *) { d->Changed(); }
void TDBGridLink::StateChanged() { d->Changed(); }

// --- Private -------------------------------------------------------------

namespace {
// The grids behind their tables (TDBGridPrivate::Changed).
QSet<TDBGridPrivate *> &gridsBehind()
{
    static QSet<TDBGridPrivate *> grids;
    return grids;
}
} // namespace

void TDBGridPrivate::Changed()
{
    TTable *T = Table();
    if (!T || !T->Session()->InLoop()) {
        Refresh();
        return;
    }
    if (behind)
        return;
    behind = true;
    gridsBehind().insert(this);
    if (!awaitingHoldEnd) {
        awaitingHoldEnd = true;
        QObject::connect(T->Session(), &TSession::HoldEnded, q, [this] {
            awaitingHoldEnd = false;
            CatchUp();
        }, Qt::SingleShotConnection);
    }
}

// Not while a statement is waited for: the rows it may read would be a
// second statement. The screen keeps what it showed until the wait ends.
void TDBGridPrivate::CatchUp()
{
    if (!behind || EngineWait::Active())
        return;
    behind = false;
    gridsBehind().remove(this);
    try {
        Refresh();
    } catch (const Exception &E) {
        ReportLater(E);
    }
    q->viewport()->update();
}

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
        return TextOf(T->DisplayValue(Row, C.fieldIndex));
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
    ShowReport(E.Message(), boxesAtLastRead);
}

// Between commands only, not inside one that runs or waits; and not at all
// once an error box has been shown since the rows were last read: the
// command that was running has told the clerk, and this failure would be a
// stale second box.
void TDBGridPrivate::ShowReport(const QString &Message, int BoxesBefore) const
{
    QTimer::singleShot(TSession::Default().Held() || EngineWait::Active() ? 10 : 0, q, [this, Message, BoxesBefore] {
        if (TSession::Default().Held() || EngineWait::Active()) {
            ShowReport(Message, BoxesBefore);
            return;
        }
        reportPending = false;
        if (TApplication::ErrorBoxesShown() == BoxesBefore)
            TApplication::Dispatch([&Message] { throw Exception(Message); });
    });
}

bool TDBGridPrivate::ReadShown() const
{
    TTable *T = Table();
    if (!T || columns.isEmpty())
        return true;
    int Field = -1;
    for (const Column &C : columns)
        if (C.fieldIndex >= 0) {
            Field = C.fieldIndex;
            break;
        }
    if (Field < 0)
        return true;
    try {
        for (int Row = top; Row < top + rows; ++Row)
            T->DisplayValue(Row, Field);
    } catch (const Exception &E) {
        ReportLater(E);
        return false;
    }
    boxesAtLastRead = TApplication::ErrorBoxesShown();
    return true;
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

// Typing into a cell of the current record of a browsing table makes it
// pending (Edit), as leaving the cell would; the text stays the editor's
// until then. A refusal is shown once and typing goes on: leaving the cell
// tries again.
void TDBGridPrivate::Typed(int Row)
{
    TTable *T = Table();
    if (!T || committing || T->State() != TDataSetState::dsBrowse || Row != T->RecNo() || T->IsEmpty())
        return;
    QScopedValueRollback<bool> Guard(committing, true);
    TApplication::Dispatch([T] { T->Edit(); });
}

void TDBGridPrivate::Reset()
{
    behind = false;
    gridsBehind().remove(this);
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
    total = T ? T->DisplayRowCount() : 0;
    top = 0;
    followed = -1;
    rows = qMin(total, Page());
    model.endResetModel();
    ApplyWidths();
    Refresh();
}

int TDBGridPrivate::Page() const
{
    const int Height = q->verticalHeader()->defaultSectionSize();
    return qMax(1, q->viewport()->height() / qMax(1, Height));
}

void TDBGridPrivate::Refresh()
{
    TTable *T = Table();
    total = T ? T->DisplayRowCount() : 0;
    Show();
    SyncCurrent();
}

void TDBGridPrivate::Show()
{
    top = qBound(0, top, qMax(0, total - Page()));
    const int Now = qBound(0, total - top, Page());
    if (Now > rows) {
        model.beginInsertRows(QModelIndex(), rows, Now - 1);
        rows = Now;
        model.endInsertRows();
    } else if (Now < rows) {
        model.beginRemoveRows(QModelIndex(), Now, rows - 1);
        rows = Now;
        model.endRemoveRows();
    }
    // The view holds a screenful: whatever moved, that is what repaints.
    if (rows > 0 && !columns.isEmpty()) {
        Q_EMIT model.dataChanged(model.index(0, 0), model.index(rows - 1, columns.size() - 1));
        Q_EMIT model.headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
    ApplyBar();
}

void TDBGridPrivate::ApplyBar()
{
    QScopedValueRollback<bool> Guard(settingBar, true);
    QScrollBar *Bar = q->verticalScrollBar();
    Bar->setRange(0, qMax(0, total - Page()));
    Bar->setPageStep(Page());
    Bar->setSingleStep(1);
    Bar->setValue(top);
}

void TDBGridPrivate::ShowFrom(int Top)
{
    if (Top == top)
        return;
    CloseEditor();
    top = Top;
    Show();
    // The rows come now, not while the grid paints: rows of a list still
    // being read are waited for with the window living.
    ReadShown();
    // The current record stays current; scrolled off the screen, it has no
    // cell there until it comes back.
    TTable *T = Table();
    const int Row = T ? T->RecNo() : -1;
    QScopedValueRollback<bool> Guard(syncing, true);
    if (Row >= top && Row < top + rows && !columns.isEmpty()) {
        const QModelIndex Was = q->currentIndex();
        q->selectionModel()->setCurrentIndex(model.index(Row - top, Was.isValid() ? Was.column() : 0),
                                             QItemSelectionModel::ClearAndSelect);
    } else {
        q->selectionModel()->clear();
    }
}

void TDBGridPrivate::ScrollBarMoved(int Value)
{
    CatchUp();
    if (!settingBar)
        ShowFrom(Value);
}

void TDBGridPrivate::CloseEditor()
{
    if (q->state() != QAbstractItemView::EditingState)
        return;
    QWidget *Editor = QApplication::focusWidget();   // the cell's editor
    q->commitData(Editor);
    q->closeEditor(Editor, QAbstractItemDelegate::NoHint);
}

void TDBGridPrivate::SyncCurrent()
{
    TTable *T = Table();
    if (!T || total == 0 || columns.isEmpty())
        return;
    const int Row = T->RecNo();
    if (Row < 0 || Row >= total)
        return;
    // The screen follows the current record when it moves, as near as it
    // can be to where the screen was; a record the user scrolled away from
    // stays off the screen while it stays put.
    if (Row != followed) {
        followed = Row;
        if (Row < top)
            ShowFrom(Row);
        else if (Row >= top + Page())
            ShowFrom(Row - Page() + 1);
    }
    if (Row < top || Row >= top + rows)
        return;
    const QModelIndex Was = q->currentIndex();
    const QModelIndex Index = model.index(Row - top, Was.isValid() ? Was.column() : 0);
    // Rows removed or reset under the current cell take its highlight along.
    const QItemSelectionModel *Selection = q->selectionModel();
    if (Index == Was && Selection->isSelected(Index) && Selection->selectedIndexes().size() == 1)
        return;
    QScopedValueRollback<bool> Guard(syncing, true);
    q->selectionModel()->setCurrentIndex(Index, QItemSelectionModel::ClearAndSelect);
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
    setVerticalHeader(new TIndicatorHeader(this));
    setModel(&d->model);
    const QFontMetrics FM = fontMetrics();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(FM.height() + 4);
    verticalHeader()->setFixedWidth(qMax(12, FM.horizontalAdvance(QStringLiteral("\u25B6")) + 6));
    horizontalHeader()->setHighlightSections(false);
    setWordWrap(false);
    // The grid paints the viewport's background itself, so that a paint it
    // leaves out keeps what the screen showed (viewportEvent).
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setItemDelegate(new TDBGridDelegate(this, [this](const QModelIndex &Cell) { d->Typed(d->top + Cell.row()); }));
    // The vertical scroll bar counts the table's rows; the view itself
    // never scrolls vertically, it is given other rows.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int Value) { d->ScrollBarMoved(Value); });
}

void TDBGrid::CatchUpAll()
{
    const QSet<TDBGridPrivate *> Grids = gridsBehind();
    for (TDBGridPrivate *D : Grids)
        D->CatchUp();
}

TDBGrid::~TDBGrid()
{
    gridsBehind().remove(d.get());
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
        d->shown.clear();
        const bool Handled = QTableView::event(Event);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        d->ApplyWidths();
        return Handled;
    }
    return QTableView::event(Event);
}

QString TDBGrid::ShownText(const QString &Text, int Width) const
{
    const auto Key = std::make_pair(Width, Text);
    if (const auto It = d->shown.constFind(Key); It != d->shown.cend())
        return *It;
    if (d->shown.size() > 4096)
        d->shown.clear();
    // elidedText keeps the beginning: a number's sign, its leading digits
    // and, room allowing, its decimal separator.
    return *d->shown.insert(Key, fontMetrics().elidedText(Text, Qt::ElideRight, Width));
}

QString TDBGrid::ShownText(const QModelIndex &Index) const
{
    return ShownText(Index.data().toString(), visualRect(Index).width() - 2 * TextMargin(this));
}

bool TDBGrid::viewportEvent(QEvent *Event)
{
    // The rows on screen are read first; when they cannot be (the server
    // gone), nothing is painted and the screen keeps what it showed, not
    // blank rows. A wait for them repaints nothing meanwhile.
    if (Event->type() == QEvent::Paint) {
        EngineWait::NoPump Quiet;
        if (d->behind || !d->ReadShown())
            return true;
        QPainter Background(viewport());
        Background.fillRect(static_cast<QPaintEvent *>(Event)->rect(), viewport()->palette().brush(QPalette::Base));
    }
    // A cell cut short tells its whole value as its tooltip.
    if (Event->type() == QEvent::ToolTip) {
        const auto *Help = static_cast<QHelpEvent *>(Event);
        const QModelIndex Index = indexAt(Help->pos());
        const QString Text = Index.isValid() ? Index.data().toString() : QString();
        if (Index.isValid() && ShownText(Index) != Text)
            QToolTip::showText(Help->globalPos(), TipText(Text), viewport(), visualRect(Index));
        else
            QToolTip::hideText();
        return true;
    }
    return QTableView::viewportEvent(Event);
}

void TDBGrid::updateGeometries()
{
    d->CatchUp();
    {
        QScopedValueRollback<bool> Guard(d->settingBar, true);
        QTableView::updateGeometries();
    }
    // A new height shows more rows or fewer; otherwise the view's own
    // settings of the bar are undone. (Nothing else repaints here: an open
    // editor would be given its cell's text again.)
    if (qBound(0, d->total - d->top, d->Page()) != d->rows)
        d->Show();
    else
        d->ApplyBar();
}

void TDBGrid::scrollContentsBy(int Dx, int Dy)
{
    Q_UNUSED(Dy);   // the rows shown change instead
    QTableView::scrollContentsBy(Dx, 0);
}

void TDBGrid::scrollTo(const QModelIndex &Index, ScrollHint Hint)
{
    // Every row the view holds is on screen whole: only columns scroll.
    QScopedValueRollback<bool> Guard(d->settingBar, true);
    const int Value = verticalScrollBar()->value();
    QTableView::scrollTo(Index, Hint);
    verticalScrollBar()->setValue(Value);
}

void TDBGrid::keyPressEvent(QKeyEvent *Event)
{
    d->CatchUp();
    TTable *T = d->Table();
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    // Ctrl+Tab and Ctrl+Shift+Tab leave the grid for the next and the
    // previous control of the window's tab order.
    if ((Event->key() == Qt::Key_Tab || Event->key() == Qt::Key_Backtab) && (Mods & Qt::ControlModifier)) {
        d->CloseEditor();
        QWidget::focusNextPrevChild(Event->key() == Qt::Key_Tab && !(Mods & Qt::ShiftModifier));
        Event->accept();
        return;
    }
    if (T) {
        const int Key = Event->key();
        const int Row = T->RecNo();
        const bool LastRow = Row == d->total - 1;
        if (Key == Qt::Key_Down && Mods == Qt::NoModifier && LastRow) {
            d->CloseEditor();
            TApplication::Dispatch([T] {
                if (T->State() != TDataSetState::dsInsert || T->Modified())
                    T->Append();
            });
            Event->accept();
            return;
        }
        // Moving through the rows moves the table's cursor; the screen
        // follows it. Rows beyond the screen are the table's to give.
        int Target = -1;
        if (Mods == Qt::NoModifier) {
            switch (Key) {
            case Qt::Key_Up: Target = Row - 1; break;
            case Qt::Key_Down: Target = Row + 1; break;
            case Qt::Key_PageUp: Target = qMax(0, Row - d->Page()); break;
            case Qt::Key_PageDown: Target = qMin(d->total - 1, Row + d->Page()); break;
            default: break;
            }
        } else if (Mods == Qt::ControlModifier) {
            if (Key == Qt::Key_Home)
                Target = 0;
            else if (Key == Qt::Key_End)
                Target = d->total - 1;
        }
        if (Target >= 0 || (Key == Qt::Key_Up && Mods == Qt::NoModifier)) {
            if (Target >= 0 && Target < d->total && Target != Row) {
                d->CloseEditor();
                TApplication::Dispatch([T, Target] { T->MoveTo(Target); });
            }
            d->followed = -1;   // a key brings the record back on screen
            d->SyncCurrent();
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

// Tab and Shift+Tab walk the cells row by row through the whole table: from
// a row's last cell to the next row's first (brought on screen when it is
// off it), and back; at the table's first and last cell they stay, and the
// focus leaves the grid.
QModelIndex TDBGrid::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers)
{
    const QModelIndex Current = currentIndex();
    const int Columns = d->columns.size();
    if ((Action != MoveNext && Action != MovePrevious) || !d->Table() || !Current.isValid() || Columns == 0)
        return QTableView::moveCursor(Action, Modifiers);
    int Row = d->top + Current.row();
    int Col = Current.column();
    if (Action == MoveNext) {
        if (Col + 1 < Columns)
            ++Col;
        else if (Row + 1 < d->total)
            ++Row, Col = 0;
        else
            return Current;
    } else {
        if (Col > 0)
            --Col;
        else if (Row > 0)
            --Row, Col = Columns - 1;
        else
            return Current;
    }
    if (Row < d->top)
        d->ShowFrom(Row);
    else if (Row >= d->top + d->Page())
        d->ShowFrom(Row - d->Page() + 1);
    return d->model.index(Row - d->top, Col);
}

// The highlight is the table's current record and nothing else: the user's
// clicks and keys only move the current cell, and SyncCurrent highlights
// the row the table then stands on. (Qt's own selection, applied after the
// move, would mark the row clicked even where the table stood elsewhere:
// a new record dropped by the click shifts the rows below it.)
QItemSelectionModel::SelectionFlags TDBGrid::selectionCommand(const QModelIndex &, const QEvent *) const
{
    return QItemSelectionModel::NoUpdate;
}

// The base commits a cell that is being edited (to the current record, the
// one being left); then the table's cursor follows the user. The grid's
// current row is the table's afterwards, whether the table moved or not.
void TDBGrid::currentChanged(const QModelIndex &Current, const QModelIndex &Previous)
{
    QTableView::currentChanged(Current, Previous);
    if (d->syncing || !Current.isValid())
        return;
    d->CatchUp();
    TTable *T = d->Table();
    const int Row = d->top + Current.row();
    if (!T || Row == T->RecNo())
        return;
    TApplication::Dispatch([T, Row] { T->MoveTo(Row); });
    d->SyncCurrent();
}
