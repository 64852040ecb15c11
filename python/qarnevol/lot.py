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

import contextlib
import csv
import fnmatch
import functools
import gc
import io
import itertools
import json
import math
import os
import signal
import stat
import sys
from dataclasses import dataclass, replace

from . import _native, api
from .errors import CalibrationError
from .inputs import InputError
from .options import (add_calibration_options, add_sample_options, high_level, low_level,
                      max_error, output_type, samples, supply)
from .program import PACKAGE_VERSION, PROG, Exit
from .shaping import ReaderOptions, check_options
from .verdicts import CALIBRATED, ERROR, FAIL, NOT_JUDGED, PASS, STATUSES, counts, verdict_text

try:
    import fcntl
except ImportError:  # Windows: no advisory locks
    fcntl = None

__all__ = ["COLUMNS", "Settings", "add_parser", "sensor_row", "discover", "typed"]

RESULTS_CSV = "results.csv"
RESULTS_JSON = "results.json"
REPORT_HTML = "report.html"
DEFAULT_PATTERN = "*.csv"

# The settings every row repeats, so that a table read on its own says how each sensor
# was calibrated, and --resume can refuse to mix two different runs in one table.
SETTING_COLUMNS = ["output", "output_type", "supply", "low", "high", "reverse", "invert",
                   "mode360", "max_error_percent", "reader_options"]
# Who made a row, where and when. A table is resumed only by the same versions; the
# run's start, host and station are a record, and differ between runs of one lot.
VERSION_COLUMNS = ["tool_version", "library_version"]
RUN_COLUMNS = VERSION_COLUMNS + ["started", "host", "station"]
_SAME_IN_EVERY_ROW = frozenset(SETTING_COLUMNS + VERSION_COLUMNS)
CODE_COLUMNS = (["offset_code", "gain_code"]
                + [f"code_{k}" for k in range(api.NODES)]
                + [f"value_{k}" for k in range(api.NODES)]
                + ["clamp_code"])
ERROR_COLUMNS = [f"error_{when}_{what}" for when in ("before", "after")
                 for what in ("max_percent", "rms_percent", "max_at_travel_percent")]

# Every column of results.csv in its order, with the kind of its cells: "text", "int"
# (codes, counts), "number" (a double written by repr), "flag" (0 or 1), "ids" (words
# separated by spaces) or "lines" (sentences, one a line). A new column is one entry
# here and its cell in sensor_row(); a table without it still resumes (it reads empty).
_COLUMN_KINDS = (
    [("file", "text"), ("status", "text"), ("result_code", "int"), ("message", "text"),
     ("samples", "int")]
    + [(c, "text") for c in ("output", "reader_options")]
    + [("output_type", "int")]
    + [(c, "number") for c in ("supply", "low", "high")]
    + [(c, "flag") for c in ("reverse", "invert", "mode360")]
    + [("max_error_percent", "number")]
    + [("offset_angle", "number"), ("offset_code", "int"), ("slope", "number"),
       ("gain_code", "int")]
    + [(f"code_{k}", "int") for k in range(api.NODES)]
    + [(f"value_{k}", "int") for k in range(api.NODES)]
    + [("clamp_low_percent", "number"), ("clamp_high_percent", "number"),
       ("clamp_code", "int")]
    + [(c, "number") for c in ERROR_COLUMNS]
    + [("uncertainty_percent", "number"), ("noise_percent", "number"),
       ("position_column", "text")]
    + [("warnings", "ids"), ("warning_messages", "lines"), ("warning_records", "ids"),
       ("notes", "text")]
    + [(c, "text") for c in RUN_COLUMNS]
)
_KIND = dict(_COLUMN_KINDS)
COLUMNS = [c for c, _ in _COLUMN_KINDS]
_LIST_COLUMNS = [c for c, k in _COLUMN_KINDS if k in ("ids", "lines")]
_NODE_COLUMNS = [(f"code_{k}", f"value_{k}") for k in range(api.NODES)]
# What a table must have to be resumed at all: the rest may be missing from a table an
# earlier build of the same version wrote.
_REQUIRED = ["file", "status", "result_code"] + SETTING_COLUMNS + VERSION_COLUMNS
# What the parent reads of a sensor made by a worker (counts, exit status, histograms,
# plots, the report's sections); the rest reaches results.json and report.html as text
# the worker wrote.
SUMMARY_KEYS = ("file", "status", "result_code", "message", "offset_code", "gain_code",
                "error_after_max_percent", "warnings", "warning_messages")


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
    reader: ReaderOptions
    run: tuple = ()  # (column, value) of RUN_COLUMNS: versions, start, host, station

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
                                       for k, v in self.reader.items() if v is not None),
        }

    @functools.cached_property
    def _empty_row(self) -> dict:
        return typed(dict.fromkeys(COLUMNS, "") | self.cells() | dict(self.run))

    def empty_row(self) -> dict:
        """A typed row of this run with no sensor in it yet: the settings and the run's
        cells filled, the rest empty as typed() reads an empty cell."""
        row = self._empty_row.copy()
        for c in _LIST_COLUMNS:   # never shared between rows
            row[c] = []
        return row

    def library_arguments(self) -> dict:
        """The keywords calibrate() and check() take beside the samples and the output."""
        return dict(supply=self.supply, low=self.low, high=self.high, reverse=self.reverse,
                    invert=self.invert, mode360=self.mode360,
                    output_type=self.output_type if self.output == "raw" else None)


