"""How far a calibration can be trusted: the predicted error, quality checks and a verdict.

A binding of the compiled check library (QARNEVOL_Check, beside the calibration
library), so that every host judges a sensor by the same rules. The calibration is
judged against the measured samples with their noise taken out, whatever series made
its codes; include/QARNEVOL_Check.h and python/README.md say how.
"""

from __future__ import annotations

import ctypes
import math
import threading
from dataclasses import dataclass, field

import numpy as np

from . import _native, api
from .errors import CalibrationError, explain_simulation, fmt, level_problem, on_off
from .inputs import InputError

__all__ = ["check", "check_measurement", "Quality", "ErrorSummary", "CheckWarning", "FULL_SCALE",
           "PERCENT_PER_CODE", "WARNING_IDS", "UNJUDGED", "VERDICTS", "MAX_MEASURED",
           "evaluated_points", "noise_estimate", "smooth_window", "NOISE_UNITS"]

FULL_SCALE = 65535.0
# A deviation in codes to percent of full scale, as the library reckons it.
PERCENT_PER_CODE = 100.0 / FULL_SCALE
MAX_MEASURED = 1_000_000
DENSE = api.MAX_SAMPLES    # above this many samples, a sweep is judged at its samples only
POINTS_BETWEEN = 7         # evaluated points strictly between neighbouring samples

# The library's warning ids, numbered from 1, and those that leave no verdict; a test
# pins both to the library's own words for them.
WARNING_IDS = (
    "too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output", "direction_mismatch",
    "output_saturated", "linearization_saturated", "still_at_start", "still_at_end",
    "outlier_at_end", "outlier_at_node", "outlier_sample", "near_limit",
)
UNJUDGED = frozenset({"too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output",
                      "direction_mismatch", "outlier_at_end", "outlier_at_node", "near_limit"})
VERDICTS = ("pass", "fail", "not judged")
_VERDICT_CODES = {0: None, 1: "pass", 2: "fail", 3: "not judged"}
KINDS = {"raw": 0, "analog": 1, "pwm": 2, "sent": 3}
NOISE_UNITS = {"analog": "mV", "pwm": "% duty", "sent": "SENT steps", "raw": "codes"}
FIGURES = 12
FIELDS = 5
# How each warning's figure reads in its sentence.
_FIGURE_FORMATS = {
    "too_few_samples": "{:.0f}", "wraps_without_mode360": "{:.0f}", "zero_gain": "{:.0f}",
    "flat_output": "{:.0f}", "direction_mismatch": "{:.2f}", "output_saturated": "{:.1f}",
    "still_at_start": "{:.1f}", "still_at_end": "{:.1f}", "near_limit": "{:.3f}",
}
# The smoothing that --smooth auto asks for: the noise at the calibrated samples down to
# this (rms, percent of full scale), over at most this share of the samples.
SMOOTH_TARGET_PERCENT = 0.01
SMOOTH_MOST_SHARE = 0.03


@dataclass(frozen=True)
class ErrorSummary:
    """Deviation of the simulated output from the ideal line, in percent of 65535."""
    max_percent: float            # largest |deviation|
    rms_percent: float            # root mean square over every evaluated point
    max_at_travel_percent: float  # where the largest lies: 0 at the start of the travel


@dataclass(frozen=True)
class CheckWarning:
    """One finding: a stable snake_case id, one sentence for the user, the index of the
    measured sample it is about (or None), and the library's numbers for it: the node
    (or None), the flags that fit the sweep (bit 0 reverse, bit 1 invert; -1 none fits;
    None when not about flags), its figure, and for glitches every sample of the kind."""
    id: str
    message: str
    index: int | None = None
    node: int | None = None
    flags: int | None = None
    figure: float = math.nan
    samples: tuple = ()

    @property
    def record(self) -> str:
        """The numbers as one cell: id, sample, node, flags, figure."""
        def part(x):
            return "" if x is None else str(x)
        return ":".join((self.id, part(self.index), part(self.node), part(self.flags),
                         repr(self.figure)))


