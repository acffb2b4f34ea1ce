#!/usr/bin/env bash
# libFuzzer on MergePng's PNG loading and drawing for SECONDS (default 600); see fuzz-all.sh.
# Usage: scripts/fuzz-merge-png.sh [SECONDS]
exec "$(dirname "$0")/fuzz-all.sh" "${1:-600}" --parallel 1 merge_png
