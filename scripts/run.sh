#!/usr/bin/env bash
# Builds kwelbrix when needed (installing missing Debian packages first) and runs
# it on the demo server root site/ (port 8833). Ctrl-C stops it cleanly.
# Usage: scripts/run.sh [kwelbrix options...]   e.g. scripts/run.sh --service
# Environment: KW_BUILD_DIR (default build/run), KW_SITE (default site).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build

build_dir=${KW_BUILD_DIR:-build/run}
site=${KW_SITE:-site}
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF
fi
cmake --build "$build_dir" --target kwelbrix -j "$(nproc)"

echo "kwelbrix: serving $site on http://localhost:8833/ (Ctrl-C stops)"
exec "$build_dir/src/app/kwelbrix" --root "$site" "$@"
