#!/usr/bin/env python3
"""Time the measurement reader on a 1000-row, three-column file (or with --one-column a
file of the voltages alone), against the readers of other commits in the same run; or
with --lot DIR, what a lot's worker calls for each file, `options.samples()` (the
reader, the shaping and the sample count's test, as bench_python.py's stages time it),
over the first 1000 files of DIR (bench/make_lot.py's).

    /usr/bin/python3 bench/bench_reader.py [BASELINE ...] [--reps N] [--one-column | --lot DIR]

Each BASELINE is a commit, whose python/ directory is exported with `git archive`, or a
directory holding a `qarnevol` package (a variant made by hand). Every reader, this
checkout's included, runs in a process of its own, all on one core, and reads the same
file by `read_measurement(path)` (or the same files by `options.samples()`); the
processes are timed in alternation, REPS rounds of a best-of-20 loop each (best of 2
passes over the files with --lot), and the medians and their ratio to this checkout's
are printed.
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
paths = sys.argv[4:]
if paths:
    from qarnevol.options import samples
    from qarnevol.shaping import ReaderOptions
    def read(path):
        return samples(path, ReaderOptions(), "analog", False, 5.0)
else:
    paths = [sys.argv[2]]
    for name in ("reader", "measurement"):   # the reader's module, by its name then or now
        try:
            module = importlib.import_module("qarnevol." + name)
        except ImportError:
            continue
        if hasattr(module, "parse_rows"):
            read = module.read_measurement
            break
digest = hashlib.sha256()
for path in paths:
    m = read(path)
    digest.update(m.values.tobytes())
    digest.update(repr((m.lines, m.column)).encode())
print(digest.hexdigest(), flush=True)
for loops in map(int, sys.stdin):
    best = float("inf")
    for _ in range(loops):
        t0 = time.perf_counter()
        for path in paths:
            read(path)
        best = min(best, time.perf_counter() - t0)
    print(best / len(paths), flush=True)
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
    ap.add_argument("--lot", metavar="DIR")
    opts = ap.parse_args()
    lot = sorted(str(p) for p in Path(opts.lot).glob("*.csv"))[:ROWS] if opts.lot else []
    if opts.lot and not lot:
        sys.exit(f"bench_reader: no *.csv files in {opts.lot}")
    loops = "2\n" if lot else "20\n"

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
        procs = {name: subprocess.Popen([sys.executable, "-c", WORKER, str(path), str(data), cpu,
                                         *lot],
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
                    p.stdin.write(loops)
                    p.stdin.flush()
                    times[name].append(float(p.stdout.readline()))
        finally:
            for p in procs.values():
                p.stdin.close()
                p.wait()
    medians = {name: statistics.median(t) for name, t in times.items()}
    if lot:
        print(f"options.samples() over {len(lot)} files of {opts.lot}, a file, median of "
              f"{opts.reps} best-of-2 rounds")
    else:
        print(f"reader, {ROWS} rows x {1 if opts.one_column else 3} columns, median of "
              f"{opts.reps} best-of-20 rounds")
    for name, m in medians.items():
        print(f"  {name:<24} {m * 1e3:8.3f} ms  {m / medians['current']:6.3f} x current")


if __name__ == "__main__":
    main()
