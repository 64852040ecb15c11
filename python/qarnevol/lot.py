"""`qarnevol lot`: every measurement file of a production lot calibrated with the same
settings, on all cores, into results.csv, results.json and report.html.

results.csv is the record: complete rows are appended with one write() as sensors
finish (a worker's chunk of them at a time), so whatever stops the run leaves a valid
table, and --resume goes on from it. results.json and report.html are made from that
table at the end, and also when the run is interrupted; each is written beside its
target and renamed into place.

Exit status: 0 every sensor passed (without --max-error: every sensor calibrated and
none was not judged), 4 otherwise, 2 when no file could be read or the command cannot
run (bad option, unusable --out), 3 a worker process died, 130 interrupted.
"""

from __future__ import annotations

import argparse
import csv
import fnmatch
import gc
import io
import json
import math
import os
import signal
import stat
import sys
from dataclasses import dataclass

from . import api
from .quality import VERDICTS
from .errors import CalibrationError
from .measurement import InputError
from .reader import add_reader_options

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

__all__ = ["COLUMNS", "Settings", "add_parser", "sensor_row", "discover", "typed"]

RESULTS_CSV = "results.csv"
RESULTS_JSON = "results.json"
REPORT_HTML = "report.html"
DEFAULT_PATTERN = "*.csv"

EXIT_WORKER_DIED = 3  # the command's status for a fault that is not the user's

PASS, FAIL, NOT_JUDGED = VERDICTS
CALIBRATED, ERROR = "calibrated", "error"  # the statuses a verdict does not give

# The settings every row repeats, so that a table read on its own says how each sensor
# was calibrated, and --resume can refuse to mix two different runs in one table.
SETTING_COLUMNS = ["output", "output_type", "supply", "low", "high", "reverse", "invert",
                   "mode360", "max_error_percent", "reader_options"]
_SETTING_SET = frozenset(SETTING_COLUMNS)
CODE_COLUMNS = (["offset_code", "gain_code"]
                + [f"code_{k}" for k in range(api.NODES)]
                + [f"value_{k}" for k in range(api.NODES)]
                + ["clamp_code"])
FLOAT_COLUMNS = ["offset_angle", "slope", "clamp_low_percent", "clamp_high_percent"]
ERROR_COLUMNS = [f"error_{when}_{what}" for when in ("before", "after")
                 for what in ("max_percent", "rms_percent", "max_at_travel_percent")]
COLUMNS = (["file", "status", "result_code", "message", "samples"] + SETTING_COLUMNS
           + ["offset_angle", "offset_code", "slope", "gain_code"]
           + [f"code_{k}" for k in range(api.NODES)]
           + [f"value_{k}" for k in range(api.NODES)]
           + ["clamp_low_percent", "clamp_high_percent", "clamp_code"]
           + ERROR_COLUMNS + ["warnings", "notes"])
_INT_COLUMNS = set(CODE_COLUMNS) | {"samples", "result_code", "output_type"}
_NUMBER_COLUMNS = set(FLOAT_COLUMNS) | set(ERROR_COLUMNS) | {"supply", "low", "high",
                                                             "max_error_percent"}
_FLAG_COLUMNS = {"reverse", "invert", "mode360"}
# What the parent reads of a sensor made by a worker (counts, exit status, histograms,
# plots); the rest reaches results.json and report.html as text the worker wrote.
SUMMARY_KEYS = ("file", "status", "result_code", "offset_code", "gain_code",
                "error_after_max_percent", "warnings")


@dataclass(frozen=True)
class Settings:
    """What every sensor of the lot is calibrated with, already checked."""
    output: str
    output_type: int
    supply: float | None
    low: float
    high: float
    reverse: bool
    invert: bool
    mode360: bool
    max_error: float | None
    reader: tuple  # (option, value) of the reader's options, as the command takes them

    def cells(self) -> dict:
        return {
            "output": self.output, "output_type": str(self.output_type),
            "supply": "" if self.supply is None else repr(self.supply),
            "low": repr(self.low), "high": repr(self.high),
            "reverse": _flag_cell(self.reverse), "invert": _flag_cell(self.invert),
            "mode360": _flag_cell(self.mode360),
            "max_error_percent": "" if self.max_error is None else repr(self.max_error),
            # As given on the command line: they decide the samples as much as the rest.
            "reader_options": " ".join(f"--{k.replace('_', '-')} {v}"
                                       for k, v in self.reader if v is not None),
        }

    def library_arguments(self) -> dict:
        """The keywords calibrate() and check() take beside the samples and the output."""
        return dict(supply=self.supply, low=self.low, high=self.high, reverse=self.reverse,
                    invert=self.invert, mode360=self.mode360,
                    output_type=self.output_type if self.output == "raw" else None)


