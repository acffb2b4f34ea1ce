#!/usr/bin/env bash
# Soak of the HTTP listener under hostile clients, with the production limits:
#   1. every oversized request element (10x its bound) from 50 clients at once,
#      several rounds: resident memory of the server after each, and its peak;
#   2. 10,000 idle keep-alive connections held while a probe runs: whether they
#      are all served again, the probe's answers and latency, resident memory;
#   3. slowloris, slow body and slow read (slowhttptest) while a probe runs:
#      the share of probes answered and the worst and p99 latency.
# The server is the static-file load server (the listener with the file
# provider), on 127.0.0.1 only, stopped by its PID. Figures are reported,
# never asserted; the run fails only when a refusal was not as designed.
#
# Usage: scripts/soak-http.sh   (environment: KW_SOAK_SECONDS=30 per slow attack
#        and for the idle hold, KW_SOAK_ROUNDS=3, KW_SOAK_IDLE=10000,
#        KW_SOAK_SLOW=3000 connections per slow attack, KW_SOAK_THREADS=4)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build test soak
scripts/install-deps.sh slow || echo "soak-http: slowhttptest could not be installed; the slow attacks are skipped"

seconds=${KW_SOAK_SECONDS:-30}
rounds=${KW_SOAK_ROUNDS:-3}
idle=${KW_SOAK_IDLE:-10000}
slow=${KW_SOAK_SLOW:-3000}
threads=${KW_SOAK_THREADS:-4}
build_dir=${KW_SOAK_BUILD_DIR:-build/soak}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target kw_bench_http_server kw_http_soak_client -j "$(nproc)" >/dev/null
client=$build_dir/tests/http_hostile/kw_http_soak_client

# Both ends hold many descriptors.
ulimit -n "$(ulimit -Hn)"

bench_workdir kw-soak-http
work=$bench_work
mkdir -p "$work/res"
printf 'plain' >"$work/res/noext"
head -c 1024 /dev/urandom >"$work/res/1k.bin"
head -c 10485760 /dev/urandom >"$work/res/10m.bin"

"$build_dir/bench/http/kw_bench_http_server" --root "$work/res" --threads "$threads" >"$work/kw.out" 2>&1 &
kw_pid=$!
bench_track "$kw_pid"
for _ in $(seq 100); do grep -q '^listening on' "$work/kw.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^listening on/ {print $3}' "$work/kw.out")
[[ -n "$port" ]] || { echo "soak-http: the server did not start" >&2; cat "$work/kw.out" >&2; exit 1; }

rss_sampler "$kw_pid"
memory() { rss_memory "$kw_pid"; }  # "VmRSS x MB, peak y MB" of the server

echo "Kwelbrix HTTP soak: the listener with the file provider, $threads I/O threads, 127.0.0.1:$port"
echo "at start: $(memory)"
failed=0

echo
echo "1. Oversized requests, 10x each bound, 50 clients at once per element, $rounds rounds"
for round in $(seq "$rounds"); do
  echo " round $round:"
  "$client" oversized "$port" 50 || failed=1
  echo "  after round $round: $(memory)"
done

echo
echo "2. $idle idle keep-alive connections held for $seconds s"
"$client" idle "$port" "$idle" "$seconds" /noext >"$work/idle.out" &
idle_pid=$!
bench_track "$idle_pid"
sleep $(( seconds / 2 + 1 ))
held_memory=$(memory)
wait "$idle_pid" || failed=1
echo "  $(cat "$work/idle.out")"
echo "  while held: $held_memory"

echo
if ! command -v slowhttptest >/dev/null; then
  echo "3. Slow clients: slowhttptest is not installed; skipped"
else
  echo "3. Slow clients: $slow connections each (slowhttptest, $seconds s), probe GET /noext every 50 ms"
  attack() {  # NAME slowhttptest-options...
    local name=$1; shift
    slowhttptest "$@" -c "$slow" -r $(( slow / 5 )) -l "$seconds" -p 3 -v 1 >"$work/$name.log" 2>&1 &
    local attack_pid=$!
    bench_track "$attack_pid"
    sleep 3  # let the connections build up
    local probe
    probe=$("$client" probe "$port" $(( seconds - 5 )) /noext)
    local during
    during=$(memory)
    wait "$attack_pid" || true
    local held  # the most connections slowhttptest had open at once
    held=$(sed 's/\x1b\[[0-9;]*m//g' "$work/$name.log" | awk '$1 == "connected:" && $2 > m {m = $2} END {print m + 0}')
    printf '  %-10s %s connections held; %s; %s\n' "$name" "$held" "$probe" "$during"
  }
  attack slowloris -H -i 5 -x 24 -u "http://127.0.0.1:$port/1k.bin"
  attack slow-body -B -i 5 -s 65536 -x 24 -u "http://127.0.0.1:$port/noext"
  attack slow-read -X -k 3 -n 5 -w 512 -y 1024 -z 32 -u "http://127.0.0.1:$port/10m.bin"
fi

echo
echo "at the end: $(memory)"
exit "$failed"
