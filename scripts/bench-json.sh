#!/usr/bin/env bash
# Builds and runs the JSON benchmark (value model vs RapidJSON DOM), then prints
# MB/s side by side with the ratio. Usage: scripts/bench-json.sh [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."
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
