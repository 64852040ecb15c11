"""The command's reading options, and a sweep made ready for the library.

The library takes at most MAX_SAMPLES samples at equally spaced positions, and rests
each linearization node's code on one sample. So, in this order and each only when
asked for or needed:
- a sweep that goes there and back is cut at its turn, and one pass is taken (--pass);
- with a position column (found by its name, or --position) whose positions are not
  equally spaced, the still ends are trimmed and the output is interpolated linearly
  onto as many equally spaced positions as samples remain; equally spaced positions
  leave the samples as measured, so a file gives the same codes with and without them;
- with --smooth N, a centred moving average of N samples (narrower near the ends);
- with more samples than --resample N (default MAX_SAMPLES), N samples, each the mean
  of the measured curve over its share of the sweep (in 360-degree mode, where the
  output wraps and means are meaningless, the nearest sample).
The first and last samples always stay as measured: the offset and the slope come
from them alone. Each step leaves a note that the table and the JSON show.
"""

from __future__ import annotations

import dataclasses
import functools

import numpy as np

from . import api
from .inputs import InputError, cut
from .reader import MAX_LINES, Measurement, read_measurement

__all__ = ["add_reader_options", "ReaderOptions", "Shaping", "check_options", "read",
           "shape", "note_rows"]


def add_reader_options(parser) -> None:
    """The reader's options, on an argparse parser that already takes FILE."""
    parser.add_argument("--column", metavar="NAME|NUMBER",
                        help="the column to calibrate, by header name (any case) or number "
                             "from 1 (default: the one whose header or unit names the "
                             "--output, else the last)")
    parser.add_argument("--position", metavar="NAME|NUMBER|none",
                        help="the column of recorded angles or positions (default: the one "
                             "whose header or unit names a position or angle; none for "
                             "none): when they are not equally spaced, the still ends are "
                             "trimmed and the output is interpolated onto equal ones")
    parser.add_argument("--unit", metavar="U",
                        help="the unit of the samples when the header names none: V or mV "
                             "for --output analog, %% or fraction for --output pwm")
    parser.add_argument("--pass", dest="sweep_pass", choices=("1", "2"), metavar="1 or 2",
                        help="of a sweep that goes there and back, the pass to calibrate "
                             "(default: 1, the first)")
    parser.add_argument("--skip-rows", metavar="N",
                        help="ignore the first N lines of the file")
    parser.add_argument("--decimal", choices=(".", ","), metavar=". or ,",
                        help="the decimal mark (default: a point, and in semicolon- and "
                             "tab-separated files a comma too)")
    parser.add_argument("--resample", metavar="N",
                        help=f"calibrate on N equally spaced samples when there are more "
                             f"(2..{api.MAX_SAMPLES}, default {api.MAX_SAMPLES})")
    parser.add_argument("--smooth", metavar="N",
                        help="average each sample with its neighbours over an odd window "
                             "of N samples, or 'auto' for the window the measurement's noise "
                             "asks for (default: off)")


def note_rows(m: Measurement) -> list:
    """The reader's notes as rows of the command's table."""
    return [("read" if k == 0 else "", note) for k, note in enumerate(m.notes)]


def _count(text, option: str, lo: int, hi: int) -> int:
    t = str(text).strip()
    # Thousands of digits are out of range before int() would refuse to read them.
    if not (t.isascii() and t.isdigit()) or len(t.lstrip("0")) > len(str(hi)) \
            or not lo <= int(t) <= hi:
        raise InputError(f"{option} {cut(t)}: give a whole number from {lo} to {hi}")
    return int(t)


@dataclasses.dataclass(frozen=True)
class ReaderOptions:
    """The reader's options as given on the command line (text; None for the default),
    in the order add_reader_options() adds them."""
    column: str | None = None
    position: str | None = None
    unit: str | None = None
    sweep_pass: str | None = None
    skip_rows: str | None = None
    decimal: str | None = None
    resample: str | None = None
    smooth: str | None = None

    @classmethod
    def from_args(cls, args) -> "ReaderOptions":
        """Those of parsed arguments; options missing from `args` take their defaults."""
        return cls(**{f.name: getattr(args, f.name, None) for f in dataclasses.fields(cls)})

    def items(self) -> tuple:
        return tuple((f.name, getattr(self, f.name)) for f in dataclasses.fields(self))


