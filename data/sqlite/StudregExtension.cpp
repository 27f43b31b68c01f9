// The register's SQL functions as a loadable SQLite extension, so that other
// tools can change a register's tables too:
//
//   sqlite3 vedomost.sqlite -cmd '.load /path/to/studreg'
//
// Without it the index "iFio" cannot be kept, and SQLite refuses every
// change to the students' table ("no such function: ru_sort_key").

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "SqliteEngine.h"

extern "C" Q_DECL_EXPORT int sqlite3_studreg_init(sqlite3 *Db, char **Error, const sqlite3_api_routines *Api)
{
    SQLITE_EXTENSION_INIT2(Api);
    if (SqliteEngine::DefineFunctions(Db))
        return SQLITE_OK;
    if (Error)
        *Error = sqlite3_mprintf("studreg: ru_sort_key could not be defined");
    return SQLITE_ERROR;
}
