#!/usr/bin/env bash
# Runs Pebblecrest on a sample catalogue: a private MariaDB server and a
# loopback web server, both started here and stopped when the program ends.
# Everything lives in build/demo; downloads land on your Desktop as usual.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pebblecrest

demo=$root/build/demo
db_dir=$demo/db
www=$demo/www
rm -rf "$www"
mkdir -p "$www/icons" "$www/files"
chmod 700 "$demo"

http_pid=
cleanup() {
    [ -n "$http_pid" ] && kill "$http_pid" 2>/dev/null || true
    bash "$root/scripts/mariadb-fixture.sh" stop "$db_dir" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "Starting a private MariaDB server in $db_dir ..."
bash scripts/mariadb-fixture.sh start "$db_dir" >/dev/null
db_port=$(sed -n 's/^PORT=//p' "$db_dir/server.env")
db_user=$(sed -n 's/^USER=//p' "$db_dir/server.env")
db_password=$(sed -n 's/^PASSWORD=//p' "$db_dir/server.env")

http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$http_port"

# A dozen entries, each with an icon of its own and a harmless "installer"
# that only notes that it ran.
names=(Aster Birch Cedar Dahlia Elder Fennel Ginkgo Hazel Iris Juniper Kale Linden)
colours=('#2e7d32' '#1565c0' '#6a1b9a' '#c62828' '#ef6c00' '#00838f'
         '#558b2f' '#4e342e' '#283593' '#ad1457' '#37474f' '#f9a825')
installs=$demo/installs.log
# Values reach the server base64-encoded and are bound to a prepared
# statement, so no text of theirs is ever read as SQL.
value() {
    printf "CONVERT(FROM_BASE64('%s') USING utf8mb4)" "$(printf '%s' "$1" | base64 -w0)"
}
sql="DELETE FROM \`AppList\`;
PREPARE entry FROM 'INSERT INTO \`AppList\` VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)';"
for i in "${!names[@]}"; do
    name=${names[$i]}
    lower=$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')
    convert -size 64x64 xc:none -fill "${colours[$i]}" -draw 'roundrectangle 2,2 61,61 12,12' \
        -fill white -font DejaVu-Sans-Bold -pointsize 38 -gravity center -annotate +0+0 "${name:0:1}" \
        "PNG32:$www/icons/$lower.png"
    cat > "$www/files/$lower-setup.sh" <<SCRIPT
#!/bin/sh
# Sample installer: it installs nothing, it only notes that it ran.
echo "\$(date '+%F %T') $name installer ran from \$0" >> '$installs'
SCRIPT
    size=$(stat -c %s "$www/files/$lower-setup.sh")
    sql+="
SET @id = $((i + 1)), @icon = $(value "$base/icons/$lower.png"), @name = $(value "$name"),
    @version = $(value "1.$i"),
    @detail = $(value "The $name sample application. Its installer only notes in $installs that it ran."),
    @size = $(value "$size bytes"), @counter = $((i * 7)),
    @download = $(value "$base/files/$lower-setup.sh"), @webpage = $(value "$base/");
EXECUTE entry USING @id, @icon, @name, @version, @detail, @size, @counter, @download, @webpage;"
done
sql+="
DEALLOCATE PREPARE entry;"

client_conf=$demo/client.cnf
( umask 077; printf '[client]\nuser=%s\npassword=%s\nhost=127.0.0.1\nport=%s\n' \
      "$db_user" "$db_password" "$db_port" > "$client_conf" )
mariadb --defaults-extra-file="$client_conf" pebblecrest < sql/applist.sql
mariadb --defaults-extra-file="$client_conf" pebblecrest -e "$sql"

settings=$demo/pebblecrest.conf
( umask 077; printf '[database]\nhost=127.0.0.1\nuser=%s\npassword=%s\n' \
      "$db_user" "$db_password" > "$settings" )

python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$www" >"$demo/http.log" 2>&1 &
http_pid=$!
http_up=
for _ in $(seq 100); do
    if curl -sf --noproxy '*' -o /dev/null "$base/icons/aster.png"; then
        http_up=1
        break
    fi
    kill -0 "$http_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$http_up" ]; then
    echo "demo: the web server on $base does not answer; its log ($demo/http.log):" >&2
    cat "$demo/http.log" >&2
    exit 1
fi

# Downloads go to the Desktop folder of your home; make sure there is one.
desktop="$(getent passwd "$(id -un)" | cut -d: -f6)/Desktop"
mkdir -p "$desktop"

echo "Sample catalogue on $base; installers note their runs in $installs"
MYSQL_TCP_PORT=$db_port PEBBLECREST_CONFIG=$settings build/src/pebblecrest
