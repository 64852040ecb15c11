#!/usr/bin/python3
"""What the Python side costs beside what it must cost, as ratios from one run:

  start-up  `qarnevol calibrate FILE` (1000 samples) / `python3 -c 'import numpy'`
  call      qarnevol.calibrate() on a float64 array of 1000 samples / the bare ctypes
            call of the same export
  lot       `qarnevol lot` on COUNT files: --jobs 8 / --jobs 1, and --jobs 8 / a plain
            one-core loop (numpy.loadtxt per file, one library call)

    bench/bench_python.py [--count 10000] [--dir /tmp/qarnevol-lot-bench] [--lot-runs 3]
                          [--skip-lot]

The lot's files are made by bench/make_lot.py in --dir (outside the repository) when
they are not there yet. QARNEVOL_LIBRARY names the library, as for the package. The
commands run with their modules compiled once into a temporary cache, as an installed
package runs, even where PYTHONDONTWRITEBYTECODE is set.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import numpy as np

BENCH = Path(__file__).resolve().parent
PYTHON_DIR = BENCH.parent / "python"
sys.path.insert(0, str(PYTHON_DIR))
sys.path.insert(0, str(BENCH))

import make_lot  # noqa: E402
import plain_loop as plain_loop_script  # noqa: E402
import qarnevol  # noqa: E402
from qarnevol import _native  # noqa: E402

PYTHON = "/usr/bin/python3"
LIMIT = "0.5"  # --max-error, so that every sensor of the lot is judged


PYCACHE = Path(tempfile.mkdtemp(prefix="qarnevol-bench-pycache-"))


def env():
    e = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONPYCACHEPREFIX=str(PYCACHE))
    # As an installed package runs: its modules compiled once, not on every start.
    e.pop("PYTHONDONTWRITEBYTECODE", None)
    e.setdefault(_native.ENV_VAR, str(_native.library_path()))
    return e


def wall(argv, runs):
    """Median wall time of `runs` runs of a command, in seconds."""
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, env=env())
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def startup(tmp: Path, runs: int):
    f = tmp / "one.csv"
    make_lot.main([str(tmp / "one"), "--count", "1", "--samples", "1000"])
    shutil.copy(tmp / "one" / "sensor_0.csv", f)
    cmd = [PYTHON, "-m", "qarnevol", "calibrate", str(f), "--output", "analog"]
    numpy_only = [PYTHON, "-c", "import numpy"]
    wall(cmd, 1)  # compiles the package's modules into PYCACHE
    # Interleaved, so that a change of load falls on both.
    a, b = [], []
    for _ in range(runs):
        a.append(wall(cmd, 1))
        b.append(wall(numpy_only, 1))
    return statistics.median(a), statistics.median(b)


P = ctypes.POINTER(ctypes.c_double)


def bare_analog():
    """The analog export bound here, without the package, and the pointers to its
    result arguments, as the plain loop binds them."""
    return plain_loop_script.analog_export(str(_native.library_path()))


def call_cost():
    v = make_lot.sweep(np.random.default_rng(0), 1000)
    v = np.ascontiguousarray(v, dtype=np.float64)
    fn, out = bare_analog()
    pv = v.ctypes.data_as(P)
    low = qarnevol.percent_to_raw(10.0, 1)
    high = qarnevol.percent_to_raw(90.0, 1)
    args = [pv, 1000, 5.0, 0.0, 0.0, low, high, 0.0, *out]
    assert fn(*args) == 0
    r = qarnevol.calibrate(v, "analog", supply=5.0)
    assert r.offset_code == out[1][0] and r.linearization_codes[0] == out[5][0]

    n = 2000
    times = {"api": [], "bare": []}
    # Alternated, so that a change of load falls on both; the best loop of each.
    for _ in range(7):
        times["bare"].append(timeit.timeit(lambda: fn(*args), number=n) / n)
        times["api"].append(timeit.timeit(lambda: qarnevol.calibrate(v, "analog", supply=5.0),
                                          number=n) / n)
    return min(times["api"]), min(times["bare"])


def plain_loop(files, low, high):
    """The plain loop in this process, after its imports."""
    fn, out = bare_analog()
    t = time.perf_counter()
    plain_loop_script.run(files, low, high, fn, out)
    return time.perf_counter() - t


def lot(d: Path, count: int, out: Path, runs: int):
    if len(list(d.glob("*.csv"))) != count:
        shutil.rmtree(d, ignore_errors=True)
        t = time.perf_counter()
        make_lot.main([str(d), "--count", str(count), "--samples", "1000"])
        print(f"generated {count} files in {time.perf_counter() - t:.1f} s", file=sys.stderr)
    files = sorted(str(f) for f in d.glob("*.csv"))
    low, high = qarnevol.percent_to_raw(10.0, 1), qarnevol.percent_to_raw(90.0, 1)
    times = {8: [], 1: [], "loop": [], "script": []}
    for _ in range(runs):  # interleaved, medians
        for jobs in (8, 1):
            o = out / f"jobs{jobs}"
            shutil.rmtree(o, ignore_errors=True)
            t = time.perf_counter()
            r = subprocess.run([PYTHON, "-m", "qarnevol", "lot", str(d), "--output", "analog",
                                "--max-error", LIMIT, "--out", str(o), "--jobs", str(jobs),
                                "--quiet"], env=env())
            times[jobs].append(time.perf_counter() - t)
            assert r.returncode == 0, f"lot --jobs {jobs} exited {r.returncode}"
            assert (o / "results.csv").read_bytes().count(b"\n") == count + 1
        times["loop"].append(plain_loop(files, low, high))
        # The loop as a command of its own, started as the lot is: its interpreter and
        # numpy counted too.
        times["script"].append(wall([PYTHON, str(BENCH / "plain_loop.py"), str(d),
                                     repr(low), repr(high)], 1))
    return tuple(statistics.median(times[k]) for k in (8, 1, "loop", "script"))


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--dir", default="/tmp/qarnevol-lot-bench")
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--lot-runs", type=int, default=3)
    p.add_argument("--skip-lot", action="store_true")
    a = p.parse_args()
    d = Path(a.dir)
    d.mkdir(parents=True, exist_ok=True)
    print(f"cores: {os.cpu_count()}, load average: {os.getloadavg()[0]:.1f}")

    cmd, numpy_only = startup(d, a.runs)
    print(f"start-up   qarnevol calibrate {cmd * 1e3:7.1f} ms   import numpy "
          f"{numpy_only * 1e3:7.1f} ms   ratio {cmd / numpy_only:.2f}  (at most 1.3)")
    api, bare = call_cost()
    print(f"call       qarnevol.calibrate() {api * 1e6:7.1f} us   bare ctypes "
          f"{bare * 1e6:7.1f} us   ratio {api / bare:.2f}  (at most 2)")
    if not a.skip_lot:
        j8, j1, loop, script = lot(d / "lot", a.count, d / "out", a.lot_runs)
        print(f"lot        {a.count} files, medians of {a.lot_runs}: --jobs 8 {j8:6.2f} s   "
              f"--jobs 1 {j1:6.2f} s   plain loop {loop:6.2f} s in this process, "
              f"{script:6.2f} s as a command")
        print(f"           --jobs 8 / --jobs 1 {j8 / j1:.3f}  (at most 0.2)   "
              f"--jobs 8 / plain loop {j8 / loop:.3f} in this process, {j8 / script:.3f} "
              f"as a command  (at most 0.5)")
    shutil.rmtree(PYCACHE, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
