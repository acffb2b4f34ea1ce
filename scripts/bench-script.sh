#!/usr/bin/env bash
# Benchmarks the script engine against Lua 5.4 and PHP 8.2 CLI on the same programs.
# Usage: scripts/bench-script.sh [RUNS]      (RUNS per program and language, default 5)
#        KW_BENCH_INSTRUCTIONS=0 scripts/bench-script.sh   (wall times only)
#        KW_BENCH_JOBS=N: build with N jobs (default: all CPUs)
#
# Builds Release into build/bench and runs every program of bench/script/programs
# (NAME.kws for the engine, NAME.lua and NAME.php for the others) as a whole process,
# taking the median of RUNS wall-clock times. Then counts the instructions of one run of
# each (perf stat where the hardware counters can be read, else valgrind's callgrind,
# which runs each program some fifty times slower: ten minutes or so for all of them,
# most of it in the peers' longest programs): wall times on a shared machine swing
# by tens of percent, instruction counts hardly at all. Prints one table with the times,
# the instruction counts (millions) and the ratios engine/Lua and engine/PHP of both
# (below 1 means the engine is faster). Each program's output is compared with the
# others' (trailing line breaks ignored).
#
# To add a program, drop NAME.kws, NAME.lua and NAME.php into bench/script/programs.
# The engine runs through `kwelbrix --script` when the executable is built, otherwise
# through bench/script's small runner (no built-in functions).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
runs=${1:-5}
count_instructions=${KW_BENCH_INSTRUCTIONS:-1}
scripts/install-deps.sh build bench >&2

build_dir=build/bench
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF -DKW_BUILD_BENCH=ON >/dev/null
targets=(kw_script_bench_runner)
if cmake --build "$build_dir" --target help | grep -q '^kwelbrix:'; then targets+=(kwelbrix); fi
cmake --build "$build_dir" --target "${targets[@]}" -j "${KW_BENCH_JOBS:-$(nproc)}" >&2

engine=("$build_dir/bench/script/kw_script_bench_runner")
kwelbrix=$(find "$build_dir" -maxdepth 3 -type f -name kwelbrix -perm -u+x | head -n 1 || true)
[[ -n "$kwelbrix" ]] && engine=("$kwelbrix" --script)

lua=$(command -v lua5.4)
php=$(command -v php8.2 || command -v php)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

counter=none
[[ "$count_instructions" != 0 ]] && counter=$(instruction_counter)
echo "wall time: median of $runs runs; instructions (millions): $counter" >&2

# instructions CMD...: millions of instructions of one run, or "-".
instructions() {
  local n
  n=$(instruction_count "$counter" "$@")
  [[ "$n" =~ ^[0-9]+$ ]] && awk -v n="$n" 'BEGIN { printf "%.1f", n / 1e6 }' || echo "-"
}
# ratio A B: A / B with two decimals, "-" when either is not a number.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'
}

printf "%-18s %9s %9s %9s %7s %7s  %9s %9s %9s %7s %7s  %s\n" program \
  kw-s lua-s php-s kw/lua kw/php kw-Minstr lua-Minstr php-Minstr kw/lua kw/php output
for kws in bench/script/programs/*.kws; do
  name=$(basename "$kws" .kws)
  dir=$(dirname "$kws")
  tk=$(median_time "$runs" "$tmp/$name.kw.out" "${engine[@]}" "$kws")
  tl=$(median_time "$runs" "$tmp/$name.lua.out" "$lua" "$dir/$name.lua")
  tp=$(median_time "$runs" "$tmp/$name.php.out" "$php" "$dir/$name.php")
  ik=$(instructions "${engine[@]}" "$kws")
  il=$(instructions "$lua" "$dir/$name.lua")
  ip=$(instructions "$php" "$dir/$name.php")
  check="same"
  same_output "$tmp/$name.kw.out" "$tmp/$name.lua.out" || check="DIFFERS from lua"
  same_output "$tmp/$name.kw.out" "$tmp/$name.php.out" || check="$check; DIFFERS from php"
  printf "%-18s %8.3fs %8.3fs %8.3fs %7s %7s  %9s %9s %9s %7s %7s  %s\n" "$name" "$tk" "$tl" "$tp" \
    "$(ratio "$tk" "$tl")" "$(ratio "$tk" "$tp")" "$ik" "$il" "$ip" "$(ratio "$ik" "$il")" "$(ratio "$ik" "$ip")" \
    "$check"
done