def _flag_cell(on: bool) -> str:
    return "1" if on else "0"


def _number(x) -> float | None:
    # The non-finite are left empty, never 'nan'.
    if x is None:
        return None
    x = float(x)
    return x if math.isfinite(x) else None


def _code(x) -> int | None:
    """A code as a whole number, as code_text() writes it: rounded half to even, -0.0 as
    0, None for a result left untouched."""
    if x is None:
        return None
    x = float(x)
    return int(round(x)) if math.isfinite(x) else None


# --- one sensor ---------------------------------------------------------------

def _quality(m, result, settings: Settings):
    """The verdict, its sentence, the predicted errors before and after linearization
    (largest, RMS, where the largest lies), the warnings (id, sentence) of one calibrated
    sensor, and what makes the curves its plot is drawn from (only a failing or unjudged
    sensor's are)."""
    from .quality import PERCENT_PER_CODE, check_measurement
    q = check_measurement(m, result, settings.output, settings.max_error,
                          **settings.library_arguments())
    if settings.max_error is not None:
        verdict, sentence = q.verdict, verdict_text(q)
    elif q.judged:
        verdict, sentence = CALIBRATED, ""
    else:  # the same sentence as with a limit: why there is no verdict
        verdict = NOT_JUDGED
        sentence = verdict_text(replace(q, verdict=NOT_JUDGED))
    errors = {when: (e.max_percent, e.rms_percent, e.max_at_travel_percent)
              for when, e in (("before", q.error_before), ("after", q.error_after))}
    _, lines = m.as_read
    warnings = [(w.id, w.message if w.index is None
                 else f"{w.message} (line {lines[w.index]})") for w in q.warnings]
    figures = {"uncertainty_percent": _number(q.uncertainty_percent),
               "noise_percent": _number(q.noise_percent),
               "warning_records": [w.record for w in q.warnings]}

    def curves():
        scale = PERCENT_PER_CODE
        return _thin(q.travel, (q.pos0 - q.ideal) * scale, (q.pos1 - q.ideal) * scale)
    return verdict, sentence, errors, warnings, figures, curves


