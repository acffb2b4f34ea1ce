#!/usr/bin/env bash
# Benchmarks the script engine against Lua 5.4 and PHP 8.2 CLI on the same programs.
# Usage: scripts/bench-script.sh [RUNS]      (RUNS per program and language, default 3)
#
# Builds Release into build/bench and runs every program of bench/script/programs
# (NAME.kws for the engine, NAME.lua and NAME.php for the others) as a whole process,
# taking the best of RUNS wall-clock times. Prints one table with the times and the
# ratios engine/Lua and engine/PHP (below 1 means the engine is faster). Each program's
# output is compared with the others' (trailing line breaks ignored).
#
# To add a program, drop NAME.kws, NAME.lua and NAME.php into bench/script/programs.
# The engine runs through `kwelbrix --script` when the executable is built, otherwise
# through bench/script's small runner (no built-in functions).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
runs=${1:-3}
scripts/install-deps.sh build bench >&2

build_dir=build/bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF -DKW_BUILD_BENCH=ON >/dev/null
targets=(kw_script_bench_runner)
if cmake --build "$build_dir" --target help | grep -q '^kwelbrix:'; then targets+=(kwelbrix); fi
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)" >&2

engine=("$build_dir/bench/script/kw_script_bench_runner")
kwelbrix=$(find "$build_dir" -maxdepth 3 -type f -name kwelbrix -perm -u+x | head -n 1 || true)
[[ -n "$kwelbrix" ]] && engine=("$kwelbrix" --script)

lua=$(command -v lua5.4)
php=$(command -v php8.2 || command -v php)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf "%-10s %10s %10s %10s %10s %10s  %s\n" program kwelbrix lua5.4 php8.2 kw/lua kw/php output
for kws in bench/script/programs/*.kws; do
  name=$(basename "$kws" .kws)
  dir=$(dirname "$kws")
  tk=$(best_time "$runs" "$tmp/$name.kw.out" "${engine[@]}" "$kws")
  tl=$(best_time "$runs" "$tmp/$name.lua.out" "$lua" "$dir/$name.lua")
  tp=$(best_time "$runs" "$tmp/$name.php.out" "$php" "$dir/$name.php")
  check="same"
  same_output "$tmp/$name.kw.out" "$tmp/$name.lua.out" || check="DIFFERS from lua"
  same_output "$tmp/$name.kw.out" "$tmp/$name.php.out" || check="$check; DIFFERS from php"
  awk -v n="$name" -v k="$tk" -v l="$tl" -v p="$tp" -v c="$check" \
    'BEGIN { printf "%-10s %9.3fs %9.3fs %9.3fs %10.2f %10.2f  %s\n", n, k, l, p, k / l, k / p, c }'
done
