#!/usr/bin/env bash
# libFuzzer on the JSON reader and writer for SECONDS (default 600); see fuzz-all.sh.
# Usage: scripts/fuzz-json.sh [SECONDS]
exec "$(dirname "$0")/fuzz-all.sh" "${1:-600}" --parallel 1 json
