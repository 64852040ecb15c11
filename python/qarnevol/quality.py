"""How far a calibration can be trusted: the predicted error, quality checks and a verdict.

A calibration is judged against the measurement, not against the series it was made
from: whatever shaping made the calibrated samples (positions, smoothing, resampling),
the codes are simulated on the measured samples with their noise taken out, so that
noise which moved the codes counts and noise at the evaluated points does not.

- The noise-free curve: each sample's value is a least-squares quadratic through its
  neighbours, the sample itself left out, so an end is extrapolated from its own side
  and a glitch does not pull its own value; in 360-degree mode the samples are unwrapped
  the short way first. Samples flagged as glitches take no part.
- The noise: the robust spread of the samples about a narrow fit of the same kind.
- The predicted error: the library's own simulation of the calibrated IC on that curve,
  against the ideal line over the measured travel (the recorded positions when known,
  else equally spaced samples), at every sample and at POINTS_BETWEEN points between
  neighbouring samples; with an uncertainty from the noise, and a verdict only where
  that uncertainty does not straddle the limit.

Every figure is plain sequential arithmetic (+ - * /, sqrt, floor, comparisons; sums in
order), so that compiled code can give the same bits.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, replace

import numpy as np

from . import _native, api
from .errors import CalibrationError, explain_simulation, fmt, level_problem

__all__ = ["check", "Quality", "ErrorSummary", "CheckWarning", "POINTS_BETWEEN",
           "FULL_SCALE", "WARNING_IDS", "UNJUDGED", "VERDICTS", "THRESHOLDS",
           "evaluated_points", "noise_estimate", "smooth_window", "NOISE_UNITS"]

FULL_SCALE = 65535.0
TURN = 65536.0            # input counts in one turn, for the short way round in 360 mode
POINTS_BETWEEN = 7        # evaluated points strictly between two neighbouring samples
_SUB = POINTS_BETWEEN + 1
_FRAC = np.arange(_SUB, dtype=np.float64) / _SUB   # where the points lie: exact eighths
NODE_STEP = 8192.0
LINEARIZATION_LIMIT = 127
# Above the library's most samples a sweep is dense enough to be judged at its samples.
DENSE = api.MAX_SAMPLES
MAD_TO_SIGMA = 1.4826     # a median absolute deviation to a normal standard deviation

# Every threshold of the checks, by name; python/README.md gives the reasons.
THRESHOLDS = {
    # Samples per linearization segment (8192 codes of the ideal line) at the least.
    "samples_per_segment": 2.0,
    # Share of the travel at each end over which the sensor must move, and the least
    # share of the sweep's mean movement it must make there.
    "end_share": 0.05,
    "end_movement": 0.25,
    # A sample is an outlier when it lies further from the quadratic through its
    # neighbours than each of: this many standard deviations of the noise, this many
    # mean steps of the sweep (a bend where the sensor starts or stops moving is about
    # half a step), and this percentage of full scale.
    "outlier_sigmas": 8.0,
    "outlier_steps": 1.5,
    "outlier_floor_percent": 0.2,
    # Neighbours on each side of the fit that tests a sample for a glitch.
    "test_half_window": 2,
    # Neighbours on each side of the fit that takes the noise out: this share of the
    # samples, within these bounds.
    "fit_half_share": 0.05,
    "fit_half_least": 4,
    "fit_half_most": 64,
    # The predicted error's uncertainty in standard deviations of the fitted curve.
    "uncertainty_sigmas": 2.0,
    # The noise (rms, percent of full scale) that a smoothing window chosen for the
    # noise brings the calibrated samples down to.
    "smooth_target_percent": 0.01,
    # The simulated output before linearization, fitted against the ideal line, must
    # rise at least this much per code of the ideal line, in its direction.
    "direction_slope": 0.5,
    # The output is flat when one value holds at more than this share of the samples.
    "flat_share": 0.5,
    # A simulated output at 0 or 65535 counts as saturated only where the ideal line
    # is further than this from that rail, in percent of full scale.
    "rail_margin_percent": 0.5,
}

# Warning ids in the order they are reported; those in UNJUDGED make the predicted
# error meaningless, so a verdict is never a pass with one of them.
WARNING_IDS = (
    "too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output", "direction_mismatch",
    "output_saturated", "linearization_saturated", "still_at_start", "still_at_end",
    "outlier_at_end", "outlier_at_node", "outlier_sample", "near_limit",
)
UNJUDGED = frozenset({"too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output",
                      "direction_mismatch", "outlier_at_end", "outlier_at_node", "near_limit"})
# Causes that make the other findings about the output mere consequences.
_CAUSES = frozenset({"wraps_without_mode360", "zero_gain", "flat_output",
                     "direction_mismatch"})
VERDICTS = ("pass", "fail", "not judged")
_ORDER = {name: i for i, name in enumerate(WARNING_IDS)}
# The noise in the measurement's own unit: (unit, that unit per raw code).
NOISE_UNITS = {"analog": "mV", "pwm": "% duty", "sent": "SENT steps", "raw": "codes"}


@dataclass(frozen=True)
class ErrorSummary:
    """Deviation of the simulated output from the ideal line, in percent of 65535."""
    max_percent: float            # largest |deviation|
    rms_percent: float            # root mean square over every evaluated point
    max_at_travel_percent: float  # where the largest lies: 0 at the start of the travel


@dataclass(frozen=True)
class CheckWarning:
    """One finding: a stable snake_case id, one sentence for the user, and the index
    of the measured sample it is about (or None)."""
    id: str
    message: str
    index: int | None = None


@dataclass(frozen=True, eq=False)
class Quality:
    """The outcome of check(). The arrays hold every evaluated point in sample order
    (the samples and the points between them): travel position in percent, the
    noise-free input in raw codes, the ideal line, and the simulated output before
    (pos0) and after (pos1) linearization, in raw output codes. `measured` is the
    measured samples in raw codes, `outliers` the indexes of those left out as glitches."""
    error_before: ErrorSummary
    error_after: ErrorSummary
    warnings: tuple
    verdict: str | None            # None when no max_error was given
    max_error_percent: float | None
    travel: np.ndarray
    raw: np.ndarray
    ideal: np.ndarray
    pos0: np.ndarray
    pos1: np.ndarray
    noise_percent: float = math.nan        # rms, percent of full scale
    noise: float = math.nan                # rms, in noise_unit
    noise_unit: str = "codes"
    uncertainty_percent: float = math.nan  # of error_after.max_percent, percent of full scale
    positions_known: bool = False
    measured: np.ndarray | None = None
    outliers: tuple = ()

    @property
    def step_points(self) -> int:
        """Evaluated points per sample step: POINTS_BETWEEN + 1, or 1 for a dense sweep."""
        return (self.travel.shape[0] - 1) // max(self.measured.shape[0] - 1, 1)

    @property
    def judged(self) -> bool:
        """False when a warning makes the predicted error meaningless."""
        return not any(w.id in UNJUDGED for w in self.warnings)

    @property
    def warning_ids(self) -> tuple:
        return tuple(w.id for w in self.warnings)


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
    raw = api.to_raw(samples, s.output, s.supply)
    n = raw.shape[0]
    if not 2 <= n <= MAX_MEASURED:
        raise ValueError(f"samples must hold 2 to {MAX_MEASURED} values, not {n}")
    u = _travel_steps(positions, n)
    _refuse_bad_input(result, raw, samples, s)
    return _check(result, raw, u, s, max_error, suggest=True)


def _refuse_bad_input(result, raw, samples, s: api.Settings) -> None:
    """The library's own refusal of codes or a sample, in simulate()'s words and naming
    the sample by its index among all the samples."""
    n = raw.shape[0]
    flags = (s.reverse, s.invert, s.mode360)
    calls = -(-n // api.MAX_SAMPLES)
    bounds = [n * c // calls for c in range(calls + 1)]
    for a, b in zip(bounds, bounds[1:]):
        try:
            api.simulate(raw[a:b], result.offset_code, result.gain_code,
                         result.linearization_codes, *flags)
        except CalibrationError as exc:
            if exc.index is None or calls == 1 and s.output == "raw":
                raise
            measured, unit = (None, "") if s.output == "raw" else \
                (samples, api.UNITS[s.output])
            msg, idx = explain_simulation(raw, result.offset_code, result.gain_code,
                                          result.linearization_codes, measured, unit)
            raise CalibrationError(exc.code, msg, idx) from None


MAX_MEASURED = 1_000_000


def _travel_steps(positions, n: int) -> np.ndarray:
    """Where each sample lies along the travel, in mean sample steps: 0 at the first
    sample, n - 1 at the last."""
    if positions is None:
        return np.arange(n, dtype=np.float64)
    p = np.ascontiguousarray(positions, dtype=np.float64)
    if p.shape != (n,):
        raise ValueError(f"positions must hold one value per sample ({n}), not "
                         f"{p.shape[0] if p.ndim == 1 else p.shape}")
    if not np.all(np.isfinite(p)):
        k = int(np.flatnonzero(~np.isfinite(p))[0])
        raise ValueError(f"position {k} is {p[k]!r}, not a finite number")
    span = p[-1] - p[0]
    if not span != 0:
        raise ValueError("the positions end where they start: no travel to judge over")
    u = (p - p[0]) / span * float(n - 1)
    back = np.flatnonzero(u[1:] < u[:-1])
    if back.shape[0]:
        k = int(back[0]) + 1
        raise ValueError(f"position {k} ({p[k]!r}) goes back past {p[k - 1]!r}: the "
                         f"positions must run one way")
    return u


def evaluated_points(n: int) -> int:
    """How many points a sweep of n measured samples is judged at."""
    return n if n > DENSE else (n - 1) * _SUB + 1


def _sub(n: int) -> int:
    return 1 if n > DENSE else _SUB


def _check(result, raw, u, s: api.Settings, max_error, suggest: bool) -> Quality:
    n = raw.shape[0]
    steps = _steps(raw, s.mode360)
    wrap = None
    if not s.mode360:
        jumps = np.flatnonzero(np.abs(steps) > TURN / 2)
        wrap = int(jumps[0]) if jumps.shape[0] else None
    # In 360-degree mode the curve is continued the short way round the turn.
    y = _running_sum(raw[0], steps) if s.mode360 else raw
    mean_step = abs(_sum(steps)) / (n - 1)
    keep, sigma = _glitches(u, y, mean_step, skip=wrap is not None)
    curve, spread = _local_fit(u, y, keep, _fit_half(n))
    pts = _points(curve, u, s)
    pos0, pos1 = _simulate(result, pts, s)
    before, after, at = _summaries(pos0, pos1, pts, s.reverse)
    gain = _gain(curve, s)
    # The spread of the fitted curve at the sample nearest the largest deviation,
    # carried through the IC.
    k = min((at + pts.sub // 2) // pts.sub, n - 1)
    uncertainty = THRESHOLDS["uncertainty_sigmas"] * gain * sigma * math.sqrt(spread[k]) \
        / FULL_SCALE * 100.0
    # The glitches found stand for nothing the sensor did: where the sensor moved is
    # told by the samples with their glitches replaced by the curve.
    clean = np.where(keep, y, curve)
    found = _warnings(result, raw, u, s, pos0[::pts.sub], pos0, pos1, pts,
                      clean[1:] - clean[:-1], wrap, keep, y, suggest)
    verdict = None
    if max_error is not None:
        meaningless = any(w.id in UNJUDGED for w in found) or math.isnan(after.max_percent) \
            or math.isnan(uncertainty)
        if meaningless:
            verdict = "not judged"
        elif after.max_percent + uncertainty <= max_error:
            verdict = "pass"
        elif after.max_percent - uncertainty > max_error:
            verdict = "fail"
        else:
            verdict = "not judged"
            found.append(CheckWarning(
                "near_limit",
                f"the predicted {after.max_percent:.3f} % after linearization is within "
                f"its uncertainty of {uncertainty:.3f} % of the limit of {max_error:g} %: "
                f"the measurement's noise ({sigma / FULL_SCALE * 100.0:.3f} % of full "
                f"scale) leaves it undecided; less noise or more samples would decide it"))
    for a in (pts.raw, pos0, pos1, pts.travel, pts.ideal):
        a.flags.writeable = False
    measured = raw.copy()
    measured.flags.writeable = False
    per_code = _unit_per_code(s)
    return Quality(before, after, tuple(found), verdict, max_error, pts.travel, pts.raw,
                   pts.ideal, pos0, pos1,
                   noise_percent=sigma / FULL_SCALE * 100.0, noise=sigma * per_code,
                   noise_unit=NOISE_UNITS[s.output], uncertainty_percent=uncertainty,
                   positions_known=not _equal_steps(u), measured=measured,
                   outliers=tuple(int(i) for i in np.flatnonzero(~keep)))


def _equal_steps(u: np.ndarray) -> bool:
    return bool(np.array_equal(u, np.arange(u.shape[0], dtype=np.float64)))


def _unit_per_code(s: api.Settings) -> float:
    """The measurement's unit per raw code, as the front ends convert."""
    if s.output == "analog":
        return s.supply * 0.9 / FULL_SCALE * 1000.0
    if s.output == "pwm":
        return 90.0 / FULL_SCALE
    if s.output == "sent":
        return 4095.0 / FULL_SCALE
    return 1.0


