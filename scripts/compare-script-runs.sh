#!/usr/bin/env bash
# Runs every file of the given folders through two builds of the server's `--script`
# runner and reports the files whose output (standard output and error) or exit code
# differ: a check that a change to the engine left the language as it was.
# Usage: scripts/compare-script-runs.sh OLD_EXE NEW_EXE [FOLDER...]
#        (default folders: the script and compile fuzz corpora)
# Each run is limited to KW_COMPARE_TIMEOUT seconds (default 10); a run cut off by
# the limit on both sides counts as agreeing. The runs start in a scratch folder, so
# a script that writes files leaves the checkout alone. Exits non-zero when any file
# differs.
set -uo pipefail
cd "$(dirname "$0")/.."
[[ $# -ge 2 ]] || { echo "usage: $0 OLD_EXE NEW_EXE [FOLDER...]" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2"); shift 2
folders=("$@")
[[ ${#folders[@]} -gt 0 ]] || folders=(fuzz/script/corpus fuzz/compile/corpus)
limit=${KW_COMPARE_TIMEOUT:-10}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work"

# run EXE FILE OUT: the run's output in OUT, its exit code appended as the last line.
run() {
  local rc=0
  (cd "$tmp/work" && timeout "$limit" "$1" --script "$2") >"$3" 2>&1 || rc=$?
  echo "exit $rc" >>"$3"
}

files=0 differ=0
for folder in "${folders[@]}"; do
  for f in "$folder"/*; do
    [[ -f "$f" ]] || continue
    f=$(realpath "$f")
    files=$((files + 1))
    run "$old" "$f" "$tmp/old"
    run "$new" "$f" "$tmp/new"
    if ! cmp -s "$tmp/old" "$tmp/new"; then
      differ=$((differ + 1))
      echo "differs: $f"
      diff "$tmp/old" "$tmp/new" | head -n 6
    fi
  done
done
echo "compare-script-runs: $files files, $differ differ"
[[ $differ -eq 0 ]]
