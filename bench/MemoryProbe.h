#pragma once

#include <QString>

class BenchRegister;
class ResultTable;
class TApplication;

// The memory of a process that holds the register open and has scrolled to
// its end: the heap it has in use then (mallinfo2: what it holds for good)
// and its peak (VmHWM), measured in child processes of the benchmark
// program, since a peak can only be read once per process:
//
//   kind   what the child builds
//   ours   the window; order by name; three searches; the student grid
//          scrolled to the end and the cursor on the last student
//   peer   a QTableView over a QSqlTableModel of the students sorted by
//          Fio, fetched to the end and scrolled there
//
// Each kind runs on the register of N students and on an empty one; the
// difference is what the data costs. The limit is the key list (4 bytes a
// student) plus the bounded row cache (RowCache::DefaultCapacity rows of
// the students' average size). The goal is set on the heap in use; the
// peak is shown beside it.
namespace MemoryProbe {

// The child's side: builds Kind over the register and prints "VmHWM <KiB>".
int RunChild(const QString &Kind, TApplication &App, BenchRegister &Register);

// The parent's side: runs the four children and adds the row.
void AddRow(const QString &Self, const QString &Engine, int N, const QString &Folder, ResultTable &Out);

} // namespace MemoryProbe
