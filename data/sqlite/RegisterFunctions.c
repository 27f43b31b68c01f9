/* Compiled on its own into the program (against sqlite3.h), and included
 * by StudregExtension.c after SQLITE_EXTENSION_INIT1, so that there every
 * call goes through the routines the host hands the extension. */
#ifndef STUDREG_AS_EXTENSION
#include <sqlite3.h>
#endif

#include "RegisterFunctions.h"
#include "ru_sort_key.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void studreg_ru_sort_key(sqlite3_context *context, int argc, sqlite3_value **argv)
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

/* What the connection's functions and its table studreg_stamp keep: the
 * account, looked up once (a lookup reads the system's user database: far
 * more than the rest of a change), and of the current transaction its
 * number, 0 until one is drawn; and the last time given. Owned by
 * the module of studreg_stamp, freed with the connection. */
struct studreg_transaction_state {
    sqlite3 *db;
    sqlite3_int64 number;
    char *user;
    char time[32];            /* the last time given, of the millisecond below */
    long long millisecond;
};

/* Only a writing transaction keeps its number and time: the commit hook
 * that forgets them comes at the end of a writing one, never of a read. */
static int state_kept(const struct studreg_transaction_state *state)
{
    return sqlite3_txn_state(state->db, "main") == SQLITE_TXN_WRITE;
}

/* The account; 0 when memory ran out. */
static const char *state_user(struct studreg_transaction_state *state)
{
    if (!state->user) {
        const struct passwd *account = getpwuid(geteuid());
        state->user = sqlite3_mprintf("%s", account && account->pw_name && *account->pw_name ? account->pw_name
                                                                                                  : "unknown");
    }
    return state->user;
}

/* The time now, the change's own, UTC as strftime('%Y-%m-%dT%H:%M:%fZ',
 * 'now') gives it, to the millisecond: "2026-12-25T17:05:00.123Z"; 0 when
 * the system gives none. The text is made again only when the
 * millisecond has changed: "Очистить" stamps thousands of rows in one. */
static const char *state_time(struct studreg_transaction_state *state)
{
    struct timespec now;
    struct tm utc;
    size_t length;
    long long millisecond;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0)
        return 0;
    millisecond = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    if (state->time[0] && millisecond == state->millisecond)
        return state->time;
    if (!gmtime_r(&now.tv_sec, &utc) || (length = strftime(state->time, sizeof state->time - 6, "%Y-%m-%dT%H:%M:%S", &utc)) == 0) {
        state->time[0] = 0;
        return 0;
    }
    snprintf(state->time + length, 6, ".%03uZ", (unsigned)(now.tv_nsec / 1000000) % 1000u);
    state->millisecond = millisecond;
    return state->time;
}

/* The transaction's number; outside a writing transaction, a number of
 * its own at every call. */
static sqlite3_int64 state_number(struct studreg_transaction_state *state)
{
    sqlite3_int64 loose = 0;
    sqlite3_int64 *number = state_kept(state) ? &state->number : &loose;
    while (*number <= 0) {
        sqlite3_randomness(sizeof *number, number);
        *number &= 0x7fffffffffffffffLL;
    }
    return *number;
}

static int studreg_transaction_ended(void *state)
{
    ((struct studreg_transaction_state *)state)->number = 0;
    return 0; /* a commit hook's 0 lets the commit go on */
}

static void studreg_transaction_rolled_back(void *state)
{
    studreg_transaction_ended(state);
}

static void studreg_state_free(void *state)
{
    sqlite3_free(((struct studreg_transaction_state *)state)->user);
    sqlite3_free(state);
}

static void studreg_user(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    const char *user = state_user(sqlite3_user_data(context));
    (void)argc;
    (void)argv;
    if (!user) {
        sqlite3_result_error_nomem(context);
        return;
    }
    /* The text lives as long as the connection, which outlives the value. */
    sqlite3_result_text(context, user, -1, SQLITE_STATIC);
}

static void studreg_transaction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    (void)argc;
    (void)argv;
    sqlite3_result_int64(context, state_number(sqlite3_user_data(context)));
}

/* studreg_stamp: an eponymous table of one row, its columns the three
 * values above. A trigger that reads it calls no function, and SQLite
 * then gives a mark's change no statement journal (a copy of every page
 * the statement touches, kept to undo it should a function fail). */
struct stamp_table {
    sqlite3_vtab base;
    struct studreg_transaction_state *state;
};

struct stamp_cursor {
    sqlite3_vtab_cursor base;
    int done;
};