@dataclass(frozen=True, eq=False)
class Quality:
    """The outcome of check(). The arrays hold every evaluated point in sample order
    (the samples and the points between them): travel position in percent, the
    noise-free input in raw codes, the ideal line, and the simulated output before
    (pos0) and after (pos1) linearization; they are computed when first read.
    `measured` is the measured samples in raw codes, also made when first read;
    `outliers` the indexes of those left out as glitches."""
    error_before: ErrorSummary
    error_after: ErrorSummary
    warnings: tuple
    verdict: str | None            # None when no max_error was given
    max_error_percent: float | None
    noise_percent: float
    noise: float
    noise_unit: str
    uncertainty_percent: float
    positions_known: bool
    outliers: tuple
    _call: tuple = field(repr=False, default=())
    _arrays: dict = field(repr=False, default_factory=dict)

    @property
    def judged(self) -> bool:
        """False when a warning makes the predicted error meaningless."""
        return not any(w.id in UNJUDGED for w in self.warnings)

    @property
    def warning_ids(self) -> tuple:
        return tuple(w.id for w in self.warnings)

    @property
    def step_points(self) -> int:
        """Evaluated points per sample step: POINTS_BETWEEN + 1, or 1 for a dense sweep."""
        n = self._call[0].shape[0]
        return 1 if n > DENSE else POINTS_BETWEEN + 1

    def _points(self, name: str) -> np.ndarray:
        if name not in self._arrays:
            self._arrays.update(_points(*self._call))
        return self._arrays[name]

    @property
    def measured(self) -> np.ndarray:
        if "measured" not in self._arrays:
            values, _, s, _, _, _ = self._call
            raw = api.to_raw(values, s.output, s.supply)
            raw.flags.writeable = False
            self._arrays["measured"] = raw
        return self._arrays["measured"]

    travel = property(lambda self: self._points("travel"))
    raw = property(lambda self: self._points("raw"))
    ideal = property(lambda self: self._points("ideal"))
    pos0 = property(lambda self: self._points("pos0"))
    pos1 = property(lambda self: self._points("pos1"))


def evaluated_points(n: int) -> int:
    """How many points a sweep of n measured samples is judged at."""
    return n if n > DENSE else (n - 1) * (POINTS_BETWEEN + 1) + 1


def _ptr(a: np.ndarray):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _positions(positions, n: int) -> np.ndarray | None:
    """The positions as the library takes them, with its refusals in plain words."""
    if positions is None:
        return None
    # Numbers as samples are, not text that float() would read ("6_2000").
    p = api.number_array(positions, "positions", 1, MAX_MEASURED)
    if p.shape != (n,):
        raise ValueError(f"positions must hold one value per sample ({n}), not {p.shape[0]}")
    bad = np.flatnonzero(~np.isfinite(p))
    if bad.shape[0]:
        k = int(bad[0])
        raise ValueError(f"position {k} is {p[k]!r}, not a finite number")
    span = float(p[-1]) - float(p[0])
    if not math.isfinite(span):
        raise ValueError(f"the positions span from {p[0]!r} to {p[-1]!r}, more than a "
                         f"double holds")
    if not span != 0:
        raise ValueError("the positions end where they start: no travel to judge over")
    # The positions themselves, not their travel: a first position far from the rest
    # would absorb their steps back in the subtraction.
    back = np.flatnonzero(p[1:] < p[:-1] if span > 0 else p[1:] > p[:-1])
    if back.shape[0]:
        k = int(back[0]) + 1
        raise ValueError(f"position {k} ({p[k]!r}) goes back past {p[k - 1]!r}: the "
                         f"positions must run one way")
    return p


def _values(samples) -> np.ndarray:
    """The samples as the library reads them: float64, contiguous."""
    return api.number_array(samples, "samples", 2, MAX_MEASURED)


def check(result: api.Calibration, samples, output: str = "raw", supply: float | None = None,
          low=None, high=None, reverse=False, invert=False, mode360=False, output_type=None,
          max_error: float | None = None, positions=None) -> Quality:
    """The predicted error, quality warnings and verdict of `result`.

    `samples` are the measured samples (2 to 1,000,000), in the output's unit, and
    `positions`, when known, where each was measured; the settings are those the
    calibration took, given as to calibrate(). `result` may come from these samples or
    from any series made from them. With `max_error` (percent of full scale) the verdict
    is "pass" when the largest deviation after linearization, with its uncertainty, is
    at most that, "fail" when it is more even without its uncertainty, and "not judged"
    when the uncertainty straddles the limit or a warning makes the prediction
    meaningless; without it the verdict is None.
    """
    return _check(result, samples, output, supply, low, high, reverse, invert, mode360,
                  output_type, max_error, positions)


def _check(result, samples, output, supply, low, high, reverse, invert, mode360, output_type,
           max_error, positions, positions_known=None) -> Quality:
    """check(); `positions_known` says whether the positions were recorded, where they
    were recorded but not passed (by default, whether they were passed)."""
    s = api.resolve_settings(output, supply, low, high, reverse, invert, mode360, output_type)
    if max_error is not None:
        max_error = float(max_error)
        if not 0.0 <= max_error < math.inf:
            raise ValueError(f"max_error must be a finite percentage of at least 0, "
                             f"not {max_error!r}")
    # No calibration has such levels: a prediction for them would only look like one.
    problem = level_problem(s.low, s.high)
    if problem:
        raise ValueError(problem)
    values = _values(samples)
    p = _positions(positions, values.shape[0])
    codes = api.number_array(result.linearization_codes, "linearization_codes", api.NODES,
                             api.NODES)
    call = (values, p, s, float(result.offset_code), float(result.gain_code), codes)
    figures, records = _run(call, max_error)
    warnings = _warnings(records)
    summary = [ErrorSummary(*figures[k:k + 3]) for k in (0, 3)]
    outliers = tuple(int(r[1]) for r in records if WARNING_IDS[int(r[0]) - 1].startswith(
        "outlier_"))
    known = p is not None if positions_known is None else positions_known
    return Quality(summary[0], summary[1], warnings, _VERDICT_CODES[int(figures[9])],
                   max_error, float(figures[7]), float(figures[8]), NOISE_UNITS[s.output],
                   float(figures[6]), known, tuple(sorted(outliers)), call)


