#!/usr/bin/env bash
# Builds every libFuzzer target (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# into build/fuzz and runs each for SECONDS (default 600), then prints per target
# the executions, the coverage (edges and features), the corpus size and the findings.
#
# Usage: scripts/fuzz-all.sh [SECONDS] [--parallel N] [--corpus-only] [TARGET...]
#   TARGET         a folder of fuzz/ (http, framing, multipart, range, paths, compile,
#                  script, json, ini, namevalue, merge_png); default all of them
#   --parallel N   fuzzers running at once (default: half the processors)
#   --corpus-only  runs each target once over its committed corpus and stops at
#                  the first finding (the smoke run of scripts/test.sh)
#
# Each target runs in build/fuzz/run/<target> (build/fuzz/smoke/<target> for the
# corpus-only run): the grown corpus in corpus/, its findings (crash-*, leak-*,
# oom-*, timeout-*) in findings/, the output in fuzz.log.
# Runs use libFuzzer's fork mode, so a finding is saved and the run goes on;
# timeouts (-timeout=25) and out-of-memory reports (-rss_limit_mb=2560) count as
# findings. Exits non-zero when any target has a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=600
parallel=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
corpus_only=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --parallel) parallel=$2; shift 2 ;;
    --corpus-only) corpus_only=1; shift ;;
    [0-9]*) seconds=$1; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [[ ${#targets[@]} -eq 0 ]]; then
  for dir in fuzz/*/; do
    name=$(basename "$dir")
    [[ -f "$dir/fuzz_$name.cpp" ]] && targets+=("$name")
  done
fi

scripts/install-deps.sh build fuzz >&2
build_dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKW_BUILD_TESTS=OFF -DKW_BUILD_FUZZ=ON >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build_dir" --target "${build_targets[@]}" -j "${KW_BUILD_JOBS:-$(nproc)}" >&2

common=(-timeout=25 -rss_limit_mb=2560 -max_len=4096)

# Runs one target in its run folder; the exit status tells whether it found something.
runs_dir=$build_dir/run
[[ $corpus_only -eq 0 ]] || runs_dir=$build_dir/smoke

run_target() {
  local t=$1 run="$repo/$runs_dir/$1"
  local exe="$repo/$build_dir/fuzz/$t/fuzz_$t" seeds="$repo/fuzz/$t/corpus" dict="$repo/fuzz/$t/$t.dict"
  local own=()  # the target's own flags (fuzz/<target>/<target>.options) win over the common ones
  [[ -f "$repo/fuzz/$t/$t.options" ]] && read -r -a own <"$repo/fuzz/$t/$t.options"
  mkdir -p "$run/corpus" "$run/findings" "$run/tmp"
  cd "$run"
  export TMPDIR="$run/tmp"  # fork mode's job folders stay in the build tree
  if [[ $corpus_only -eq 1 ]]; then
    find "$seeds" -type f -print0 | xargs -0 "$exe" "${common[@]}" "${own[@]}" >fuzz.log 2>&1
    return
  fi
  "$exe" "${common[@]}" "${own[@]}" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -dict="$dict" -artifact_prefix=findings/ -print_final_stats=1 \
    corpus "$seeds" >fuzz.log 2>&1 || true
  [[ -z "$(ls findings)" ]]
}

pids=()
status=0
for t in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_target "$t" &
  pids+=("$!")
done
failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done

if [[ $corpus_only -eq 1 ]]; then
  for t in "${targets[@]}"; do
    runs=$(grep -ac '^Running: ' "$runs_dir/$t/fuzz.log" || true)
    printf '%-10s %4d corpus inputs\n' "$t" "$runs"
  done
  if [[ ${#failed[@]} -gt 0 ]]; then
    for t in "${failed[@]}"; do
      echo "fuzz smoke: $t failed; see $runs_dir/$t/fuzz.log:" >&2
      tail -n 30 "$runs_dir/$t/fuzz.log" >&2
    done
    exit 1
  fi
  exit 0
fi

printf '%-10s %12s %8s %8s %8s %s\n' target executions cov ft corpus findings
for t in "${targets[@]}"; do
  run="$runs_dir/$t"
  # Fork mode's status lines: "#EXECS: cov: N ft: N corp: N exec/s N oom/timeout/crash: a/b/c ..."
  last=$(grep -aE '^#[0-9]+: cov: ' "$run/fuzz.log" | tail -n 1 || true)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  corp=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
  found=$(ls "$run/findings" | sed -E 's/-.*//' | sort | uniq -c | awk '{printf "%s%s %s", sep, $1, $2; sep=", "}')
  printf '%-10s %12s %8s %8s %8s %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "${found:-none}"
done
[[ ${#failed[@]} -eq 0 ]] || status=1
exit $status