def _flag_cell(on: bool) -> str:
    return "1" if on else "0"


def _code_cell(x: float) -> str:
    # Codes are whole numbers; -0.0 is written 0, and NaN (left untouched) stays empty.
    return f"{x:.0f}" if math.isfinite(x) and x != 0 else ("0" if x == 0 else "")


def _float_cell(x) -> str:
    if x is None:
        return ""
    x = float(x)
    # repr reads back to the same double; the non-finite are left empty, never 'nan'.
    return repr(x) if math.isfinite(x) else ""


# --- one sensor ---------------------------------------------------------------

def _quality(m, result, settings: Settings):
    """The verdict, the predicted errors before and after linearization (largest, RMS,
    where the largest lies) and the warning ids of one calibrated sensor, and what
    makes the curves its plot is drawn from (only a failing or unjudged sensor's are)."""
    from .quality import FULL_SCALE, check
    measured, _ = m.as_read
    q = check(result, measured, settings.output, max_error=settings.max_error,
              positions=m.positions, **settings.library_arguments())
    if settings.max_error is not None:
        verdict = q.verdict
    else:
        verdict = CALIBRATED if q.judged else NOT_JUDGED
    errors = {when: (e.max_percent, e.rms_percent, e.max_at_travel_percent)
              for when, e in (("before", q.error_before), ("after", q.error_after))}
    def curves():
        scale = 100.0 / FULL_SCALE
        return _thin(q.travel, (q.pos0 - q.ideal) * scale, (q.pos1 - q.ideal) * scale)
    return verdict, errors, q.warning_ids, curves


def sensor_row(path: str, settings: Settings):
    """The results.csv row of one file (a dict of strings), and for a sensor that failed
    or was not judged the curves its plot is drawn from (travel, before, after)."""
    from .cli import _samples
    row = dict.fromkeys(COLUMNS, "")
    row.update(settings.cells())
    row["file"] = path
    curves = None
    try:
        problem = _not_regular(path)
        if problem:
            raise InputError(problem)
        m = _samples(_read_args(path, settings))
        row["samples"] = str(m.values.shape[0])
        # What the reader did to the file (a units row skipped, a sweep resampled).
        row["notes"] = _one_line("; ".join(m.notes))
        result = api.calibrate(m.values, settings.output, **settings.library_arguments())
        verdict, errors, ids, c = _quality(m, result, settings)
        curves = c() if verdict in (FAIL, NOT_JUDGED) else None
    except InputError as exc:
        row.update(status=ERROR, message=_one_line(str(exc)))
        return row, None
    except CalibrationError as exc:
        # Only the library raises this, so the file was read: say where, as calibrate does.
        where = f" ({m.where(exc.index)})" if exc.index is not None else ""
        row.update(status=ERROR, result_code=str(exc.code),
                   message=_one_line(f"{exc.meaning}: {exc.detail}{where}"))
        return row, None
    except MemoryError:
        row.update(status=ERROR, message="out of memory")
        return row, None
    except Exception as exc:  # a fault of this program: its row says so, the lot goes on
        row.update(status=ERROR, message=_one_line(f"internal error: "
                                                   f"{exc.__class__.__name__}: {exc}"))
        return row, None
    row["result_code"] = "0"
    row["status"] = verdict
    row["offset_angle"] = _float_cell(result.offset_angle)
    row["slope"] = _float_cell(result.slope)
    row["clamp_low_percent"] = _float_cell(result.clamp_low_percent)
    row["clamp_high_percent"] = _float_cell(result.clamp_high_percent)
    row["offset_code"] = _code_cell(result.offset_code)
    row["gain_code"] = _code_cell(result.gain_code)
    row["clamp_code"] = _code_cell(result.clamp_code)
    for k in range(api.NODES):
        row[f"code_{k}"] = _code_cell(result.linearization_codes[k])
        row[f"value_{k}"] = _code_cell(result.linearization_values[k])
    for when, (mx, rms, at) in errors.items():
        row[f"error_{when}_max_percent"] = _float_cell(mx)
        row[f"error_{when}_rms_percent"] = _float_cell(rms)
        row[f"error_{when}_max_at_travel_percent"] = _float_cell(at)
    row["warnings"] = " ".join(ids)
    return row, curves