@dataclasses.dataclass(frozen=True)
class Shaping:
    """The numbers of the reader's options, checked: what shape() is given."""
    skip_rows: int
    limit: int
    auto: bool       # --smooth auto: the window is chosen from the measurement's noise
    window: int
    sweep_pass: int


def check_options(options: ReaderOptions, mode360: bool = False) -> Shaping:
    """The reader's options checked without reading anything, as read() checks them
    first: InputError names the option that is wrong."""
    def given(value, default):
        return default if value is None else value

    skip = _count(given(options.skip_rows, 0), "--skip-rows", 0, MAX_LINES)
    limit = _count(given(options.resample, api.MAX_SAMPLES), "--resample", 2,
                   api.MAX_SAMPLES)
    auto = str(given(options.smooth, "")).strip().lower() == "auto"
    window = 1 if auto else _count(given(options.smooth, 1), "--smooth", 1, MAX_LINES)
    if window % 2 == 0:
        raise InputError(f"--smooth {window}: the window must be an odd number of samples, "
                         f"so that it is centred on each")
    if mode360 and (window > 1 or auto):
        raise InputError("--smooth cannot be used in 360-degree mode: the output wraps "
                         "round, so it cannot be averaged")
    return Shaping(skip, limit, auto, window, int(given(options.sweep_pass, 1)))


# A lot reads every file with the same options: checked once. A refusal is not kept.
_checked = functools.lru_cache(maxsize=16)(check_options)


def read(path: str, options: ReaderOptions = ReaderOptions(), output: str = "raw",
         mode360: bool = False, supply: float | None = None) -> Measurement:
    """The measurement in `path` ('-' for standard input), read with `options` and shaped
    for the library."""
    plan = _checked(options, mode360)
    m = read_measurement(path, options.column, position=options.position,
                         skip_rows=plan.skip_rows, decimal=options.decimal, output=output,
                         unit=options.unit)
    window, sweep_pass = plan.window, plan.sweep_pass
    if plan.auto:
        # The window the measurement's own noise asks for, from the samples as read, of
        # the pass calibrated: a sweep there and back turns, which no fit of noise takes.
        from .quality import smooth_window
        m, sweep_pass = _one_pass(m, mode360, sweep_pass), 1
        volts = (5.0 if supply is None else supply) if output == "analog" else None
        try:
            window = smooth_window(m.values, output, volts, positions=m.positions)
            note = f"--smooth auto: window {window} from the measurement's noise" + (
                " (no smoothing needed)" if window == 1 else "")
        except ValueError as exc:
            # One sample, or positions that end where they start or go back: refused
            # below in the reader's words, not here as a fault of the program. Where
            # nothing below refuses them, the note says why there is no smoothing.
            window = 1
            note = f"--smooth auto: no smoothing, the noise cannot be measured ({exc})"
        m = _noted(m, note)
    return shape(m, window=window, limit=plan.limit, mode360=mode360,
                 sweep_pass=sweep_pass)


def _noted(m: Measurement, note: str) -> Measurement:
    """`m` with one more note. A lot notes each of its files so: its fields as they are
    cost half what dataclasses.replace() takes to look them up."""
    return Measurement(**{**vars(m), "notes": m.notes + (note,)})


