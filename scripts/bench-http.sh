#!/usr/bin/env bash
# Load benchmark of the HTTP listener and file provider against nginx, side by
# side in one run: a 1 KiB, a 64 KiB and a 10 MiB file, keep-alive, 64
# connections, with wrk. Then resident memory growth across one million
# requests. Every server listens on 127.0.0.1 only and is stopped by its PID.
#
# Each figure is the median of KW_BENCH_ROUNDS runs, the two servers taking
# turns, so that load from other processes hits both alike. Both servers share
# the same CPUs (taskset), and wrk runs on others.
#
# Usage: scripts/bench-http.sh            (environment: KW_BENCH_THREADS=4,
#        KW_BENCH_SECONDS=10, KW_BENCH_ROUNDS=3, KW_BENCH_REQUESTS=1000000,
#        KW_BENCH_WRK_THREADS=4)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

threads=${KW_BENCH_THREADS:-4}
seconds=${KW_BENCH_SECONDS:-10}
memory_requests=${KW_BENCH_REQUESTS:-1000000}
wrk_threads=${KW_BENCH_WRK_THREADS:-4}
rounds=${KW_BENCH_ROUNDS:-3}
cpus=$(nproc)
server_cpus=() wrk_cpus=()
if (( cpus >= threads + wrk_threads )) && command -v taskset >/dev/null; then
  server_cpus=(taskset -c "0-$((threads - 1))")
  wrk_cpus=(taskset -c "$threads-$((threads + wrk_threads - 1))")
fi
connections=64
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kw_bench_http_server -j "$(nproc)" >/dev/null

bench_workdir kw-bench-http
work=$bench_work

mkdir -p "$work/res" "$work/nginx"
head -c 1024 /dev/urandom >"$work/res/1k.bin"
head -c 65536 /dev/urandom >"$work/res/64k.bin"
head -c 10485760 /dev/urandom >"$work/res/10m.bin"
# nginx's workers run as an unprivileged user: the files must be readable to all.
chmod 755 "$work" "$work/res" && chmod 644 "$work"/res/*


# Our server.
"${server_cpus[@]}" "$build_dir/bench/http/kw_bench_http_server" --root "$work/res" --threads "$threads" >"$work/kw.out" 2>&1 &
kw_pid=$!
bench_track "$kw_pid"
for _ in $(seq 100); do grep -q '^listening on' "$work/kw.out" 2>/dev/null && break; sleep 0.05; done
kw_port=$(awk '/^listening on/ {print $3}' "$work/kw.out")
[[ -n "$kw_port" ]] || { echo "bench-http: our server did not start" >&2; cat "$work/kw.out" >&2; exit 1; }

# nginx with its own configuration, the same files.
ng_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$ng_port;
    root $work/res;
  }
}
CONF
"${server_cpus[@]}" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
ng_pid=$!
bench_track "$ng_pid"
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$ng_port/1k.bin" && break; sleep 0.05; done

# Both servers must answer every file whole before anything is measured.
for port in "$kw_port" "$ng_port"; do
  for file in 1k.bin 64k.bin 10m.bin; do
    got=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$port/$file")
    [[ "$got" == "200 $(stat -c %s "$work/res/$file")" ]] ||
      { echo "bench-http: port $port answered $file with '$got'" >&2; exit 1; }
  done
done

# wrk's summary as "requests/s transfer-bytes/s p99-ms".
to_bytes() { awk -v v="$1" 'BEGIN { n=v+0; u=v; sub(/^[0-9.]+/, "", u);
  m = (u=="KB")?1024:(u=="MB")?1048576:(u=="GB")?1073741824:1; printf "%.0f", n*m }'; }
run_wrk() {
  local out
  out=$("${wrk_cpus[@]}" wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" --latency "$1")
  local rps tps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  tps=$(awk '/^Transfer\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_bytes "$tps") $(to_ms "$p99")"
}
human() { awk -v b="$1" 'BEGIN { if (b >= 1073741824) printf "%.2f GiB/s", b/1073741824;
  else if (b >= 1048576) printf "%.1f MiB/s", b/1048576; else printf "%.0f KiB/s", b/1024 }'; }

echo "Kwelbrix HTTP benchmark: $threads I/O threads vs nginx worker_processes $threads;"
echo "wrk -t$wrk_threads -c$connections -d${seconds}s, keep-alive, 127.0.0.1, median of $rounds turns each;"
echo "${server_cpus[*]:-no CPU pinning} for the servers; ratios are ours / nginx"
echo "(for p99 latency lower is better; nginx sends more header bytes per answer)"
printf '%-8s | %12s %13s %9s | %12s %13s %9s | %7s %7s %7s\n' file "kw req/s" "kw transfer" "kw p99" \
  "nginx req/s" "nginx transf." "ng p99" "req/s" "xfer/s" "p99"
# Each file: the servers take turns; the run with the median requests/s counts.
for file in 1k.bin 64k.bin 10m.bin; do
  kw_runs=() ng_runs=()
  for _ in $(seq "$rounds"); do
    kw_runs+=("$(run_wrk "http://127.0.0.1:$kw_port/$file")")
    ng_runs+=("$(run_wrk "http://127.0.0.1:$ng_port/$file")")
  done
  read -r kr kt kp <<<"$(printf '%s\n' "${kw_runs[@]}" | sort -n -k1,1 | awk -v n="$rounds" 'NR == int((n + 1) / 2)')"
  read -r nr nt np <<<"$(printf '%s\n' "${ng_runs[@]}" | sort -n -k1,1 | awk -v n="$rounds" 'NR == int((n + 1) / 2)')"
  awk -v f="$file" -v kr="$kr" -v kt="$kt" -v kp="$kp" -v nr="$nr" -v nt="$nt" -v np="$np" \
      -v kth="$(human "$kt")" -v nth="$(human "$nt")" 'BEGIN {
    printf "%-8s | %12.0f %13s %7.2fms | %12.0f %13s %7.2fms | %6.2fx %6.2fx %6.2fx\n",
      f, kr, kth, kp, nr, nth, np, kr/nr, kt/nt, (np>0? kp/np : 0) }'
done

# Resident memory across a bounded number of requests (1 KiB file): wrk runs
# of a few seconds each until the total is reached (at most 60 runs).
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$kw_pid/status"; }
before=$(rss_kb)
total=0
for _ in $(seq 60); do
  (( total >= memory_requests )) && break
  n=$("${wrk_cpus[@]}" wrk -t "$wrk_threads" -c "$connections" -d 5s "http://127.0.0.1:$kw_port/1k.bin" | awk '/requests in/ {print $1}')
  total=$(( total + n ))
done
after=$(rss_kb)
echo "memory: VmRSS ${before} kB before, ${after} kB after ${total} requests: growth $(( after - before )) kB"
