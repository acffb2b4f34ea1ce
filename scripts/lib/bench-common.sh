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

# median_time RUNS OUTFILE CMD...: the median wall-clock time in seconds over RUNS
# runs of CMD, whose standard output is kept in OUTFILE.
median_time() {
  local runs=$1 out=$2; shift 2
  local r t0 t1 times=()
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s.%N)
    "$@" >"$out"
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
  done
  printf "%s\n" "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.3f", m }'
}

# instruction_counter: how instruction_count counts on this machine: "perf" when the
# hardware counters can be read, else "callgrind" when valgrind is installed, else "none".
instruction_counter() {
  if perf stat -x, -e instructions:u true 2>&1 >/dev/null | grep -q '^[0-9]'; then echo perf
  elif command -v valgrind >/dev/null; then echo callgrind
  else echo none; fi
}

# instruction_count COUNTER CMD...: the user-space instructions one run of CMD executes
# (COUNTER from instruction_counter; output discarded), or "-" when it cannot be counted.
# Unlike wall times, these hardly move with the load of a shared machine.
instruction_count() {
  local counter=$1; shift
  case "$counter" in
    perf) perf stat -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ { print $1; exit }' ;;
    callgrind) valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
                 awk '/Collected :/ { print $NF; exit }' ;;
    *) echo "-" ;;
  esac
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
