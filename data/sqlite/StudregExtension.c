/* The register's SQL function as a loadable SQLite extension, so that other
 * tools can change a register's tables too:
 *
 *   sqlite3 vedomost.sqlite -cmd '.load /path/to/studreg'
 *
 * Without it the index "iFio" cannot be kept, and SQLite refuses every
 * change to the students' table ("no such function: ru_sort_key"); the
 * triggers that keep the register's history call studreg_user(), so that
 * every change to either table needs it too.
 *
 * The extension calls SQLite only through the routines that the host hands
 * it at load (sqlite3ext.h), so it works inside any program that loads it,
 * whichever SQLite that program carries. It defines the same functions as
 * the program, from the same source (RegisterFunctions.c).
 */

#define STUDREG_AS_EXTENSION 1
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "RegisterFunctions.c"

__attribute__((visibility("default")))
int sqlite3_studreg_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    SQLITE_EXTENSION_INIT2(api);
    if (studreg_define_functions(db) == SQLITE_OK)
        return SQLITE_OK;
    if (error)
        *error = sqlite3_mprintf("studreg: the register's functions could not be defined");
    return SQLITE_ERROR;
}
