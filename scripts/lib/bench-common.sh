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
# bench_stop PID...: stop these tracked processes now and forget them.
bench_stop() {
  local pid stopped kept=() gone
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do
    gone=0
    for stopped in "$@"; do [[ $pid == "$stopped" ]] && gone=1; done
    (( gone )) || kept+=("$pid")
  done
  bench_pids=("${kept[@]}")
}

# rss_sampler PID: the kernel updates its peak figure (VmHWM) lazily, so a sampler
# keeps the highest resident size of PID seen, every 100 ms, in $bench_work/peak
# (tracked for the clean-up). rss_memory PID: "VmRSS x MB, peak y MB" of PID.
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
rss_sampler() {
  local pid=$1
  echo 0 >"$bench_work/peak"
  ( while kill -0 "$pid" 2>/dev/null; do
      now=$(rss_kb "$pid")
      (( now > $(cat "$bench_work/peak") )) && echo "$now" >"$bench_work/peak"
      sleep 0.1
    done ) &
  bench_track "$!"
}
rss_memory() {
  local now peak hwm
  now=$(rss_kb "$1")
  peak=$(cat "$bench_work/peak")
  hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
  (( hwm > peak )) && peak=$hwm
  (( now > peak )) && peak=$now
  awk -v r="$now" -v p="$peak" 'BEGIN {printf "VmRSS %.1f MB, peak %.1f MB", r/1024, p/1024}'
}

# start_php_fpm WORK CPUS CHILDREN: PHP-FPM 8.2 on a free loopback port, pm static
# with CHILDREN children and opcache on, pinned to CPUS, its files in WORK; tracked
# for the clean-up. Sets fpm_port.
start_php_fpm() {
  local work=$1 cpus=$2 children=$3
  fpm_port=$(free_port)
  cat >"$work/php-fpm.conf" <<CONF
[global]
pid = $work/php-fpm.pid
error_log = $work/php-fpm.log
daemonize = no
[bench]
user = $(id -un)
group = $(id -gn)
listen = 127.0.0.1:$fpm_port
pm = static
pm.max_children = $children
pm.max_requests = 0
php_admin_value[opcache.enable] = 1
php_admin_value[opcache.validate_timestamps] = 0
php_admin_value[opcache.memory_consumption] = 64
CONF
  local args=(--nodaemonize --fpm-config "$work/php-fpm.conf" -d opcache.enable=1)
  [[ $(id -u) -eq 0 ]] && args+=(--allow-to-run-as-root)
  taskset -c "$cpus" php-fpm8.2 "${args[@]}" >"$work/php-fpm.out" 2>&1 &
  bench_track "$!"
}

# nginx_conf_prelude WORK WORKERS: the main part of a benchmark nginx.conf, its
# files in WORK/nginx, in the foreground with WORKERS workers.
nginx_conf_prelude() {
  cat <<CONF
worker_processes $2;
pid $1/nginx/nginx.pid;
error_log $1/nginx/error.log warn;
daemon off;
events { worker_connections 4096; }
CONF
}

# nginx_http_basics WORK: the http block's lines every benchmark nginx shares:
# no access log, unbounded keep-alive, temporary files in WORK/nginx.
nginx_http_basics() {
  cat <<CONF
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  client_body_temp_path $1/nginx/body;
  proxy_temp_path $1/nginx/proxy;
  fastcgi_temp_path $1/nginx/fastcgi;
  uwsgi_temp_path $1/nginx/uwsgi;
  scgi_temp_path $1/nginx/scgi;
CONF
}

# to_ms DURATION: a wrk duration (us, ms, s, m) in milliseconds.
to_ms() { awk -v v="$1" 'BEGIN { n=v+0; u=v; sub(/^[0-9.]+/, "", u);
  m = (u=="us")?0.001:(u=="s")?1000:(u=="m")?60000:1; printf "%.3f", n*m }'; }

# wrk_rps_p99 CPUS THREADS CONNECTIONS SECONDS URL: one keep-alive wrk run pinned
# to CPUS, printed as "requests/s p99-ms"; non-2xx answers and socket errors are
# reported on standard error.
wrk_rps_p99() {
  local out rps p99 errors
  out=$(taskset -c "$1" wrk -t "$2" -c "$3" -d "${4}s" --latency "$5")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out" | tr '\n' ' ')
  [[ -z "$errors" ]] || echo "$(basename "$0" .sh): $5: $errors" >&2
  echo "$rps $(to_ms "$p99")"
}

# start_nginx_fastcgi WORK CPUS WORKERS DOCROOT [CERT KEY]: nginx on a free loopback
# port with WORKERS workers pinned to CPUS, serving DOCROOT and handing its .php
# pages to PHP-FPM at $fpm_port, its files in WORK/nginx; tracked for the clean-up.
# With CERT and KEY it speaks TLS 1.2 and 1.3 only. Sets ng_port.
start_nginx_fastcgi() {
  local work=$1 cpus=$2 workers=$3 docroot=$4 tls=""
  [[ $# -ge 6 ]] && tls=" ssl; ssl_certificate $5; ssl_certificate_key $6; ssl_protocols TLSv1.2 TLSv1.3"
  ng_port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
$(nginx_conf_prelude "$work" "$workers")
http {
$(nginx_http_basics "$work")
  upstream fpm { server 127.0.0.1:$fpm_port; }
  server {
    listen 127.0.0.1:$ng_port$tls;
    root $docroot;
    location ~ \.php\$ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass fpm;
    }
  }
}
CONF
  taskset -c "$cpus" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
  bench_track "$!"
}
