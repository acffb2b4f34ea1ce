#!/usr/bin/env bash
# Builds and runs the JSON benchmark (value model vs RapidJSON DOM), then prints
# MB/s side by side with the ratio, and the instructions of one read of each
# document by each reader (perf stat where the hardware counters can be read, else
# valgrind's callgrind; they hardly move with the load of a shared machine, wall
# times do). Usage: scripts/bench-json.sh [benchmark options...]
#        KW_BENCH_INSTRUCTIONS=0 scripts/bench-json.sh   (MB/s only)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bench-common.sh
scripts/install-deps.sh build bench

build_dir=${KW_BENCH_BUILD_DIR:-build/bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW_BUILD_BENCH=ON -DKW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target bench_json -j "$(nproc)"

out=$build_dir/bench_json.json
"$build_dir/bench/json/bench_json" --benchmark_out="$out" --benchmark_out_format=json "$@"

python3 - "$out" <<'PY'
import json, sys
# With repetitions, the medians are used; otherwise the single runs.
runs, medians = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if "bytes_per_second" not in b:
        continue
    if b.get("aggregate_name") == "median":
        medians[b["run_name"]] = b["bytes_per_second"] / 1e6
    elif b.get("run_type", "iteration") == "iteration":
        runs.setdefault(b["run_name"], b["bytes_per_second"] / 1e6)
runs.update(medians)
docs = {"0": "nested ~1 MB", "1": "dataset 10000x8"}
print(f"\n{'document':<18}{'direction':<8}{'values MB/s':>12}{'RapidJSON MB/s':>16}{'ratio':>8}")
for arg, label in docs.items():
    for op in ("Read", "Write"):
        kw, rj = runs.get(f"Kw{op}/{arg}"), runs.get(f"Rapid{op}/{arg}")
        if kw and rj:
            print(f"{label:<18}{op:<8}{kw:>12.1f}{rj:>16.1f}{kw / rj:>8.2f}")
PY

[[ "${KW_BENCH_INSTRUCTIONS:-1}" == 0 ]] && exit 0
counter=$(instruction_counter)
[[ "$counter" == none ]] && exit 0
bench=$build_dir/bench/json/bench_json
# reads READER DOC: millions of instructions of one warm read (five reads counted).
reads() {
  local one six
  one=$(instruction_count "$counter" "$bench" "--count-reads=$1/$2/1")
  six=$(instruction_count "$counter" "$bench" "--count-reads=$1/$2/6")
  awk -v a="$one" -v b="$six" 'BEGIN { if (a ~ /^[0-9]+$/ && b ~ /^[0-9]+$/) printf "%.1f", (b - a) / 5e6; else print "-" }'
}
echo
printf "%-18s%14s%16s%8s   (instructions per read, millions, by %s)\n" document values RapidJSON ratio "$counter"
for doc in 0 1; do
  label=$([[ $doc == 0 ]] && echo "nested ~1 MB" || echo "dataset 10000x8")
  kw=$(reads Kw "$doc")
  rj=$(reads Rapid "$doc")
  # RapidJSON's count over ours: like the MB/s ratio, 1 means as fast.
  awk -v l="$label" -v k="$kw" -v r="$rj" 'BEGIN { printf "%-18s%14s%16s%8s\n", l, k, r, (k + 0 > 0 && r + 0 > 0) ? sprintf("%.2f", r / k) : "-" }'
done