# --- sequential arithmetic ----------------------------------------------------

def _sum(x: np.ndarray) -> float:
    """The sum in index order (np.sum adds pairwise, which compiled code would not)."""
    return float(np.cumsum(x)[-1]) if x.shape[0] else 0.0


def _running_sum(first: float, steps: np.ndarray) -> np.ndarray:
    return np.cumsum(np.concatenate(([first], steps)))


def _median(x: np.ndarray) -> float:
    m = x.shape[0]
    if m == 0:
        return math.nan
    h = m // 2
    if m % 2:
        return float(np.partition(x, h)[h])
    part = np.partition(x, (h - 1, h))
    return float((part[h - 1] + part[h]) / 2.0)


def _steps(raw: np.ndarray, mode360: float) -> np.ndarray:
    d = raw[1:] - raw[:-1]
    if mode360:
        # The short way round the turn: a step of more than half a turn went the
        # other way, past 0.
        d = d - np.floor((d + TURN / 2) / TURN) * TURN
    return d


# --- the noise-free curve -----------------------------------------------------

def _fit_half(n: int) -> int:
    h = int(math.floor(THRESHOLDS["fit_half_share"] * n + 0.5))
    return min(max(h, THRESHOLDS["fit_half_least"]), THRESHOLDS["fit_half_most"])


