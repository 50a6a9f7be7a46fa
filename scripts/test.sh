#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (which
# starts and stops its own MariaDB server). Extra arguments go to ctest.
# PEBBLECREST_PRESET picks the preset (default, debug, asan);
# PEBBLECREST_BENCHMARKS=OFF leaves the benchmarks out of the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
preset="${PEBBLECREST_PRESET:-default}"
cmake --preset "$preset" ${PEBBLECREST_BENCHMARKS:+-DPEBBLECREST_BENCHMARKS="$PEBBLECREST_BENCHMARKS"} >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" --timeout 600 "$@"
