#!/usr/bin/env bash
# Benchmarks the crypto functions against PHP 8.2 CLI: Hash, Hmac, AES and MD5 called
# 100,000 times from a script, next to PHP's hash, hash_hmac, openssl_encrypt and md5.
# Usage: scripts/bench-crypto.sh [RUNS]      (RUNS per program and language, default 3)
#
# Builds Release into build/bench-crypto and runs each program of bench/crypto/programs
# (NAME.kws through `kwelbrix --script`, NAME.php through php8.2) as a whole process,
# taking the best of RUNS wall-clock times. Prints the times and the ratio
# kwelbrix/PHP (below 1 means kwelbrix is faster) and whether both printed the same
# result: every program chains its calls, so equal output also means equal results.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
runs=${1:-3}
scripts/install-deps.sh build bench >&2

build_dir=build/bench-crypto
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "$(nproc)" >&2
kwelbrix=$(find "$build_dir" -maxdepth 3 -type f -name kwelbrix -perm -u+x | head -n 1)
php=$(command -v php8.2 || command -v php)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf "%-8s %10s %10s %8s  %s\n" program kwelbrix php8.2 kw/php output
for kws in bench/crypto/programs/*.kws; do
  name=$(basename "$kws" .kws)
  tk=$(best_time "$runs" "$tmp/$name.kw.out" "$kwelbrix" --script "$kws")
  tp=$(best_time "$runs" "$tmp/$name.php.out" "$php" "bench/crypto/programs/$name.php")
  check="same"
  same_output "$tmp/$name.kw.out" "$tmp/$name.php.out" || check="DIFFERS"
  awk -v n="$name" -v k="$tk" -v p="$tp" -v c="$check" \
    'BEGIN { printf "%-8s %9.3fs %9.3fs %8.2f  %s\n", n, k, p, k / p, c }'
done
