#!/usr/bin/env bash
# Database benchmark, one run:
#  1. a page that runs a parameterised SELECT of 20 rows and renders them as an
#     HTML table, under wrk, against the same page in PHP 8.2 + PDO behind nginx +
#     PHP-FPM (pm static, opcache on, a connection per request as PHP pages
#     usually run); both against one PostgreSQL server and, separately, one SQLite
#     file. Ours is the kwelbrix executable on its own server root.
#  2. 1,000,000-row exports of an SQLite table (DBQueryToTxt, DBQueryToExcel,
#     DBQueryToJSON) through `kwelbrix --script`: time and peak resident memory,
#     and the growth over a run that exports nothing (the JSON text is kept in a
#     variable, not written out; its output size is its length in millions of
#     characters, held as UTF-16).
# The servers share the first half of the CPUs, wrk gets the rest. Everything
# listens on 127.0.0.1 only and is stopped by its PID at exit.
#
# Usage: scripts/bench-database.sh   (environment: KW_BENCH_SECONDS=10,
#        KW_BENCH_CONNECTIONS=64, KW_BENCH_WRK_THREADS=4, KW_BENCH_EXPORT_ROWS=1000000,
#        KW_BENCH_BUILD_DIR=build/bench, KW_BENCH_JOBS=cores)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
source scripts/lib/db-servers.sh
scripts/install-deps.sh build bench database

cores=$(nproc)
half=$(( cores > 1 ? cores / 2 : 1 ))
server_cpus="0-$(( half - 1 ))"
client_cpus="$(( cores > 1 ? half : 0 ))-$(( cores - 1 ))"
seconds=${KW_BENCH_SECONDS:-10}
connections=${KW_BENCH_CONNECTIONS:-64}
wrk_threads=${KW_BENCH_WRK_THREADS:-4}
export_rows=${KW_BENCH_EXPORT_ROWS:-1000000}
build_dir=${KW_BENCH_BUILD_DIR:-build/bench}
jobs=${KW_BENCH_JOBS:-$cores}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target kwelbrix -j "$jobs" >/dev/null
kwelbrix="$build_dir/src/app/kwelbrix"

db_servers_start >/dev/null
work=$db_work
# Every process below is stopped before the database servers.
bench_pids=()
trap 'bench_cleanup || true; db_servers_stop' EXIT

# ---- the data: 1000 items in PostgreSQL and in an SQLite file --------------------
items_sql="create table item(id integer primary key, name varchar(40) not null, price numeric(10,2));
insert into item select g, 'item <' || g || '>', g * 1.25 from generate_series(1, 1000) g;"
PGPASSWORD=kwpw psql -X -q -h 127.0.0.1 -p "$db_pg_port" -U kw -d kwtest -c "$items_sql" >/dev/null
mkdir -p "$work/kw/Script" "$work/kw/data" "$work/php"
python3 - "$work/kw/data/items.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table item(id integer primary key, name varchar(40) not null, price numeric(10,2))")
db.executemany("insert into item values(?,?,?)", ((g, "item <%d>" % g, g * 1.25) for g in range(1, 1001)))
db.commit()
PY
chmod -R a+rwX "$work/kw/data"

pg_definition="DriverID=PostgreSQL;Server=127.0.0.1;Port=$db_pg_port;Database=kwtest;User_Name=kw;Password=kwpw"
sed "s|@DEFINITION@|$pg_definition|" bench/database/pages/rows.html >"$work/kw/Script/pg.html"
sed "s|@DEFINITION@|DriverID=SQLite;Database=.\\\\data\\\\items.db|; s|'bench'|'benchlite'|g" \
  bench/database/pages/rows.html >"$work/kw/Script/sqlite.html"
sed "s|@DSN@|pgsql:host=127.0.0.1;port=$db_pg_port;dbname=kwtest|; s|@USER@|kw|; s|@PASSWORD@|kwpw|" \
  bench/database/php/rows.php >"$work/php/pg.php"
