# shellcheck shell=bash
# A throwaway PostgreSQL cluster for one run of the tests or benchmarks,
# on a Unix socket in a temporary folder with trust authentication, and,
# when openssl can make it a self-signed certificate, on TCP at 127.0.0.1
# too, there only with SSL and a password (the superuser has none, so no
# one reaches him through TCP). Sourced by scripts/test and scripts/bench:
#
#   pg_who=bench pg_skipped="the PostgreSQL rows are skipped"
#   . scripts/lib/pg.sh
#   trap pg_stop EXIT
#   pg_start || true      # exports PGHOST PGPORT PGUSER PGDATABASE STUDREG_TEST_PG=1
#                         # and, with SSL, STUDREG_TEST_PG_TCP (the address)
#                         # and STUDREG_TEST_PG_ROOTCERT (the certificate)
#                         # and STUDREG_TEST_PG_CTL (see below)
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
    # The options go through a shell inside pg_ctl, so they stay on one line.
    local pg_options="-k $pg_dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    local ssl=
    if pg_make_certificate; then
        ssl=1
        # In the configuration file, not on the command line, so that a test
        # can turn SSL off for a while (ALTER SYSTEM, a reload).
        printf '%s\n' 'ssl = on' "ssl_cert_file = 'server.crt'" "ssl_key_file = 'server.key'" \
            >>"$pg_dir/data/postgresql.conf"
        printf '%s\n' 'local all all trust' 'hostssl all all 127.0.0.1/32 scram-sha-256' \
            >"$pg_dir/data/pg_hba.conf"
    fi
    # Without TCP the port only names the socket file; with it, a free port
    # is looked for among random ones, and another is tried should the
    # server find it taken all the same.
    local port=5432 tries=0 started=
    while ((tries < 5)); do
        tries=$((tries + 1))
        local listen="-p $port -c listen_addresses="
        if [[ -n $ssl ]]; then
            port=$((20000 + RANDOM % 40000))
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
            listen="-p $port -c listen_addresses=127.0.0.1"
        fi
        if pg_as_owner pg_ctl --pgdata="$pg_dir/data" --log="$pg_dir/server.log" --wait --silent \
                --options="$pg_options $listen" start; then
            started=1
            break
        fi
        [[ -n $ssl ]] || break
    done
    if [[ -z $started ]]; then
        cat "$pg_dir/server.log" >&2
        pg_fail "the PostgreSQL server did not start"
        return 1
    fi
    # pg_ctl on this cluster as its owner, with the options it was started
    # with: "$STUDREG_TEST_PG_CTL restart" (or stop, start) lets a test
    # take the server away under a program that is connected to it.
    printf '#!/bin/sh\nexec %s %q --pgdata=%q --log=%q --wait --silent --mode=fast --options=%q "$@"\n' \
        "${pg_owner[*]}" "$pg_bin/pg_ctl" "$pg_dir/data" "$pg_dir/server.log" "$pg_options $listen" \
        >"$pg_dir/ctl"
    chmod 755 "$pg_dir/ctl"
    export PGHOST=$pg_dir PGPORT=$port PGUSER=$user PGDATABASE=postgres STUDREG_TEST_PG=1 \
        STUDREG_TEST_PG_CTL=$pg_dir/ctl
    if [[ -n $ssl ]]; then
        export STUDREG_TEST_PG_TCP=127.0.0.1 STUDREG_TEST_PG_ROOTCERT=$pg_dir/root.crt
    else
        echo "$pg_who: no certificate for the server (openssl missing?): the cases over SSL are skipped" >&2
    fi
    echo "$pg_who: PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') on $pg_dir" >&2
}

# A self-signed certificate for 127.0.0.1 and localhost, valid for a day,
# as the server's own (server.crt, server.key in the data folder) and as the
# root certificate a client checks it by ($pg_dir/root.crt).
pg_make_certificate() {
    command -v openssl >/dev/null || return 1
    "${pg_owner[@]}" openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
        -subj /CN=localhost -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1' \
        -keyout "$pg_dir/data/server.key" -out "$pg_dir/data/server.crt" >"$pg_dir/openssl.log" 2>&1 \
        || { cat "$pg_dir/openssl.log" >&2; return 1; }
    chmod 600 "$pg_dir/data/server.key"
    cp "$pg_dir/data/server.crt" "$pg_dir/root.crt"
}

# A primary and its streaming standby, for the tests of a register kept on
# replicated servers: two more servers on Unix sockets in a folder of their
# own, "a" the primary and "b" its standby, made from it with
# pg_basebackup -R; replication is synchronous (a commit is on both before
# the program is told it succeeded). Started after pg_start, whose server
# programs it uses:
#
#   pg_pair_start || true    # exports STUDREG_TEST_PG_PAIR_HOSTS and
#                            # STUDREG_TEST_PG_PAIR_PORTS (libpq's lists, a
#                            # first) and STUDREG_TEST_PG_PAIR_CTL:
#
#   "$STUDREG_TEST_PG_PAIR_CTL" stop a|b       immediate shutdown, as at a crash
#   "$STUDREG_TEST_PG_PAIR_CTL" start a|b
#   "$STUDREG_TEST_PG_PAIR_CTL" promote b      the standby becomes the primary
#   "$STUDREG_TEST_PG_PAIR_CTL" reset          both made anew as at the start
#
# The tests that stop or promote a server reset the pair when they end, so
# that the next one finds a the primary and b streaming from it; a reset
# takes a second or two (a copy of the primary as initdb left it, a new
# base backup).
pg_pair_dir=

