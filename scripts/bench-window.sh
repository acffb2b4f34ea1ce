#!/usr/bin/env bash
# The cost of the operator's window and of idle tasks, in one run:
#  1. requests/s of a 1 KiB static file under wrk while four task threads write
#     about 10,000 window lines a second: the window under tmux against service mode
#     (lines to a file), the two taking turns for KW_BENCH_ROUNDS rounds;
#  2. the processor time of 100 idle tasks of mode 0 at one second each, as a
#     share of one core over KW_BENCH_SECONDS.
# Every server listens on 127.0.0.1's port only and is stopped by its PID.
#
# Usage: scripts/bench-window.sh   (environment: KW_BENCH_SECONDS=10,
#        KW_BENCH_ROUNDS=2, KW_BENCH_THREADS=2 (wrk), KW_BENCH_CONNECTIONS=32)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build test bench

seconds=${KW_BENCH_SECONDS:-10}
rounds=${KW_BENCH_ROUNDS:-2}
wrk_threads=${KW_BENCH_THREADS:-2}
connections=${KW_BENCH_CONNECTIONS:-32}
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j 4 >/dev/null
exe=$(realpath "$build_dir/src/app/kwelbrix")

bench_workdir kw-bench-window
work=$bench_work
tmux_cmd=(tmux -f /dev/null -L "kwbench$$")
trap '"${tmux_cmd[@]}" kill-server 2>/dev/null || true; bench_cleanup' EXIT

# make_root DIR PORT: a server root with a 1 KiB page.
make_root() {
  mkdir -p "$1/res" "$1/task"
  printf '[Srv]\nAF=0\nSaveLog=1\nSrvPort=%s\n[ContentTypes]\nhtml=text/html\n[IndexPages]\n1=index.html\n' "$2" >"$1/SrvConfig.ini"
  head -c 1024 /dev/zero | tr '\0' 'x' >"$1/res/index.html"
}

wait_port() {
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done
  echo "bench-window: the server on port $1 did not start" >&2; exit 1
}

# --- 1: the window under a flood of log lines -----------------------------------
flood_root=$work/flood
port=$(free_port)
make_root "$flood_root" "$port"
# Four tasks, each 30 window lines and then 10 ms: about 10,000 lines a second from
# four threads.
printf 'no task header\n' >"$flood_root/task/note.txt"
for i in 1 2 3 4; do
  printf '<task>{"Mode":0,"Time":"0","Title":"Flood %d"}</task><? FOR $i := 1 TO 30 DO TaskLoad(6, '"'note.txt'"'); Sleep(10); Exit() ?>\n' "$i" \
    >"$flood_root/task/flood$i.task"
done

# run_mode MODE: requests/s of one wrk run, and the log lines a second meanwhile.
run_mode() {
  local mode=$1 pid lines_before lines_after rps
  rm -rf "$flood_root/LOG"
  if [[ $mode == window ]]; then
    "${tmux_cmd[@]}" new-session -d -s bench -x 120 -y 40 "$exe --root $flood_root"
    sleep 0.5
    pid=$("${tmux_cmd[@]}" list-panes -t bench -F '#{pane_pid}')
  else
    "$exe" --root "$flood_root" --service >"$work/service.out" 2>&1 &
    pid=$!
    bench_track "$pid"
  fi
  wait_port "$port"
  sleep 3  # the tasks load after 1.5 s; the flood is running then
  lines_before=$(cat "$flood_root"/LOG/*.Service.log 2>/dev/null | grep -c 'invalid task file' || true)
  rps=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "http://127.0.0.1:$port/" | awk '/Requests\/sec/ { print $2 }')
  kill "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  "${tmux_cmd[@]}" kill-server 2>/dev/null || true
  lines_after=$(cat "$flood_root"/LOG/*.Service.log 2>/dev/null | grep -c 'invalid task file' || true)
  echo "$rps $(( (lines_after - lines_before) / seconds ))"
}

declare -A rps_sum=() lines_sum=()
for ((r = 0; r < rounds; r++)); do
  for mode in service window; do
    read -r rps lines < <(run_mode "$mode")
    printf '  round %d %-8s %10s requests/s, %6s log lines/s\n' "$((r + 1))" "$mode" "$rps" "$lines"
    rps_sum[$mode]=$(awk -v a="${rps_sum[$mode]:-0}" -v b="$rps" 'BEGIN { print a + b }')
    lines_sum[$mode]=$(( ${lines_sum[$mode]:-0} + lines ))
  done
done
echo "Static 1 KiB under wrk ($connections connections, ${seconds}s, $rounds rounds) with a task writing window lines:"
for mode in service window; do
  printf '  %-8s %10.0f requests/s  %6d log lines/s\n' "$mode" \
    "$(awk -v s="${rps_sum[$mode]}" -v n="$rounds" 'BEGIN { print s / n }')" "$(( ${lines_sum[$mode]} / rounds ))"
done
awk -v s="${rps_sum[service]}" -v w="${rps_sum[window]}" \
  'BEGIN { printf "  window against service: %+.1f %%\n", (w - s) / s * 100 }'

# --- 2: 100 idle tasks ------------------------------------------------------------
idle_root=$work/idle
port=$(free_port)
make_root "$idle_root" "$port"
for i in $(seq 100); do
  printf '<task>{"Mode":0,"Time":"1","Title":"Idle %d"}</task><? Exit() ?>' "$i" >"$idle_root/task/idle$i.task"
done
"$exe" --root "$idle_root" --service >/dev/null 2>&1 &
pid=$!
bench_track "$pid"
wait_port "$port"
sleep 3
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(cpu)
sleep "$seconds"
after=$(cpu)
kill "$pid"
awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$seconds" \
  'BEGIN { printf "100 tasks of mode 0 at 1 s: %.2f %% of one core (%d runs a second)\n", (b - a) / t / s * 100, 100 }'