_FLAT = 1e-9   # a fit whose normal equations are this near singular drops a degree


def _local_fit(u: np.ndarray, y: np.ndarray, keep: np.ndarray, half: int):
    """At every sample, the value at its position of the least-squares quadratic through
    the kept samples among its 2 * half nearest neighbours in order (fewer at the ends
    of a short sweep; the window slides inwards at the ends, so an end is extrapolated
    from its own side), the sample itself left out; and that value's variance per unit
    variance of the samples. Where the neighbours cannot carry a quadratic (a run at one
    position), a line, else their mean."""
    n = y.shape[0]
    width = min(2 * half, n - 1)
    i = np.arange(n)
    lo = np.clip(i - half, 0, n - 1 - width)
    scale = width / 2.0
    s0, s1, s2, s3, s4, t0, t1, t2 = (np.zeros(n) for _ in range(8))
    for m in range(width + 1):
        j = lo + m
        use = keep[j] & (j != i)
        d = np.where(use, (u[j] - u) / scale, 0.0)
        v = np.where(use, y[j], 0.0)
        d2 = d * d
        s0 += use
        s1 += d
        s2 += d2
        s3 += d2 * d
        s4 += d2 * d2
        t0 += v
        t1 += d * v
        t2 += d2 * v
    with np.errstate(all="ignore"):
        c22 = s2 * s4 - s3 * s3
        det3 = s0 * c22 - s1 * (s1 * s4 - s3 * s2) + s2 * (s1 * s3 - s2 * s2)
        quad = (t0 * c22 - s1 * (t1 * s4 - s3 * t2) + s2 * (t1 * s3 - s2 * t2)) / det3
        det2 = s0 * s2 - s1 * s1
        line = (t0 * s2 - s1 * t1) / det2
        mean = t0 / s0
        use3 = det3 > _FLAT * s0 * s2 * s4
        use2 = ~use3 & (det2 > _FLAT * s0 * s2)
        value = np.where(use3, quad, np.where(use2, line, mean))
        spread = np.where(use3, c22 / det3, np.where(use2, s2 / det2, 1.0 / s0))
    return value, spread