def _refuse_bad_input(values, s: api.Settings, offset: float = 0.0, gain: float = 0.0,
                      codes=None) -> None:
    """The library's refusal of codes or a sample, in simulate()'s words and naming
    the sample by its index among all the samples."""
    codes = np.zeros(api.NODES) if codes is None else codes
    raw = api.to_raw(values, s.output, s.supply)
    bad = not (np.all(raw >= 0.0) and np.all(raw <= FULL_SCALE))
    if bad or explain_simulation((), offset, gain, codes)[0]:
        measured, unit = (None, "") if s.output == "raw" else (values, api.UNITS[s.output])
        msg, idx = explain_simulation(raw, offset, gain, codes, measured, unit)
        raise CalibrationError(-1, msg, idx)


def _arguments(call) -> list:
    values, p, s, offset, gain, codes = call
    n = values.shape[0]
    return [KINDS[s.output], _ptr(values), n, float(s.supply or 0.0),
            None if p is None else _ptr(p), 0 if p is None else n,
            s.reverse, s.invert, s.low, s.high, s.mode360, offset, gain, _ptr(codes)]


def _workspace(n: int) -> np.ndarray:
    return np.empty(6 * n + 8)   # QARNEVOL_CHECK_WORKSPACE(n); a test pins it


class _Scratch(threading.local):
    """One thread's workspace, figures and warning records, kept from call to call: a
    lot checks thousands of sweeps of one size, and a workspace made anew each time
    came from memory the allocator had just handed back, faulted in again page by
    page. Nothing of it outlives the call that fills it."""
    n = -1
    work = figures = records = None

    def get(self, n: int, capacity: int):
        """The three arrays, each with its pointer for the library. A workspace for more
        samples than a calibration takes is made for its call only: kept, a sweep of a
        million samples would hold 48 MB for the thread's life."""
        if n != self.n:
            work = _workspace(n)
            if n > DENSE:
                return (work, _ptr(work)), *self._small(capacity)
            self.n, self.work = n, (work, _ptr(work))
        return (self.work, *self._small(capacity))

    def _small(self, capacity: int):
        if self.figures is None:
            figures = np.empty(FIGURES)
            self.figures = (figures, _ptr(figures))
        if self.records is None or self.records[0].shape[0] < FIELDS * capacity:
            records = np.empty(FIELDS * capacity)
            self.records = (records, _ptr(records))
        return self.figures, self.records


_scratch = _Scratch()


def _run(call, max_error):
    native = _native.check_library()["Check"]
    n = call[0].shape[0]
    capacity = 16
    while True:
        (work, w), (figures, f), (records, r) = _scratch.get(n, capacity)
        rc = native(*_arguments(call), int(max_error is not None), float(max_error or 0.0),
                    w, work.shape[0], f, r, capacity)
        if rc != 0:
            values, _, s, offset, gain, codes = call
            # Refused, so something here is out of range: said as simulate() says it.
            _refuse_bad_input(values, s, offset, gain, codes)
            raise AssertionError(f"QARNEVOL_Check returned {rc} on arguments tested here")
        count = int(figures[10])
        if count <= capacity:
            return figures.tolist(), records[:FIELDS * count].reshape(count, FIELDS).tolist()
        capacity = count


def _points(*call) -> dict:
    native = _native.check_library()["CheckPoints"]
    n = call[0].shape[0]
    m = evaluated_points(n)
    (work, w), _, _ = _scratch.get(n, 0)
    arrays = {name: np.empty(m) for name in ("travel", "raw", "ideal", "pos0", "pos1")}
    rc = native(*_arguments(call), w, work.shape[0],
                *(_ptr(a) for a in arrays.values()), m)
    if rc != 0:
        raise AssertionError(f"QARNEVOL_CheckPoints returned {rc} on arguments tested here")
    for a in arrays.values():
        a.flags.writeable = False
    return arrays


_TEMPLATES: dict = {}


