#!/usr/bin/env bash
# Load benchmark of the kwelbrix executable against nginx + PHP-FPM, side by
# side in one command: a one-line hello page, a 20-row HTML table built in a
# loop and a JSON answer of 20 records, and a 1 KiB static file (against nginx
# serving it itself), keep-alive, with wrk.
#
# Two runs, each stack given the same CPUs in both:
#   pinned     the servers on KW_BENCH_PINNED_CPUS (default 4 CPUs), wrk on others
#   all-cores  the servers unpinned on every CPU, wrk unpinned beside them
# Ours sizes its I/O threads from the CPUs it may use; nginx runs one worker per
# server CPU; PHP-FPM runs pm = static with KW_BENCH_PHP_CHILDREN children
# (default 16) and opcache on. Each figure is the median (by requests/s) of
# KW_BENCH_ROUNDS runs, the stacks taking turns, so that load from other
# processes hits both alike; "cores" is the CPU time the stack used per second
# of the run (ours: the one process; PHP: nginx and PHP-FPM with their workers).
# Every server listens on 127.0.0.1 only and is stopped by its PID.
#
# Usage: scripts/bench-pages.sh [pinned] [all]   (default both; environment:
#        KW_BENCH_SECONDS=10, KW_BENCH_ROUNDS=3, KW_BENCH_CONNECTIONS=64,
#        KW_BENCH_WRK_THREADS=4, KW_BENCH_PINNED_CPUS=0-3, KW_BENCH_WRK_CPUS=
#        the CPUs after the pinned ones, KW_BENCH_PHP_CHILDREN=16,
#        KW_BENCH_BUILD_DIR=build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