def sensor_row(path: str, settings: Settings):
    """The typed row of one file (as typed() reads its line of results.csv), and for a
    sensor that failed or was not judged the curves its plot is drawn from (travel,
    before, after)."""
    row = settings.empty_row()
    row["file"] = path
    curves = m = None
    try:
        problem = _not_regular(path)
        if problem:
            raise InputError(problem)
        m = samples(path, settings.reader, settings.output, settings.mode360, settings.supply)
        row["samples"] = m.values.shape[0]
        # What the reader did to the file (a units row skipped, a sweep resampled).
        row["notes"] = _one_line("; ".join(m.notes))
        result = api.calibrate(m.values, settings.output, **settings.library_arguments())
        row["position_column"] = m.position_column or ""
        verdict, sentence, errors, warnings, figures, c = _quality(m, result, settings)
        curves = c() if verdict in (FAIL, NOT_JUDGED) else None
    except InputError as exc:
        row.update(status=ERROR, message=_one_line(str(exc)))
        return row, None
    except CalibrationError as exc:
        # Only the library raises this, but it may be while the file is read (--smooth
        # auto measures its noise): say where when it was read, as calibrate does.
        read = exc.index is not None and m is not None
        where = f" ({m.where(exc.index)})" if read else ""
        row.update(status=ERROR, result_code=int(exc.code),
                   message=_one_line(f"{exc.meaning}: {exc.detail}{where}"))
        return row, None
    except MemoryError:
        row.update(status=ERROR, message="out of memory")
        return row, None
    except Exception as exc:  # a fault of this program: its row says so, the lot goes on
        row.update(status=ERROR, message=_one_line(f"internal error: "
                                                   f"{exc.__class__.__name__}: {exc}"))
        return row, None
    row["result_code"] = 0
    row["status"] = verdict
    row["offset_angle"] = _number(result.offset_angle)
    row["slope"] = _number(result.slope)
    row["clamp_low_percent"] = _number(result.clamp_low_percent)
    row["clamp_high_percent"] = _number(result.clamp_high_percent)
    row["offset_code"] = _code(result.offset_code)
    row["gain_code"] = _code(result.gain_code)
    row["clamp_code"] = _code(result.clamp_code)
    for k in range(api.NODES):
        row[_NODE_COLUMNS[k][0]] = _code(result.linearization_codes[k])
        row[_NODE_COLUMNS[k][1]] = _code(result.linearization_values[k])
    for when, (mx, rms, at) in errors.items():
        row[f"error_{when}_max_percent"] = _number(mx)
        row[f"error_{when}_rms_percent"] = _number(rms)
        row[f"error_{when}_max_at_travel_percent"] = _number(at)
    row.update(figures)
    row["message"] = sentence
    row["warnings"] = [w for w, _ in warnings]
    row["warning_messages"] = [_one_line(text) for _, text in warnings]
    return row, curves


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

@dataclass
class Found:
    """The files of a lot, in the order found."""
    paths: list      # absolute, as results.csv records them
    keys: list       # real paths: one file has one whatever names it
    shown: list      # as the report shows them: relative to the argument that found them
    missing: list    # arguments that do not exist
    skipped: list    # tables this command wrote, found among the measurements


def discover(paths, patterns, out_dir: str | None = None) -> Found:
    """Measurement files: each path that is not a directory as given, and in each
    directory (and its subdirectories, in name order) the names that match one of
    `patterns`, leaving out what this command writes in `out_dir` and the tables it
    wrote elsewhere (an earlier lot's output kept among the measurements). Each file
    once, in the order found."""
    if isinstance(patterns, str):
        patterns = [patterns]
    found = Found([], [], [], [], [])
    seen = set()
    own_dir = os.path.realpath(out_dir) if out_dir else None

    def add(path, key, shown):
        if key not in seen:
            seen.add(key)
            found.paths.append(os.path.abspath(path))
            found.keys.append(key)
            found.shown.append(shown)

    for path in paths:
        if not os.path.isdir(path):
            if os.path.lexists(path):
                add(path, os.path.realpath(path), path)  # named on purpose: a row of its own
            else:
                found.missing.append(path)
            continue
        stack = [(path, os.path.realpath(path), "")]
        while stack:
            top, real_top, rel_top = stack.pop()
            try:
                entries = sorted(os.scandir(top), key=lambda e: e.name)
            except OSError as exc:
                raise InputError(f"{top}: cannot list the directory: "
                                 f"{exc.strerror or exc}") from None
            subdirs = []
            for e in entries:
                rel = rel_top + e.name
                # One real path a directory, not one a file: a lot has thousands.
                if e.is_dir(follow_symlinks=False):
                    subdirs.append((e.path, os.path.join(real_top, e.name), rel + os.sep))
                elif any(fnmatch.fnmatchcase(e.name, p) for p in patterns) and not (
                        real_top == own_dir and _ours(e.name)):
                    if e.name in _OUTPUTS and _written_here(e.path, e.name):
                        found.skipped.append(e.path)
                        continue
                    add(e.path, os.path.realpath(e.path) if e.is_symlink()
                        else os.path.join(real_top, e.name), rel)
            stack.extend(reversed(subdirs))
    return found


_OUTPUTS = (RESULTS_CSV, RESULTS_JSON, REPORT_HTML)
GENERATOR = "qarnevol lot"  # in results.json and report.html, so that a lot knows them


def _ours(name: str) -> bool:
    # The three outputs, and the temporary files they are written to before the rename.
    return any(name == n or (name.startswith(f".{n}.") and name.endswith(".tmp"))
               for n in _OUTPUTS)


