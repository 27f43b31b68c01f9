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

pg_stop() {
    [[ -n $pg_dir ]] || return 0
    if [[ -f $pg_dir/data/postmaster.pid ]]; then
        pg_as_owner pg_ctl --pgdata="$pg_dir/data" --mode=immediate --silent stop || true
    fi
    rm -rf "$pg_dir"
    pg_dir=
}