def _glitches(u, y, mean_step: float, skip: bool):
    """(kept, sigma): which samples are not glitches, and the noise's standard deviation
    in raw codes. A glitch stands out of the quadratic through its nearest neighbours
    by more than the outlier limit and more than any sample near it; each round leaves
    the glitches found out of the next, until none is left."""
    n = y.shape[0]
    keep = np.ones(n, dtype=bool)
    half = THRESHOLDS["test_half_window"]
    if n < 2 * half + 2:
        return keep, math.nan
    least = max(THRESHOLDS["outlier_steps"] * mean_step,
                THRESHOLDS["outlier_floor_percent"] / 100.0 * FULL_SCALE)
    sigma = math.nan
    for _ in range(n):
        fit, spread = _local_fit(u, y, keep, half)
        off = np.abs(y - fit)
        # The noise as it shows in `off`, which also holds the fit's own noise.
        sigma = MAD_TO_SIGMA * _median((off / np.sqrt(1.0 + spread))[keep])
        if skip:  # a sweep that wraps has no curve to test against
            break
        limit = np.maximum(THRESHOLDS["outlier_sigmas"] * sigma * np.sqrt(1.0 + spread),
                           least)
        over = keep & (off > limit)
        if not over.any():
            break
        # Only the largest near each: a glitch also throws its neighbours' fits off.
        near = np.where(keep, off, 0.0)
        peak = over.copy()
        for k in range(1, 2 * half + 1):
            peak[k:] &= near[k:] >= near[:-k]
            peak[:-k] &= near[:-k] > near[k:]
        keep &= ~peak
    return keep, sigma


