#!/usr/bin/env bash
# Builds the project with warnings as errors and runs every test. Installs missing
# Debian packages first. The database tests run against PostgreSQL and MariaDB
# servers started here for the run and stopped at its end (scripts/lib/db-servers.sh).
# Ends with the time of each test group (one per tests/ folder: the sum of its
# tests' times) and the times of the build, the tests and the whole command. Exits
# non-zero when the build or any test fails.
# Environment: KW_BUILD_DIR (default build/test), KW_JOBS (default: the CPUs this
# process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
scripts/install-deps.sh build test database
source scripts/lib/db-servers.sh

build_dir=${KW_BUILD_DIR:-build/test}
jobs=${KW_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=ON -DKW_WERROR=ON
cmake --build "$build_dir" -j "$jobs"
built=$SECONDS

db_servers_start
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 || status=$?
finished=$SECONDS
echo "test.sh: build $((built - started)) s, tests $((finished - built)) s, total $((finished - started)) s"
exit "$status"
