/* Compiled on its own into the program (against sqlite3.h), and included
 * by StudregExtension.c after SQLITE_EXTENSION_INIT1, so that there every
 * call goes through the routines the host hands the extension. */
#ifndef STUDREG_AS_EXTENSION
#include <sqlite3.h>
#endif

#include "RegisterFunctions.h"
#include "ru_sort_key.h"

#include <pwd.h>
#include <stdlib.h>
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

/* What the connection's functions keep: the account, looked up once (a
 * lookup reads the system's user database: far more than the rest of a
 * change), and the current transaction's number, 0 until one is drawn. */
struct studreg_transaction_state {
    sqlite3_int64 number;
    char *user;
};

static void studreg_user(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    struct studreg_transaction_state *state = sqlite3_user_data(context);
    (void)argc;
    (void)argv;
    if (!state->user) {
        const struct passwd *account = getpwuid(geteuid());
        state->user = sqlite3_mprintf("%s", account && account->pw_name && *account->pw_name ? account->pw_name
                                                                                                  : "unknown");
        if (!state->user) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    sqlite3_result_text(context, state->user, -1, SQLITE_TRANSIENT);
}

static void studreg_state_free(void *state)
{
    sqlite3_free(((struct studreg_transaction_state *)state)->user);
    sqlite3_free(state);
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

static void studreg_transaction(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    struct studreg_transaction_state *state = sqlite3_user_data(context);
    (void)argc;
    (void)argv;
    while (state->number <= 0) {
        sqlite3_randomness(sizeof state->number, &state->number);
        state->number &= 0x7fffffffffffffffLL;
    }
    sqlite3_result_int64(context, state->number);
}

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
    state->number = 0;
    state->user = 0;
    /* studreg_transaction owns the state and frees it with the connection;
     * studreg_user, defined first, only uses it. */
    rc = sqlite3_create_function_v2(db, "studreg_user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state, studreg_user, 0, 0, 0);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function_v2(db, "studreg_transaction", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, state,
                                        studreg_transaction, 0, 0, studreg_state_free);
    else
        studreg_state_free(state);
    if (rc != SQLITE_OK) {
        /* The state is gone: so must be the function that would use it. */
        sqlite3_create_function_v2(db, "studreg_user", 0, SQLITE_UTF8, 0, 0, 0, 0, 0);
        return rc;
    }
    sqlite3_commit_hook(db, studreg_transaction_ended, state);
    sqlite3_rollback_hook(db, studreg_transaction_rolled_back, state);
    return SQLITE_OK;
}
