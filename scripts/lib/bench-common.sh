# Shared pieces of the benchmark scripts; source it after `cd` to the checkout.

# best_time RUNS OUTFILE CMD...: the best wall-clock time in seconds over RUNS runs
# of CMD, whose standard output is kept in OUTFILE.
best_time() {
  local runs=$1 out=$2; shift 2
  local best="" r t0 t1
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s.%N)
    "$@" >"$out"
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { d = b - a; if (best == "" || d < best) best = d; printf "%.3f", best }')
  done
  echo "$best"
}

# same_output A B: whether two output files agree, trailing line breaks ignored.
same_output() {
  [[ "$(cat "$1")" == "$(cat "$2")" ]]
}

# free_port: a TCP port on 127.0.0.1 that is free right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_workdir PREFIX: makes the run's scratch folder, prints it, and arranges that
# at exit every process named by bench_track is stopped and the folder removed.
bench_pids=()
bench_work=""
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$bench_work" ]] && rm -rf "$bench_work"
}
bench_workdir() {
  bench_work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap bench_cleanup EXIT
  trap "exit 130" INT TERM
}
# bench_track PID: stop this background process at exit.
bench_track() {
  bench_pids+=("$1")
}
