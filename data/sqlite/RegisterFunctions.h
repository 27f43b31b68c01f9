#ifndef STUDREG_REGISTER_FUNCTIONS_H
#define STUDREG_REGISTER_FUNCTIONS_H

/* The SQL functions and the table that a register's schema calls, defined
 * on a connection: by the program on its own connections, by the loadable
 * extension in any other SQLite tool (the same source, compiled against
 * sqlite3ext.h there).
 *
 *   ru_sort_key(text)       the Russian sort key of the index "iFio"
 *                           (collation/ru_sort_key.h); deterministic
 *   studreg_user()          the account the program runs as, "unknown"
 *                           where the system cannot tell
 *   studreg_transaction()   a number of the connection's current transaction,
 *                           new after every commit and rollback (random, so
 *                           that two programs on one file do not share
 *                           one), by which the marks deleted with their
 *                           student are found
 *   studreg_stamp           a table of one row (eponymous: there by its name
 *                           on every connection that defines it): Vremya,
 *                           the time now (the change's own, however long
 *                           its transaction has been open), UTC text to
 *                           the millisecond; Kto,
 *                           studreg_user(); Tranzakciya,
 *                           studreg_transaction(). The history's triggers
 *                           read it; those of a register of version 2 call
 *                           the two functions.
 *
 * The transaction's number takes the connection's commit and rollback
 * hooks. All are innocuous (they read nothing of the database),
 * so that the schema may use them under PRAGMA trusted_schema=OFF.
 *
 * Returns SQLITE_OK, or the code of the definition that failed. */
#ifdef __cplusplus
extern "C" {
#endif
int studreg_define_functions(struct sqlite3 *db);
#ifdef __cplusplus
}
#endif

#endif