def _written_here(path: str, name: str) -> bool:
    """Whether an output's name found among the measurements holds what this command
    writes under that name (its start says so); another program's file of that name is
    a measurement like any other."""
    try:
        with open(path, "rb") as f:
            head = f.read(512)
    except OSError:
        return False
    if name == RESULTS_CSV:
        return head.startswith(_HEADER_LINE[:64])
    if name == RESULTS_JSON:
        return head.startswith(b'{"generator": "qarnevol lot"') or \
            head.startswith(b'{"settings": {"output": ')   # written before it said so
    return head.startswith(b"<!DOCTYPE html>") and (
        b'<meta name="generator" content="qarnevol lot">' in head
        or b"<title>Lot report: " in head)


def _not_regular(path: str) -> str | None:
    # A FIFO or a device named like a measurement would block or never end.
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return None  # the reader says why it cannot be read
    return None if stat.S_ISREG(mode) else f"{path}: not a regular file"


# --- the table --------------------------------------------------------------

def _csv_line(row: dict) -> bytes:
    """The table's line of a row of cells (text), as read from a table."""
    return _line([row.get(c, "") for c in COLUMNS])


def _typed_line(t: dict) -> bytes:
    """The table's line of a typed row: what typed() reads back as `t`."""
    # The csv writer writes a number as repr() does and None as an empty cell, as the
    # table has them: only flags and lists are written here.
    cells = [t[c] for c in COLUMNS]
    for i, cell in _CELLS_WRITTEN_HERE:
        cells[i] = cell(cells[i])
    return _line(cells)


def _line(cells: list) -> bytes:
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerow(cells)
    # A file name that is not UTF-8 keeps its bytes, so that --resume knows it again.
    return buf.getvalue().encode("utf-8", "surrogateescape")


def _flag_text(v) -> str:
    return "" if v is None else _flag_cell(v)


_CELLS_WRITTEN_HERE = [(i, {"flag": _flag_text, "ids": " ".join, "lines": "\n".join}[k])
                       for i, (_, k) in enumerate(_COLUMN_KINDS) if k in ("flag", "ids", "lines")]


_HEADER_LINE = _csv_line(dict(zip(COLUMNS, COLUMNS)))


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


def _complete_records(data: bytes) -> int:
    """The length of the complete records at the start of a table: up to the last line
    end outside quotes. A file name may hold a line end inside its quotes, so a run
    killed while writing that row leaves a line end that is not a record's end."""
    end = pos = quotes = 0
    for piece in data.split(b"\n")[:-1]:
        pos += len(piece) + 1
        quotes += piece.count(b'"')
        if quotes % 2 == 0:
            end = pos
    return end


def _read_table(path: str, data: bytes, settings: Settings):
    """The rows of an earlier run's results.csv given as `data`, after checking that this
    program wrote it, with the same versions and settings; and the length of its
    complete records (shorter than `data` when the run was killed writing a row; -1
    when the table must be written again in this version's columns). Nothing is changed
    here: a table that is not ours is refused as it is."""
    end = _complete_records(data)
    text = data[:end].decode("utf-8", "surrogateescape")
    reader = csv.reader(io.StringIO(text, newline=""))
    header = next(reader, None)
    if header is None:
        # Nothing but a header being written when the run was stopped, or nothing at all.
        if not _HEADER_LINE.startswith(data):
            raise InputError(f"--resume: {path} is not a results table of 'qarnevol lot'; "
                             f"give another --out")
        return [], end
    if header[:2] != ["file", "status"] or not set(header) <= set(COLUMNS) or \
            len(set(header)) != len(header):
        raise InputError(f"--resume: {path} is not a results table of 'qarnevol lot' "
                         f"(its header differs); give another --out")
    mine = dict(settings.run)
    this = _versions_text(mine)
    missing = [c for c in _REQUIRED if c not in header]
    if any(c in missing for c in VERSION_COLUMNS):
        raise InputError(f"--resume: {path} was written by an earlier qarnevol that records "
                         f"no version; this is {this}; give another --out")
    if missing:
        raise InputError(f"--resume: {path} is not a results table of 'qarnevol lot' "
                         f"(no column {missing[0]}); give another --out")
    want = settings.cells()
    rows = []
    for cells in reader:
        number = reader.line_num
        if len(cells) != len(header):
            raise InputError(f"--resume: {path} line {number} has {len(cells)} cells, not "
                             f"{len(header)}; give another --out")
        row = dict.fromkeys(COLUMNS, "")
        row.update(zip(header, cells))
        theirs = {c: row[c] for c in VERSION_COLUMNS}
        if theirs != {c: mine.get(c) for c in VERSION_COLUMNS}:
            raise InputError(f"--resume: {path} line {number} was written by "
                             f"{_versions_text(theirs)}; this is {this}; give another --out")
        diff = [k for k, v in want.items() if row[k] != v]
        if diff:
            raise InputError(f"--resume: {path} line {number} was calibrated with other "
                             f"settings ({', '.join(diff)}); give the same options or "
                             f"another --out")
        try:
            if row["status"] not in STATUSES:
                raise ValueError(f"status {row['status'][:32]!r} is not one of "
                                 f"{', '.join(STATUSES)}")
            typed(row)
        except ValueError as exc:
            raise InputError(f"--resume: {path} line {number}: {exc}; give another "
                             f"--out") from None
        rows.append(row)
    # A table of fewer columns is written again with all of them before rows are added.
    return rows, end if header == COLUMNS else -1


