#pragma once

#include <QString>

class ResultTable;

// The way back from a mistaken "Очистить" at the register's scale:
// studreg-admin restore --deleted-since bringing back every student and
// mark, timed and its peak memory (the child's maximum resident set)
// measured, beside studreg-admin import-paradox of the same data into an
// empty register, the other command that writes a whole register in one
// transaction through the same engine, its history recorded alike.
//
// Each of three rounds: a fresh copy of the register of N students; the
// Paradox tables of it written once beforehand (export-paradox, untimed);
// every student and mark deleted in one transaction by the raw engine (the
// history records it, untimed); then restore, timed; then an empty
// register and the import, timed. Each side's median counts. Goals:
// restore <= 2x the import's time and <= 1.5x its peak memory.
namespace WaysBack {

void AddRows(const QString &Admin, const QString &Engine, int N, const QString &Folder, ResultTable &Out);

} // namespace WaysBack
