#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pebblecrest on the catalogue
# named in your settings file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target pebblecrest
exec build/src/pebblecrest
