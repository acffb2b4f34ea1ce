#!/usr/bin/env bash
# Load benchmark of script pages against nginx + PHP-FPM, side by side in one
# run: a one-line hello page, a 20-row HTML table built in a loop and a JSON
# answer of 20 records, keep-alive, with wrk. PHP-FPM runs with opcache on and
# pm = static, one child per server core; nginx hands it the .php pages over
# FastCGI. The servers share the first half of the CPUs, wrk gets the rest.
# Every server listens on 127.0.0.1 only and is stopped by its PID.
#
# Usage: scripts/bench-pages.sh   (environment: KW_BENCH_SECONDS=10,
#        KW_BENCH_CONNECTIONS=64, KW_BENCH_WRK_THREADS=4, KW_BENCH_THREADS=cores)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

cores=$(nproc)
# Servers on the first half of the CPUs, wrk on the other half.
half=$(( cores > 1 ? cores / 2 : 1 ))
server_cpus="0-$(( half - 1 ))"
client_cpus="$(( cores > 1 ? half : 0 ))-$(( cores - 1 ))"
threads=${KW_BENCH_THREADS:-$half}
seconds=${KW_BENCH_SECONDS:-10}
connections=${KW_BENCH_CONNECTIONS:-64}
wrk_threads=${KW_BENCH_WRK_THREADS:-4}
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kw_bench_pages_server -j "$cores" >/dev/null

bench_workdir kw-bench-pages
work=$bench_work

mkdir -p "$work/kw/Script" "$work/php"
cp bench/pages/pages/*.html "$work/kw/Script/"
cp bench/pages/php/*.php "$work/php/"
printf '[Srv]\n' >"$work/kw/SrvConfig.ini"
chmod 755 "$work" "$work/php" && chmod 644 "$work"/php/*


# Our server.
taskset -c "$server_cpus" "$build_dir/bench/pages/kw_bench_pages_server" --root "$work/kw" --threads "$threads" >"$work/kw.out" 2>&1 &
bench_track "$!"
for _ in $(seq 100); do grep -q '^listening on' "$work/kw.out" 2>/dev/null && break; sleep 0.05; done
kw_port=$(awk '/^listening on/ {print $3}' "$work/kw.out")
[[ -n "$kw_port" ]] || { echo "bench-pages: our server did not start" >&2; cat "$work/kw.out" >&2; exit 1; }

# PHP-FPM: static pool, one child per core, opcache on; nginx hands it the pages.
start_php_fpm "$work" "$server_cpus" "$half"
start_nginx_fastcgi "$work" "$server_cpus" "$threads" "$work/php"
for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$ng_port/hello.php" && break; sleep 0.05; done

# Both sides must answer every page before anything is measured.
for page in hello table json; do
  kw=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$kw_port/www/$page.html")
  php=$(curl -s -w ' %{http_code}' "http://127.0.0.1:$ng_port/$page.php")
  [[ "$kw" == *" 200" && "$php" == *" 200" ]] ||
    { echo "bench-pages: $page answered '$kw' / '$php'" >&2; cat "$work/php-fpm.log" "$work/nginx/error.log" >&2 || true; exit 1; }
done

run_wrk() { wrk_rps_p99 "$client_cpus" "$wrk_threads" "$connections" "$seconds" "$1"; }

echo "Kwelbrix script pages vs nginx + PHP-FPM (pm static, $half children, opcache on); servers on CPUs $server_cpus, wrk on $client_cpus"
echo "wrk -t$wrk_threads -c$connections -d${seconds}s, keep-alive, 127.0.0.1; ours: $threads I/O threads, nginx: $threads workers"
printf '%-6s | %12s %10s | %12s %10s | %10s %10s\n' page "kw req/s" "kw p99" "php req/s" "php p99" "req/s x" "p99 x"
for page in hello table json; do
  read -r kr kp <<<"$(run_wrk "http://127.0.0.1:$kw_port/www/$page.html")"
  read -r pr pp <<<"$(run_wrk "http://127.0.0.1:$ng_port/$page.php")"
  awk -v p="$page" -v kr="$kr" -v kp="$kp" -v pr="$pr" -v pp="$pp" 'BEGIN {
    printf "%-6s | %12.0f %8.2fms | %12.0f %8.2fms | %9.2fx %9.2fx\n", p, kr, kp, pr, pp, kr/pr, (kp>0? pp/kp : 0) }'
done
echo "(req/s x: ours / PHP, higher is better; p99 x: PHP p99 / ours, higher is better)"
