#!/usr/bin/env bash
# Installs what is missing, builds with the benchmarks, starts a throwaway
# MariaDB server and runs the benchmarks; the figures are medians of several
# runs. Arguments go to bench_catalogue (row counts; default 1000 10000).
# PEBBLECREST_BENCH_RUNS sets the runs per figure, PEBBLECREST_DOWNLOAD_MIB
# the size of the downloaded file (default 1024).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default -DPEBBLECREST_BENCHMARKS=ON >/dev/null
cmake --build --preset default --target bench_catalogue bench_panels bench_markup bench_download

db="$(mktemp -d)"
trap 'bash scripts/mariadb-fixture.sh stop "$db"; rm -rf "$db"' EXIT
bash scripts/mariadb-fixture.sh start "$db"
PORT="$(sed -n 's/^PORT=//p' "$db/server.env")"
export MYSQL_TCP_PORT="$PORT"
export PEBBLECREST_TEST_DB_ENV="$db/server.env"
export PEBBLECREST_SCHEMA_SQL="$PWD/sql/applist.sql"
export QT_QPA_PLATFORM=offscreen

runs=(${PEBBLECREST_BENCH_RUNS:+"$PEBBLECREST_BENCH_RUNS"})
build/bench/bench_catalogue "$@"
build/bench/bench_panels 10000 "${runs[@]}"
build/bench/bench_markup
build/bench/bench_download "${PEBBLECREST_DOWNLOAD_MIB:-1024}" "${runs[@]}"