def shape(m: Measurement, window: int = 1, limit: int = api.MAX_SAMPLES,
          mode360: bool = False, sweep_pass: int = 1) -> Measurement:
    """`m` cut to one pass (when it goes there and back), on equally spaced positions
    (when it has positions that are not), smoothed over `window` samples, and reduced to
    `limit` samples; see the module's description."""
    m = _one_pass(m, mode360, sweep_pass)
    reshape = m.positions is not None and not _equally_spaced(m.positions, m.position_step)
    if m.positions is not None and not reshape:
        m = _noted(m, "positions equally spaced: the samples are used as measured")
    elif reshape and mode360:
        raise InputError(f"{m.source}: the positions in column {m.position_column} are "
                         f"not equally spaced, and in 360-degree mode the output cannot "
                         f"be interpolated onto equal ones; give --position none to "
                         f"calibrate on the samples as measured")
    if not reshape and window == 1 and m.values.shape[0] <= limit:
        return m  # as read: nothing to do, and nothing to copy
    values, lines = m.values, np.asarray(m.lines, dtype=np.int64)
    notes, derived = list(m.notes), m.derived
    if reshape:
        values, lines, note = _on_positions(m, values, lines)
        notes.append(note)
        derived = True
    n = values.shape[0]
    if window > 1 and n:
        if window > n:
            raise InputError(f"--smooth {window}: wider than the {n} samples")
        values = moving_average(values, window)
        notes.append(f"smoothed: centred moving average of {window} samples, narrower "
                     f"near the ends")
        derived = True
    resampled_from = None
    if n > limit:
        values, lines = (nearest(values, lines, limit) if mode360
                         else interval_means(values, lines, limit))
        method = "the nearest sample to each" if mode360 else \
            "each the mean of the curve over its share of the sweep"
        notes.append(f"resampled from {n} to {limit} equally spaced samples ({method}; "
                     f"first and last as measured)")
        resampled_from, derived = n, True
    measured, measured_lines = m.as_read
    return dataclasses.replace(m, values=values, lines=tuple(lines.tolist()),
                               notes=tuple(notes), resampled_from=resampled_from,
                               derived=derived, measured=measured,
                               measured_lines=measured_lines,
                               positions_used=m.positions_used or reshape)


@functools.lru_cache(maxsize=8)
def _shares(n: int) -> np.ndarray:
    """k / (n - 1) for k from 0 to n - 1: a lot's sweeps have one length or a few."""
    shares = np.arange(n) / (n - 1)
    shares.flags.writeable = False
    return shares


def _equally_spaced(p: np.ndarray, step: float | None) -> bool:
    """Whether each position lies within half a step of its finest written digit (and
    1e-9 of the span, for the arithmetic) of the line through the first and last."""
    n = p.shape[0]
    if n < 2 or p[0] == p[-1]:
        return n < 2
    span = p[-1] - p[0]
    # p[0] + span * (k / (n - 1)), and each one's distance from p, in one array.
    off = _shares(n) * span
    off += p[0]
    off -= p
    tolerance = 0.5 * (step if step is not None else 0.0) + 1e-9 * abs(span)
    return bool(np.abs(off, out=off).max() <= tolerance)


def _turn(x: np.ndarray):
    """The index where a sweep turns back by more than half of its way out, or None."""
    n = x.shape[0]
    if n < 6:
        return None
    away = np.abs(x - x[0])
    k = int(away.argmax())
    if away[k] == 0 or k < 2 or k > n - 3:
        return None
    return k if np.max(np.abs(x[k:] - x[k])) > 0.5 * away[k] else None


def _one_pass(m: Measurement, mode360: bool, sweep_pass: int) -> Measurement:
    """`m` itself, or of a sweep that goes there and back the pass asked for (the second
    turned round to run as the first), as if only it had been read."""
    x = m.positions if m.positions is not None else (None if mode360 else m.values)
    k = None if x is None else _turn(x)
    if k is None:
        if sweep_pass != 1:
            raise InputError(f"--pass {sweep_pass}: {m.source} holds one pass, not a sweep "
                             f"there and back")
        return m
    if _turn(x[k:]) is not None:
        j = k + _turn(x[k:])
        raise InputError(f"{m.source}: the sweep turns at line {m.lines[k]} and again at "
                         f"line {m.lines[j]}; --pass takes one of two passes, so give a file "
                         f"of one sweep there and back")
    part = slice(0, k + 1) if sweep_pass == 1 else slice(None, k - 1 if k else None, -1)
    lines = m.lines[part]
    note = (f"there and back: pass {sweep_pass} of 2 is used (lines {min(lines)}-"
            f"{max(lines)}{', turned round to run as the first' if sweep_pass == 2 else ''}; "
            f"the sweep turns at line {m.lines[k]}); --pass {3 - sweep_pass} for the other")
    return dataclasses.replace(
        m, values=m.values[part].copy(), lines=lines, notes=m.notes + (note,),
        positions=None if m.positions is None else m.positions[part].copy())


