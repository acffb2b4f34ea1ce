#!/usr/bin/env bash
# Proves that a brand-new Debian 12 machine gets from the committed tree to a passing
# test run, a served demo page and an installed service:
#   1. debootstrap --variant=minbase bookworm into a scratch folder (the mirror is the
#      one this machine's apt sources name for bookworm), then the point and security
#      updates that its sources name (bookworm-updates, bookworm-security) applied,
#   2. the committed tree (git archive HEAD) copied to /src/kwelbrix inside it,
#   3. /proc, /sys, /dev, /dev/pts and /dev/shm mounted in it,
#   4. the README's test command, scripts/test.sh, run there with chroot,
#   5. the README's run command, scripts/run.sh, run there in a network namespace of
#      its own (nothing else can answer on its port): the demo index page fetched with
#      curl must be site/res/index.html, from a listener of the process the run started;
#      then the README's run command with options, on its port and address,
#   6. the Debian package built there (scripts/package-deb.sh, as the README writes it),
#   7. installed with the README's dpkg -i and apt-get -f install,
#   8. its files and their owners, 9. the kwelbrix user, 10. the systemd unit
#      (systemd-analyze verify and its settings) checked,
#  11. the installed root checked with the README's kwelbrix --check,
#  12. the unit's command line started as the kwelbrix user (as the unit would) and a
#      static and a script page fetched, a SIGHUP restart in place, a clean stop.
# The README's shell commands that this script runs are written here exactly as the
# README writes them: tests/readme requires every other command of the README to run
# in the test suite.
# Prints the time of each step and ends with "N passed, M failed"; a step whose
# prerequisites failed counts as failed. Unmounts on exit (also on failure or Ctrl-C)
# and removes the scratch folder only once nothing is mounted in it.
# Runs as root. Takes a while: a full build and test run inside the new root.
# Environment: KW_JOBS (build and test jobs inside, default 4), KW_FRESH_DIR (scratch
# folder, default a new one in /var/tmp), KW_KEEP_ROOT=1 keeps it for inspection.
set -uo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "fresh-machine-check: run as root (debootstrap, chroot, mount)" >&2; exit 2; }
scripts/install-deps.sh fresh || exit 2

jobs=${KW_JOBS:-4}
work=${KW_FRESH_DIR:-$(mktemp -d /var/tmp/kw-fresh.XXXXXX)}
mkdir -p "$work" && work=$(realpath "$work")
root=$work/root
src=/src/kwelbrix
mounts=(proc sys dev dev/pts dev/shm)
passed=0
failed=0
check_started=$SECONDS

# "URI SUITE" for each of bookworm, bookworm-updates and bookworm-security that this
# machine's apt sources (one-line or deb822 form) name for binary packages, the first
# URI of each.
bookworm_sources() {
  local f
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        { types = ""; uris = ""; suites = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^Types:/) types = " " substr($i, 7) " "
            if ($i ~ /^URIs:/) uris = substr($i, 6)
            if ($i ~ /^Suites:/) suites = substr($i, 8)
          }
          if (types !~ /[ \t]deb[ \t]/) next
          split(uris, u, " "); n = split(suites, s, " ")
          for (j = 1; j <= n; j++) print u[1], s[j] }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [[ -f "$f" ]] || continue
      sed -E 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" { print $2, $3 }'
    done
  } | awk '$2 ~ /^bookworm(-updates|-security)?$/ && !seen[$2]++'
}

# A command inside the new root with a clean environment, at low priority and on at
# most $jobs processors (so that $(nproc) inside gives $jobs too): root_cmd is its
# prefix (a background server started with it is the PID $! names).
root_cmd=(nice -n 10 taskset -c "0-$((jobs - 1))" chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin KW_JOBS="$jobs" DEBIAN_FRONTEND=noninteractive)
# In the background, so that a signal to this script interrupts the wait and the
# clean-up runs at once.
in_root() {
  "${root_cmd[@]}" "$@" &
  wait $!
}

# PIDs of the processes whose root directory is the new root.
root_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ "$(readlink "$p/root" 2>/dev/null)" == "$root" ]] && echo "${p#/proc/}"
  done
}

mounted_below() { grep -c " $root" /proc/self/mounts; }

