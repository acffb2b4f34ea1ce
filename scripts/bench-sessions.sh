#!/usr/bin/env bash
# Load benchmark of a page that reads and writes its session (FIND by id, one
# variable incremented, saved at the end of the page), with wrk and keep-alive:
#   1. one kwelbrix instance with the in-memory store, then with the Redis store;
#   2. nginx (round robin, keep-alive upstreams) in front of 1, 2 and 3 instances
#      sharing their sessions in Redis.
# Each instance runs on a CPU of its own; redis-server, nginx and wrk on others.
# The sessions (KW_BENCH_SESSIONS of them) are opened before each run, so that
# concurrent requests seldom meet on one session; answers that are no number
# (busy or failed) are counted as "bad". Everything listens on 127.0.0.1 only
# and is stopped by its PID.
#
# Usage: scripts/bench-sessions.sh   (environment: KW_BENCH_SECONDS=10,
#        KW_BENCH_CONNECTIONS=64, KW_BENCH_WRK_THREADS=2, KW_BENCH_RUNS=3 (the
#        median is shown), KW_BENCH_SESSIONS=2000; CPUs: KW_BENCH_REDIS_CPU=0,
#        KW_BENCH_NGINX_CPUS=1-2, KW_BENCH_INSTANCE_CPUS="3 4 5",
#        KW_BENCH_WRK_CPUS=6-7)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

seconds=${KW_BENCH_SECONDS:-10}
connections=${KW_BENCH_CONNECTIONS:-64}
wrk_threads=${KW_BENCH_WRK_THREADS:-2}
runs=${KW_BENCH_RUNS:-3}
sessions=${KW_BENCH_SESSIONS:-2000}
redis_cpu=${KW_BENCH_REDIS_CPU:-0}
nginx_cpus=${KW_BENCH_NGINX_CPUS:-1-2}
read -r -a instance_cpus <<<"${KW_BENCH_INSTANCE_CPUS:-3 4 5}"
wrk_cpus=${KW_BENCH_WRK_CPUS:-6-7}
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "$(nproc)" >/dev/null
kwelbrix="$build_dir/src/app/kwelbrix"

bench_workdir kw-bench-sessions
work=$bench_work

redis_port=$(free_port)
taskset -c "$redis_cpu" redis-server --port "$redis_port" --bind 127.0.0.1 --dir "$work" --save "" \
  --appendonly no --logfile "$work/redis.log" &
bench_track "$!"
for _ in $(seq 100); do redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break; sleep 0.05; done

# start_instance N STORE CPU: kwelbrix number N on its own root and port, with the
# session store STORE (memory or redis), pinned to CPU. Sets kw_ports[N].
kw_ports=()
kw_pids=()
start_instance() {
  local n=$1 store=$2 cpu=$3 root="$work/kw$1" port
  port=$(free_port)
  mkdir -p "$root/Script"
  cp bench/sessions/*.html "$root/Script/"
  printf '[Srv]\nAF=0\nSrvAddr=127.0.0.1\nSrvPort=%s\n[Session]\nStore=%s\nAddress=127.0.0.1:%s\n' \
    "$port" "$store" "$redis_port" >"$root/SrvConfig.ini"
  taskset -c "$cpu" "$kwelbrix" --root "$root" --service >"$root/out.txt" 2>&1 &
  kw_pids[n]=$!
  bench_track "$!"
  for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$port/www/session.html" && break; sleep 0.05; done
  kw_ports[n]=$port
}
stop_instances() {
  local pid
  for pid in "${kw_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  kw_pids=()
  kw_ports=()
}

# start_proxy COUNT: nginx round robin over the first COUNT instances. Sets ng_port.
ng_pid=""
start_proxy() {
  local i upstreams=""
  for ((i = 0; i < $1; i++)); do upstreams+="    server 127.0.0.1:${kw_ports[i]};"$'\n'; done
  ng_port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
$(nginx_conf_prelude "$work" 2)
http {
$(nginx_http_basics "$work")
  upstream kwelbrix {
$upstreams    keepalive 64;
  }
  server {
    listen 127.0.0.1:$ng_port;
    location / {
      proxy_pass http://kwelbrix;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Real-IP \$remote_addr;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
}
CONF
  taskset -c "$nginx_cpus" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
  ng_pid=$!
  bench_track "$ng_pid"
  for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$ng_port/www/session.html" && break; sleep 0.05; done
}
stop_proxy() { kill "$ng_pid" 2>/dev/null || true; wait "$ng_pid" 2>/dev/null || true; }

# measure URL: opens the sessions through URL, checks one answer, then the median
# of the wrk runs as "requests/s p99-ms bad-answers".
measure() {
  local base=$1 r out results=()
  curl -sf "$base/www/open.html?n=$sessions" >"$work/ids"
  [[ $(wc -w <"$work/ids") -eq $sessions ]] || { echo "bench-sessions: opening the sessions failed: $(head -c 300 "$work/ids")" >&2; exit 1; }
  local first; first=$(awk '{ print $1 }' "$work/ids")
  [[ $(curl -s "$base/www/session.html?id=$first") == 1 ]] || { echo "bench-sessions: the page does not answer 1" >&2; exit 1; }
  for ((r = 0; r < runs; r++)); do
    out=$(KW_SESSION_IDS="$work/ids" taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" \
      --latency -s bench/sessions/sessions.lua "$base")
    results+=("$(awk '/^Requests\/sec:/ { r = $2 } $1 == "99%" { p = $2 } /^bad / { b = $2 } END { print r, p, b }' <<<"$out")")
  done
  printf '%s\n' "${results[@]}" | sort -g | awk -v n="$runs" 'NR == int((n + 1) / 2) { print }'
}
row() { # label "rps p99 bad"
  local rps p99 bad; read -r rps p99 bad <<<"$2"
  printf '%-28s | %10.0f | %9.2fms | %6s\n' "$1" "$rps" "$(to_ms "$p99")" "$bad"
}

echo "Session read and write per request; wrk -t$wrk_threads -c$connections -d${seconds}s, keep-alive, median of $runs runs"
echo "instances on CPUs ${instance_cpus[*]} (one each), redis-server on $redis_cpu, nginx (2 workers) on $nginx_cpus, wrk on $wrk_cpus"
printf '%-28s | %10s | %11s | %6s\n' setup "req/s" p99 bad

start_instance 0 memory "${instance_cpus[0]}"
memory=$(measure "http://127.0.0.1:${kw_ports[0]}")
row "1 instance, memory store" "$memory"
stop_instances
redis-cli -p "$redis_port" flushall >/dev/null
start_instance 0 redis "${instance_cpus[0]}"
redis=$(measure "http://127.0.0.1:${kw_ports[0]}")
row "1 instance, redis store" "$redis"
awk -v m="${memory%% *}" -v r="${redis%% *}" 'BEGIN { printf "redis store cost: %.1f%% fewer requests/s than memory\n", (1 - r / m) * 100 }'
stop_instances

declare -A via
for count in 1 2 3; do
  redis-cli -p "$redis_port" flushall >/dev/null
  for ((i = 0; i < count; i++)); do start_instance "$i" redis "${instance_cpus[i]}"; done
  start_proxy "$count"
  via[$count]=$(measure "http://127.0.0.1:$ng_port")
  row "nginx + $count instance(s), redis" "${via[$count]}"
  stop_proxy
  stop_instances
done
awk -v a="${via[1]%% *}" -v b="${via[2]%% *}" -v c="${via[3]%% *}" \
  'BEGIN { printf "scaling through nginx: 2 instances %.2fx, 3 instances %.2fx of 1\n", b / a, c / a }'
uptime
