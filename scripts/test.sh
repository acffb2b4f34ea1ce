#!/usr/bin/env bash
# Builds the project and runs every test, then the fuzz targets over their corpora.
# Installs missing Debian packages first.
# Exits non-zero when the build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test fuzz

build_dir=${KW_BUILD_DIR:-build/test}
jobs=$(nproc)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
# Every fuzz target once over its committed corpus (clang, ASan + UBSan, in build/fuzz).
scripts/fuzz-all.sh --corpus-only