def noise_estimate(samples, output: str = "raw", supply: float | None = None,
                   mode360=False, positions=None) -> float:
    """The measurement noise in raw codes (rms), as check() estimates it."""
    s = api.resolve_settings(output, supply, None, None, False, False, mode360, None)
    raw = api.to_raw(samples, s.output, s.supply)
    n = raw.shape[0]
    steps = _steps(raw, s.mode360)
    y = _running_sum(raw[0], steps) if s.mode360 else raw
    return _glitches(_travel_steps(positions, n), y, abs(_sum(steps)) / max(n - 1, 1),
                     False)[1]


def smooth_window(samples, output: str = "raw", supply: float | None = None,
                  mode360=False, positions=None) -> int:
    """An odd moving-average window that brings the measurement's noise at the
    calibrated samples down to smooth_target_percent of full scale, no wider than the
    curve's own fit (1: no smoothing)."""
    sigma = noise_estimate(samples, output, supply, mode360, positions)
    target = THRESHOLDS["smooth_target_percent"] / 100.0 * FULL_SCALE
    if not sigma > target:
        return 1
    n = len(samples)
    want = math.ceil((sigma / target) ** 2)
    widest = 2 * _fit_half(n) + 1
    return min(want + 1 - want % 2, widest, n - 1 + n % 2)


def _gain(curve: np.ndarray, s: api.Settings) -> float:
    """Output codes per input code of the calibrated IC, over the whole travel."""
    moved = abs(curve[-1] - curve[0])
    return abs(s.high - s.low) / moved if moved > 0 else math.inf


# --- evaluated points -----------------------------------------------------

@dataclass(frozen=True, eq=False)
class _Points:
    sub: int            # evaluated points per sample step
    raw: np.ndarray     # the noise-free input, wrapped in 360-degree mode
    travel: np.ndarray
    ideal: np.ndarray
    nodes: tuple        # the interior nodes
    rests: dict         # sample index: the interior node whose code rests on it


def _between(at_samples: np.ndarray, sub: int) -> np.ndarray:
    """Values at the samples and linearly at sub - 1 points between each pair."""
    n = at_samples.shape[0]
    if sub == 1:
        return at_samples.astype(np.float64, copy=True)
    d = at_samples[1:] - at_samples[:-1]
    out = np.empty((n - 1) * sub + 1)
    between = out[:-1].reshape(n - 1, sub)
    np.multiply(d[:, None], _FRAC, out=between)
    np.add(at_samples[:-1, None], between, out=between)
    out[::sub] = at_samples
    return out


def _points(curve: np.ndarray, u: np.ndarray, s: api.Settings) -> _Points:
    n = curve.shape[0]
    sub = _sub(n)
    r = _between(curve, sub)
    if not s.mode360:
        # The fitted curve may overshoot where the sensor's input reached a rail.
        r = np.where(r < 0.0, 0.0, np.where(r > FULL_SCALE, FULL_SCALE, r))
    else:
        r = np.mod(r, TURN)
        # Between 65535 and 65536 the library's turn of 65535 counts has already
        # closed: 65535 stands for the same angle as 0.
        np.minimum(r, FULL_SCALE, out=r)
    step = (s.high - s.low) / (n - 1)
    rising = bool(s.reverse) == bool(s.invert)
    line = u * step + s.low if rising else s.high - u * step
    ideal = _between(line, sub)
    travel = _between(u, sub) / (n - 1) * 100.0
    if s.reverse:  # the travel starts at the last sample
        travel = 100.0 - travel
    nodes = _interior_nodes(s.low, s.high)
    rests = {}
    for k in nodes:
        i = int(np.argmin(np.abs(line - k * NODE_STEP)))
        rests.setdefault(i, k)
    return _Points(sub, r, travel, ideal, tuple(nodes), rests)


