#!/usr/bin/env bash
# Builds kwelbrix when needed (installing missing Debian packages first) and runs
# it on the demo server root site/, passing every option on. Ctrl-C stops it cleanly.
# Usage: scripts/run.sh [kwelbrix options...]
#   e.g. scripts/run.sh --service --port 9000 --listen 127.0.0.1
# It reuses the test command's build (build/test) when there is one, else builds
# into build/run. Before starting it prints the URL the server will answer on:
# --port, else KWELBRIX_PORT, else [Srv] SrvPort of the site (8833), on the
# address of --listen, else [Srv] SrvAddr (every address: localhost).
# Environment: KW_BUILD_DIR (default as above), KW_SITE (default site),
# KWELBRIX_PORT.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build

site=${KW_SITE:-site}
if [[ -n "${KW_BUILD_DIR:-}" ]]; then
  build_dir=$KW_BUILD_DIR
elif [[ -f build/test/build.ninja ]]; then
  build_dir=build/test
else
  build_dir=build/run
fi
if [[ ! -f "$build_dir/build.ninja" ]]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_TESTS=OFF
fi
cmake --build "$build_dir" --target kwelbrix -j "$(nproc)"

# A key of [Srv] in the site's SrvConfig.ini (keys ignore case; the first counts).
srv_key() {
  awk -v key="$(tr '[:upper:]' '[:lower:]' <<<"$1")" '
    /^[ \t]*\[/ { in_srv = tolower($0) ~ /^[ \t]*\[srv\][ \t]*$/; next }
    in_srv && index($0, "=") {
      name = tolower(substr($0, 1, index($0, "=") - 1)); gsub(/^[ \t]+|[ \t]+$/, "", name)
      if (name == key) { value = substr($0, index($0, "=") + 1); gsub(/^[ \t]+|[ \t\r]+$/, "", value); print value; exit }
    }' "$site/SrvConfig.ini" 2>/dev/null || true
}

port=${KWELBRIX_PORT:-}
address=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --port) port=${args[i + 1]:-} ;;
    --port=*) port=${args[i]#--port=} ;;
    --listen) address=${args[i + 1]:-} ;;
    --listen=*) address=${args[i]#--listen=} ;;
  esac
done
[[ -n "$port" ]] || port=$(srv_key SrvPort)
[[ -n "$address" ]] || address=$(srv_key SrvAddr)
[[ -n "$address" && "$address" != 0.0.0.0 ]] || address=localhost

echo "kwelbrix: serving $site on http://$address:${port:-8833}/ (Ctrl-C stops)"
exec "$build_dir/src/app/kwelbrix" --root "$site" "$@"
