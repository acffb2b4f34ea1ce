#!/usr/bin/env bash
# Installs the Debian packages that a task needs and that are missing.
# Usage: scripts/install-deps.sh GROUP...   groups: build test database package fresh bench fuzz office soak slow
# Runs apt-get as root, or through sudo otherwise. Never installs libboost-dev:
# it conflicts with libboost1.81-dev, the Boost the project builds with.
set -euo pipefail

declare -A GROUP=(
  [build]="g++ cmake ninja-build pkg-config libboost1.81-dev libpcre2-dev zlib1g-dev libssl-dev libcrypt-dev libicu-dev libzip-dev libcurl4-openssl-dev libsqlite3-dev libncurses-dev libgd-dev libqrencode-dev fonts-wqy-microhei libhiredis-dev"
  [test]="libgtest-dev libgmock-dev curl ca-certificates openssl zip unzip tmux zbar-tools imagemagick nginx python3 prometheus redis-server"
  [database]="libpq-dev libmariadb-dev libxlsxwriter-dev unixodbc-dev odbcinst libsqliteodbc odbc-postgresql postgresql mariadb-server mariadb-client"
  [bench]="libbenchmark-dev rapidjson-dev lua5.4 php8.2-cli php8.2-fpm php8.2-curl php8.2-gd php8.2-pgsql php8.2-sqlite3 wrk nginx imagemagick valgrind redis-server"
  [fuzz]="clang libclang-rt-14-dev"
  [package]="dpkg-dev file"
  [fresh]="debootstrap curl iproute2"
  [office]="libreoffice-calc-nogui"
  [soak]="libbenchmark-dev"
  [slow]="slowhttptest"
)

wanted=()
for group in "$@"; do
  [[ -n "${GROUP[$group]+x}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for pkg in ${GROUP[$group]}; do wanted+=("$pkg"); done
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