def _versions_text(cells: dict) -> str:
    return (f"qarnevol {cells.get('tool_version') or '?'} with library "
            f"{cells.get('library_version') or '?'}")


def typed(row: dict) -> dict:
    """A results.csv row with numbers as numbers, flags as bools and missing values as
    None: the form results.json and the report use. ValueError names a cell that is not
    of its column's kind (a table edited by hand, or not this command's)."""
    out = {}
    for k, v in row.items():
        kind = _KIND.get(k, "text")
        # Text as it is, without a call: every sensor's row passes here once.
        out[k] = v if kind == "text" else _typed_cell(k, v, kind)
    return out


def _typed_cell(column: str, v: str, kind: str):
    if kind == "ids":
        return v.split()
    if kind == "lines":
        return v.split("\n") if v else []
    if kind == "text":
        return v
    if v == "":
        return None
    try:
        if kind == "int":
            # isdigit() alone takes '²'; a code has a few digits, never thousands.
            digits = v[1:] if v[:1] == "-" else v
            if not (digits.isascii() and digits.isdigit() and len(digits) <= 12):
                raise ValueError
            return int(v)
        if kind == "number":
            x = float(v)
            if not math.isfinite(x) or not v.isascii():
                raise ValueError
            return x
        if v not in ("0", "1"):
            raise ValueError
        return v == "1"
    except ValueError:
        what = {"int": "a whole number", "number": "a finite number", "flag": "0 or 1"}
        raise ValueError(f"{column} {v[:32]!r} is not {what[kind]}") from None


def exit_status(sensors, judged: bool) -> int:
    """0 every sensor passed (without a limit: calibrated and judged), 2 no file could
    be read, 4 otherwise."""
    if not sensors or all(s["result_code"] is None for s in sensors):
        return Exit.UNUSABLE
    good = PASS if judged else CALIBRATED
    return Exit.OK if all(s["status"] == good for s in sensors) else Exit.NOT_PASSED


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


def _finished(job, settings: Settings):
    # The table's line, the JSON line and the report's row are made here, in the
    # worker, and the parent gets only what it reads: its share is serial.
    index, path, shown = job
    t, curves = sensor_row(path, settings)
    return _entry(t, index, shown), _typed_line(t), curves


def _entry(t: dict, index: int, shown: str):
    """(summary, JSON line, report row) of a typed row; the summary also holds the row's
    place in the lot (`index`, the order its file was found) and its name as shown."""
    from .report import table_row
    summary = {k: t.get(k) for k in SUMMARY_KEYS}
    summary.update(index=index, shown=shown)
    return summary, _json_line(t), table_row(t, shown, index)


def _json_line(t: dict) -> str:
    # The settings and versions, the same in every row, are said once at the top.
    return json.dumps({k: v for k, v in t.items() if k not in _SAME_IN_EVERY_ROW},
                      allow_nan=False)


