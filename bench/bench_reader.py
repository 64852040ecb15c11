#!/usr/bin/env python3
"""Time the measurement reader on a 1000-row, three-column file, against the reader of
an earlier commit in the same run.

    /usr/bin/python3 bench/bench_reader.py [BASELINE_REV] [--reps N]

BASELINE_REV (default c3f14ef, the last commit before files of up to a chunk were read
in one piece) names the commit whose python/qarnevol/measurement.py is loaded beside
today's. Both read the same file by read_measurement(path); the two are timed in
alternation, REPS rounds of a best-of-20 loop each, and the medians and their ratio are
printed. Only the ratio is a result: single timings move with the machine's load.
"""

import argparse
import importlib.machinery
import statistics
import subprocess
import sys
import tempfile
import time
import types
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "python"))

ROWS = 1000


def load_baseline(rev: str, workdir: Path):
    source = subprocess.run(["git", "-C", str(REPO), "show",
                             f"{rev}:python/qarnevol/measurement.py"],
                            check=True, capture_output=True, text=True).stdout
    path = workdir / "baseline_measurement.py"
    path.write_text(source)
    loader = importlib.machinery.SourceFileLoader("baseline_measurement", str(path))
    module = types.ModuleType(loader.name)
    module.__file__ = str(path)
    sys.modules[loader.name] = module  # dataclasses look their module up by name
    loader.exec_module(module)
    return module


def write_file(path: Path):
    t = np.linspace(0.0, 1.0, ROWS)
    volts = 0.3 + 4.4 * t + 0.01 * np.sin(7 * t)
    with open(path, "w", encoding="ascii") as f:
        f.write("time_s,angle_deg,voltage_V\n")
        for k in range(ROWS):
            f.write(f"{k * 0.001:.3f},{90 * t[k]:.4f},{volts[k]:.5f}\n")


def best_of(fn, loops=20):
    best = float("inf")
    for _ in range(loops):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("baseline", nargs="?", default="c3f14ef")
    ap.add_argument("--reps", type=int, default=15)
    opts = ap.parse_args()

    from qarnevol import measurement as current
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        baseline = load_baseline(opts.baseline, tmp)
        data = tmp / "sweep.csv"
        write_file(data)
        a = baseline.read_measurement(str(data))
        b = current.read_measurement(str(data))
        shared = [f for f in ("lines", "column", "notes") if hasattr(a, f)]   # older: fewer
        if a.values.tolist() != b.values.tolist() or \
                [getattr(a, f) for f in shared] != [getattr(b, f) for f in shared]:
            sys.exit("bench_reader: the two readers disagree on the file")
        old, new = [], []
        for _ in range(opts.reps):
            old.append(best_of(lambda: baseline.read_measurement(str(data))))
            new.append(best_of(lambda: current.read_measurement(str(data))))
    mo, mn = statistics.median(old), statistics.median(new)
    print(f"reader, {ROWS} rows x 3 columns, median of {opts.reps} best-of-20 rounds")
    print(f"  baseline {opts.baseline:<10} {mo * 1e3:8.3f} ms")
    print(f"  current             {mn * 1e3:8.3f} ms")
    print(f"  current / baseline  {mn / mo:8.3f}")


if __name__ == "__main__":
    main()
