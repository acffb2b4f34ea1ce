#!/usr/bin/env bash
# Builds the MergePng PNG fuzz target with clang (libFuzzer + AddressSanitizer) into
# build/fuzz and runs it for the given number of seconds (default 600).
# Usage: scripts/fuzz-merge-png.sh [seconds] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build fuzz

seconds=${1:-600}
shift || true
build_dir=build/fuzz
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKW_BUILD_FUZZ=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target fuzz_merge_png -j 4

work=$build_dir/fuzz_merge_png_corpus
mkdir -p "$work"
cp -n fuzz/merge_png/corpus/* "$work"/ 2>/dev/null || true
"$build_dir/fuzz/merge_png/fuzz_merge_png" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
  -dict=fuzz/merge_png/merge_png.dict -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$build_dir/" "$@" "$work"
