#!/usr/bin/env bash
# Builds the script engine's libFuzzer target with clang into build/fuzz and runs it.
# Usage: scripts/fuzz-script.sh [SECONDS]     (default 600)
# Runs in fork mode; out-of-memory and timeout reports (scripts that build huge texts
# within the loop limits) are counted but do not stop the run; crashes and leaks do.
# Findings land in build/fuzz/script-findings, the grown corpus in build/fuzz/script-corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh build fuzz >&2

build_dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_BUILD_TESTS=OFF -DKW_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer" >/dev/null
cmake --build "$build_dir" --target fuzz_script -j "$(nproc)" >&2

corpus="$build_dir/script-corpus"
findings="$build_dir/script-findings"
mkdir -p "$corpus" "$findings"
cp -n fuzz/script/seeds/* "$corpus"/ 2>/dev/null || true
cd "$findings"
exec ../fuzz/script/fuzz_script -fork=2 -ignore_ooms=1 -ignore_timeouts=1 -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -max_total_time="$seconds" -dict=../../../fuzz/script/script.dict -print_final_stats=1 \
  ../script-corpus ../../../fuzz/script/seeds
