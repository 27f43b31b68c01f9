/* The register's SQL function as a loadable SQLite extension, so that other
 * tools can change a register's tables too:
 *
 *   sqlite3 vedomost.sqlite -cmd '.load /path/to/studreg'
 *
 * Without it the index "iFio" cannot be kept, and SQLite refuses every
 * change to the students' table ("no such function: ru_sort_key").
 *
 * The extension calls SQLite only through the routines that the host hands
 * it at load (sqlite3ext.h), so it works inside any program that loads it,
 * whichever SQLite that program carries. ru_sort_key is deterministic and
 * innocuous (it reads nothing but its argument), so that an index on it
 * is used also under PRAGMA trusted_schema=OFF.
 */

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "collation/ru_sort_key.h"

#include <stdlib.h>

static void ru_sort_key(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const char *text;
    int bytes;
    char *key;
    size_t length;
    (void)argc;
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    text = (const char *)sqlite3_value_text(argv[0]);
    bytes = sqlite3_value_bytes(argv[0]);
    key = sqlite3_malloc64(RU_SORT_KEY_MAX((sqlite3_uint64)bytes) + 1);
    if (!key) {
        sqlite3_result_error_nomem(context);
        return;
    }
    length = ru_sort_key_utf8(text, (size_t)bytes, key);
    sqlite3_result_text64(context, key, length, sqlite3_free, SQLITE_UTF8);
}

__attribute__((visibility("default")))
int sqlite3_studreg_init(sqlite3 *db, char **error, const sqlite3_api_routines *api)
{
    SQLITE_EXTENSION_INIT2(api);
    if (sqlite3_create_function_v2(db, "ru_sort_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   0, ru_sort_key, 0, 0, 0) == SQLITE_OK)
        return SQLITE_OK;
    if (error)
        *error = sqlite3_mprintf("studreg: ru_sort_key could not be defined");
    return SQLITE_ERROR;
}
