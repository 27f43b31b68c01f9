#pragma once

#include "TField.h"

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class TDataSource;
class TSession;
class TTablePrivate;

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// A cursor over one table of the register, reached through a database alias.
//
// The set. The set is the table's rows in the order of the current index
// (IndexName; "" is the primary index), or, for a detail table (MasterSource
// and MasterFields set), only the rows whose MasterFields equal the current
// record of the master. The set is a keyset: the ordered list of the rows'
// keys, read with one query when the table opens, the index changes or the
// master moves. Rows themselves are fetched by key when somebody reads
// them, a page at a time, into a bounded cache, so that a table of 100,000
// rows opens by reading 100,000 keys and a grid over it fetches only the
// rows it shows. RecordCount is the size of the keyset.
//
// A whole table's list (not a detail's) comes in parts: Open, IndexName and
// Refresh read its first keys, and the rest is read between events
// (KeysPending until it has come), so that a register of a million
// students shows its first screen at once. Meanwhile RecordCount is the
// set's size as the engine counted it (the same rows in another order: the
// size they had), and an operation that needs keys not read yet waits for
// them as for a statement, the window living: a key (Next, MoveBy, MoveTo,
// a row a grid shows) or the whole list (Last, Append, Post, Delete,
// Locate). Its answer is the one a whole list gives. Should the rest not
// come (the connection lost), the keys read stay, an operation that needs
// more raises or, needing the whole list, reads the set anew, and the
// session reads it again between event handlers.
//
// The cursor, worked through on a set of three students 1, 2, 3:
//   Open()          current is 1, Bof true, Eof false
//   Next(), Next()  current is 3, Eof false
//   Next()          current stays 3, Eof true
//   First()         current is 1, Eof false
//   Delete()        1 is gone, current is 2 (the one that followed)
//   Last(), Delete() 3 is gone, current is 2 (the one before, none follows)
//   Delete()        the set is empty, Eof and Bof true, no current record
// On an empty set Eof and Bof are true and RecNo is -1.
//
// States. A table is inactive (closed), in browse state, or holds one
// pending record: a new one in insert state (Insert, Append) or the current
// one in edit state (Edit). Fields are written only on a pending record; in
// browse state a write raises EDatabaseError and changes nothing. Post
// stores the pending record; Cancel drops it. Edit while a record is pending
// changes nothing; Edit on an empty set starts a new record (Append).
//
// The pending-record rule. Leaving a pending record in any other way (a
// move of the cursor: First, Next, Prior, Last, MoveBy, MoveTo, Locate; a
// change of IndexName; Refresh; Close, also when the table is destroyed)
// posts it when a field was set on it since it became pending, and drops it
// when none was. If that post is refused, the operation raises the error
// and does nothing else: the record stays pending with its values and the
// cursor where it was, so that nothing typed is lost. Delete on a pending
// new record drops it; on a pending edited record it drops the changes and
// deletes the stored record.
//
// Post. A refused Post (an empty required field, a key that another row
// holds already: EKeyViolation) stores nothing and keeps the record pending
// with its values. A posted record moves to its place in the current order
// and stays current.
//
// Master and detail. A detail table follows its master at every move of the
// master's cursor and every stored change of the master's key field,
// posting or dropping its own pending record first by the rule above. It
// follows the key as stored: a key typed into the master's pending record
// shows nothing until it is posted, and a new master record has no detail
// rows. A new detail record gets the master's key in its MasterFields.
//
// Other programs. Post of an edited record stores it only if the stored row
// still holds what was read; otherwise it raises and keeps the record
// pending. Delete of a row already gone raises and changes nothing. What
// other programs change is read again between event handlers (TSession),
// the cursor staying on its record, a pending record left alone.
//
// Failures are exceptions: EDatabaseError and those derived from it.
class TTable : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("TDataSource.h")
    Q_PROPERTY(QString DatabaseName READ DatabaseName WRITE SetDatabaseName)
    Q_PROPERTY(QString TableName READ TableName WRITE SetTableName)
    Q_PROPERTY(QString IndexName READ IndexName WRITE SetIndexName)
    Q_PROPERTY(QString MasterFields READ MasterFields WRITE SetMasterFields)
    Q_PROPERTY(TDataSource *MasterSource READ MasterSource WRITE SetMasterSource)
    Q_PROPERTY(bool Active READ Active WRITE SetActive)

