#!/usr/bin/env bash
# libFuzzer on compiling and running script text for SECONDS (default 600); see fuzz-all.sh.
# Usage: scripts/fuzz-script.sh [SECONDS]
exec "$(dirname "$0")/fuzz-all.sh" "${1:-600}" --parallel 1 script
