#!/usr/bin/env bash
# Load benchmark of the TLS listener against nginx's TLS, side by side in one
# run, on the same certificate (P-256, made here): a 1 KiB static file and the
# one-line hello page (nginx hands hello.php to PHP-FPM, opcache on, pm static),
# keep-alive, with wrk. The kwelbrix executable serves its own server root with
# [Srv] SslPort; both servers are pinned to the same CPUs, wrk to others. Every
# server listens on 127.0.0.1 only and is stopped by its PID.
#
# Each figure is the median of KW_BENCH_ROUNDS runs, the two servers taking turns.
#
# Usage: scripts/bench-https.sh   (environment: KW_BENCH_THREADS=4,
#        KW_BENCH_SECONDS=10, KW_BENCH_ROUNDS=3, KW_BENCH_CONNECTIONS=64,
#        KW_BENCH_WRK_THREADS=4, KW_JOBS=build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

threads=${KW_BENCH_THREADS:-4}
seconds=${KW_BENCH_SECONDS:-10}
rounds=${KW_BENCH_ROUNDS:-3}
connections=${KW_BENCH_CONNECTIONS:-64}
wrk_threads=${KW_BENCH_WRK_THREADS:-4}
cpus=$(nproc)
server_cpus="0-$((threads - 1))"
wrk_cpus="$threads-$((threads + wrk_threads - 1))"
(( cpus >= threads + wrk_threads )) || { server_cpus="0-$((cpus - 1))"; wrk_cpus=$server_cpus; }
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "${KW_JOBS:-$cpus}" >/dev/null

bench_workdir kw-bench-https
work=$bench_work
mkdir -p "$work/kw/res" "$work/kw/Script" "$work/www" "$work/nginx"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
head -c 1024 /dev/urandom >"$work/kw/res/1k.bin"
cp "$work/kw/res/1k.bin" "$work/www/1k.bin"
cp bench/pages/pages/hello.html "$work/kw/Script/"
cp bench/pages/php/hello.php "$work/www/"
# nginx's workers run as an unprivileged user: the files must be readable to all.
chmod 755 "$work" "$work/www" && chmod 644 "$work"/www/* "$work"/*.pem

# Our server: the executable on its own root, the TLS listener beside the plain one.
kw_port=$(free_port) kw_tls=$(free_port)
printf '[Srv]\nAF=0\nSrvPort=%s\nSslPort=%s\nSslCert=%s\nSslKey=%s\n' "$kw_port" "$kw_tls" \
  "$work/cert.pem" "$work/key.pem" >"$work/kw/SrvConfig.ini"
taskset -c "$server_cpus" "$build_dir/src/app/kwelbrix" --service --root "$work/kw" >"$work/kw.out" 2>&1 &
bench_track "$!"

# nginx + PHP-FPM with TLS on the same certificate and the same protocols.
start_php_fpm "$work" "$server_cpus" "$threads"
start_nginx_fastcgi "$work" "$server_cpus" "$threads" "$work/www" "$work/cert.pem" "$work/key.pem"
ng_tls=$ng_port

kw_static="https://127.0.0.1:$kw_tls/1k.bin" kw_hello="https://127.0.0.1:$kw_tls/www/hello.html"
ng_static="https://127.0.0.1:$ng_tls/1k.bin" ng_hello="https://127.0.0.1:$ng_tls/hello.php"
# Both sides must answer everything over TLS before anything is measured.
for url in "$kw_static" "$ng_static" "$kw_hello" "$ng_hello"; do
  got=""
  for _ in $(seq 200); do
    got=$(curl -sk -o /dev/null -w '%{http_code} %{size_download}' "$url" || true)
    [[ "$got" == 200* ]] && break
    sleep 0.05
  done
  case "$url" in
    *1k.bin) want="200 1024" ;;
    *) want="200 13" ;;
  esac
  [[ "$got" == "$want" ]] || { echo "bench-https: $url answered '$got'" >&2; cat "$work/kw.out" "$work/nginx/error.log" >&2 || true; exit 1; }
done

run_wrk() { wrk_rps_p99 "$wrk_cpus" "$wrk_threads" "$connections" "$seconds" "$1"; }
median() { sort -n -k1,1 | awk -v n="$rounds" 'NR == int((n + 1) / 2)'; }

echo "Kwelbrix TLS listener vs nginx TLS (same P-256 certificate, TLS 1.3 as negotiated by wrk);"
echo "servers on CPUs $server_cpus ($threads I/O threads / $threads nginx workers, $threads PHP-FPM children), wrk on $wrk_cpus;"
echo "wrk -t$wrk_threads -c$connections -d${seconds}s, keep-alive, 127.0.0.1, median of $rounds turns each; ratios are ours / nginx"
printf '%-10s | %12s %10s | %12s %10s | %8s %8s\n' what "kw req/s" "kw p99" "nginx req/s" "ng p99" "req/s x" "p99 x"
for what in static hello; do
  kw_url=kw_$what ng_url=ng_$what
  kw_runs=() ng_runs=()
  for _ in $(seq "$rounds"); do
    kw_runs+=("$(run_wrk "${!kw_url}")")
    ng_runs+=("$(run_wrk "${!ng_url}")")
  done
  read -r kr kp <<<"$(printf '%s\n' "${kw_runs[@]}" | median)"
  read -r nr np <<<"$(printf '%s\n' "${ng_runs[@]}" | median)"
  label=$([[ $what == static ]] && echo "1k static" || echo "hello")
  awk -v w="$label" -v kr="$kr" -v kp="$kp" -v nr="$nr" -v np="$np" 'BEGIN {
    printf "%-10s | %12.0f %8.2fms | %12.0f %8.2fms | %7.2fx %7.2fx\n", w, kr, kp, nr, np, kr/nr, (kp>0? kp/np : 0) }'
done
