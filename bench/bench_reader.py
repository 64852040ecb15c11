#!/usr/bin/env python3
"""Time the measurement reader on a 1000-row, three-column file (or with --one-column a
file of the voltages alone), against the readers of other commits in the same run.

    /usr/bin/python3 bench/bench_reader.py [BASELINE ...] [--reps N] [--one-column]

Each BASELINE is a commit, whose python/ directory is exported with `git archive`, or a
directory holding a `qarnevol` package (a variant made by hand). Every reader, this
checkout's included, runs in a process of its own, all on one core, and reads the same
file by `read_measurement(path)`; the processes are timed in alternation, REPS rounds
of a best-of-20 loop each, and the medians and their ratio to this checkout's are printed.
Only the ratios are results: single timings move with the machine's load.
"""

import argparse
import io
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

import numpy as np

REPO = Path(__file__).resolve().parents[1]
ROWS = 1000

# Run in each reader's process: say what the file reads as, then time as asked.
WORKER = r"""
import hashlib, importlib, os, sys, time
sys.path.insert(0, sys.argv[1])
os.sched_setaffinity(0, {int(sys.argv[3])})
read = None
for name in ("reader", "measurement"):   # the reader's module, by its name then or now
    try:
        module = importlib.import_module("qarnevol." + name)
    except ImportError:
        continue
    if hasattr(module, "parse_rows"):
        read = module.read_measurement
        break
m = read(sys.argv[2])
print(hashlib.sha256(m.values.tobytes()).hexdigest(), m.lines == tuple(range(2, 2 + len(m.lines))),
      m.column, flush=True)
for loops in map(int, sys.stdin):
    best = float("inf")
    for _ in range(loops):
        t0 = time.perf_counter()
        read(sys.argv[2])
        best = min(best, time.perf_counter() - t0)
    print(best, flush=True)
"""


def export(rev: str, workdir: Path) -> Path:
    """The python/ directory of commit `rev`, written under `workdir`."""
    data = subprocess.run(["git", "-C", str(REPO), "archive", rev, "python"],
                          check=True, capture_output=True).stdout
    target = workdir / rev.replace("/", "_")
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        tar.extractall(target)   # our own repository's files
    return target / "python"


def write_file(path: Path, one_column: bool):
    t = np.linspace(0.0, 1.0, ROWS)
    volts = 0.3 + 4.4 * t + 0.01 * np.sin(7 * t)
    with open(path, "w", encoding="ascii") as f:
        f.write("voltage_V\n" if one_column else "time_s,angle_deg,voltage_V\n")
        for k in range(ROWS):
            f.write(f"{volts[k]:.5f}\n" if one_column else
                    f"{k * 0.001:.3f},{90 * t[k]:.4f},{volts[k]:.5f}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("baselines", nargs="*", metavar="BASELINE")
    ap.add_argument("--reps", type=int, default=15)
    ap.add_argument("--one-column", action="store_true")
    opts = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        data = tmp / "sweep.csv"
        write_file(data, opts.one_column)
        readers = {"current": REPO / "python"}
        for b in opts.baselines:
            readers[b] = Path(b) if Path(b, "qarnevol").is_dir() else export(b, tmp)
        # All on one core, which they take in turn: a core busier than another
        # would otherwise make a ratio of its own.
        cpu = str(max(os.sched_getaffinity(0)))
        procs = {name: subprocess.Popen([sys.executable, "-c", WORKER, str(path), str(data), cpu],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
                 for name, path in readers.items()}
        try:
            reads = {name: p.stdout.readline() for name, p in procs.items()}
            if len(set(reads.values())) != 1 or "" in reads.values():
                sys.exit(f"bench_reader: the readers disagree on the file: {reads}")
            times = {name: [] for name in procs}
            for _ in range(opts.reps):
                for name, p in procs.items():
                    p.stdin.write("20\n")
                    p.stdin.flush()
                    times[name].append(float(p.stdout.readline()))
        finally:
            for p in procs.values():
                p.stdin.close()
                p.wait()
    medians = {name: statistics.median(t) for name, t in times.items()}
    print(f"reader, {ROWS} rows x {1 if opts.one_column else 3} columns, median of {opts.reps} best-of-20 rounds")
    for name, m in medians.items():
        print(f"  {name:<24} {m * 1e3:8.3f} ms  {m / medians['current']:6.3f} x current")


if __name__ == "__main__":
    main()
