#!/usr/bin/env bash
# Builds the `bench` preset, runs every benchmark with repetitions in random
# interleaving, and prints from the medians of that one run: ns per call, ns per
# sample, and the ratios to the range pass (BM_RangePass), the test pass
# (BM_TestPass) and the floor pass (BM_FloorPass) at the same sample count; then
# the `ratio` counter of the benchmarks that keep one (BM_CheckRatio); then what a
# call of QARNEVOL_Clamps costs over the version query, an exported function that
# does nothing.
#   bench/run.sh                      15 repetitions of 0.1 s each
#   REPS=31 MIN_TIME=0.2 bench/run.sh --benchmark_filter='Floor|Analog'
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${REPS:-15}
min_time=${MIN_TIME:-0.1}
jobs=${JOBS:-4}

cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
./build/bench/bench/qarnevol_bench --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_format=json "$@" >"$json"

/usr/bin/python3 - "$json" "$reps" <<'PY'
import json, sys

data = json.load(open(sys.argv[1]))
scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
medians = {}
ratios = {}  # the median of a benchmark's own `ratio` counter (BM_CheckRatio)
place = {}  # registration order, as the interleaving shuffles the runs
for b in data["benchmarks"]:
    if b.get("run_type") != "aggregate" or b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    medians[name] = b["cpu_time"] * scale[b["time_unit"]]
    if "ratio" in b:
        ratios[name] = b["ratio"]
    place[name] = (b["family_index"], b["per_family_instance_index"])
order = sorted(medians, key=place.get)

def split(name):
    base, _, arg = name.partition("/")
    return base, int(arg) if arg else None

def baseline(name):
    return {split(n)[1]: t for n, t in medians.items() if split(n)[0] == name}

rng, test, floor = baseline("BM_RangePass"), baseline("BM_TestPass"), baseline("BM_FloorPass")
ctx = data["context"]
print(f"{ctx['num_cpus']} x {ctx['mhz_per_cpu']} MHz, load {ctx.get('load_avg')}, "
      f"median of {sys.argv[2]} repetitions (CPU time)")
print(f"{'benchmark':<34}{'samples':>8}{'ns/call':>12}{'ns/sample':>11}"
      f"{'x range':>9}{'x test':>8}{'x floor':>9}")
def ratio(t, base, n):
    return f"{t / base[n]:.2f}" if n in base else "-"
for name in order:
    base, n = split(name)
    t = medians[name]
    per = f"{t / n:.2f}" if n else "-"
    print(f"{base:<34}{n if n else '-':>8}{t:>12.1f}{per:>11}"
          f"{ratio(t, rng, n):>9}{ratio(t, test, n):>8}{ratio(t, floor, n):>9}")
for name in order:
    if name in ratios:
        print(f"{name}: ratio {ratios[name]:.3f}")
if "BM_Clamps" in medians and "BM_GetDllVersion" in medians:
    print(f"QARNEVOL_Clamps over an empty exported call: "
          f"{medians['BM_Clamps'] - medians['BM_GetDllVersion']:.1f} ns")
PY
