#pragma once

#include <QStringList>
#include <QTableView>
#include <memory>

class TDataSource;
class TDBGridPrivate;

// A data-aware grid: a view of the table of its data source, which it reads
// row by row as it paints (DisplayRowCount, DisplayValue) and whose cursor
// it moves (MoveTo). The view holds a screenful of rows, whichever its
// vertical scroll bar (which counts the table's rows) shows; the keys that
// move through rows move the table's cursor, and the screen follows the
// current record. It keeps no copy of the data and no cursor of its own:
// its current row is the table's RecNo, set again at every event of the
// table, and a move that the table refuses is shown in the standard error
// box and undone in the grid. Rows that cannot be read as it paints (the
// server gone) are not painted: the screen keeps what it showed. Within a
// record-by-record loop the grid follows the table between its steps
// (CatchUpAll), not at each of them.
//
// Columns come from the dynamic property Columns, one entry per column,
// "Field:Title" or "Field:Title:Width"; a column without a width gets the
// default of its field's type.
//
// Editing in place, with the keys of a data-aware grid:
//   typing, F2, double click   edit the cell; the first change of its text
//                              puts a browsing table into edit state (the
//                              record is pending while it is typed), and
//                              leaving the cell stores the text in the field
//                              (SetAsString). What the grid is told of the
//                              rows meanwhile never writes into the editor.
//   Down on the last row       Append (not from an untouched new record)
//   Insert                     Insert
//   Ctrl+Delete                asks "Удалить запись?"; Yes deletes the record
//   Escape (not in a cell)     Cancel the pending record
//   Tab, Shift+Tab             the next, the previous cell, row after row
//   Ctrl+Tab, Ctrl+Shift+Tab   leave the grid for the next, the previous
//                              control of the window
// The indicator column shows the current row: "▶" browsing, "I" in edit
// state, "*" a new record. Every failure of the table is shown in the
// standard error box; none leaves the grid.
class TDBGrid : public QTableView
{
    Q_OBJECT

public:
    explicit TDBGrid(QWidget *Parent = nullptr);
    ~TDBGrid() override;

    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *Source);

    QStringList Columns() const;
    void SetColumns(const QStringList &Columns);

    // The text a cell shows: its whole value where it fits the cell, else
    // its beginning up to "…" (a number keeps its sign and leading digits;
    // its value stays exact in the table). A cut cell's tooltip is its
    // whole value.
    QString ShownText(const QModelIndex &Index) const;
    QString ShownText(const QString &Text, int Width) const;

    // While a record-by-record loop runs, a grid follows its table's
    // changes in one step before the window next answers, and at the end of
    // the loop's command: the toolkit calls this before it lets the window
    // repaint or answer within a command.
    static void CatchUpAll();

protected:
    bool event(QEvent *Event) override;
    bool viewportEvent(QEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    void updateGeometries() override;
    void scrollContentsBy(int Dx, int Dy) override;
    void scrollTo(const QModelIndex &Index, ScrollHint Hint = EnsureVisible) override;
    void currentChanged(const QModelIndex &Current, const QModelIndex &Previous) override;
    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &Index,
                                                         const QEvent *Event = nullptr) const override;

private:
    friend class TDBGridPrivate;
    std::unique_ptr<TDBGridPrivate> d;
};