cores=$(nproc)
seconds=${KW_BENCH_SECONDS:-10}
rounds=${KW_BENCH_ROUNDS:-3}
connections=${KW_BENCH_CONNECTIONS:-64}
wrk_threads=${KW_BENCH_WRK_THREADS:-4}
php_children=${KW_BENCH_PHP_CHILDREN:-16}
pinned_count=$(( cores >= 8 ? 4 : (cores > 1 ? cores / 2 : 1) ))
pinned_cpus=${KW_BENCH_PINNED_CPUS:-0-$(( pinned_count - 1 ))}
wrk_pinned_cpus=${KW_BENCH_WRK_CPUS:-$(( cores > 1 ? pinned_count : 0 ))-$(( cores > 1 ? (pinned_count * 2 < cores ? pinned_count * 2 : cores) - 1 : 0 ))}
all_cpus="0-$(( cores - 1 ))"
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}
modes=("$@")
[[ ${#modes[@]} -gt 0 ]] || modes=(pinned all)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "$(( cores < 4 ? cores : 4 ))" >/dev/null
kwelbrix="$build_dir/src/app/kwelbrix"

bench_workdir kw-bench-pages
work=$bench_work
mkdir -p "$work/kw/Script" "$work/kw/res" "$work/php"
cp bench/pages/pages/*.html "$work/kw/Script/"
cp bench/pages/php/*.php "$work/php/"
head -c 1024 /dev/urandom >"$work/kw/res/1k.bin"
cp "$work/kw/res/1k.bin" "$work/php/1k.bin"
# nginx's and PHP-FPM's workers may run as an unprivileged user.
chmod 755 "$work" "$work/php" && chmod 644 "$work"/php/*

# cpu_count LIST: the number of CPUs in a taskset list such as 0-3,8.
cpu_count() {
  awk -v l="$1" 'BEGIN { n = split(l, p, ","); c = 0
    for (i = 1; i <= n; i++) { if (split(p[i], r, "-") == 2) c += r[2] - r[1] + 1; else c++ } print c }'
}

# tree_ticks PID...: CPU time (user + system, in clock ticks) of the processes
# and their children.
tree_ticks() {
  local pids=("$@") pid
  for pid in "$@"; do pids+=($(pgrep -P "$pid" || true)); done
  for pid in "${pids[@]}"; do cat "/proc/$pid/stat" 2>/dev/null || true; done |
    awk '{ sub(/^.*\) /, ""); t += $12 + $13 } END { print t + 0 }'
}

# measure WRK_CPUS URL PIDS: one wrk run as "requests/s p99-ms cores".
measure() {
  local before after t0 t1 result
  before=$(tree_ticks $3)
  t0=$(date +%s.%N)
  result=$(wrk_rps_p99 "$1" "$wrk_threads" "$connections" "$seconds" "$2")
  t1=$(date +%s.%N)
  after=$(tree_ticks $3)
  awk -v r="$result" -v a="$before" -v b="$after" -v t0="$t0" -v t1="$t1" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%s %.2f\n", r, (b - a) / hz / (t1 - t0) }'
}

# median LINES...: the line whose first field is the median.
median() { printf '%s\n' "$@" | sort -g -k1,1 | awk -v n="$#" 'NR == int((n + 1) / 2)'; }

# run_mode NAME SERVER_CPUS WRK_CPUS: starts both stacks on SERVER_CPUS, checks
# every page, measures, prints the table and stops the stacks.
run_mode() {
  local name=$1 server_cpus=$2 wrk_cpus=$3
  local workers
  workers=$(cpu_count "$server_cpus")

  local kw_port
  kw_port=$(free_port)
  printf '[Srv]\nSrvPort=%s\nSrvAddr=127.0.0.1\nSaveLog=0\nAF=0\n[Hosts]\n*=./res\n' "$kw_port" >"$work/kw/SrvConfig.ini"
  taskset -c "$server_cpus" "$kwelbrix" --root "$work/kw" --service >"$work/kw.out" 2>&1 &
  local kw_pid=$!
  bench_track "$kw_pid"
  start_php_fpm "$work" "$server_cpus" "$php_children"
  local fpm_pid=${bench_pids[-1]}
  start_nginx_fastcgi "$work" "$server_cpus" "$workers" "$work/php"
  local ng_pid=${bench_pids[-1]}
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$kw_port/www/hello.html" &&
      curl -sf -o /dev/null "http://127.0.0.1:$ng_port/hello.php" && break
    sleep 0.05
  done

  # Both sides must answer everything before anything is measured.
  local page kw php
  for page in hello table json; do
    kw=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$kw_port/www/$page.html")
    php=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$ng_port/$page.php")
    [[ "$kw" == *" 200" && "$php" == *" 200" ]] ||
      { echo "bench-pages: $page answered '$kw' / '$php'" >&2; cat "$work/kw.out" "$work/php-fpm.log" "$work/nginx/error.log" >&2 || true; exit 1; }
  done
  for port in "$kw_port" "$ng_port"; do
    [[ "$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$port/1k.bin")" == "200 1024" ]] ||
      { echo "bench-pages: port $port does not serve 1k.bin" >&2; exit 1; }
  done

  local threads
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$kw_pid/status")
  echo
  echo "$name: servers on CPUs $server_cpus ($workers), wrk -t$wrk_threads -c$connections -d${seconds}s on CPUs $wrk_cpus;"
  echo "  ours: kwelbrix ($threads threads at start); nginx: $workers workers; PHP-FPM: $php_children children; median of $rounds"
  echo "  uptime before: $(uptime)"
  printf '%-7s | %9s %9s %5s | %9s %9s %5s | %7s %7s\n' what "kw req/s" "kw p99" cores "php req/s" "php p99" cores \
    "req/s x" "p99 x"
  local target kw_url php_url kw_runs php_runs kr kp kc pr pp pc
  for target in hello table json static; do
    if [[ $target == static ]]; then
      kw_url="http://127.0.0.1:$kw_port/1k.bin" php_url="http://127.0.0.1:$ng_port/1k.bin"
    else
      kw_url="http://127.0.0.1:$kw_port/www/$target.html" php_url="http://127.0.0.1:$ng_port/$target.php"
    fi
    kw_runs=() php_runs=()
    for _ in $(seq "$rounds"); do
      kw_runs+=("$(measure "$wrk_cpus" "$kw_url" "$kw_pid")")
      php_runs+=("$(measure "$wrk_cpus" "$php_url" "$ng_pid $fpm_pid")")
    done
    read -r kr kp kc <<<"$(median "${kw_runs[@]}")"
    read -r pr pp pc <<<"$(median "${php_runs[@]}")"
    awk -v p="$target" -v kr="$kr" -v kp="$kp" -v kc="$kc" -v pr="$pr" -v pp="$pp" -v pc="$pc" 'BEGIN {
      printf "%-7s | %9.0f %7.2fms %5.1f | %9.0f %7.2fms %5.1f | %6.2fx %6.2fx\n", p, kr, kp, kc, pr, pp, pc, kr/pr, (kp>0? pp/kp : 0) }'
  done
  echo "  uptime after:  $(uptime)"
  echo "  ours: $(awk '/^Threads:/ {print $2}' "/proc/$kw_pid/status") threads after the runs"

  bench_stop "$kw_pid" "$ng_pid" "$fpm_pid"
}

echo "Kwelbrix pages and a static file vs nginx + PHP-FPM (static: nginx alone)"
echo "(req/s x: ours / theirs, higher is better; p99 x: their p99 / ours, higher is better)"
for mode in "${modes[@]}"; do
  case "$mode" in
    pinned) run_mode "pinned" "$pinned_cpus" "$wrk_pinned_cpus" ;;
    all) run_mode "all cores" "$all_cpus" "$all_cpus" ;;
    *) echo "bench-pages: unknown run '$mode' (pinned, all)" >&2; exit 2 ;;
  esac
done