def _work(jobs: list):
    return [_finished(job, _worker_settings) for job in jobs]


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
        for job in files:
            yield [_finished(job, settings)]
        return
    import multiprocessing
    from concurrent.futures import FIRST_COMPLETED, ProcessPoolExecutor, wait
    ctx = multiprocessing.get_context("fork" if sys.platform.startswith("linux") else None)
    api.version()  # the library loaded once, before the workers are made from this process
    # So too what every worker would otherwise load for itself at its first sensor: the
    # check library and the report's module. A check library that cannot be loaded is
    # left to each sensor's row to say, as without workers.
    from . import report  # noqa: F401
    with contextlib.suppress(OSError):
        _native.check_library()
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
        # Each chunk costs the parent a few thread wake-ups and a pickle, about 1.4 ms:
        # chunks of 64 instead of 16 took a third off the parent's CPU time in a lot of
        # 10,000, and 256 instead of 64 a sixth again (0.097 to 0.080 ms a sensor). A
        # chunk of 256 is a fraction of a second of a worker's time.
        chunk = max(1, min(256, len(files) // (jobs * 8)))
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
    p = sub.add_parser(
        "lot", help="calibrate every measurement file of a lot, with a report",
        description="Calibrate every measurement file with the same settings on all cores, "
        "and write DIR/results.csv (a row as each sensor finishes), DIR/results.json and "
        "DIR/report.html. Exit status: 0 every sensor passed (without --max-error: "
        "calibrated and judged), 4 otherwise, 2 no file could be read, 3 a worker "
        "process died, 130 interrupted.")
    p.add_argument("paths", nargs="+", metavar="PATH",
                   help="measurement files, or directories searched for --pattern")
    p.add_argument("--pattern", action="append", metavar="GLOB",
                   help=f"file names searched for in directories; give it again for more "
                        f"(default: {DEFAULT_PATTERN})")
    add_sample_options(p)
    add_calibration_options(p)
    p.add_argument("--out", required=True, metavar="DIR",
                   help="directory for results.csv, results.json and report.html")
    p.add_argument("--jobs", metavar="N", help="worker processes (default: one a core)")
    p.add_argument("--resume", action="store_true",
                   help="go on with DIR/results.csv: skip the files already in it")
    p.add_argument("--station", metavar="NAME",
                   help="the test station, recorded in every row and in the report")
    p.add_argument("--quiet", action="store_true", help="no progress bar, no summary")
    p.set_defaults(func=cmd_lot)


def _settings(args) -> Settings:
    ot = output_type(args.output, args.output_type)
    low = low_level(args.low, ot)
    high = high_level(args.high, ot)
    settings = Settings(args.output, ot, supply(args.output, args.supply), low, high,
                        bool(args.reverse), bool(args.invert), bool(args.mode360),
                        max_error(args.max_error),
                        ReaderOptions.from_args(args), _run(args.station))
    # A wrong reader option would fail every row alike: say it once, before any work.
    check_options(settings.reader, settings.mode360)
    return settings


def _run(station: str | None) -> tuple:
    """The RUN_COLUMNS cells of this run."""
    import datetime
    import socket

    if station is not None and (not station.strip() or not station.isprintable()):
        raise InputError(f"--station {station!r}: give a name of printable characters")
    return (("tool_version", PACKAGE_VERSION), ("library_version", repr(api.version())),
            ("started", datetime.datetime.now().astimezone().isoformat(timespec="seconds")),
            ("host", socket.gethostname()), ("station", station or ""))


def _jobs(text: str | None) -> int:
    if text is None:
        try:
            return max(1, len(os.sched_getaffinity(0)))
        except AttributeError:
            return max(1, os.cpu_count() or 1)
    t = text.strip()
    # isdigit() alone takes '²', and int() refuses thousands of digits.
    if not (t.isascii() and t.isdigit()) or len(t) > 4 or not 1 <= int(t) <= 1024:
        raise InputError(f"--jobs {text[:32]}: give a whole number of processes from 1 "
                         f"to 1024")
    return int(t)


def _lock(fd: int, path: str, out_dir: str) -> None:
    """Holds results.csv for this run. A lot that opened the table just before another
    replaced it holds a file no longer there: that is refused as a lock held."""
    if fcntl is None:
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        here, held = os.stat(path), os.fstat(fd)
        if (here.st_dev, here.st_ino) != (held.st_dev, held.st_ino):
            raise OSError
    except OSError:
        raise InputError(f"--out {out_dir}: another 'qarnevol lot' is writing "
                         f"there") from None


def _replace_table(out_dir: str, lines) -> int:
    """results.csv written anew from its header and `lines`, beside the old one and
    renamed over it, already locked: the file descriptor to append to."""
    import tempfile
    from ._files import mode_for
    path = os.path.join(out_dir, RESULTS_CSV)
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=f".{RESULTS_CSV}.", suffix=".tmp")
    try:
        os.fchmod(fd, mode_for(path))
        _write_all(fd, _HEADER_LINE)
        # Rows a few thousand a write: one a row cost the parent a seek and a call each.
        rows = iter(lines)
        while block := b"".join(itertools.islice(rows, 4096)):
            _write_all(fd, block)
        os.fsync(fd)
        if fcntl is not None:
            fcntl.flock(fd, fcntl.LOCK_EX)  # locked before anyone can open it by name
        os.replace(tmp, path)
    except BaseException:
        os.close(fd)
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise
    return fd


def _open_table(out_dir: str, resume: bool, settings: Settings):
    """The file descriptor of results.csv, locked, to append to; the rows already in it;
    and a note when a cut row was dropped. A table is read and checked before anything
    is changed: a file this command did not write is never truncated or replaced."""
    if os.path.lexists(out_dir) and not os.path.isdir(out_dir):
        raise InputError(f"--out {out_dir}: not a directory")
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as exc:
        raise InputError(f"--out {out_dir}: cannot make the directory: "
                         f"{exc.strerror or exc}") from None
    path = os.path.join(out_dir, RESULTS_CSV)
    try:
        mode = os.lstat(path).st_mode
    except OSError:
        mode = None
    if mode is not None and not resume:
        raise InputError(f"--out {out_dir}: {RESULTS_CSV} is already there; add --resume to "
                         f"go on with it, or give another directory")
    if mode is not None and not stat.S_ISREG(mode):
        # A link this command never makes: its target may be anyone's file.
        raise InputError(f"--resume: {path} is not a regular file")
    try:
        if mode is None:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_EXCL, 0o666)
        else:
            fd = os.open(path, os.O_RDWR | os.O_APPEND | os.O_NOFOLLOW)
    except FileExistsError:
        raise InputError(f"--out {out_dir}: another 'qarnevol lot' is writing "
                         f"there") from None
    except OSError as exc:
        raise InputError(f"--out {out_dir}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    rows, note = [], None
    try:
        _lock(fd, path, out_dir)
        if mode is None:
            _write_all(fd, _HEADER_LINE)
            return fd, rows, note
        with os.fdopen(os.dup(fd), "rb") as f:
            data = f.read()
        rows, end = _read_table(path, data, settings)
        if not data:
            _write_all(fd, _HEADER_LINE)
        elif end != len(data):
            if 0 < end < len(data):
                note = (f"{path}: the last row was incomplete and is dropped; its file "
                        f"runs again")
            try:
                new = _replace_table(out_dir, map(_csv_line, rows))
            except OSError as exc:
                raise InputError(f"--resume: cannot repair {path}: "
                                 f"{exc.strerror or exc}") from None
            os.close(fd)
            fd = new
    except OSError as exc:
        os.close(fd)
        if mode is None:  # an empty table would only stop the next run
            with contextlib.suppress(OSError):
                os.unlink(path)
        raise InputError(f"--out {out_dir}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    except BaseException:
        os.close(fd)
        raise
    return fd, rows, note


def _places(found: Found, earlier) -> list:
    """The place in the lot of each earlier row: the index of its file among those
    found, or None for a file not found now. A file is known by its real path, else by
    its device and inode (a hard link), whatever path named it in either run."""
    by_key = {k: i for i, k in enumerate(found.keys)}
    places = [by_key.get(os.path.realpath(r["file"])) for r in earlier]
    if None in places:
        def identity(path):
            try:
                st = os.stat(path)
            except OSError:
                return None
            return st.st_dev, st.st_ino
        ids = {}
        for i, path in enumerate(found.paths):
            ids.setdefault(identity(path), i)
        ids.pop(None, None)
        places = [ids.get(identity(r["file"])) if p is None else p
                  for p, r in zip(places, earlier)]
    return places


_stranded = False   # workers were ended in the middle of their work


def _stop(pool, now: bool) -> None:
    """The workers told to take no more work; with `now` (Ctrl-C), ended at once: the
    work in hand runs again with --resume, and waiting for it (a slow file) held the
    user here, and then again in the executor's exit handler."""
    global _stranded
    if now:
        for process in list((getattr(pool, "_processes", None) or {}).values()):
            with contextlib.suppress(Exception):
                process.terminate()
                _stranded = True
    pool.shutdown(wait=False, cancel_futures=True)


def leave(status: int) -> None:
    """The program's end. After workers were ended in the middle of their work, without
    the executor's exit handler: a worker ended half way through sending a result leaves
    half a message in the pipe, which the handler's thread then waits for for ever (a
    lot interrupted under load hung so). The outputs are written and closed by then."""
    if _stranded:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)


def cmd_lot(args, out) -> int:
    from ._files import shown
    settings = _settings(args)
    jobs = _jobs(args.jobs)
    patterns = args.pattern or [DEFAULT_PATTERN]
    found = discover(args.paths, patterns, args.out)
    if found.missing:
        raise InputError(f"{found.missing[0]}: no such file or directory")
    for path in found.skipped:
        print(f"{PROG}: note: {shown(path)} is an output of an earlier 'qarnevol lot', "
              f"not a measurement: skipped", file=sys.stderr)
    if not found.paths:
        raise InputError(f"no file matches --pattern {' '.join(map(repr, patterns))} in "
                         f"{', '.join(args.paths)}")
    fd, earlier, note = _open_table(args.out, args.resume, settings)
    try:
        if note:
            print(f"{PROG}: note: {shown(note)}", file=sys.stderr)
        return _run_lot(args, out, settings, jobs, found, fd, earlier)
    finally:
        os.close(fd)


def _run_lot(args, out, settings, jobs, found, fd, earlier) -> int:
    from concurrent.futures.process import BrokenProcessPool

    places = _places(found, earlier)
    done = set(places)
    todo = [(i, p, n) for i, (p, n) in enumerate(zip(found.paths, found.shown))
            if i not in done]
    _keep_freed_memory()
    # Rows not found now (a file since removed) keep their order after the others.
    entries = [_entry(typed(r), len(found.paths) + k if i is None else i,
                      r["file"] if i is None else found.shown[i])
               for k, (r, i) in enumerate(zip(earlier, places))]
    lines = [_csv_line(r) for r in earlier]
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
            for entry, line, c in batch:
                entries.append(entry)
                lines.append(line)
                if c is not None:
                    curves[entry[0]["index"]] = c
            if bar is not None:
                bar.update(len(batch))
    except KeyboardInterrupt:
        # A second Ctrl-C must not cut short what follows: a moment's work.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        interrupted = True
    except BrokenProcessPool:
        interrupted = worker_died = True
    except OSError as exc:
        raise InputError(f"--out {args.out}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    finally:
        if pool_box:
            _stop(pool_box[0], now=interrupted)
        if bar is not None:
            bar.close()

    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    order = sorted(range(len(entries)), key=lambda k: entries[k][0]["index"])
    entries = [entries[k] for k in order]
    sensors = [e[0] for e in entries]
    if not interrupted:
        missing_curves = [s for s in sensors if s["status"] in (FAIL, NOT_JUDGED)
                          and s["index"] not in curves]
        for s in missing_curves[:_report_plot_limit()]:
            curves[s["index"]] = sensor_row(s["file"], settings)[1]
    try:
        # The table in the lot's order, written beside and renamed while it is held.
        os.close(_replace_table(args.out, (lines[k] for k in order)))
    except OSError as exc:
        raise InputError(f"--out {args.out}: cannot write {RESULTS_CSV}: "
                         f"{exc.strerror or exc}") from None
    _write_outputs(args, entries, curves, settings, interrupted, len(found.paths))
    if not interrupted:
        signal.signal(signal.SIGINT, previous)
    status = exit_status(sensors, settings.max_error is not None)
    if worker_died:
        print(f"{PROG}: error: a worker process ended without a word (killed, or out of "
              f"memory?) after {len(sensors)} of {len(found.paths)} sensors; their rows "
              f"are kept, and --resume runs the rest", file=sys.stderr)
        return Exit.FAULT
    if interrupted:
        print(f"{PROG}: interrupted after {len(sensors)} of {len(found.paths)} sensors; "
              f"the rest runs with --resume", file=sys.stderr)
        return Exit.INTERRUPTED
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


def _write_outputs(args, entries, curves, settings: Settings, interrupted: bool,
                   total: int) -> None:
    """results.json and report.html from the (summary, JSON line, report row) of every
    sensor, in the lot's order."""
    from ._files import write_atomic
    from .report import render
    sensors = [e[0] for e in entries]
    run = dict(settings.run)
    head = {"generator": GENERATOR,
            **{k: run[k] for k in VERSION_COLUMNS},
            "settings": typed(settings.cells()) | dict(settings.reader.items()),
            **{k: run[k] for k in RUN_COLUMNS if k not in VERSION_COLUMNS},
            "paths": list(args.paths), "files": total, "interrupted": interrupted,
            "counts": counts(sensors)}
    write_atomic(os.path.join(args.out, RESULTS_JSON),
                 _json_text(head, [e[1] for e in entries]), "--out")
    write_atomic(os.path.join(args.out, REPORT_HTML),
                 render(sensors, curves, settings, interrupted, total,
                        [e[2] for e in entries], head), "--out")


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