def _simulate(result, pts: _Points, s: api.Settings):
    """pos0 and pos1 at every evaluated point. In 360-degree mode the library adjusts
    the first and last point of a call that wrapped to the wrong end of the scale: the
    points go in chunks, each with a throw-away point at both ends to take those
    adjustments, and the first and last samples in a call of their own, so that they
    get them as a calibration's end samples do."""
    codes = result.linearization_codes
    flags = (s.reverse, s.invert, s.mode360)
    points = pts.raw
    if not s.mode360:
        return _simulate_in_order(result, points, flags)
    pos0 = np.empty(points.shape[0])
    pos1 = np.empty(points.shape[0])
    size = api.MAX_SAMPLES - 2
    for start in range(0, points.shape[0], size):
        chunk = points[start:start + size]
        padded = np.concatenate((chunk[:1], chunk, chunk[-1:]))
        sim = api.simulate(padded, result.offset_code, result.gain_code, codes, *flags)
        pos0[start:start + size], pos1[start:start + size] = sim.pos0[1:-1], sim.pos1[1:-1]
    ends = api.simulate(points[[0, -1]], result.offset_code, result.gain_code, codes, *flags)
    pos0[[0, -1]], pos1[[0, -1]] = ends.pos0, ends.pos1
    return pos0, pos1


