#pragma once

#include "TTable.h"

#include <QObject>
#include <QPointer>
#include <QVector>

class TDataLink;
class TField;

// The connector between one table and the controls and detail tables that
// follow it: the table tells its data source of every change, and the data
// source passes each event on to its links in the order they attached.
class TDataSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TTable *DataSet READ DataSet WRITE SetDataSet)

public:
    explicit TDataSource(QObject *AOwner = nullptr);
    ~TDataSource() override;

    TTable *DataSet() const { return m_dataSet; }
    void SetDataSet(TTable *Table);

private:
    friend class TTable;
    friend class TTablePrivate;
    friend class TDataLink;

    void AddLink(TDataLink *Link);
    void RemoveLink(TDataLink *Link);

    // Called by the table only.
    void NotifyActiveChanged();
    void NotifyDataSetChanged();
    void NotifyDataSetScrolled(int Distance);
    void NotifyRecordChanged(TField *Field);
    void NotifyStateChanged();

    template <class F> void ForEachLink(F &&Fn);

    QPointer<TTable> m_dataSet;
    QVector<TDataLink *> m_links;
};