static int stamp_connect(sqlite3 *db, void *state, int argc, const char *const *argv, sqlite3_vtab **table,
                         char **error)
{
    struct stamp_table *t;
    int rc;
    (void)argc;
    (void)argv;
    (void)error;
    rc = sqlite3_declare_vtab(db, "CREATE TABLE x(Vremya TEXT, Kto TEXT, Tranzakciya INTEGER)");
    if (rc != SQLITE_OK)
        return rc;
    t = sqlite3_malloc(sizeof *t);
    if (!t)
        return SQLITE_NOMEM;
    memset(t, 0, sizeof *t);
    t->state = state;
    /* Reads nothing of the database: the schema may use it under PRAGMA
     * trusted_schema=OFF (an older SQLite without the setting refuses it). */
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    *table = &t->base;
    return SQLITE_OK;
}

static int stamp_disconnect(sqlite3_vtab *table)
{
    sqlite3_free(table);
    return SQLITE_OK;
}

static int stamp_best_index(sqlite3_vtab *table, sqlite3_index_info *info)
{
    (void)table;
    info->estimatedCost = 1;
    info->estimatedRows = 1;
    info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    return SQLITE_OK;
}

static int stamp_open(sqlite3_vtab *table, sqlite3_vtab_cursor **cursor)
{
    struct stamp_cursor *c = sqlite3_malloc(sizeof *c);
    (void)table;
    if (!c)
        return SQLITE_NOMEM;
    memset(c, 0, sizeof *c);
    *cursor = &c->base;
    return SQLITE_OK;
}

static int stamp_close(sqlite3_vtab_cursor *cursor)
{
    sqlite3_free(cursor);
    return SQLITE_OK;
}

static int stamp_filter(sqlite3_vtab_cursor *cursor, int plan, const char *planText, int argc, sqlite3_value **argv)
{
    (void)plan;
    (void)planText;
    (void)argc;
    (void)argv;
    ((struct stamp_cursor *)cursor)->done = 0;
    return SQLITE_OK;
}

static int stamp_next(sqlite3_vtab_cursor *cursor)
{
    ((struct stamp_cursor *)cursor)->done = 1;
    return SQLITE_OK;
}

static int stamp_eof(sqlite3_vtab_cursor *cursor)
{
    return ((struct stamp_cursor *)cursor)->done;
}

static int stamp_column(sqlite3_vtab_cursor *cursor, sqlite3_context *context, int column)
{
    struct studreg_transaction_state *state = ((struct stamp_table *)cursor->pVtab)->state;
    const char *text;
    switch (column) {
    case 0:
        if (!(text = state_time(state))) {
            sqlite3_result_error(context, "studreg_stamp: the system gives no time", -1);
            return SQLITE_ERROR;
        }
        sqlite3_result_text(context, text, -1, SQLITE_TRANSIENT);
        return SQLITE_OK;
    case 1:
        if (!(text = state_user(state))) {
            sqlite3_result_error_nomem(context);
            return SQLITE_NOMEM;
        }
        sqlite3_result_text(context, text, -1, SQLITE_STATIC);
        return SQLITE_OK;
    default:
        sqlite3_result_int64(context, state_number(state));
        return SQLITE_OK;
    }
}

static int stamp_rowid(sqlite3_vtab_cursor *cursor, sqlite3_int64 *rowid)
{
    (void)cursor;
    *rowid = 1;
    return SQLITE_OK;
}

/* Eponymous only: xCreate is empty, and the table is there on every
 * connection that defines it, by its name, without CREATE VIRTUAL TABLE. */
static sqlite3_module stamp_module = {
    0, 0, stamp_connect, stamp_best_index, stamp_disconnect, 0, stamp_open, stamp_close,
    stamp_filter, stamp_next, stamp_eof, stamp_column, stamp_rowid,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

int studreg_define_functions(sqlite3 *db)
{
    struct studreg_transaction_state *state;
    int rc = sqlite3_create_function_v2(db, "ru_sort_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, 0,
                                        studreg_ru_sort_key, 0, 0, 0);
    if (rc != SQLITE_OK)
        return rc;
    state = sqlite3_malloc(sizeof *state);
    if (!state)
        return SQLITE_NOMEM;
    memset(state, 0, sizeof *state);
    state->db = db;
    /* The module owns the state and frees it with the connection, or at
     * once when it cannot be defined; the functions, defined first, only
     * use it, and go when it goes. */
    rc = sqlite3_create_function_v2(db, "studreg_user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state, studreg_user, 0, 0, 0);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "studreg_transaction", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state,
                                        studreg_transaction, 0, 0, 0);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_module_v2(db, "studreg_stamp", &stamp_module, state, studreg_state_free);
    else
        studreg_state_free(state);
    if (rc != SQLITE_OK) {
        sqlite3_create_function_v2(db, "studreg_user", 0, SQLITE_UTF8, 0, 0, 0, 0, 0);
        sqlite3_create_function_v2(db, "studreg_transaction", 0, SQLITE_UTF8, 0, 0, 0, 0, 0);
        return rc;
    }
    sqlite3_commit_hook(db, studreg_transaction_ended, state);
    sqlite3_rollback_hook(db, studreg_transaction_rolled_back, state);
    return SQLITE_OK;
}
