#!/usr/bin/python3
"""What the Python side costs beside what it must cost, from one run:

  start-up  `qarnevol calibrate FILE` (1000 samples) / `python3 -c 'import numpy'`
  call      qarnevol.calibrate() on a float64 array of 1000 samples / the bare ctypes
            call of the same export
  lot       the CPU time (user + system, every process) a sensor of `qarnevol lot` on
            COUNT files with --jobs JOBS / that of a plain one-core loop as a command
            (numpy.loadtxt of each file, one library call); with --baseline, the same
            lot run by an earlier commit's package and build
  check()   its CPU time a call in a plain process / inside the lot's workers; and,
            as controls, in JOBS plain processes side by side (which share the machine
            as the lot's workers do) and in a plain process with each call right after
            its file is read (as in a worker)
  stages    what a worker's sensor costs in one process: reading, calibrating,
            checking, and the whole sensor with its rows

    bench/bench_python.py [--count 10000] [--dir /tmp/qarnevol-lot-bench] [--runs 11]
                          [--jobs 4] [--baseline TREE] [--skip-lot]

The lot's figures are medians of --runs rounds, each running the lot, the loop, the
baseline's lot, the lot with its check() calls timed and the plain check() loop, one
after the other, so that a change of load falls on all. The lot's files are made by
bench/make_lot.py in --dir (outside the repository) when they are not there yet.
QARNEVOL_LIBRARY names the library, as for the package. TREE is a worktree of an
earlier commit (`git worktree add TREE REV`) with its library built in build/native.
The commands run with their modules compiled once into a temporary cache, as an
installed package runs, even where PYTHONDONTWRITEBYTECODE is set.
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


PYCACHE = Path(tempfile.gettempdir()) / f"qarnevol-bench-pycache-{os.getpid()}"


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


def cpu(argv, environment=None):
    """User + system CPU seconds of a command and every process it waited for."""
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, env=environment or env())
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_utime + usage.ru_stime


def lot_argv(d: Path, out: Path, jobs: int, python=(PYTHON, "-m", "qarnevol")):
    shutil.rmtree(out, ignore_errors=True)
    return [*python, "lot", str(d), "--output", "analog", "--max-error", LIMIT, "--out",
            str(out), "--jobs", str(jobs), "--quiet"]


def baseline_env(tree: Path):
    """An earlier commit's package with its own build: a worktree with build/native."""
    e = env()
    e["PYTHONPATH"] = str(tree / "python")
    e[_native.ENV_VAR] = str(tree / "build" / "native" / "libQARNEVOL_OneStepCalibration.so")
    e.pop(_native.CHECK_ENV_VAR, None)
    return e


def check_plain(files, after_reading=False):
    """Mean CPU seconds of one qarnevol.check() of each file's samples in this process
    (as a script calls it: no allocator or garbage-collection settings of the lot's);
    with `after_reading`, each right after its file is read with the package's reader,
    as in a lot's worker, so that the check starts with what a read leaves in the
    caches."""
    from qarnevol.reader import read_measurement
    samples = [np.loadtxt(f, delimiter=",", skiprows=1, usecols=1) for f in files]
    results = [qarnevol.calibrate(v, "analog", supply=5.0) for v in samples]
    for v, r in zip(samples[:50], results):   # warm
        qarnevol.check(r, v, "analog", supply=5.0, max_error=float(LIMIT))
    seconds = 0.0
    for f, v, r in zip(files, samples, results):
        if after_reading:
            read_measurement(f, output="analog")
        t = time.process_time()
        qarnevol.check(r, v, "analog", supply=5.0, max_error=float(LIMIT))
        seconds += time.process_time() - t
    return seconds / len(samples)


