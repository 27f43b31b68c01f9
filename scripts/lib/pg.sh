# shellcheck shell=bash
# A throwaway PostgreSQL cluster for one run of the tests or benchmarks,
# listening only on a Unix socket in a temporary folder. Sourced by
# scripts/test and scripts/bench:
#
#   pg_who=bench pg_skipped="the PostgreSQL rows are skipped"
#   . scripts/lib/pg.sh
#   trap pg_stop EXIT
#   pg_start || true      # exports PGHOST PGPORT PGUSER PGDATABASE STUDREG_TEST_PG=1
#
# pg_who names the caller in messages; pg_skipped says what is lost without
# a server. Under CI=true a server that cannot be started ends the script.

pg_who=${pg_who:-test}
pg_skipped=${pg_skipped:-the PostgreSQL cases are skipped}
pg_dir=
pg_bin=
pg_owner=()

# Runs a server program as the cluster's owner: the postgres account when
# we are root (the server refuses to run as root), ourselves otherwise.
pg_as_owner() {
    "${pg_owner[@]}" "$pg_bin/$1" "${@:2}"
}

pg_fail() {
    if [[ ${CI:-} == true ]]; then
        echo "$pg_who: $*" >&2
        exit 1
    fi
    echo "$pg_who: $*; $pg_skipped" >&2
}

# Starts the cluster and exports what the tests need; on failure returns
# non-zero, having said why.
pg_start() {
    local candidates=(/usr/lib/postgresql/*/bin/pg_ctl)
    if [[ ! -x ${candidates[-1]} ]]; then
        pg_fail "no PostgreSQL server is installed (scripts/deps test installs it)"
        return 1
    fi
    pg_bin=$(dirname "$(printf '%s\n' "${candidates[@]}" | sort -V | tail -n 1)")

    local user
    user=$(id -un)
    if ! pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/studreg-pg.XXXXXX"); then
        pg_fail "no temporary folder for the cluster"
        return 1
    fi
    if ((EUID == 0)); then
        pg_owner=(runuser -u postgres --)
        user=postgres
        if ! chown postgres: "$pg_dir"; then
            pg_fail "the postgres account cannot own $pg_dir"
            return 1
        fi
    fi

    if ! pg_as_owner initdb --pgdata="$pg_dir/data" --username="$user" --auth=trust \
            --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$pg_dir/initdb.log" 2>&1; then
        cat "$pg_dir/initdb.log" >&2
        pg_fail "initdb failed"
        return 1
    fi
    # The port only names the socket file: nothing listens on TCP. The
    # options go through a shell inside pg_ctl, so they stay on one line.
    local port=5432
    local pg_options="-k $pg_dir -p $port -c listen_addresses= -c fsync=off"
    pg_options+=" -c synchronous_commit=off -c full_page_writes=off"
    if ! pg_as_owner pg_ctl --pgdata="$pg_dir/data" --log="$pg_dir/server.log" --wait --silent \
            --options="$pg_options" start; then
        cat "$pg_dir/server.log" >&2
        pg_fail "the PostgreSQL server did not start"
        return 1
    fi
    export PGHOST=$pg_dir PGPORT=$port PGUSER=$user PGDATABASE=postgres STUDREG_TEST_PG=1
    echo "$pg_who: PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on $pg_dir" >&2
}

pg_stop() {
    [[ -n $pg_dir ]] || return 0
    if [[ -f $pg_dir/data/postmaster.pid ]]; then
        pg_as_owner pg_ctl --pgdata="$pg_dir/data" --mode=immediate --silent stop || true
    fi
    rm -rf "$pg_dir"
    pg_dir=
}