def _read_args(path: str, settings: Settings):
    """What `qarnevol calibrate` would have parsed for this file, for its reader."""
    return argparse.Namespace(file=path, output=settings.output, mode360=settings.mode360,
                              known={}, **dict(settings.reader))


def _one_line(text: str) -> str:
    return " ".join(text.split())


def _thin(travel, before, after, points: int = 400):
    """At most about `points` points of each curve, keeping each bucket's lowest and
    highest value, so that a one-sample spike still shows in the drawing."""
    import numpy as np
    order = np.argsort(travel, kind="stable")
    travel, before, after = travel[order], before[order], after[order]
    n = travel.shape[0]
    if n <= points:
        return travel.tolist(), before.tolist(), after.tolist()
    keep = set()
    edges = np.linspace(0, n, points // 2 + 1).astype(int)
    for lo, hi in zip(edges[:-1], edges[1:]):
        if hi > lo:
            for d in (before, after):
                seg = d[lo:hi]
                keep.add(lo + int(seg.argmin()))
                keep.add(lo + int(seg.argmax()))
    idx = np.array(sorted(keep | {0, n - 1}))
    return travel[idx].tolist(), before[idx].tolist(), after[idx].tolist()


# --- the files of a lot -----------------------------------------------------

def discover(paths, pattern: str, out_dir: str | None = None):
    """Measurement files: each path that is not a directory as given, and in each
    directory (and its subdirectories, in name order) the names that match `pattern`,
    leaving out what this command writes in `out_dir`. Each file once, in the order found.
    Returns (files, keys, problems): keys[i] is the real path of files[i], by which it
    is known across runs; problems are the paths that do not exist."""
    files, keys, seen, problems = [], [], set(), []
    own_dir = os.path.realpath(out_dir) if out_dir else None

    def add(path, key):
        if key not in seen:
            seen.add(key)
            files.append(path)
            keys.append(key)

    for path in paths:
        if not os.path.isdir(path):
            if os.path.lexists(path):
                add(path, os.path.realpath(path))  # named on purpose: a row of its own
            else:
                problems.append(path)
            continue
        stack = [(path, os.path.realpath(path))]
        while stack:
            top, real_top = stack.pop()
            try:
                entries = sorted(os.scandir(top), key=lambda e: e.name)
            except OSError as exc:
                raise InputError(f"{top}: cannot list the directory: "
                                 f"{exc.strerror or exc}") from None
            subdirs = []
            for e in entries:
                # One real path a directory, not one a file: a lot has thousands.
                if e.is_dir(follow_symlinks=False):
                    subdirs.append((e.path, os.path.join(real_top, e.name)))
                elif fnmatch.fnmatchcase(e.name, pattern) and not (
                        real_top == own_dir and _ours(e.name)):
                    add(e.path, os.path.realpath(e.path) if e.is_symlink()
                        else os.path.join(real_top, e.name))
            stack.extend(reversed(subdirs))
    return files, keys, problems


def _ours(name: str) -> bool:
    # The three outputs, and the temporary files they are written to before the rename.
    return any(name == n or (name.startswith(f".{n}.") and name.endswith(".tmp"))
               for n in (RESULTS_CSV, RESULTS_JSON, REPORT_HTML))


def _not_regular(path: str) -> str | None:
    # A FIFO or a device named like a measurement would block or never end.
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None  # the reader says why it cannot be read
    return None if stat.S_ISREG(mode) else f"{path}: not a regular file"


# --- the table --------------------------------------------------------------

def _csv_line(row: dict) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow([row[c] for c in COLUMNS])
    # A file name that is not UTF-8 keeps its bytes, so that --resume knows it again.
    return buf.getvalue().encode("utf-8", "surrogateescape")


def _write_all(fd: int, data: bytes) -> None:
    # A write cut short (a full disk, Ctrl-C between two parts) is taken back, so that
    # the table never ends in a cut row.
    start = os.lseek(fd, 0, os.SEEK_END)
    view = memoryview(data)
    try:
        while view:
            view = view[os.write(fd, view):]
    except BaseException:
        try:
            os.ftruncate(fd, start)
        except OSError:
            pass
        raise


def _read_table(path: str, settings: Settings):
    """The rows of an earlier run's results.csv, after checking that this program wrote
    it with the same settings. An incomplete last line (the run was killed while
    writing it) is cut off, and said so."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise InputError(f"--resume: cannot read {path}: {exc.strerror}") from None
    note = None
    if data and not data.endswith(b"\n"):
        cut = data.rfind(b"\n") + 1
        note = f"{path}: the last line was incomplete and is dropped; its file runs again"
        data = data[:cut]
        try:
            with open(path, "r+b") as f:
                f.truncate(cut)
        except OSError as exc:
            raise InputError(f"--resume: cannot repair {path}: {exc.strerror}") from None
    text = data.decode("utf-8", "surrogateescape")
    reader = csv.reader(io.StringIO(text))
    header = next(reader, None)
    if header is None:
        return [], note
    if header != COLUMNS:
        raise InputError(f"--resume: {path} is not a results table of 'qarnevol lot' "
                         f"(its header differs); give another --out")
    want = settings.cells()
    rows = []
    for number, cells in enumerate(reader, start=2):
        if len(cells) != len(COLUMNS):
            raise InputError(f"--resume: {path} line {number} has {len(cells)} cells, not "
                             f"{len(COLUMNS)}; give another --out")
        row = dict(zip(COLUMNS, cells))
        diff = [k for k, v in want.items() if row[k] != v]
        if diff:
            raise InputError(f"--resume: {path} line {number} was calibrated with other "
                             f"settings ({', '.join(diff)}); give the same options or "
                             f"another --out")
        rows.append(row)
    return rows, note


def typed(row: dict) -> dict:
    """A results.csv row with numbers as numbers, flags as bools and missing values as
    None: the form results.json and the report use."""
    out = {}
    for k, v in row.items():
        if k == "warnings":
            out[k] = v.split() if v else []
        elif v == "" and k not in ("file", "status", "message", "output", "reader_options"):
            out[k] = None
        elif k in _INT_COLUMNS:
            out[k] = int(v)
        elif k in _NUMBER_COLUMNS:
            out[k] = float(v)
        elif k in _FLAG_COLUMNS:
            out[k] = v == "1"
        else:
            out[k] = v
    return out


def counts(rows) -> dict:
    out = {}
    for r in rows:
        out[r["status"]] = out.get(r["status"], 0) + 1
    return out


def exit_status(sensors, judged: bool) -> int:
    """0 every sensor passed (without a limit: calibrated and judged), 2 no file could
    be read, 4 otherwise."""
    from .cli import EXIT_NOT_PASSED
    if not sensors or all(s["result_code"] is None for s in sensors):
        return 2
    good = PASS if judged else CALIBRATED
    return 0 if all(s["status"] == good for s in sensors) else EXIT_NOT_PASSED


# --- workers ----------------------------------------------------------------

_worker_settings: Settings | None = None


def _keep_freed_memory() -> None:
    """glibc hands freed memory back to the system as soon as enough of the heap's top
    is free, and the next sensor's arrays fault it in again page by page: measured,
    that was half the time of a lot of 2000 files on one core, and it grows with the
    lot. A lot's processes are short-lived; they keep what they freed."""
    if not sys.platform.startswith("linux"):
        return
    import ctypes
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # not glibc
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    mallopt(m_mmap_threshold, 32 << 20)   # glibc's largest: big arrays from the heap too
    mallopt(m_trim_threshold, 256 << 20)


def _init_worker(settings: Settings) -> None:
    global _worker_settings
    _keep_freed_memory()  # again: a worker that is not forked starts afresh
    # Ctrl-C reaches the whole process group; the parent alone decides what stops.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker_settings = settings


def _finished(path: str, settings: Settings):
    # The table's line, the JSON line and the report's row are made here, in the
    # worker, and the parent gets only what it reads: its share is serial.
    row, curves = sensor_row(path, settings)
    t = typed(row)
    return _entry(t, {k: t[k] for k in SUMMARY_KEYS}), _csv_line(row), curves


def _entry(t: dict, summary: dict):
    """(summary, JSON line, report row) of a typed row."""
    from .report import table_row
    return summary, _json_line(t), table_row(t)


def _json_line(t: dict) -> str:
    return json.dumps({k: v for k, v in t.items() if k not in _SETTING_SET},
                      allow_nan=False)


def _work(paths: list):
    return [_finished(path, _worker_settings) for path in paths]


def _results(files, settings: Settings, jobs: int, pool_box: list):
    """Lists of ((summary, JSON line, report row), its line of the table, curves), one
    file's or one chunk's, as they finish, from `jobs` processes."""
    jobs = min(jobs, len(files))  # no idle worker processes for a small lot
    # What is loaded now (numpy, this package) is left out of garbage collections: a full
    # one went through all of it again every few sensors, 0.8 of 2.0 ms a sensor on one
    # core, and in forked workers it touched, and so copied, every page of it (a quarter
    # of their system time). A sensor leaves thousands of small objects and hardly any
    # cycles: collecting less often took another tenth (1.20 to 1.08 ms a sensor).
    gc.freeze()
    gc.set_threshold(20000)
    if jobs <= 1:
        for path in files:
            yield [_finished(path, settings)]
        return
    import multiprocessing
    from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, wait
    ctx = multiprocessing.get_context("fork" if sys.platform.startswith("linux") else None)
    api.version()  # the library loaded once, before the workers are made from this process
    # Unlike multiprocessing.Pool, which waits for ever for the work of a worker that was
    # killed, this executor says so (BrokenProcessPool).
    # Ctrl-C is held back while the workers are forked: one that arrived half way through
    # a fork, or in a worker before it ignores Ctrl-C, left tracebacks and a hung lot.
    # The workers inherit the block; the parent gets a held Ctrl-C once they are made.
    blocked = hasattr(signal, "pthread_sigmask")
    if blocked:
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        pool = ProcessPoolExecutor(jobs, ctx, _init_worker, (settings,))
        pool_box.append(pool)
        # Chunks keep the traffic between processes small beside the work of a sensor,
        # while leaving each worker several of them so that they end at about one time.
        chunk = max(1, min(16, len(files) // (jobs * 8)))
        starts = iter(range(0, len(files), chunk))
        # A few chunks a worker in hand, the next sent as one comes back: submitting a
        # lot's hundreds of chunks at once held the parent (and the workers' first
        # chunks) for a third of a second, and made Ctrl-C cancel them all.
        pending = set()

        def submit_next():
            i = next(starts, None)
            if i is not None:
                pending.add(pool.submit(_work, files[i:i + chunk]))

        for _ in range(3 * jobs):
            submit_next()
    finally:
        if blocked:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    while pending:
        done, pending = wait(pending, return_when=FIRST_COMPLETED)
        # Those that came back are handed on before a failure among them, or in sending
        # the next ones (a killed worker's), ends the lot: a set has them in any order.
        for future in sorted(done, key=lambda f: f.exception() is not None):
            yield future.result()
        for _ in done:
            submit_next()


# --- the command ------------------------------------------------------------

def add_parser(sub) -> None:
    """The lot subcommand, on the command's subparsers."""
    from .cli import add_calibration_options, add_sample_options
    p = sub.add_parser(
        "lot", help="calibrate every measurement file of a lot, with a report",
        description="Calibrate every measurement file with the same settings on all cores, "
        "and write DIR/results.csv (a row as each sensor finishes), DIR/results.json and "
        "DIR/report.html. Exit status: 0 every sensor passed (without --max-error: "
        "calibrated and judged), 4 otherwise, 2 no file could be read, 3 a worker "
        "process died, 130 interrupted.")
    p.add_argument("paths", nargs="+", metavar="PATH",
                   help="measurement files, or directories searched for --pattern")
    p.add_argument("--pattern", default=DEFAULT_PATTERN, metavar="GLOB",
                   help="file names searched for in directories (default: %(default)s)")
    add_sample_options(p)
    add_calibration_options(p)
    reader = argparse.ArgumentParser(add_help=False)
    add_reader_options(reader)
    p.set_defaults(reader_options=tuple(a.dest for a in reader._actions))
    p.add_argument("--out", required=True, metavar="DIR",
                   help="directory for results.csv, results.json and report.html")
    p.add_argument("--jobs", metavar="N", help="worker processes (default: one a core)")
    p.add_argument("--resume", action="store_true",
                   help="go on with DIR/results.csv: skip the files already in it")
    p.add_argument("--quiet", action="store_true", help="no progress bar, no summary")
    p.set_defaults(func=cmd_lot)


def _settings(args) -> Settings:
    from .cli import _level, _max_error, _output_type, _supply
    from .reader import read
    ot = _output_type(args.output, args.output_type)
    supply = _supply(args.output, args.supply)
    low = _level(args.low, "--low", ot, 0.0, 43000.0)
    high = _level(args.high, "--high", ot, 22000.0, 65535.0)
    settings = Settings(args.output, ot, supply, low, high, bool(args.reverse),
                        bool(args.invert), bool(args.mode360), _max_error(args.max_error),
                        tuple((k, getattr(args, k)) for k in args.reader_options))
    # A wrong reader option would fail every row alike: say it once, before any work.
    # The reader checks its options before it opens the file.
    try:
        read(_read_args(os.devnull, settings))
    except InputError as exc:
        if not str(exc).startswith(os.devnull):
            raise
    return settings


def _jobs(text: str | None) -> int:
    if text is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:
            return max(1, os.cpu_count() or 1)
    if not text.isdigit() or not 1 <= int(text) <= 1024:
        raise InputError(f"--jobs {text}: give a whole number of processes from 1 to 1024")
    return int(text)


def _open_table(out_dir: str, resume: bool, settings: Settings):
    """The file descriptor of results.csv opened for appending, and the rows already in
    it; refuses to touch a table it would damage."""
    if os.path.lexists(out_dir) and not os.path.isdir(out_dir):
        raise InputError(f"--out {out_dir}: not a directory")
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as exc:
        raise InputError(f"--out {out_dir}: cannot make the directory: "
                         f"{exc.strerror or exc}") from None
    path = os.path.join(out_dir, RESULTS_CSV)
    rows, note = [], None
    exists = os.path.lexists(path)
    if exists and not resume:
        raise InputError(f"--out {out_dir}: {RESULTS_CSV} is already there; add --resume to "
                         f"go on with it, or give another directory")
    if exists and not os.path.isfile(path):
        raise InputError(f"--resume: {path} is not a regular file")
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
    except OSError as exc:
        raise InputError(f"--out {out_dir}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    try:
        if fcntl is not None:
            # Two lots resumed into one directory would each run the other's files.
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise InputError(f"--out {out_dir}: another 'qarnevol lot' is writing "
                                 f"there") from None
        if exists:
            rows, note = _read_table(path, settings)
        if os.fstat(fd).st_size == 0:
            header = io.StringIO()
            csv.writer(header, lineterminator="\n").writerow(COLUMNS)
            try:
                _write_all(fd, header.getvalue().encode("utf-8"))
            except OSError as exc:
                if not exists:  # an empty table would only stop the next run
                    try:
                        os.unlink(path)
                    except OSError:
                        pass
                raise InputError(f"--out {out_dir}: cannot write {RESULTS_CSV}: "
                                 f"{exc.strerror or exc}") from None
    except BaseException:
        os.close(fd)
        raise
    return fd, rows, note


def cmd_lot(args, out) -> int:
    from concurrent.futures.process import BrokenProcessPool

    from .cli import EXIT_INTERRUPTED, PROG
    settings = _settings(args)
    jobs = _jobs(args.jobs)
    files, keys, missing = discover(args.paths, args.pattern, args.out)
    if missing:
        raise InputError(f"{missing[0]}: no such file or directory")
    if not files:
        raise InputError(f"no file matches --pattern {args.pattern!r} in "
                         f"{', '.join(args.paths)}")
    fd, earlier, note = _open_table(args.out, args.resume, settings)
    if note:
        print(f"{PROG}: note: {note}", file=sys.stderr)
    done = {os.path.realpath(r["file"]) for r in earlier}
    todo = [f for f, k in zip(files, keys) if k not in done]
    _keep_freed_memory()
    entries = [_entry(t, t) for t in map(typed, earlier)]
    curves = {}
    pool_box = []
    bar = None
    interrupted = worker_died = False
    try:
        if todo and not args.quiet and sys.stderr.isatty():
            bar = _progress_bar(len(todo))
        for batch in _results(todo, settings, jobs, pool_box):
            # Complete rows only, a chunk's in one write.
            _write_all(fd, b"".join(line for _, line, _ in batch))
            for entry, _, c in batch:
                entries.append(entry)
                if c is not None:
                    curves[entry[0]["file"]] = c
            if bar is not None:
                bar.update(len(batch))
    except KeyboardInterrupt:
        interrupted = True
    except BrokenProcessPool:
        interrupted = worker_died = True
    except OSError as exc:
        raise InputError(f"--out {args.out}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    finally:
        if pool_box:
            # Workers finish the chunk in hand (a moment) and take no other.
            pool_box[0].shutdown(wait=False, cancel_futures=True)
        if bar is not None:
            bar.close()
        os.close(fd)

    sensors = [e[0] for e in entries]
    # A second Ctrl-C must not leave the report half made; it is a moment's work.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        if not interrupted:
            missing_curves = [r["file"] for r in sensors
                              if r["status"] in (FAIL, NOT_JUDGED) and r["file"] not in curves]
            for path in missing_curves[:_report_plot_limit()]:
                curves[path] = sensor_row(path, settings)[1]
        _write_outputs(args.out, entries, curves, settings, interrupted, len(files))
    finally:
        signal.signal(signal.SIGINT, previous)
    status = exit_status(sensors, settings.max_error is not None)
    if worker_died:
        print(f"{PROG}: error: a worker process ended without a word (killed, or out of "
              f"memory?) after {len(sensors)} of {len(files)} sensors; their rows are kept, "
              f"and --resume runs the rest", file=sys.stderr)
        return EXIT_WORKER_DIED
    if interrupted:
        print(f"{PROG}: interrupted after {len(sensors)} of {len(files)} sensors; the rest "
              f"runs with --resume", file=sys.stderr)
        return EXIT_INTERRUPTED
    if not args.quiet:
        c = counts(sensors)
        print(f"{len(sensors)} sensor{'s' if len(sensors) != 1 else ''}: "
              + ", ".join(f"{n} {s}" for s, n in c.items())
              + f"; {os.path.join(args.out, REPORT_HTML)}", file=out)
    return status


def _progress_bar(total: int):
    try:
        from tqdm import tqdm
    except ImportError:  # python3-tqdm is optional: the lot runs the same without it
        return None
    tqdm.monitor_interval = 0  # no helper thread beside the workers
    return tqdm(total=total, unit="sensor", file=sys.stderr, leave=False)


def _report_plot_limit() -> int:
    from .report import MAX_PLOTS
    return MAX_PLOTS


def _write_outputs(out_dir, entries, curves, settings: Settings, interrupted: bool,
                   total: int) -> None:
    """results.json and report.html from the (summary, JSON line, report row) of every
    sensor, in file order."""
    from ._files import write_atomic
    from .report import render
    entries = sorted(entries, key=lambda e: e[0]["file"])
    sensors = [e[0] for e in entries]
    head = {"settings": typed(settings.cells()) | dict(settings.reader),
            "files": total, "interrupted": interrupted, "counts": counts(sensors)}
    write_atomic(os.path.join(out_dir, RESULTS_JSON),
                 _json_text(head, [e[1] for e in entries]), "--out")
    write_atomic(os.path.join(out_dir, REPORT_HTML),
                 render(sensors, curves, settings, interrupted, total,
                        [e[2] for e in entries]), "--out")


def _json_text(head: dict, lines: list) -> list:
    """results.json as pieces of text. One sensor a line: readable, and written by
    json's fast encoder, which an indent would turn off (seconds for a lot of 10,000)."""
    pieces = [json.dumps(head, allow_nan=False)[:-1] + ', "sensors": [\n']
    for k, line in enumerate(lines):
        if k:
            pieces.append(",\n")
        pieces.append(line)
    pieces.append("\n]}\n")
    return pieces