def stages(files, rounds=5):
    """CPU ms a sensor, the least of `rounds` loops over `files` in this process, of what a
    lot's worker does for one: read (the reader, the shaping and the sample count's
    test), calibrate, check (the binding and the library) and all of it with the
    sensor's table line, JSON line and report row. The process is set up as a worker
    is (freed memory kept, what is loaded left out of garbage collection): run last."""
    import gc
    from qarnevol import cli, lot, options, quality
    lot._keep_freed_memory()
    gc.freeze()
    gc.set_threshold(20000)
    args = cli.build_parser().parse_args(["lot", files[0], "--output", "analog",
                                          "--max-error", LIMIT, "--out", "unused"])
    s = lot._settings(args)
    least = {}
    for _ in range(rounds):
        spent = dict.fromkeys(("read", "calibrate", "check", "worker's whole sensor"), 0.0)
        for path in files:
            t0 = time.process_time()
            m = options.samples(path, s.reader, s.output, s.mode360, s.supply)
            t1 = time.process_time()
            r = qarnevol.calibrate(m.values, s.output, **s.library_arguments())
            t2 = time.process_time()
            quality.check_measurement(m, r, s.output, s.max_error, **s.library_arguments())
            t3 = time.process_time()
            lot._finished((0, path, path), s)
            t4 = time.process_time()
            for k, dt in zip(spent, (t1 - t0, t2 - t1, t3 - t2, t4 - t3)):
                spent[k] += dt
        for k, v in spent.items():
            least[k] = min(least.get(k, v), v)
    return {k: v / len(files) for k, v in least.items()}


def check_side_by_side(files, jobs):
    """Mean CPU seconds of one check() in `jobs` plain processes started together, each
    calling it on `files` as check_plain() does: what sharing the cores costs a check
    without anything of the lot around it."""
    argv = [PYTHON, str(Path(__file__).resolve()), "--check-plain", *files]
    procs = [subprocess.Popen(argv, env=env(), stdout=subprocess.PIPE, text=True)
             for _ in range(jobs)]
    means = [float(p.communicate()[0]) for p in procs]
    assert all(p.returncode == 0 for p in procs), "a side-by-side check loop failed"
    return statistics.mean(means)


_probe = {"checks": 0, "seconds": 0.0}


def _timed_check(*a, **k):
    t = time.process_time()
    try:
        return _check(*a, **k)
    finally:
        _probe["checks"] += 1
        _probe["seconds"] += time.process_time() - t


def _leave_probe():
    if _probe["checks"]:
        where = Path(os.environ["QARNEVOL_BENCH_PROBE"]) / str(os.getpid())
        where.write_text(f"{_probe['checks']} {_probe['seconds']!r}")


def _timed_work(jobs):
    # Sent to the workers by name, so a function of this module, not a closure.
    rows = _work(jobs)
    _leave_probe()
    return rows


def probe_lot(argv) -> int:
    """`qarnevol lot ARGV` with every check() of its workers timed (CPU time); each worker
    leaves its count and seconds in $QARNEVOL_BENCH_PROBE/PID after every chunk (the
    lot's own process at its end, for --jobs 1)."""
    global _check, _work
    from qarnevol import cli, lot, quality
    # check() and the lot's check_measurement() both call _check().
    _check, _work = quality._check, lot._work
    quality._check, lot._work = _timed_check, _timed_work
    status = cli.main(argv)
    _leave_probe()   # --jobs 1 checks in this process
    return status


def check_in_lot(d: Path, out: Path, jobs: int):
    """Mean CPU seconds of one check() inside the lot's workers."""
    probe = Path(tempfile.mkdtemp(prefix="qarnevol-bench-probe-"))
    e = dict(env(), QARNEVOL_BENCH_PROBE=str(probe))
    rc, _ = cpu(lot_argv(d, out, jobs, (PYTHON, str(BENCH / "bench_python.py"),
                                         "--probe-lot")), e)
    assert rc == 0, f"the probed lot exited {rc}"
    count = seconds = 0
    for f in probe.iterdir():
        n, s = f.read_text().split()
        count, seconds = count + int(n), seconds + float(s)
    shutil.rmtree(probe)
    return seconds / count