sed "s|@DSN@|sqlite:$work/kw/data/items.db|; s|@USER@||; s|@PASSWORD@||" bench/database/php/rows.php >"$work/php/sqlite.php"
chmod 755 "$work" "$work/php" && chmod 644 "$work"/php/*

# ---- our server -------------------------------------------------------------------
kw_port=$(free_port)
printf '[Srv]\nSrvPort=%s\nSaveLog=0\nAF=0\n[Database]\nPoolSize=%s\n' "$kw_port" "$half" >"$work/kw/SrvConfig.ini"
taskset -c "$server_cpus" "$kwelbrix" --root "$work/kw" --service >"$work/kw.out" 2>&1 &
bench_track "$!"
for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$kw_port/www/sqlite.html?start=1" && break; sleep 0.05; done

# ---- PHP-FPM and nginx -----------------------------------------------------------
start_php_fpm "$work" "$server_cpus" "$half"
start_nginx_fastcgi "$work" "$server_cpus" "$half" "$work/php"
for _ in $(seq 200); do curl -sf -o /dev/null "http://127.0.0.1:$ng_port/sqlite.php?start=1" && break; sleep 0.05; done

# Both sides must give the same 20 rows before anything is measured.
rows_of() { grep -c '^<tr><td>' <<<"$1" || true; }
for db in pg sqlite; do
  kw=$(curl -s "http://127.0.0.1:$kw_port/www/$db.html?start=100")
  php=$(curl -s "http://127.0.0.1:$ng_port/$db.php?start=100")
  [[ $(rows_of "$kw") == 20 && $(rows_of "$php") == 20 ]] ||
    { echo "bench-database: $db pages answered:" >&2; echo "$kw" | head -5 >&2; echo "$php" | head -5 >&2;
      cat "$work/kw.out" "$work/php-fpm.log" "$work/nginx/error.log" >&2 || true; exit 1; }
done

run_wrk() {
  local out rps errors
  out=$(taskset -c "$client_cpus" wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$1")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' <<<"$out" | tr '\n' ' ')
  [[ -z "$errors" ]] || echo "bench-database: $1: $errors" >&2
  echo "$rps"
}
pg_connections() {
  db_pg_admin -At -c "select count(*) from pg_stat_activity where usename = 'kw'"
}

echo "Parameterised 20-row SELECT rendered as HTML: Kwelbrix vs nginx + PHP-FPM 8.2 + PDO ($half children)"
echo "servers on CPUs $server_cpus, wrk -t$wrk_threads -c$connections -d${seconds}s on $client_cpus, keep-alive, 127.0.0.1"
printf '%-10s | %12s | %12s | %8s\n' database "kw req/s" "php req/s" "kw / php"
for db in pg sqlite; do
  kr=$(run_wrk "http://127.0.0.1:$kw_port/www/$db.html?start=100")
  pr=$(run_wrk "http://127.0.0.1:$ng_port/$db.php?start=100")
  awk -v d="$db" -v kr="$kr" -v pr="$pr" 'BEGIN { printf "%-10s | %12.0f | %12.0f | %7.2fx\n", d, kr, pr, kr/pr }'
done
echo "PostgreSQL connections of the test user after the runs: $(pg_connections) (our pool holds at most $half)"

# ---- 1,000,000-row exports -------------------------------------------------------
big="$work/kw/data/big.db"
python3 - "$big" "$export_rows" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table item(id integer primary key, name varchar(40), price numeric(10,2), note text)")
db.executemany("insert into item values(?,?,?,?)",
               ((g, "item %d" % g, g * 1.25, "a note of some length for row %d" % g) for g in range(1, int(sys.argv[2]) + 1)))
db.commit()
PY
measure() {  # measure SCRIPT: "seconds peak_kB" of one --script run, output discarded
  python3 - "$kwelbrix" "$work/kw" "$1" <<'PY'
import resource, subprocess, sys, time
t = time.time()
subprocess.run([sys.argv[1], "--root", sys.argv[2], "--script", sys.argv[3]], stdout=subprocess.DEVNULL, check=True)
print("%.2f %d" % (time.time() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
PY
}
sed "s|@FILE@|$big|; s|@CALL@('big', 'select id, name, price, note from item')|DBQuery('big', 'select 1')|" \
  bench/database/exports.html >"$work/base.html"
read -r _ base_kb <<<"$(measure "$work/base.html")"
echo
echo "Exports of $export_rows rows x 4 columns from SQLite (kwelbrix --script; growth = peak - $((base_kb / 1024)) MB of a run without export)"
printf '%-16s | %8s | %10s | %10s | %12s\n' export seconds "peak MB" "growth MB" "output MB"
for call in DBQueryToTxt DBQueryToExcel DBQueryToJSON; do
  rm -rf "$work/kw/cache"; mkdir -p "$work/kw/cache"
  sed "s|@FILE@|$big|; s|@CALL@|$call|" bench/database/exports.html >"$work/$call.html"
  read -r secs kb <<<"$(measure "$work/$call.html")"
  if [[ $call == DBQueryToJSON ]]; then
    # The text's length, from a second run that reads it (not measured).
    sed "s|'done'|Length(\$out)|" "$work/$call.html" >"$work/length.html"
    out_mb=$("$kwelbrix" --root "$work/kw" --script "$work/length.html" | awk '{printf "%.1f", $1 / 1048576}')
  else
    out_mb=$(du -m "$work/kw/cache" | awk '{print $1}')
  fi
  awk -v c="$call" -v s="$secs" -v k="$kb" -v b="$base_kb" -v o="$out_mb" \
    'BEGIN { printf "%-16s | %8.2f | %10.1f | %10.1f | %12s\n", c, s, k / 1024, (k - b) / 1024, o }'
done