public:
    explicit TTable(QObject *AOwner = nullptr);
    ~TTable() override;

    // Stored settings. DatabaseName, TableName and MasterFields can change
    // only while the table is closed (EDatabaseError otherwise).
    QString DatabaseName() const;
    void SetDatabaseName(const QString &Name);
    QString TableName() const;
    void SetTableName(const QString &Name);
    QString MasterFields() const;
    void SetMasterFields(const QString &Fields);
    TDataSource *MasterSource() const;
    void SetMasterSource(TDataSource *Source);

    // The session whose connections the table uses; the default session
    // unless set (a second session is a second program's connection).
    TSession *Session() const;
    void SetSession(TSession *Session);

    // Reorders the set by the named index at once, and the first record in
    // the new order is current: its place is known at once, where another
    // record's place in an order is known only once the list has come up to
    // it. An unknown name raises EDatabaseError and leaves the order as it
    // was; the index in force again changes nothing.
    QString IndexName() const;
    void SetIndexName(const QString &Name);

    bool Active() const;
    void SetActive(bool Value);
    // Opens the table: the alias, the table and its fields, the index in
    // force must exist, else EDatabaseError. On an open table it changes
    // nothing: not the cursor, not the order, not a pending record.
    void Open();
    void Close();

    TDataSetState State() const;
    // A field was set on the pending record since it became pending.
    bool Modified() const;

    void First();
    void Last();
    void Next();
    void Prior();
    void MoveBy(int Distance);
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;

    int RecordCount() const;
    // The set's key list is still being read behind the first rows (see
    // "The set").
    bool KeysPending() const;
    // Each part of a list read behind the first rows reads at most Keys
    // keys (0: those that come within a few milliseconds), so that a test
    // finds a list still being read at its next operation.
    static void SetKeysPerPart(int Keys);
    // Position of the current record in the set, 0-based; -1 on an empty
    // set. While a new record is pending it is the row it is shown at.
    int RecNo() const;
    // Makes the record at position Row current (the pending-record rule
    // applies first).
    void MoveTo(int Row);

    // Leaves a pending record by the pending-record rule: posts it when a
    // field was set on it, drops it otherwise; a refused post raises and
    // keeps it pending. In browse state it changes nothing.
    void CheckBrowseMode();

    void Insert();  // a new record before the current one
    void Append();  // a new record after the last one
    void Edit();
    void Post();
    void Cancel();
    // Removes the current record from its table and from the set; on an
    // empty set raises EDatabaseError.
    void Delete();
    // Reads the set again, keeping the current record current where it
    // still exists.
    void Refresh();

    int FieldCount() const;
    TField *Fields(int Index) const;
    TField *FindField(const QString &Name) const;     // nullptr when absent
    TField *FieldByName(const QString &Name) const;   // EDatabaseError when absent

    // Makes current the first record, in the current order, whose field
    // KeyFields holds KeyValues (with loPartialKey: begins with it; with
    // loCaseInsensitive: in either case). True when found; otherwise false
    // and the cursor stays. The pending-record rule applies first.
    bool Locate(const QString &KeyFields, const QVariant &KeyValues, TLocateOptions Options);

    // --- For data-aware controls ---------------------------------------
    // The rows a grid shows: the set, plus the pending new record at RecNo.
    int DisplayRowCount() const;
    // The value of field FieldIndex in display row Row (the pending values
    // for the pending record); fetches the page around Row when needed.
    QVariant DisplayValue(int Row, int FieldIndex) const;

private:
    // What a master offers the tables that follow it: the current record's
    // value of the field Name as stored (as read while it is edited; none
    // for a new record or an unknown field).
    QVariant StoredValue(const QString &Name) const;

    friend class TField;
    friend class TMasterLink;
    friend class TDataSource;
    friend class TTablePrivate;
    friend class TSession;
    friend class TTransaction;
    std::unique_ptr<TTablePrivate> d;
};
