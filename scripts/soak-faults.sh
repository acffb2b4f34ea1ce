#!/usr/bin/env bash
# Soak of the crash cases: the kwelbrix executable killed with SIGKILL during a
# 100 MB upload and during an export, many times (the test command does three
# of each). Each kill must leave no temporary and no partial file under a final
# name; the run fails otherwise and reports how many kills were made.
#
# Usage: scripts/soak-faults.sh [KILLS]   (default 200; environment: KW_JOBS for
#        the build, KW_SOAK_BUILD_DIR, default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
kills=${1:-200}
build_dir=${KW_SOAK_BUILD_DIR:-build/test}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target e2e_process_test kwelbrix -j "${KW_JOBS:-$(nproc)}" >/dev/null
started=$SECONDS
KW_FAULT_KILLS=$kills "$build_dir/tests/e2e/e2e_process_test" --gtest_filter='Crash.*'
echo "soak-faults: $kills kills during uploads and $kills during exports, none left a temporary or a partial file ($((SECONDS - started)) s)"
