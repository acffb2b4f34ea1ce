#!/usr/bin/env bash
# Benchmarks the HTTP and imaging functions against PHP 8.2 CLI: 1,000 GET calls of
# HTTP to a loopback nginx next to PHP's curl (one handle a call), 1,000 QRCode
# calls next to GD drawing the same matrix, and 1,000 four-character CAPTCHA calls
# next to GD and FreeType drawing the same kind of image.
# Usage: scripts/bench-http-functions.sh [RUNS]   (RUNS per program, default 3)
#
# Builds Release into build/bench-http-functions, fills in the programs of
# bench/http_functions (the server's URL, the QR matrix, the font) and runs each as a
# whole process, taking the best of RUNS wall-clock times. Prints the times, calls
# per second, the ratio kwelbrix/PHP (below 1 means kwelbrix is faster) and whether
# both printed the same result.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
runs=${1:-3}
scripts/install-deps.sh build bench >&2

build_dir=build/bench-http-functions
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j 4 >&2
kwelbrix=$(find "$build_dir" -maxdepth 3 -type f -name kwelbrix -perm -u+x | head -n 1)
php=$(command -v php8.2 || command -v php)
bench_workdir kw-bench-http-functions
work=$bench_work
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

# A loopback nginx serving one small JSON file.
mkdir -p "$work/res" "$work/nginx"
printf '{"status": "ok", "bench": true}' >"$work/res/data.json"
chmod 755 "$work" "$work/res" && chmod 644 "$work/res/data.json"
port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $work/res; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.log" &
bench_track $!
url="http://127.0.0.1:$port/data.json"
for _ in $(seq 100); do curl -s -o /dev/null "$url" && break; sleep 0.05; done

# The QR matrix for the PHP side: the code our QRCode draws at 4 pixels a module,
# read back one pixel a module (the quiet zone cut off) as a plain bitmap.
mkdir -p "$work/root"
echo "<? QRCode('https://example.test/bench?id=12345', 100, 4) ?>" >"$work/qr4.kws"
"$kwelbrix" --root "$work/root" --script "$work/qr4.kws" | sed 's/^data:image\/jpeg;base64,//' | base64 -d >"$work/qr4.jpg"
modules=$(identify -format '%[fx:w/4-2]' "$work/qr4.jpg")
matrix=$(convert "$work/qr4.jpg" -shave 4x4 -sample 25% -threshold 50% -compress none pbm:- |
  grep -v '^#' | tail -n +3 | tr -d ' \n' | fold -w "$modules")

for program in get qrcode captcha; do
  for ext in kws php; do
    awk -v url="$url" -v font="$font" -v matrix="$matrix" \
      '{ gsub("@URL@", url); gsub("@FONT@", font); gsub("@MATRIX@", matrix); print }' \
      "bench/http_functions/$program.$ext" >"$work/$program.$ext"
  done
done

printf "%-8s %10s %10s %10s %10s %8s  %s\n" program kwelbrix calls/s php8.2 calls/s kw/php output
for program in get qrcode captcha; do
  tk=$(best_time "$runs" "$work/$program.kw.out" "$kwelbrix" --root "$work/root" --script "$work/$program.kws")
  tp=$(best_time "$runs" "$work/$program.php.out" "$php" "$work/$program.php")
  check="same"
  same_output "$work/$program.kw.out" "$work/$program.php.out" || check="DIFFERS"
  awk -v n="$program" -v k="$tk" -v p="$tp" -v c="$check" \
    'BEGIN { printf "%-8s %9.3fs %10.0f %9.3fs %10.0f %8.2f  %s\n", n, k, 1000 / k, p, 1000 / p, k / p, c }'
done