def _on_positions(m: Measurement, values, lines):
    p = m.positions
    n = p.shape[0]
    if n < 2:
        return values, lines, "positions: fewer than two samples, nothing to interpolate"
    # The last sample of a still start and the first of a still end are where the
    # motion starts and stops: keep them, drop the others.
    i0 = int(np.argmax(p != p[0])) - 1 if np.any(p != p[0]) else n - 1
    i1 = n - int(np.argmax(p[::-1] != p[-1])) if np.any(p != p[-1]) else 0
    if i1 <= i0 or p[i0] == p[i1]:
        raise InputError(f"--position: the positions in {m.source} end where they start "
                         f"({float(p[0])!r}); give a sweep from one end to the other")
    s = (p[i0:i1 + 1] - p[i0]) * (1.0 if p[i1] > p[i0] else -1.0)
    y, ln = values[i0:i1 + 1], lines[i0:i1 + 1]
    step = np.diff(s)
    back = np.flatnonzero(step < 0)
    if back.size:
        k = int(back[0]) + 1
        raise InputError(f"{m.source} line {int(ln[k])}: the position "
                         f"{float(p[i0 + k])!r} goes back past {float(p[i0 + k - 1])!r}; "
                         f"--position needs a sweep in one direction")
    # Samples at one position (a slow encoder) count once, as their mean.
    starts = np.concatenate(([0], np.flatnonzero(step > 0) + 1))
    counts = np.diff(np.concatenate((starts, [s.shape[0]])))
    ys = np.add.reduceat(y, starts) / counts
    xs = s[starts]
    count = y.shape[0]
    grid = np.linspace(0.0, xs[-1], count)
    out = np.interp(grid, xs, ys)
    near = np.clip(np.searchsorted(s, grid), 0, count - 1)
    trimmed = f"{i0} still samples trimmed at the start and {n - 1 - i1} at the end; " \
        if i0 or i1 < n - 1 else ""
    return out, ln[near], (f"positions from column {m.position_column}: {trimmed}"
                           f"interpolated linearly onto {count} equally spaced positions")


def moving_average(values: np.ndarray, window: int) -> np.ndarray:
    """Each sample the mean of the `window` samples centred on it; near the ends, of as
    many as fit on both sides, so the first and last stay as measured."""
    n, h = values.shape[0], window // 2
    out = values.astype(np.float64, copy=True)
    if n < 3 or h == 0:
        return out
    # Running sums make it linear in n whatever the window; taken about the first
    # sample, so that they stay small and their differences exact enough.
    sums = np.concatenate(([0.0], np.cumsum(values - values[0])))
    if n > 2 * h:
        out[h:n - h] = values[0] + (sums[window:] - sums[:n - 2 * h]) / window
    # Near the ends the window narrows to 2i + 1 samples around sample i.
    i = np.arange(min(h, (n + 1) // 2))
    out[i] = values[0] + sums[2 * i + 1] / (2 * i + 1)
    j = n - 1 - i
    out[j] = values[0] + (sums[n] - sums[j - i]) / (2 * i + 1)
    return out


def _targets(n: int, count: int) -> np.ndarray:
    # Exact at both ends: (count - 1) * (n - 1) / (count - 1) is n - 1 exactly.
    return np.arange(count) * float(n - 1) / float(count - 1)


def interval_means(values: np.ndarray, lines: np.ndarray, count: int):
    """`count` samples at equally spaced points of the sweep, each inner one the mean of
    the measured curve (linear between samples) over the interval around its point."""
    n = values.shape[0]
    x = _targets(n, count)
    half = (n - 1) / (count - 1) / 2.0
    # The integral of the linear curve from sample 0 to each sample.
    area = np.concatenate(([0.0], np.cumsum((values[:-1] + values[1:]) / 2.0)))

    def integral(t):
        i = np.minimum(np.floor(t).astype(np.int64), n - 2)
        f = t - i
        return area[i] + values[i] * f + (values[i + 1] - values[i]) * f * f / 2.0

    inner = x[1:-1]
    out = np.empty(count)
    out[1:-1] = (integral(inner + half) - integral(inner - half)) / (2.0 * half)
    out[0], out[-1] = values[0], values[-1]
    return out, lines[np.rint(x).astype(np.int64)]


def nearest(values: np.ndarray, lines: np.ndarray, count: int):
    """`count` equally spaced samples, each the measured one nearest its point."""
    k = np.rint(_targets(values.shape[0], count)).astype(np.int64)
    return values[k], lines[k]
