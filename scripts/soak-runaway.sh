#!/usr/bin/env bash
# Soak of the executable under script pages that never end on their own: 100 clients
# ask at once, again and again, for five runaway pages while a static file is probed:
#   loop.html     an endless WHILE loop             (the loop-count limit stops it)
#   recurse.html  a function that calls itself      (the recursion limit)
#   nested.html   loops nested so that none passes its count: hours of work
#                 (only the time limit, or the stop's cancel, ends it)
#   double.html   a text doubled in a loop          (the memory budget)
#   array.html    an array grown in nested loops    (the memory budget)
# Reported: each page's answers by the limit that ended the run, the probe's share
# answered, its p99 and worst latency, and the server's resident memory (now and
# peak). Then the same load again, and SIGTERM to the server during it: its exit
# status and the seconds it took to end (the stop gives requests in flight 60 s,
# then cancels the runs still going). Figures are reported, never asserted; the
# run fails only when the server did not start or did not end.
#
# Usage: scripts/soak-runaway.sh   (environment: KW_SOAK_SECONDS=30 of load,
#        KW_SOAK_PAGES=100 clients, KW_SOAK_BUDGET=67108864 bytes for
#        [Srv] MaxScriptMemory: 100 concurrent runs at the default 1 GiB each could
#        ask for more memory than the machine has)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build test

seconds=${KW_SOAK_SECONDS:-30}
clients=${KW_SOAK_PAGES:-100}
budget=${KW_SOAK_BUDGET:-67108864}
build_dir=${KW_SOAK_BUILD_DIR:-build/soak}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target kwelbrix kw_http_soak_client -j "${KW_SOAK_JOBS:-$(nproc)}" >/dev/null
client=$build_dir/tests/http_hostile/kw_http_soak_client
kwelbrix=$build_dir/src/app/kwelbrix
ulimit -n "$(ulimit -Hn)"

bench_workdir kw-soak-runaway
work=$bench_work
mkdir -p "$work/res" "$work/Script"
printf 'probe' >"$work/res/probe.txt"
cat >"$work/Script/loop.html" <<'PAGE'
<? $i := 0; WHILE 1 = 1 DO $i := $i + 1 ?>
PAGE
cat >"$work/Script/recurse.html" <<'PAGE'
<? FUNCTION $f $RESULT := $f; $f ?>
PAGE
cat >"$work/Script/nested.html" <<'PAGE'
<? $i := 0; WHILE $i < 90000 DO BEGIN $i := $i + 1; $j := 0; WHILE $j < 90000 DO $j := $j + 1 END ?>
PAGE
cat >"$work/Script/double.html" <<'PAGE'
<? $s := 'x'; FOR $i := 1 TO 60 DO $s := $s + $s ?>
PAGE
cat >"$work/Script/array.html" <<'PAGE'
<? $a := NEW ARRAY; FOR $i := 0 TO 100000 DO FOR $j := 0 TO 1000 DO $a[$i * 1001 + $j] := 'item' ?>
PAGE
pages=(/www/loop.html /www/recurse.html /www/nested.html /www/double.html /www/array.html)

port=$(free_port)
printf '[Srv]\nSrvPort=%s\nSrvAddr=127.0.0.1\nSaveLog=0\nAF=0\nMaxScriptMemory=%s\n' "$port" "$budget" \
  >"$work/SrvConfig.ini"

kw_pid=""
start_server() {
  "$kwelbrix" --service --root "$work" >"$work/kw.out" 2>&1 &
  kw_pid=$!
  bench_track "$kw_pid"
  for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$port/probe.txt" && return 0; sleep 0.05; done
  echo "soak-runaway: the server did not start" >&2
  cat "$work/kw.out" >&2
  exit 1
}

memory() { rss_memory "$kw_pid"; }  # "VmRSS x MB, peak y MB" of the server

echo "Kwelbrix runaway-page soak: $clients clients over ${#pages[@]} pages, MaxScriptMemory=$budget, 127.0.0.1:$port"
start_server
rss_sampler "$kw_pid"
echo "at start: $(memory)"

echo
echo "1. $seconds s of load, probe GET /probe.txt every 50 ms (answers by the limit that ended each run)"
"$client" pages "$port" "$seconds" "$clients" /probe.txt "${pages[@]}"
echo "  after the load: $(memory)"

echo
echo "2. The same load, SIGTERM to the server after 5 s"
"$client" pages "$port" $(( seconds + 100 )) "$clients" /probe.txt "${pages[@]}" >"$work/stop-load.out" 2>&1 &
load_pid=$!
bench_track "$load_pid"
sleep 5
echo "  when signalled: $(memory)"
signalled=$(date +%s.%N)
kill -TERM "$kw_pid"
status=0
wait "$kw_pid" || status=$?
ended=$(date +%s.%N)
kill "$load_pid" 2>/dev/null || true
awk -v a="$signalled" -v b="$ended" -v s="$status" \
  'BEGIN {printf "  the server ended %.1f s after SIGTERM with exit status %d\n", b - a, s}'
grep -E 'cancel|Stop|stop' "$work/kw.out" | tail -5 | sed 's/^/  log: /' || true
