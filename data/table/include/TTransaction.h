#pragma once

#include <memory>

class Engine;
class TTable;

// A guard for a group of changes that belong together, such as a student
// and his marks: the changes made through the tables of one alias while it
// lives are stored together or not at all (one writing transaction of the
// engine, Engine::BeginWork).
//
//   TTransaction Deletion(*taSpisok);   // begins, on taSpisok's connection
//   ... taOcenki->Delete() ... taSpisok->Delete() ...
//   Deletion.Commit();                  // stores them all at once
//
// Leaving the scope without Commit (an exception, a crash of the program)
// rolls the changes back: the database holds what it held before. The
// tables of that alias are then read again between event handlers (as
// after changes by other programs), so that they show the stored data
// instead of the rows they had removed from their sets. A Commit that fails
// raises and rolls back as well.
class TTransaction
{
public:
    // Table must be open; raises EDatabaseError when the transaction cannot
    // begin. Guards do not nest.
    explicit TTransaction(TTable &Table);
    ~TTransaction();
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;

    void Commit();

    // Several groups in one transaction, each behind a mark of its own:
    //
    //   TTransaction Batch(*taSpisok);
    //   Batch.Mark(); ... one student's changes ... Batch.Keep();
    //   Batch.Mark(); ... the next, which fails: Batch.BackToMark(); Batch.Commit();
    //
    // BackToMark undoes the changes since Mark (the tables are read again,
    // as after a rollback) and keeps the ones before, for Commit to store.
    // It raises nothing: where the mark cannot be gone back to (the
    // connection is gone), the whole transaction is rolled back.
    void Mark();
    void Keep();
    void BackToMark() noexcept;

private:
    void rollBack() noexcept;

    TTable &m_table;
    std::shared_ptr<Engine> m_engine;
    bool m_open = false;
};
