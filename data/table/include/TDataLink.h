#pragma once

class TDataSource;
class TField;
class TTable;

// A receiver of one table's events, attached to it through a data source.
// Each kind of event has its own function; a table sends each change
// exactly once, after its state and cursor are already the new ones:
//
//   ActiveChanged    the table opened or closed
//   DataSetChanged   the set changed as a whole: rows added, removed,
//                    reordered or read again; the cursor may have moved too
//   DataSetScrolled  the cursor moved to another record of the same set
//   RecordChanged    a value of the current record changed (Field), or the
//                    current record was stored or dropped (nullptr)
//   StateChanged     browse, edit, insert or inactive state entered
//
// A link never moves the table behind its back: it reads, and calls the
// table's own operations.
class TDataLink
{
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *Source);

    // The table of the data source, or nullptr.
    TTable *DataSet() const;
    // The table is there and open.
    bool Active() const;

protected:
    virtual void ActiveChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled(int /*Distance*/) {}
    virtual void RecordChanged(TField * /*Field*/) {}
    virtual void StateChanged() {}

private:
    friend class TDataSource;
    TDataSource *m_dataSource = nullptr;
};