def lot(d: Path, count: int, out: Path, runs: int, jobs: int, baseline: Path | None):
    """Medians over `runs` alternated rounds: CPU seconds a sensor of the lot, of the plain
    loop as a command, of the baseline's lot; and check()'s cost plain and in the lot."""
    if len(list(d.glob("*.csv"))) != count:
        shutil.rmtree(d, ignore_errors=True)
        t = time.perf_counter()
        make_lot.main([str(d), "--count", str(count), "--samples", "1000"])
        print(f"generated {count} files in {time.perf_counter() - t:.1f} s", file=sys.stderr)
    files = sorted(str(f) for f in d.glob("*.csv"))
    low, high = qarnevol.percent_to_raw(10.0, 1), qarnevol.percent_to_raw(90.0, 1)
    loop = [PYTHON, str(BENCH / "plain_loop.py"), str(d), repr(low), repr(high)]
    plain_files = files[:2000]
    times = {k: [] for k in ("lot", "loop", "baseline", "check plain", "check in lot",
                             "check side by side", "check after reading")}
    for _ in range(runs):
        rc, t = cpu(lot_argv(d, out, jobs))
        assert rc == 0, f"lot exited {rc}"
        assert (out / "results.csv").read_bytes().count(b"\n") == count + 1
        times["lot"].append(t / count)
        rc, t = cpu(loop)
        assert rc == 0
        times["loop"].append(t / count)
        if baseline is not None:
            rc, t = cpu(lot_argv(d, out, jobs), baseline_env(baseline))
            assert rc == 0, f"the baseline's lot exited {rc}"
            times["baseline"].append(t / count)
        times["check in lot"].append(check_in_lot(d, out, jobs))
        times["check plain"].append(check_plain(plain_files))
        times["check side by side"].append(check_side_by_side(plain_files, jobs))
        times["check after reading"].append(check_plain(plain_files, after_reading=True))
    shutil.rmtree(out, ignore_errors=True)
    return {k: statistics.median(v) for k, v in times.items() if v}


def main() -> int:
    if sys.argv[1:2] == ["--probe-lot"]:
        return probe_lot(sys.argv[2:])
    if sys.argv[1:2] == ["--check-plain"]:
        print(repr(check_plain(sys.argv[2:])))
        return 0
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--dir", default="/tmp/qarnevol-lot-bench")
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--baseline", metavar="TREE",
                   help="a worktree of an earlier commit with its build in build/native")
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
        m = lot(d / "lot", a.count, d / "out", a.runs, a.jobs,
                Path(a.baseline).resolve() if a.baseline else None)
        ms = {k: v * 1e3 for k, v in m.items()}
        print(f"lot        {a.count} files, --jobs {a.jobs}, CPU (user + system, all "
              f"processes) a sensor, medians of {a.runs} alternated runs:")
        print(f"           lot {ms['lot']:.3f} ms   plain loop {ms['loop']:.3f} ms   "
              f"ratio {m['lot'] / m['loop']:.2f}  (at most 3)")
        if "baseline" in m:
            print(f"           baseline {a.baseline} {ms['baseline']:.3f} ms   "
                  f"lot / baseline {m['lot'] / m['baseline']:.2f}  (below 1)")
        print(f"check()    in a plain process {ms['check plain']:.3f} ms   in the lot "
              f"{ms['check in lot']:.3f} ms   ratio {m['check in lot'] / m['check plain']:.2f}"
              f"  (within 10 %)")
        print(f"           control: {a.jobs} plain processes side by side "
              f"{ms['check side by side']:.3f} ms   in the lot / side by side "
              f"{m['check in lot'] / m['check side by side']:.2f}")
        print(f"           control: each after its file is read "
              f"{ms['check after reading']:.3f} ms   in the lot / after reading "
              f"{m['check in lot'] / m['check after reading']:.2f}")
        st = stages(sorted(str(f) for f in (d / "lot").glob("*.csv"))[:1000])
        print("stages     a worker's sensor in one process, least of 5 loops over 1000 files: "
              + "   ".join(f"{k} {v * 1e3:.3f} ms" for k, v in st.items()))
        print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    shutil.rmtree(PYCACHE, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