cleanup() {
  local pid m i
  for pid in $(root_pids); do kill "$pid" 2>/dev/null; done
  for i in $(seq 50); do [[ -z "$(root_pids)" ]] && break; sleep 0.2; done
  for pid in $(root_pids); do kill -9 "$pid" 2>/dev/null; done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m=$root/${mounts[i]}
    mountpoint -q "$m" || continue
    umount "$m" || { sleep 1; umount "$m"; } || echo "fresh-machine-check: could not unmount $m" >&2
  done
  if [[ $(mounted_below) -ne 0 ]]; then
    echo "fresh-machine-check: still mounted below $root, left in place:" >&2
    grep " $root" /proc/self/mounts >&2
  elif [[ "${KW_KEEP_ROOT:-0}" == 1 ]]; then
    echo "fresh-machine-check: the new root is kept in $root"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Runs one step: its name, then the command; prints the clock and the step's time.
# After a failed step that later ones need (MUST), the remaining steps fail unrun.
blocked=""
step() {
  local need=$1 name=$2
  shift 2
  if [[ -n "$blocked" ]]; then
    echo "[$(date +%T)] $name: not run ($blocked failed)"
    failed=$((failed + 1))
    return
  fi
  echo "[$(date +%T)] $name ..."
  local t0=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "[$(date +%T)] $name: passed ($((SECONDS - t0)) s)"
  else
    failed=$((failed + 1))
    echo "[$(date +%T)] $name: FAILED ($((SECONDS - t0)) s)"
    [[ "$need" == must ]] && blocked=$name
  fi
}

# Shows the end of a log after a failure.
show_tail() { echo "--- last lines of $1:"; tail -n "${2:-40}" "$1"; }

# The new root as a Debian 12 installation has it: bookworm from this machine's
# mirror, with the point and security updates of this machine's sources applied.
make_root() {
  local sources mirror
  sources=$(bookworm_sources)
  mirror=$(awk '$2 == "bookworm" { print $1 }' <<<"$sources")
  [[ -n "$mirror" ]] || { echo "no bookworm mirror in this machine's apt sources"; return 1; }
  echo "mirror: $mirror, root: $root"
  mkdir -p "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { show_tail "$work/debootstrap.log"; return 1; }
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # As in any chroot: packages must not start their services (PostgreSQL, MariaDB,
  # nginx) from their install scripts; the test command starts its own servers.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list"
  sed 's/^/  /' "$root/etc/apt/sources.list"
  { chroot "$root" apt-get update && chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get -y upgrade; } \
    >>"$work/debootstrap.log" 2>&1 || { show_tail "$work/debootstrap.log"; return 1; }
}

copy_tree() {
  mkdir -p "$root$src"
  git archive HEAD | tar -x -C "$root$src" && echo "commit $(git rev-parse HEAD)"
}

mount_all() {
  mount -t proc proc "$root/proc" &&
    mount -t sysfs sysfs "$root/sys" &&
    mount --bind /dev "$root/dev" &&
    mount --make-private "$root/dev" &&
    mount --bind /dev/pts "$root/dev/pts" &&
    # PostgreSQL keeps its shared memory in /dev/shm: a tmpfs of the new root's own.
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

test_command() {
  in_root /bin/sh -c "cd $src && scripts/test.sh" >"$work/test.log" 2>&1
  local status=$?
  grep -E "tests passed|test.sh: build" "$work/test.log"
  [[ $status -eq 0 ]] || show_tail "$work/test.log" 60
  return $status
}

# Inside a network namespace of its own: starts COMMAND in the new root, waits until
# URL answers (the first start builds), and checks that the answer is the file
# EXPECTED and that the listener on PORT belongs to the started process. Leaves the
# process running for the caller's further checks (SERVE_AFTER, a shell function
# name) and stops it with SIGTERM or SIGINT (STOP_SIGNAL) at the end.
serve_check() {
  local log=$1 port=$2 expected=$3 wait_s=$4
  shift 4
  ip link set lo up || return 1
  "$@" >"$log" 2>&1 &
  local pid=$! body=$work/body.html i ok=0
  for ((i = 0; i < wait_s * 2; i++)); do
    curl -sf -o "$body" "http://localhost:$port/" && { ok=1; break; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if [[ $ok -ne 1 ]]; then
    echo "no answer on port $port"; show_tail "$log"; kill "$pid" 2>/dev/null; wait "$pid"; return 1
  fi
  local listener
  listener=$(ss -ltnpH "sport = :$port" | grep -o 'pid=[0-9]*' | head -n 1)
  echo "answer from $listener (started: pid=$pid, its root: $(readlink "/proc/$pid/root"))"
  local status=0
  [[ "$listener" == "pid=$pid" && "$(readlink "/proc/$pid/root")" == "$root" ]] || { echo "the listener is not the started server"; status=1; }
  cmp -s "$body" "$expected" || { echo "the page differs from $expected"; status=1; }
  if [[ $status -eq 0 && -n "${SERVE_AFTER:-}" ]]; then "$SERVE_AFTER" "$pid" "$port" "$log" || status=1; fi
  kill "-${STOP_SIGNAL:-INT}" "$pid"
  for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "still running 20 s after SIG${STOP_SIGNAL:-INT}"; kill -9 "$pid"; status=1
  fi
  wait "$pid"
  local rc=$?
  echo "stopped with SIG${STOP_SIGNAL:-INT}, exit status $rc"
  [[ $rc -eq 0 ]] || { show_tail "$log" 20; status=1; }
  return $status
}

in_netns() {
  export root work jobs SERVE_AFTER STOP_SIGNAL
  export -f serve_check show_tail "${SERVE_AFTER:-show_tail}"
  unshare --net -- bash -c '"$@"' _ "$@"
}

run_command() {
  in_netns serve_check "$work/run.log" 8833 "$root$src/site/res/index.html" 900 \
    "${root_cmd[@]}" /bin/sh -c "cd $src && exec scripts/run.sh"
}

run_command_options() {
  in_netns serve_check "$work/run-options.log" 9000 "$root$src/site/res/index.html" 300 \
    "${root_cmd[@]}" /bin/sh -c "cd $src && exec scripts/run.sh --port 9000 --listen 127.0.0.1"
}

package_build() {
  in_root /bin/sh -c "cd $src && scripts/package-deb.sh" >"$work/package.log" 2>&1 \
    || { show_tail "$work/package.log"; return 1; }
  deb=$(ls "$root$src"/build/package/kwelbrix_*_amd64.deb) || return 1
  echo "${deb#"$root"}"
  dpkg-deb -f "$deb" Package Version Architecture Depends
}

package_install() {
  [[ "${deb#"$root"}" == "$src/build/package/kwelbrix_0.1_amd64.deb" ]] || { echo "the package is not the one the README installs"; return 1; }
  in_root /bin/sh -c "cd $src && dpkg -i build/package/kwelbrix_0.1_amd64.deb" >"$work/install.log" 2>&1 \
    || echo "dpkg -i left dependencies open (as expected on a bare root)"
  in_root apt-get -f install -y -qq >>"$work/install.log" 2>&1 || { show_tail "$work/install.log"; return 1; }
  in_root dpkg-query -W -f='${Package} ${Version}: ${Status}\n' kwelbrix | tee "$work/status.txt"
  grep -q "install ok installed" "$work/status.txt"
}

# Prints "OWNER:GROUP MODE path" for each path and compares with the expected.
package_files() {
  local status=0 line want path
  [[ -x "$root/usr/bin/kwelbrix" ]] || { echo "/usr/bin/kwelbrix missing"; status=1; }
  [[ -f "$root/usr/lib/systemd/system/kwelbrix.service" ]] || { echo "the unit is missing"; status=1; }
  while read -r want path; do
    line=$(in_root stat -c '%U:%G %a' "$path" 2>/dev/null || echo missing)
    echo "$path: $line"
    [[ "${line/ /_}" == "$want" ]] || { echo "  expected $want"; status=1; }
  done <<'EOF'
root:kwelbrix_750 /var/lib/kwelbrix
root:kwelbrix_640 /var/lib/kwelbrix/SrvConfig.ini
root:kwelbrix_750 /var/lib/kwelbrix/Script
root:kwelbrix_750 /var/lib/kwelbrix/res
root:kwelbrix_750 /var/lib/kwelbrix/task
root:kwelbrix_640 /var/lib/kwelbrix/res/index.html
kwelbrix:kwelbrix_750 /var/lib/kwelbrix/LOG
kwelbrix:kwelbrix_750 /var/lib/kwelbrix/cache
kwelbrix:kwelbrix_750 /var/lib/kwelbrix/res/.data
EOF
  return $status
}

package_user() {
  local entry uid shell home
  entry=$(in_root getent passwd kwelbrix) || { echo "no kwelbrix user"; return 1; }
  echo "$entry"
  IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
  [[ $uid -lt 1000 && "$home" == /var/lib/kwelbrix && "$shell" == */nologin ]] \
    || { echo "expected a system user (uid < 1000, home /var/lib/kwelbrix, no login shell)"; return 1; }
  in_root getent group kwelbrix
}

package_unit() {
  local unit=/usr/lib/systemd/system/kwelbrix.service status=0 key
  in_root apt-get install -y -qq --no-install-recommends systemd >"$work/systemd.log" 2>&1 \
    || { show_tail "$work/systemd.log"; return 1; }
  in_root systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || status=1
  # verify prints nothing for a sound unit.
  [[ -s "$work/verify.log" ]] && { cat "$work/verify.log"; status=1; }
  [[ $status -eq 0 ]] && echo "systemd-analyze verify $unit: no findings"
  for key in 'Type=simple' 'User=kwelbrix' 'ExecStart=/usr/bin/kwelbrix --service --root /var/lib/kwelbrix' \
    'ExecReload=/bin/kill -HUP $MAINPID' 'Restart=on-failure' 'NoNewPrivileges=yes' 'ProtectSystem=full' \
    'PrivateTmp=yes' 'ProtectHome=yes'; do
    grep -qxF "$key" "$root$unit" || { echo "the unit lacks $key"; status=1; }
  done
  return $status
}

# After the first page of the service: a script page, a restart in place with SIGHUP
# (same process, answering again), the log file the server writes in LOG/, and the
# site left as installed (SrvConfig.ini still root's).
service_pages() {
  local pid=$1 port=$2 log=$3 i
  curl -sf "http://localhost:$port/www/hello.html" | grep -q "Hello from a script page" \
    || { echo "the script page failed"; return 1; }
  echo "/www/hello.html: answered by the script page"
  kill -HUP "$pid"
  sleep 1
  for i in $(seq 60); do curl -sf -o /dev/null "http://localhost:$port/" && break; sleep 0.5; done
  kill -0 "$pid" && curl -sf -o /dev/null "http://localhost:$port/" || { echo "no answer after SIGHUP"; return 1; }
  [[ $(grep -c "Service is enabled" "$log") -ge 2 ]] || { echo "no second start in the log after SIGHUP"; return 1; }
  echo "after SIGHUP: the same process ($pid) started its service again and answers"
  local logs
  logs=$(cd "$root/var/lib/kwelbrix/LOG" && ls ./*.log 2>/dev/null | head -n 1) || { echo "no log file in /var/lib/kwelbrix/LOG"; return 1; }
  echo "log file: /var/lib/kwelbrix/LOG/${logs#./}"
  [[ "$(stat -c %u "$root/var/lib/kwelbrix/SrvConfig.ini")" == 0 ]] || { echo "SrvConfig.ini was replaced"; return 1; }
}

# The installed server root passes its own check (which writes nothing).
package_check() {
  in_root kwelbrix --check --root /var/lib/kwelbrix
}

package_serve() {
  local cmd
  cmd=$(sed -n 's/^ExecStart=//p' "$root/usr/lib/systemd/system/kwelbrix.service")
  echo "as kwelbrix, without new privileges: $cmd"
  # shellcheck disable=SC2086  # the unit's command line, split as systemd splits it
  SERVE_AFTER=service_pages STOP_SIGNAL=TERM in_netns serve_check "$work/service.log" 8833 \
    "$root/usr/share/kwelbrix/root/res/index.html" 60 \
    "${root_cmd[@]}" setpriv --reuid=kwelbrix --regid=kwelbrix --init-groups --no-new-privs -- $cmd
}

step must "debootstrap --variant=minbase bookworm, updates applied" make_root
step must "git archive HEAD into the new root" copy_tree
step must "mount /proc /sys /dev /dev/pts /dev/shm" mount_all
step any "test command: scripts/test.sh" test_command
step must "run command: scripts/run.sh serves the demo index page" run_command
step any "run command with options: --port 9000 --listen 127.0.0.1" run_command_options
step must "package: scripts/package-deb.sh" package_build
step must "install: dpkg -i + apt-get -f install" package_install
step any "package files, owners and permissions" package_files
step any "the kwelbrix system user" package_user
step any "the systemd unit" package_unit
step any "the installed root passes kwelbrix --check" package_check
step any "the unit's command line serves as kwelbrix" package_serve

echo "fresh-machine-check: $((SECONDS - check_started)) s in all"
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
