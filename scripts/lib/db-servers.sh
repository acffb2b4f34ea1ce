# Real PostgreSQL 15 and MariaDB 10.11 servers for the database tests; source it
# after `cd` to the checkout, then call db_servers_start.
#
# Each server starts from a fresh data folder under one scratch folder in /tmp, on a
# free loopback port, as a process this shell owns; the test databases and users
# are created, and the addresses go to the tests as definition texts:
#   KW_TEST_PG     Server=127.0.0.1;Port=...;Database=kwtest;User_Name=kw;Password=...
#   KW_TEST_MYSQL  the same for MariaDB
#   KW_TEST_PG_ADMIN / KW_TEST_MYSQL_ADMIN   commands that run SQL as the servers'
#                  administrator (connection counts)
#   KW_TEST_PG_CTL pg_ctl on the PostgreSQL data folder (restarts)
#   KW_TEST_MYSQL_RESTART  stops MariaDB and starts it again, as it was
# db_servers_stop stops both and removes the folder; db_servers_start arranges that
# it runs at exit, also on failure or interrupt.
source scripts/lib/bench-common.sh   # free_port

db_pg_bin=/usr/lib/postgresql/15/bin
# PostgreSQL refuses to run as root: as root its programs run as the postgres user.
db_as_pg=()
[[ $(id -u) -eq 0 ]] && db_as_pg=(runuser -u postgres --)
db_my_user=$(id -un)
db_work=""
db_pg_port=""
db_my_port=""

db_servers_stop() {
  [[ -n "$db_work" && -d "$db_work" ]] || return 0
  if [[ -f "$db_work/pg/data/postmaster.pid" ]]; then
    "${db_as_pg[@]}" "$db_pg_bin/pg_ctl" -D "$db_work/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  if [[ -S "$db_work/my/mysqld.sock" ]]; then
    mariadb-admin --no-defaults -S "$db_work/my/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
  fi
  local pid
  # A restarted server is no child of this shell: wait for it by its PID.
  for pid in $(cat "$db_work/my/mariadbd.pid" "$db_work/my/mysqld.pid" 2>/dev/null | sort -u); do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$db_work"
  db_work=""
}

db_pg_start() {
  local d="$db_work/pg"
  mkdir -p "$d" && chmod 700 "$d"
  [[ ${#db_as_pg[@]} -eq 0 ]] || chown postgres:postgres "$d"
  "${db_as_pg[@]}" "$db_pg_bin/initdb" -D "$d/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$d/initdb.log" 2>&1 || { cat "$d/initdb.log" >&2; return 1; }
  "${db_as_pg[@]}" "$db_pg_bin/pg_ctl" -D "$d/data" -l "$d/server.log" -w -t 30 \
    -o "-p $db_pg_port -k $d -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start >/dev/null \
    || { cat "$d/server.log" >&2; return 1; }
  db_pg_admin -c "CREATE USER kw PASSWORD 'kwpw'" -c "CREATE DATABASE kwtest OWNER kw" >/dev/null
}

# Runs psql as the administrator over the server's local socket.
db_pg_admin() {
  "${db_as_pg[@]}" "$db_pg_bin/psql" -X -q -h "$db_work/pg" -p "$db_pg_port" -U postgres -d postgres "$@"
}

db_my_start() {
  local d="$db_work/my"
  mkdir -p "$d"
  mariadb-install-db --no-defaults --datadir="$d/data" --user="$db_my_user" --auth-root-authentication-method=normal \
    --skip-test-db >"$d/install.log" 2>&1 || { cat "$d/install.log" >&2; return 1; }
  # The server's start, also as a script that the restart tests run (stop, start
  # again in the same folder on the same port, wait until it answers).
  cat >"$d/start.sh" <<SH
#!/usr/bin/env bash
mariadbd --no-defaults --datadir="$d/data" --user="$db_my_user" --port="$db_my_port" --bind-address=127.0.0.1 \\
  --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid" --log-error="$d/error.log" \\
  --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --max-connections=200 >/dev/null 2>&1 &
echo \$! >"$d/mariadbd.pid"
for i in \$(seq 120); do
  mariadb-admin --no-defaults -S "$d/mysqld.sock" -uroot ping >/dev/null 2>&1 && exit 0
  sleep 0.25
done
exit 1
SH
  cat >"$d/restart.sh" <<SH
#!/usr/bin/env bash
old=\$(cat "$d/mysqld.pid")
mariadb-admin --no-defaults -S "$d/mysqld.sock" -uroot shutdown >/dev/null 2>&1
while kill -0 "\$old" 2>/dev/null; do sleep 0.05; done
exec bash "$d/start.sh"
SH
  bash "$d/start.sh" || { cat "$d/error.log" >&2; return 1; }
  mariadb --no-defaults -S "$d/mysqld.sock" -uroot -e "CREATE DATABASE kwtest; \
    CREATE USER 'kw'@'127.0.0.1' IDENTIFIED BY 'kwpw'; GRANT ALL ON kwtest.* TO 'kw'@'127.0.0.1';" \
    || { cat "$d/error.log" >&2; return 1; }
}

db_servers_start() {
  db_work=$(mktemp -d /tmp/kw-dbtest.XXXXXX)
  chmod 755 "$db_work"
  trap db_servers_stop EXIT
  trap "exit 130" INT TERM
  db_pg_port=$(free_port)
  db_pg_start
  db_my_port=$(free_port)
  db_my_start
  export KW_TEST_PG="Server=127.0.0.1;Port=$db_pg_port;Database=kwtest;User_Name=kw;Password=kwpw"
  export KW_TEST_MYSQL="Server=127.0.0.1;Port=$db_my_port;Database=kwtest;User_Name=kw;Password=kwpw"
  export KW_TEST_PG_ADMIN="${db_as_pg[*]} $db_pg_bin/psql -X -q -At -h $db_work/pg -p $db_pg_port -U postgres -d postgres"
  export KW_TEST_PG_CTL="${db_as_pg[*]} $db_pg_bin/pg_ctl -D $db_work/pg/data -w -t 30"
  export KW_TEST_MYSQL_RESTART="bash $db_work/my/restart.sh"
  export KW_TEST_MYSQL_ADMIN="mariadb --no-defaults -S $db_work/my/mysqld.sock -uroot -N -B"
  echo "db-servers: PostgreSQL on 127.0.0.1:$db_pg_port, MariaDB on 127.0.0.1:$db_my_port"
}