def _simulate_in_order(result, points: np.ndarray, flags):
    """Outside 360-degree mode the library simulates every point on its own, with
    nothing done at the ends of a call: the points go in as they lie, in as few calls
    as the library's count allows, straight into the result arrays."""
    m = points.shape[0]
    pos0, pos1 = np.empty(m), np.empty(m)
    # The library reads nine codes whatever the result holds: refused as simulate()
    # refuses them, not padded or cut. `lin` keeps the memory that `codes` points at.
    lin = api._array(result.linearization_codes, "linearization_codes", api.NODES,
                     api.NODES)
    codes = api._ptr(lin)
    offset, gain = float(result.offset_code), float(result.gain_code)
    rev, inv, m360 = (float(f) for f in flags)
    native = _native.library()["Pos0_Pos1"]
    calls = -(-m // api.MAX_SAMPLES)
    # Equal shares, so that no call gets fewer than the library's two points.
    bounds = [m * k // calls for k in range(calls + 1)]
    for a, b in zip(bounds, bounds[1:]):
        rc = native(m360, rev, inv, codes, offset, gain, api._ptr(points[a:b]), b - a,
                    api._ptr(pos0[a:b]), api._ptr(pos1[a:b]))
        if rc != 0:
            raise AssertionError(f"Pos0_Pos1 returned {rc} on points within range")
    return pos0, pos1


def _summaries(pos0, pos1, pts: _Points, reverse: float) -> tuple:
    before, _ = _summary(pos0, pts, reverse)
    after, at = _summary(pos1, pts, reverse)
    return before, after, at


def _summary(pos, pts: _Points, reverse: float):
    pct = (pos - pts.ideal) / FULL_SCALE * 100.0
    # The largest is found among the scaled values, as reported: scaling could round
    # two different deviations to one value, and the first of those is the one meant.
    mag = np.abs(pct)
    # The first largest along the travel, which runs backwards through the array when
    # the travel starts at the last sample.
    k = int(np.argmax(mag[::-1])) if reverse else int(np.argmax(mag))
    if reverse:
        k = mag.shape[0] - 1 - k
    largest = float(mag[k])
    rms = math.sqrt(_sum(pct * pct) / pct.shape[0])
    return ErrorSummary(largest, rms, float(pts.travel[k])), k


# --- checks ---------------------------------------------------------------

def _onoff(x: float) -> str:
    return "on" if x else "off"


def _flags_text(reverse: float, invert: float) -> str:
    return f"reverse {_onoff(reverse)}, invert {_onoff(invert)}"


def _interior_nodes(low: float, high: float) -> list:
    """Nodes inside the used output range, whose codes rest on a sample each (the two
    end nodes are drawn through the end samples instead)."""
    lo, hi = min(low, high), max(low, high)
    return [k for k in range(api.NODES) if lo < k * NODE_STEP <= hi]


def _warnings(result, raw, u, s, pos0_samples, pos0, pos1, pts, steps, wrap,
              keep, y, suggest) -> list:
    n = raw.shape[0]
    span = abs(s.high - s.low)
    found = []

    per_segment = (n - 1) * NODE_STEP / span if span > 0 else math.inf
    if per_segment < THRESHOLDS["samples_per_segment"]:
        need = math.ceil(THRESHOLDS["samples_per_segment"] * span / NODE_STEP) + 1
        found.append(CheckWarning(
            "too_few_samples",
            f"{n} samples are too few for this output range: the linearization needs at "
            f"least {need} equally spaced samples (two per {NODE_STEP:.0f}-code segment) "
            f"to see the sensor between its nodes; measure more positions"))

    if wrap is not None:
        found.append(CheckWarning(
            "wraps_without_mode360",
            f"between samples {wrap} and {wrap + 1} the raw code jumps from "
            f"{fmt(raw[wrap])} to {fmt(raw[wrap + 1])}, more than half a turn: a sweep "
            f"that wraps past 0 needs 360-degree mode", wrap + 1))

    gain = result.gain_code
    if gain == 0 or gain == 4096:
        found.append(CheckWarning(
            "zero_gain",
            f"the gain code is {gain:.0f}, a slope of 0: the output does not follow the "
            f"angle at all; the output levels are too close together for this travel"))
    else:
        problem = _direction(pos0_samples, pts.ideal[::pts.sub], span)
        if problem is not None:
            found.append(CheckWarning(problem[0], problem[1] + _fitting_flags(result, raw, u,
                                                                              s, suggest)))
    cause_found = any(w.id in _CAUSES for w in found)

    if not s.mode360 and not cause_found:
        w = _rail(pos0, pos1, pts)
        if w is not None:
            found.append(w)

    if not cause_found:
        nodes = [k for k in pts.nodes
                 if abs(result.linearization_values[k]) >= LINEARIZATION_LIMIT]
        if nodes:
            names = ", ".join(str(k) for k in nodes)
            found.append(CheckWarning(
                "linearization_saturated",
                f"the linearization value of node{'s' if len(nodes) > 1 else ''} {names} "
                f"is at its limit of {LINEARIZATION_LIMIT}: the sensor's error there is "
                f"more than the IC can correct ({LINEARIZATION_LIMIT * 32} codes)"))

    found += _still_ends(raw, u, steps, s)
    if wrap is None:
        found += _outliers(raw, u, y, keep, pts.rests)
    return sorted(found, key=lambda w: _ORDER[w.id])


def _direction(pos0, ideal, span):
    """(id, message) when the output before linearization is flat or runs against the
    ideal line, else None."""
    if span == 0:
        return None
    # A value held at more than half of the samples is the middle one in sorted order
    # (NaN sorting last), so a partial sort and a count find it, where counting every
    # distinct value would sort them all. Any other value is held at fewer.
    n = pos0.shape[0]
    middle = np.partition(pos0, n // 2)[n // 2]
    held = np.count_nonzero(np.isnan(pos0) if np.isnan(middle) else pos0 == middle)
    share = held / n
    if share > THRESHOLDS["flat_share"]:
        where = "over the whole travel" if share == 1 else f"over {share * 100:.0f} % of " \
            f"the travel"
        return ("flat_output",
                f"the simulated output before linearization stays at {fmt(middle)} "
                f"{where} instead of following the ideal line")
    x = ideal - _sum(ideal) / n
    slope = _sum(x * (pos0 - _sum(pos0) / n)) / _sum(x * x)
    if not slope >= THRESHOLDS["direction_slope"]:
        return ("direction_mismatch",
                f"the simulated output before linearization does not follow the ideal "
                f"line's direction (it changes {slope:.2f} codes per code of the line)")
    return None


def _fitting_flags(result, raw, u, s: api.Settings, suggest: bool) -> str:
    given = f": the flags given ({_flags_text(s.reverse, s.invert)}) do not fit this sweep"
    if not suggest:
        return given
    # More samples than a calibration takes: every so many, as equally spaced as they lie.
    n = raw.shape[0]
    pick = np.arange(n) if n <= api.MAX_SAMPLES else \
        np.floor(np.arange(api.MAX_SAMPLES) * ((n - 1) / (api.MAX_SAMPLES - 1)) + 0.5) \
        .astype(np.int64)
    # The user's invert (the output's direction) is kept if a reverse alone fits.
    for rev, inv in ((1.0 - s.reverse, s.invert), (s.reverse, 1.0 - s.invert),
                     (1.0 - s.reverse, 1.0 - s.invert)):
        t = replace(s, reverse=rev, invert=inv)
        try:
            other = api.calibrate(raw[pick], "raw", low=s.low, high=s.high, reverse=rev,
                                  invert=inv, mode360=s.mode360, output_type=s.output_type)
        except CalibrationError:
            continue
        q = _check(other, raw, u, t, None, suggest=False)
        if not any(w.id in _CAUSES for w in q.warnings):
            return f"{given}; {_flags_text(rev, inv)} fits it"
    return f"{given}, and no other combination of reverse and invert fits it with " \
           f"these levels"


def _rail(pos0, pos1, pts: _Points):
    # Outputs strictly between the rails cannot be held at one: four reductions answer
    # the usual case (a NaN fails the comparison and takes the full test).
    if pos0.min() > 0 and pos1.min() > 0 and pos0.max() < FULL_SCALE and \
            pos1.max() < FULL_SCALE:
        return None
    ideal = pts.ideal
    margin = THRESHOLDS["rail_margin_percent"] / 100.0 * FULL_SCALE
    low_rail = ((pos0 == 0) | (pos1 == 0)) & (ideal > margin)
    high_rail = ((pos0 == FULL_SCALE) | (pos1 == FULL_SCALE)) & \
        (ideal < FULL_SCALE - margin)
    stuck = low_rail | high_rail
    if not stuck.any():
        return None
    t = pts.travel[stuck]
    rail = " and ".join(name for name, hit in (("0", low_rail), ("65535", high_rail))
                        if hit.any())
    share = stuck.sum() / stuck.shape[0] * 100.0
    return CheckWarning(
        "output_saturated",
        f"the simulated output is held at {rail} over {share:.1f} % of the travel "
        f"(between {t.min():.1f} and {t.max():.1f} % travel) where the ideal line is not: "
        f"outside 360-degree mode the IC clips there; check the sweep, the flags and "
        f"the levels")


def _still_ends(raw, u, steps, s) -> list:
    n = raw.shape[0]
    # Where positions were recorded, samples taken standing still at an end are not
    # the sensor standing still: only the moving part of the sweep is tested.
    a = int(np.searchsorted(u, 0.0, side="right")) - 1
    b = int(np.searchsorted(u, u[-1], side="left"))
    if b - a < 1:
        return []
    steps = steps[a:b]
    m = b - a
    mean_step = abs(_sum(steps)) / m
    k = max(2, math.ceil(THRESHOLDS["end_share"] * m))
    if 4 * k > m:
        return []
    expected = THRESHOLDS["end_movement"] * k * mean_step
    found = []
    first, last = abs(_sum(steps[:k])), abs(_sum(steps[-k:]))
    at_start, at_end = (last, first) if s.reverse else (first, last)
    share = k / m * 100.0
    for moved, name, where in ((at_start, "still_at_start", "first"),
                               (at_end, "still_at_end", "last")):
        if moved < expected:
            found.append(CheckWarning(
                name,
                f"the sensor barely moved over the {where} {share:.1f} % of the travel "
                f"({fmt(moved)} codes, against {fmt(round(k * mean_step))} on average over "
                f"as many samples): "
                f"the linearization cannot straighten a stretch where the output stands "
                f"still; sweep only where the sensor moves, or record where each sample "
                f"was taken"))
    return found


def _outliers(raw, u, y, keep, rests: dict) -> list:
    n = raw.shape[0]
    flagged = np.flatnonzero(~keep)
    if flagged.shape[0] == 0:
        return []
    fit, _ = _local_fit(u, y, keep, THRESHOLDS["test_half_window"])
    off = np.abs(y - fit)
    # Offset and slope rest on the samples where the travel starts and ends: with
    # positions, the last sample standing still at the start and the first at the end.
    first = int(np.searchsorted(u, 0.0, side="right")) - 1
    last = int(np.searchsorted(u, u[-1], side="left"))
    groups = {"outlier_at_end": [], "outlier_at_node": [], "outlier_sample": []}
    for i in (int(i) for i in flagged):
        at_end = i == first or i == last
        name = "outlier_at_end" if at_end else \
            "outlier_at_node" if i in rests else "outlier_sample"
        groups[name].append(i)
    found = []
    for name, ids in groups.items():
        if not ids:
            continue
        worst = max(ids, key=lambda i: off[i])
        what = f"sample {worst} (raw {fmt(raw[worst])}) lies {fmt(round(off[worst]))} " \
               f"codes off the curve through its neighbours"
        more = f", and {len(ids) - 1} more sample{'s' if len(ids) > 2 else ''} too" \
            if len(ids) > 1 else ""
        if name == "outlier_at_node":
            msg = (f"{what}{more}; the code of node {rests[worst]} rests on it, so that "
                   f"code fits a glitch, not the sensor: measure again")
        elif name == "outlier_at_end":
            msg = (f"{what}{more}; the offset and slope rest on the end samples, so they "
                   f"fit a glitch, not the sensor: measure again")
        else:
            msg = (f"{what}{more}: a glitch in the measurement, left out of the predicted "
                   f"error")
        found.append(CheckWarning(name, msg, worst))
    return found