def template(name: str) -> str:
    """The library's sentence for a warning, with its {sample}, {node}, {flags} and
    {figure} to fill."""
    if not _TEMPLATES:
        # Read whole before they are published: the library call lets other threads
        # run, and one that found some sentences in would take them for all.
        text = _native.check_library()["CheckText"]
        buffer = ctypes.create_string_buffer(1024)
        read = {}
        for k, key in enumerate(WARNING_IDS, start=1):
            text(1, k, buffer, len(buffer))
            read[key] = buffer.value.decode()
        _TEMPLATES.update(read)
    return _TEMPLATES[name]


def _flags_text(flags: int) -> str:
    if flags < 0:
        return "none with these levels"
    return f"reverse {on_off(flags & 1)}, invert {on_off(flags & 2)}"


def _sentence(name: str, r) -> str:
    figure = float(r[4])
    shown = _FIGURE_FORMATS.get(name, "{}").format(figure) if name in _FIGURE_FORMATS \
        else fmt(round(figure))
    return (template(name).replace("{sample}", str(int(r[1])))
            .replace("{node}", str(int(r[2]))).replace("{flags}", _flags_text(int(r[3])))
            .replace("{figure}", shown))


def _warnings(records) -> tuple:
    """One warning per record, but one per kind of glitch: the worst, with the count of
    the others."""
    found = []
    glitches: dict = {}
    for r in records:
        name = WARNING_IDS[int(r[0]) - 1]
        if name.startswith("outlier_"):
            glitches.setdefault(name, []).append(r)
            if len(glitches[name]) > 1:
                continue
        found.append((name, r))
    out = []
    nodes = [int(r[2]) for name, r in found if name == "linearization_saturated"]
    for name, r in found:
        samples = ()
        if name in glitches:
            group = glitches[name]
            r = max(group, key=lambda x: x[4])
            samples = tuple(int(x[1]) for x in group)
        message = _sentence(name, r)
        if name == "linearization_saturated":
            # One warning for every node at its limit.
            if int(r[2]) != nodes[0]:
                continue
            message = message.replace(f"node {nodes[0]} is",
                                      f"node{'s' if len(nodes) > 1 else ''} "
                                      f"{', '.join(map(str, nodes))} is")
        if len(samples) > 1:
            message += f" ({len(samples) - 1} more sample{'s' if len(samples) > 2 else ''} too)"
        out.append(CheckWarning(
            name, message, int(r[1]) if r[1] >= 0 else None,
            int(r[2]) if r[2] >= 0 else None, int(r[3]) if r[3] > -2 else None, float(r[4]),
            samples))
    return tuple(out)


def check_measurement(m, result, output: str, max_error, *, supply=None, low=None, high=None,
                      reverse=False, invert=False, mode360=False,
                      output_type=None) -> Quality:
    """check() of a measurement as the command read it: its samples as read, the
    positions its sweep was put onto, and a sample the library refuses named by its
    line in the file (an input the user can correct, not a calibration's failure)."""
    measured, lines = m.as_read
    try:
        # Positions recorded equally spaced are known, not assumed.
        return _check(result, measured, output, supply, low, high, reverse, invert, mode360,
                      output_type, max_error, m.judging_positions, m.positions is not None)
    except CalibrationError as exc:
        if exc.index is None:
            raise
        raise InputError(f"{m.source} line {lines[exc.index]}: {exc.detail}") from None


def noise_estimate(samples, output: str = "raw", supply: float | None = None,
                   mode360=False, positions=None) -> float:
    """The measurement noise in raw codes (rms), as check() estimates it."""
    s = api.resolve_settings(output, supply, None, None, False, False, mode360, None)
    values = _values(samples)
    _refuse_bad_input(values, s)
    n = values.shape[0]
    p = _positions(positions, n)
    work, out = _workspace(n), np.empty(2)
    rc = _native.check_library()["CheckNoise"](
        KINDS[s.output], _ptr(values), n, float(s.supply or 0.0),
        None if p is None else _ptr(p), 0 if p is None else n, s.mode360, _ptr(work),
        work.shape[0], _ptr(out))
    if rc != 0:
        raise AssertionError(f"QARNEVOL_CheckNoise returned {rc} on arguments tested here")
    return float(out[0]) / 100.0 * FULL_SCALE


def smooth_window(samples, output: str = "raw", supply: float | None = None,
                  mode360=False, positions=None) -> int:
    """An odd moving-average window that brings the measurement's noise at the
    calibrated samples down to SMOOTH_TARGET_PERCENT of full scale, over at most
    SMOOTH_MOST_SHARE of the samples (1: no smoothing)."""
    sigma = noise_estimate(samples, output, supply, mode360, positions)
    target = SMOOTH_TARGET_PERCENT / 100.0 * FULL_SCALE
    if not sigma > target:
        return 1
    n = len(samples)
    want = math.ceil((sigma / target) ** 2)
    widest = max(1, int(SMOOTH_MOST_SHARE * n))
    window = min(want, widest)
    return window if window % 2 else window - 1 if window > 1 else 1
