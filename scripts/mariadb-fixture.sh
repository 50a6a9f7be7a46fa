#!/usr/bin/env bash
# Throwaway MariaDB server for the tests.
#
#   mariadb-fixture.sh start DIR   fresh data folder, server on a free loopback
#                                  port, writes DIR/server.env
#   mariadb-fixture.sh stop DIR    shuts that server down (quiet if not running)
#
# The server is a real mariadbd reading no system option files, so a
# developer's own server and ~/.my.cnf cannot interfere.
set -euo pipefail

readonly DB_NAME=pebblecrest
readonly TEST_USER=pebbletest
readonly TEST_PASSWORD=pebble-secret-4711
readonly ADMIN_USER=pebbleadmin
readonly ADMIN_PASSWORD=pebble-admin-4711
readonly START_TIMEOUT=60
readonly STOP_TIMEOUT=30
# Bump when the install options change, to discard cached templates.
readonly INSTALL_OPTIONS_VERSION=1

MARIADBD=${MARIADBD:-/usr/sbin/mariadbd}

die() {
    echo "mariadb-fixture: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}

# Prints the server's error log tail, so a failed ctest run shows why.
show_log_tail() {
    if [ -f "$DIR/mariadb.err" ]; then
        echo "---- last lines of $DIR/mariadb.err ----" >&2
        tail -n 30 "$DIR/mariadb.err" >&2 || true
        echo "----" >&2
    fi
}

fail_start() {
    echo "mariadb-fixture: $*" >&2
    show_log_tail
    stop_server || true
    exit 1
}

free_port() {
    # The system interpreter starts much faster than wrapper shims.
    local py=""
    if [ -x /usr/bin/python3 ]; then
        py=/usr/bin/python3
    elif command -v python3 >/dev/null 2>&1; then
        py=python3
    fi
    if [ -n "$py" ]; then
        "$py" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
        return
    fi
    # Without python3: a random high port nobody answers on.
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 40000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return
        fi
    done
    return 1
}

# Unix socket paths are limited to 107 bytes; deep build folders exceed that.
choose_socket() {
    local candidate="$DIR/mariadb.sock"
    if [ "${#candidate}" -lt 100 ]; then
        echo "$candidate"
        return
    fi
    local short
    short=$(mktemp -d "${TMPDIR:-/tmp}/pebblecrest-db.XXXXXX")
    echo "$short/mariadb.sock"
}

pid_is_our_server() {
    local pid=$1
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 1
    # Guards against a recycled pid belonging to something else.
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "--datadir=$DIR/data "
}

# The pid file is written late in start-up, so also look at running servers.
find_server_pid() {
    local pid
    if [ -f "$DIR/mariadb.pid" ]; then
        pid=$(cat "$DIR/mariadb.pid" 2>/dev/null || true)
        if pid_is_our_server "$pid"; then
            echo "$pid"
            return 0
        fi
    fi
    for pid in $(pgrep -x mariadbd || true); do
        if pid_is_our_server "$pid"; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

root_sql() {
    mariadb --no-defaults --socket="$SOCKET" --user=root --batch --skip-column-names "$@"
}

stop_server() {
    local pid socket=""
    [ -f "$DIR/socket-path" ] && socket=$(cat "$DIR/socket-path" 2>/dev/null || true)
    pid=$(find_server_pid || true)

    if [ -n "$pid" ]; then
        if [ -n "$socket" ] && [ -S "$socket" ]; then
            timeout 20 mariadb-admin --no-defaults --socket="$socket" --user=root \
                --connect-timeout=5 shutdown >/dev/null 2>&1 || true
        fi
        local waited=0
        while pid_is_our_server "$pid" && [ "$waited" -lt $((STOP_TIMEOUT * 10)) ]; do
            if [ "$waited" -eq 50 ]; then
                kill -TERM "$pid" 2>/dev/null || true
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
        if pid_is_our_server "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
        fi
    fi

    rm -f "$DIR/mariadb.pid" "$DIR/server.env"
    if [ -n "$socket" ]; then
        rm -f "$socket"
        local sockdir
        sockdir=$(dirname "$socket")
        case "$sockdir" in
            */pebblecrest-db.*) rmdir "$sockdir" 2>/dev/null || true ;;
        esac
    fi
    rm -f "$DIR/socket-path"
}

# mariadb-install-db takes a second or two; a pristine copy of its result,
# keyed on the server build, makes repeated starts cheap.
install_data_folder() {
    local key template
    key=$( ("$MARIADBD" --version; id -un; echo "$INSTALL_OPTIONS_VERSION") | cksum | cut -d' ' -f1)
    template="$DIR/template-$key"
    if [ -d "$template" ]; then
        cp -a "$template/." "$DIR/data/"
        return
    fi

    if ! mariadb-install-db --no-defaults \
        --user="$(id -un)" \
        --datadir="$DIR/data" \
        --auth-root-authentication-method=normal \
        --skip-test-db \
        --skip-name-resolve \
        --innodb-buffer-pool-size=16M \
        --innodb-log-file-size=8M \
        >"$DIR/install.log" 2>&1; then
        tail -n 30 "$DIR/install.log" >&2 || true
        die "mariadb-install-db failed (full log: $DIR/install.log)"
    fi

    rm -rf "$DIR"/template-* "$DIR/template.tmp"
    # Copy then rename, so an interrupted copy is never taken for a template.
    if cp -a "$DIR/data" "$DIR/template.tmp"; then
        mv "$DIR/template.tmp" "$template"
    else
        rm -rf "$DIR/template.tmp"
    fi
}

# A test CA with a server certificate for localhost / 127.0.0.1, a second
# certificate from that CA for another host name, and an unrelated CA.
# The server starts with the first; tests may swap in the second (FLUSH SSL).
make_certificates() {
    local tls="$DIR/tls"
    rm -rf "$tls"
    mkdir -p "$tls"
    (
        cd "$tls"
        make_ca() {
            openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -keyout "$1-key.pem" -out "$1.pem" -days 30 -subj "/CN=$2" \
                -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
        }
        make_server() {
            openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
                -keyout "$1-key.pem" -out "$1.csr" -subj "/CN=$2"
            printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" >"$1.ext"
            openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
                -days 30 -extfile "$1.ext" -out "$1.pem"
        }
        make_ca ca "Pebblecrest test CA"
        make_ca other-ca "Pebblecrest unrelated CA"
        make_server server localhost "DNS:localhost,IP:127.0.0.1"
        make_server elsewhere elsewhere.invalid "DNS:elsewhere.invalid"
        cp server.pem server-in-use.pem
        cp server-key.pem server-in-use-key.pem
    ) >"$DIR/tls.log" 2>&1 || {
        cat "$DIR/tls.log" >&2
        die "could not make the test certificates"
    }
}

launch_server() {
    local port=$1
    local -a user_opt=()
    if [ "$(id -u)" -eq 0 ]; then
        user_opt=(--user=root)
    fi
    # setsid and closed descriptors: ctest must not wait on the daemon's pipes.
    setsid "$MARIADBD" --no-defaults \
        "${user_opt[@]}" \
        --datadir="$DIR/data" \
        --tmpdir="$DIR/tmp" \
        --socket="$SOCKET" \
        --pid-file="$DIR/mariadb.pid" \
        --port="$port" \
        --bind-address=127.0.0.1 \
        --skip-name-resolve \
        --log-error="$DIR/mariadb.err" \
        --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_general_ci \
        --innodb-buffer-pool-size=16M \
        --innodb-log-file-size=8M \
        --innodb-flush-log-at-trx-commit=0 \
        --innodb-doublewrite=0 \
        --skip-log-bin \
        --skip-performance-schema \
        --ssl-ca="$DIR/tls/ca.pem" \
        --ssl-cert="$DIR/tls/server-in-use.pem" \
        --ssl-key="$DIR/tls/server-in-use-key.pem" \
        </dev/null >>"$DIR/mariadb.err" 2>&1 &
}

# Returns 0 once the server answers, 1 if it died, 2 on time-out.
wait_until_up() {
    local deadline=$((SECONDS + START_TIMEOUT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if root_sql --connect-timeout=2 -e 'SELECT 1' >/dev/null 2>&1; then
            return 0
        fi
        if ! find_server_pid >/dev/null; then
            # Re-check once: it may have finished start-up in between.
            root_sql --connect-timeout=2 -e 'SELECT 1' >/dev/null 2>&1 && return 0
            return 1
        fi
        sleep 0.1
    done
    return 2
}

start_server() {
    # A server left over from an earlier run would hold the data folder.
    stop_server

    rm -rf "$DIR/data" "$DIR/tmp" "$DIR/mariadb.err" "$DIR/install.log"
    mkdir -p "$DIR/data" "$DIR/tmp"
    chmod 700 "$DIR/data"

    install_data_folder

    make_certificates

    SOCKET=$(choose_socket)
    echo "$SOCKET" >"$DIR/socket-path"

    local attempt port status
    for attempt in 1 2 3; do
        port=$(free_port) || fail_start "found no free TCP port"
        launch_server "$port"
        status=0
        wait_until_up || status=$?
        if [ "$status" -eq 0 ]; then
            break
        fi
        if [ "$status" -eq 1 ] && [ "$attempt" -lt 3 ] &&
            grep -q "Address already in use\|Can't start server: Bind on TCP/IP port" "$DIR/mariadb.err"; then
            # Someone took the port between picking and binding; try another.
            continue
        fi
        if [ "$status" -eq 2 ]; then
            fail_start "server did not answer within ${START_TIMEOUT}s"
        fi
        fail_start "server exited during start-up"
    done

    # Anonymous logins would shadow the named ones for matching hosts.
    local hosts=("127.0.0.1" "localhost" "%")
    local sql="DELETE FROM mysql.global_priv WHERE User='';
DELETE FROM mysql.proxies_priv WHERE User='';
FLUSH PRIVILEGES;
CREATE DATABASE \`$DB_NAME\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;"
    local h
    for h in "${hosts[@]}"; do
        sql+="
CREATE USER '$TEST_USER'@'$h' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON \`$DB_NAME\`.* TO '$TEST_USER'@'$h';
CREATE USER '$ADMIN_USER'@'$h' IDENTIFIED BY '$ADMIN_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO '$ADMIN_USER'@'$h' WITH GRANT OPTION;"
    done
    sql+="
FLUSH PRIVILEGES;"
    local out
    if ! out=$(root_sql -e "$sql" 2>&1); then
        echo "$out" >&2
        fail_start "could not set up schema and logins"
    fi

    local envtmp="$DIR/server.env.tmp"
    cat >"$envtmp" <<EOF
HOST=127.0.0.1
PORT=$port
SOCKET=$SOCKET
DATABASE=$DB_NAME
USER=$TEST_USER
PASSWORD=$TEST_PASSWORD
ADMIN_USER=$ADMIN_USER
ADMIN_PASSWORD=$ADMIN_PASSWORD
PIDFILE=$DIR/mariadb.pid
TLS_DIR=$DIR/tls
EOF
    mv -f "$envtmp" "$DIR/server.env"
    echo "mariadb-fixture: server up on 127.0.0.1:$port (pid $(find_server_pid || echo '?'))"
}

[ $# -eq 2 ] || usage
SOCKET=""

case "$1" in
    start)
        mkdir -p "$2"
        DIR=$(cd "$2" && pwd -P)
        start_server
        ;;
    stop)
        [ -d "$2" ] || exit 0
        DIR=$(cd "$2" && pwd -P)
        stop_server 2>/dev/null || true
        exit 0
        ;;
    *) usage ;;
esac