pg_pair_start() {
    [[ -n $pg_bin ]] || { pg_fail "no PostgreSQL server for the replicated pair"; return 1; }
    local user
    user=$(id -un)
    ((EUID == 0)) && user=postgres
    if ! pg_pair_dir=$(mktemp -d "${TMPDIR:-/tmp}/studreg-pair.XXXXXX"); then
        pg_fail "no temporary folder for the replicated pair"
        return 1
    fi
    ((EUID == 0)) && chown postgres: "$pg_pair_dir"
    if ! pg_as_owner initdb --pgdata="$pg_pair_dir/pristine" --username="$user" --auth=trust \
            --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$pg_pair_dir/initdb.log" 2>&1; then
        cat "$pg_pair_dir/initdb.log" >&2
        pg_fail "initdb of the replicated pair failed"
        return 1
    fi
    # initdb's pg_hba.conf lets local connections replicate too. The
    # standby drops the synchronous line, so that once promoted it takes
    # commits without a standby of its own.
    printf '%s\n' "listen_addresses = ''" "unix_socket_directories = '$pg_pair_dir'" 'fsync = off' \
        "synchronous_standby_names = '*'" 'synchronous_commit = on' 'wal_level = replica' \
        'max_wal_senders = 4' 'hot_standby = on' >>"$pg_pair_dir/pristine/postgresql.conf"
    local ctl=$pg_pair_dir/ctl
    {
        printf '#!/usr/bin/env bash\n# The replicated pair of scripts/lib/pg.sh: stop|start a|b, promote b, reset.\nset -euo pipefail\n'
        printf 'dir=%q bin=%q owner=(%s) user=%q\n' "$pg_pair_dir" "$pg_bin" "${pg_owner[*]}" "$user"
        cat <<'CTL'
declare -A port=([a]=5441 [b]=5442)
as_owner() { "${owner[@]}" "$bin/$1" "${@:2}"; }
node() { [[ ${port[${1:-}]:-} ]] || { echo "pair: no server ${1:-}" >&2; exit 2; }; }
start() { as_owner pg_ctl --pgdata="$dir/$1" --log="$dir/$1.log" --wait --silent --options="-p ${port[$1]}" start; }
stop() { [[ ! -f $dir/$1/postmaster.pid ]] || as_owner pg_ctl --pgdata="$dir/$1" --mode=immediate --wait --silent stop; }
reset() {
    stop a; stop b
    rm -rf "$dir/a" "$dir/b"
    cp -a "$dir/pristine" "$dir/a"
    start a
    as_owner pg_basebackup --pgdata="$dir/b" --host="$dir" --port="${port[a]}" --username="$user"         --write-recovery-conf --wal-method=stream --checkpoint=fast --no-sync
    "${owner[@]}" sed -i '/^synchronous_standby_names/d' "$dir/b/postgresql.conf"
    start b
    # Streaming and synchronous before the tests write.
    for _ in $(seq 200); do
        state=$("${owner[@]}" "$bin/psql" -h "$dir" -p "${port[a]}" -U "$user" -d postgres -Atqc             "SELECT sync_state FROM pg_stat_replication" 2>/dev/null || true)
        [[ $state == sync ]] && return 0
        sleep 0.05
    done
    echo "pair: the standby does not stream" >&2
    exit 1
}
case ${1:-} in
    stop|start) node "${2:-}"; "$1" "$2" ;;
    promote) node "${2:-}"; as_owner pg_ctl --pgdata="$dir/$2" --wait --silent promote ;;
    reset) reset ;;
    *) echo "usage: ctl stop|start a|b, ctl promote b, ctl reset" >&2; exit 2 ;;
esac
CTL
    } >"$ctl"
    chmod 755 "$ctl"
    if ! "$ctl" reset >"$pg_pair_dir/reset.log" 2>&1; then
        cat "$pg_pair_dir/reset.log" "$pg_pair_dir"/*.log >&2
        pg_fail "the replicated pair did not start"
        return 1
    fi
    export STUDREG_TEST_PG_PAIR_HOSTS=$pg_pair_dir,$pg_pair_dir STUDREG_TEST_PG_PAIR_PORTS=5441,5442 \
        STUDREG_TEST_PG_PAIR_CTL=$ctl
    echo "$pg_who: a primary and its synchronous standby on $pg_pair_dir" >&2
}

pg_pair_stop() {
    [[ -n $pg_pair_dir ]] || return 0
    local node
    for node in a b; do
        if [[ -f $pg_pair_dir/$node/postmaster.pid ]]; then
            pg_as_owner pg_ctl --pgdata="$pg_pair_dir/$node" --mode=immediate --silent stop || true
        fi
    done
    rm -rf "$pg_pair_dir"
    pg_pair_dir=
}

pg_stop() {
    pg_pair_stop
    [[ -n $pg_dir ]] || return 0
    if [[ -f $pg_dir/data/postmaster.pid ]]; then
        pg_as_owner pg_ctl --pgdata="$pg_dir/data" --mode=immediate --silent stop || true
    fi
    rm -rf "$pg_dir"
    pg_dir=
}
