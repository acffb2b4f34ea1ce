#!/usr/bin/env bash
# Builds the project and runs every test. Installs missing Debian packages first.
# The database tests run against PostgreSQL and MariaDB servers started here for
# the run and stopped at its end (scripts/lib/db-servers.sh).
# Exits non-zero when the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test database
source scripts/lib/db-servers.sh

build_dir=${KW_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
db_servers_start
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
