"""How far a calibration can be trusted: the predicted error, quality checks and a verdict.

The predicted error compares the library's own simulation of the calibrated IC with
the ideal line, at every sample and at POINTS_BETWEEN equally spaced points strictly
between neighbouring samples: a linearization can fit the samples and miss what lies
between them. Nothing here changes a calibration; it says whether to program it.
"""

from __future__ import annotations

import functools
import math
import struct
from dataclasses import dataclass, replace

import numpy as np

from . import _native, api
from .errors import CalibrationError, fmt, level_problem

__all__ = ["check", "Quality", "ErrorSummary", "CheckWarning", "POINTS_BETWEEN",
           "FULL_SCALE", "WARNING_IDS", "UNJUDGED", "VERDICTS", "THRESHOLDS"]

FULL_SCALE = 65535.0
TURN = 65536.0            # input counts in one turn, for the short way round in 360 mode
POINTS_BETWEEN = 7        # evaluated points strictly between two neighbouring samples
_SUB = POINTS_BETWEEN + 1
_FRAC = np.arange(_SUB, dtype=np.float64) / _SUB   # where the points lie: exact eighths
NODE_STEP = 8192.0
LINEARIZATION_LIMIT = 127

# Every threshold of the checks, by name; python/README.md gives the reasons.
THRESHOLDS = {
    # Samples per linearization segment (8192 codes of the ideal line) at the least.
    "samples_per_segment": 2.0,
    # Share of the travel at each end over which the sensor must move, and the least
    # share of the sweep's mean movement it must make there.
    "end_share": 0.05,
    "end_movement": 0.25,
    # A sample is an outlier when it lies further from the midpoint of its neighbours
    # than each of: this many robust standard deviations of that distance, this many
    # mean steps of the sweep (a bend where the sensor starts or stops moving is half
    # a step, a turn back one), and this percentage of full scale.
    "outlier_sigmas": 8.0,
    "outlier_steps": 1.5,
    "outlier_floor_percent": 0.2,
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
    "outlier_at_node", "outlier_sample",
)
UNJUDGED = frozenset({"too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output",
                      "direction_mismatch", "outlier_at_node"})
# Causes that make the other findings about the output mere consequences.
_CAUSES = frozenset({"wraps_without_mode360", "zero_gain", "flat_output",
                     "direction_mismatch"})
VERDICTS = ("pass", "fail", "not judged")
_ORDER = {name: i for i, name in enumerate(WARNING_IDS)}


@dataclass(frozen=True)
class ErrorSummary:
    """Deviation of the simulated output from the ideal line, in percent of 65535."""
    max_percent: float            # largest |deviation|
    rms_percent: float            # root mean square over every evaluated point
    max_at_travel_percent: float  # where the largest lies: 0 at the start of the travel


@dataclass(frozen=True)
class CheckWarning:
    """One finding: a stable snake_case id, one sentence for the user, and the index
    of the sample it is about (or None)."""
    id: str
    message: str
    index: int | None = None


@dataclass(frozen=True, eq=False)
class Quality:
    """The outcome of check(). The arrays hold every evaluated point in sample order
    (the samples and the points between them): travel position in percent, raw
    input code, ideal line, and simulated output before (pos0) and after (pos1)
    linearization, in raw output codes."""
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

    @property
    def judged(self) -> bool:
        """False when a warning makes the predicted error meaningless."""
        return not any(w.id in UNJUDGED for w in self.warnings)

    @property
    def warning_ids(self) -> tuple:
        return tuple(w.id for w in self.warnings)


def check(result: api.Calibration, samples, output: str = "raw", supply: float | None = None,
          low=None, high=None, reverse=False, invert=False, mode360=False, output_type=None,
          max_error: float | None = None) -> Quality:
    """The predicted error, quality warnings and verdict of `result`.

    `result` comes from calibrate() with the same samples and settings, which are
    given here as to calibrate(). With `max_error` (percent of full scale) the verdict
    is "pass" when the largest deviation after linearization is at most that,
    "fail" when it is more, and "not judged" when a warning makes the prediction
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
    return _check(result, api.to_raw(samples, s.output, s.supply), s, max_error, suggest=True)


def _check(result, raw, s: api.Settings, max_error, suggest: bool) -> Quality:
    n = raw.shape[0]
    if not 2 <= n <= api.MAX_SAMPLES:
        raise ValueError(f"samples must hold 2 to {api.MAX_SAMPLES} values, not {n}")
    pts = _points(raw, s)
    pos0, pos1 = _simulate(result, pts.raw, s)
    before, after = _summaries(pos0, pos1, pts, s.reverse)
    samples = slice(None, None, _SUB)  # the evaluated points that are samples
    found = _warnings(result, raw, s, pos0[samples], pos0, pos1, pts, suggest)
    verdict = None
    if max_error is not None:
        meaningless = any(w.id in UNJUDGED for w in found) or math.isnan(after.max_percent)
        verdict = ("not judged" if meaningless else
                   "pass" if after.max_percent <= max_error else "fail")
    for a in (pts.raw, pos0, pos1):
        a.flags.writeable = False
    return Quality(before, after, tuple(found), verdict, max_error, pts.layout.travel, pts.raw,
                   pts.layout.ideal, pos0, pos1)


# --- evaluated points -----------------------------------------------------

@dataclass(frozen=True, eq=False)
class _Layout:
    """Everything about the evaluated points that the measured values do not change: it
    is decided by the number of samples, the two levels and the two flags alone, so a
    lot of sensors measured alike makes it once. Its arrays cannot be made writeable."""
    travel: np.ndarray
    ideal: np.ndarray
    centred: np.ndarray         # the ideal line at the samples less its mean
    centred_square: np.float64  # and that dotted with itself: the direction fit's divisor
    nodes: tuple                # the interior nodes
    rests: dict                 # sample index: the interior node whose code rests on it


@dataclass(frozen=True, eq=False)
class _Points:
    layout: _Layout
    raw: np.ndarray
    steps: np.ndarray   # raw[i + 1] - raw[i] of the samples, the short way in 360 mode


def _steps(raw: np.ndarray, mode360: float) -> np.ndarray:
    d = raw[1:] - raw[:-1]
    if mode360:
        # The short way round the turn: a step of more than half a turn went the
        # other way, past 0.
        d = np.mod(d + TURN / 2, TURN) - TURN / 2
    return d


def _layout(n: int, s: api.Settings) -> _Layout:
    # The levels are keyed by their bits: 0.0 and -0.0 are one key to a dict, but the
    # ideal line of one can differ from the other's in the sign of a zero.
    return _layout_of(n, struct.pack("<2d", s.low, s.high), bool(s.reverse), bool(s.invert))


def _frozen(a: np.ndarray) -> np.ndarray:
    # Over an immutable buffer, so no caller can switch the shared copy back to writeable.
    return np.frombuffer(a.tobytes(), dtype=np.float64)


@functools.lru_cache(maxsize=8)
def _layout_of(n: int, levels: bytes, reverse: bool, invert: bool) -> _Layout:
    low, high = struct.unpack("<2d", levels)
    ideal_s = api.ideal_line(n, low, high, reverse, invert)
    ideal = (ideal_s[:-1, None] + np.diff(ideal_s)[:, None] * _FRAC).reshape(-1)
    ideal = _frozen(np.append(ideal, ideal_s[-1]))
    position = (np.arange(n - 1, dtype=np.float64)[:, None] + _FRAC).reshape(-1)
    travel = np.append(position, n - 1) / (n - 1) * 100.0
    if reverse:  # the travel starts at the last sample
        travel = 100.0 - travel
    at_samples = ideal[::_SUB]
    centred = at_samples - np.mean(at_samples)
    nodes = _interior_nodes(low, high)
    rests = {i: k for k, i in _nearest_samples(ideal_s, nodes).items()}
    return _Layout(_frozen(travel), ideal, _frozen(centred), np.dot(centred, centred),
                   tuple(nodes), rests)


def _points(raw: np.ndarray, s: api.Settings) -> _Points:
    n = raw.shape[0]
    d = _steps(raw, s.mode360)
    r = np.empty((n - 1) * _SUB + 1)
    between = r[:-1].reshape(n - 1, _SUB)
    np.multiply(d[:, None], _FRAC, out=between)
    np.add(raw[:-1, None], between, out=between)
    r[-1] = raw[-1]  # the last sample, turned with every other point in 360-degree mode
    if s.mode360:
        np.mod(r, TURN, out=r)
        # Between 65535 and 65536 the library's turn of 65535 counts has already
        # closed: 65535 stands for the same angle as 0.
        np.minimum(r, FULL_SCALE, out=r)
    r[::_SUB] = raw  # the samples as measured, to the last bit
    return _Points(_layout(n, s), r, d)


def _simulate(result, points: np.ndarray, s: api.Settings):
    """pos0 and pos1 at every evaluated point. In 360-degree mode the samples go to the
    library in one call, exactly as the calibration simulated them, so that its end
    fix-ups meet the real first and last samples; the points between go in chunks,
    each with a throw-away point at both ends to take those fix-ups."""
    codes = result.linearization_codes
    flags = (s.reverse, s.invert, s.mode360)
    if not s.mode360:
        return _simulate_in_order(result, points, flags)
    pos0 = np.empty(points.shape[0])
    pos1 = np.empty(points.shape[0])
    sim = api.simulate(points[::_SUB], result.offset_code, result.gain_code, codes, *flags)
    pos0[::_SUB], pos1[::_SUB] = sim.pos0, sim.pos1
    between = np.ones(points.shape[0], dtype=bool)
    between[::_SUB] = False
    where = np.flatnonzero(between)
    size = api.MAX_SAMPLES - 2
    for start in range(0, where.shape[0], size):
        idx = where[start:start + size]
        chunk = points[idx]
        padded = np.concatenate((chunk[:1], chunk, chunk[-1:]))
        sim = api.simulate(padded, result.offset_code, result.gain_code, codes, *flags)
        pos0[idx], pos1[idx] = sim.pos0[1:-1], sim.pos1[1:-1]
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
            # A point between two samples fails only where one of them does: the
            # library's own words for the first such sample, numbered as the caller
            # numbers the samples (not the points of this call).
            api.simulate(points[::_SUB], offset, gain, result.linearization_codes, *flags)
            raise AssertionError(f"Pos0_Pos1 returned {rc} on points simulate() accepts")
    return pos0, pos1


def _summaries(pos0, pos1, pts: _Points, reverse: float) -> tuple:
    # Two scratch arrays serve both summaries: each pass over the points writes in place.
    pct, mag = np.empty_like(pos0), np.empty_like(pos0)
    return tuple(_summary(pos, pts.layout, reverse, pct, mag) for pos in (pos0, pos1))


def _summary(pos, layout: _Layout, reverse: float, pct, mag) -> ErrorSummary:
    np.subtract(pos, layout.ideal, out=pct)
    np.divide(pct, FULL_SCALE, out=pct)
    np.multiply(pct, 100.0, out=pct)
    # The largest is found among the scaled values, as reported: scaling could round
    # two different deviations to one value, and the first of those is the one meant.
    np.abs(pct, out=mag)
    # The first largest along the travel, which runs backwards through the array when
    # the travel starts at the last sample.
    k = int(np.argmax(mag[::-1])) if reverse else int(np.argmax(mag))
    if reverse:
        k = mag.shape[0] - 1 - k
    largest = float(mag[k])
    np.multiply(pct, pct, out=mag)
    rms = float(np.sqrt(np.add.reduce(mag) / mag.shape[0]))
    return ErrorSummary(largest, rms, float(layout.travel[k]))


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


def _nearest_samples(ideal: np.ndarray, nodes) -> dict:
    """The sample each node's code rests on, chosen as the linearization does: the
    nearest ideal output, the lowest index on a tie."""
    return {k: int(np.argmin(np.abs(ideal - k * NODE_STEP))) for k in nodes}


def _warnings(result, raw, s, pos0_samples, pos0, pos1, pts, suggest) -> list:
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

    wrap = None
    if not s.mode360:
        jumps = np.flatnonzero(np.abs(pts.steps) > TURN / 2)
        if jumps.shape[0]:
            wrap = int(jumps[0])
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
        problem = _direction(pos0_samples, pts.layout, span)
        if problem is not None:
            found.append(CheckWarning(problem[0], problem[1] + _fitting_flags(result, raw, s,
                                                                              suggest)))
    cause_found = any(w.id in _CAUSES for w in found)

    if not s.mode360 and not cause_found:
        w = _rail(pos0, pos1, pts)
        if w is not None:
            found.append(w)

    if not cause_found:
        nodes = [k for k in pts.layout.nodes
                 if abs(result.linearization_values[k]) >= LINEARIZATION_LIMIT]
        if nodes:
            names = ", ".join(str(k) for k in nodes)
            found.append(CheckWarning(
                "linearization_saturated",
                f"the linearization value of node{'s' if len(nodes) > 1 else ''} {names} "
                f"is at its limit of {LINEARIZATION_LIMIT}: the sensor's error there is "
                f"more than the IC can correct ({LINEARIZATION_LIMIT * 32} codes)"))

    mean_step = abs(float(np.add.reduce(pts.steps))) / (n - 1)
    found += _still_ends(raw, pts.steps, mean_step, s)
    if wrap is None:
        found += _outliers(raw, pts.steps, mean_step, pts.layout.rests)
    return sorted(found, key=lambda w: _ORDER[w.id])


def _direction(pos0, layout: _Layout, span):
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
    x = layout.centred
    # The sum over the count is np.mean's own arithmetic, without its overhead.
    slope = float(np.dot(x, pos0 - np.add.reduce(pos0) / n) / layout.centred_square)
    if slope < THRESHOLDS["direction_slope"]:
        return ("direction_mismatch",
                f"the simulated output before linearization does not follow the ideal "
                f"line's direction (it changes {slope:.2f} codes per code of the line)")
    return None


def _fitting_flags(result, raw, s: api.Settings, suggest: bool) -> str:
    given = f": the flags given ({_flags_text(s.reverse, s.invert)}) do not fit this sweep"
    if not suggest:
        return given
    # The user's invert (the output's direction) is kept if a reverse alone fits.
    for rev, inv in ((1.0 - s.reverse, s.invert), (s.reverse, 1.0 - s.invert),
                     (1.0 - s.reverse, 1.0 - s.invert)):
        t = replace(s, reverse=rev, invert=inv)
        try:
            other = api.calibrate(raw, "raw", low=s.low, high=s.high, reverse=rev,
                                  invert=inv, mode360=s.mode360, output_type=s.output_type)
        except CalibrationError:
            continue
        q = _check(other, raw, t, None, suggest=False)
        if not any(w.id in _CAUSES for w in q.warnings):
            return f"{given}; {_flags_text(rev, inv)} fits it"
    return f"{given}, and no other combination of reverse and invert fits it with " \
           f"these levels"


def _rail(pos0, pos1, pts):
    # Outputs strictly between the rails cannot be held at one: four reductions answer
    # the usual case (a NaN fails the comparison and takes the full test).
    if pos0.min() > 0 and pos1.min() > 0 and pos0.max() < FULL_SCALE and \
            pos1.max() < FULL_SCALE:
        return None
    ideal = pts.layout.ideal
    margin = THRESHOLDS["rail_margin_percent"] / 100.0 * FULL_SCALE
    low_rail = ((pos0 == 0) | (pos1 == 0)) & (ideal > margin)
    high_rail = ((pos0 == FULL_SCALE) | (pos1 == FULL_SCALE)) & \
        (ideal < FULL_SCALE - margin)
    stuck = low_rail | high_rail
    if not stuck.any():
        return None
    t = pts.layout.travel[stuck]
    rail = " and ".join(name for name, hit in (("0", low_rail), ("65535", high_rail))
                        if hit.any())
    share = stuck.sum() / stuck.shape[0] * 100.0
    return CheckWarning(
        "output_saturated",
        f"the simulated output is held at {rail} over {share:.1f} % of the travel "
        f"(between {t.min():.1f} and {t.max():.1f} % travel) where the ideal line is not: "
        f"outside 360-degree mode the IC clips there; check the sweep, the flags and "
        f"the levels")


def _still_ends(raw, steps, mean_step: float, s) -> list:
    n = raw.shape[0]
    k = max(2, math.ceil(THRESHOLDS["end_share"] * (n - 1)))
    if 4 * k > n - 1:
        return []
    expected = THRESHOLDS["end_movement"] * k * mean_step
    found = []
    first, last = abs(float(np.add.reduce(steps[:k]))), abs(float(np.add.reduce(steps[-k:])))
    at_start, at_end = (last, first) if s.reverse else (first, last)
    share = k / (n - 1) * 100.0
    for moved, name, where in ((at_start, "still_at_start", "first"),
                               (at_end, "still_at_end", "last")):
        if moved < expected:
            found.append(CheckWarning(
                name,
                f"the sensor barely moved over the {where} {share:.1f} % of the travel "
                f"({fmt(moved)} codes, against {fmt(round(k * mean_step))} on average over "
                f"as many samples): "
                f"the linearization cannot straighten a stretch where the output stands "
                f"still; sweep only where the sensor moves"))
    return found


def _outliers(raw, steps, mean_step: float, rests: dict) -> list:
    n = raw.shape[0]
    if n < 5:
        return []
    # How far each inner sample lies from the midpoint of its two neighbours.
    res = (steps[:-1] - steps[1:]) / 2.0
    mag = np.abs(res)
    least = max(THRESHOLDS["outlier_steps"] * mean_step,
                THRESHOLDS["outlier_floor_percent"] / 100.0 * FULL_SCALE)
    if mag.max() <= least:
        # No sample reaches the limit even before the spread is known (a NaN fails the
        # comparison and goes the full way): the usual sweep skips both medians.
        return []
    # The median absolute deviation, scaled to a normal standard deviation: an outlier
    # does not widen it as it would the plain one.
    spread = 1.4826 * float(np.median(np.abs(res - np.median(res))))
    limit = max(THRESHOLDS["outlier_sigmas"] * spread, least)
    # A peak stands above the limit and is no lower than either neighbour.
    over = np.flatnonzero(mag > limit)
    padded = np.concatenate(([0.0], mag, [0.0]))
    peak = over[(mag[over] >= padded[over]) & (mag[over] >= padded[over + 2])]
    flagged = peak + 1   # sample indices
    if flagged.shape[0] == 0:
        return []
    found = []
    at_node = [int(i) for i in flagged if int(i) in rests]
    other = [int(i) for i in flagged if int(i) not in rests]
    for ids, name in ((at_node, "outlier_at_node"), (other, "outlier_sample")):
        if not ids:
            continue
        worst = max(ids, key=lambda i: mag[i - 1])
        what = f"sample {worst} (raw {fmt(raw[worst])}) lies {fmt(round(mag[worst - 1]))} " \
               f"codes off the midpoint of its neighbours"
        more = f", and {len(ids) - 1} more sample{'s' if len(ids) > 2 else ''} too" \
            if len(ids) > 1 else ""
        if name == "outlier_at_node":
            msg = (f"{what}{more}; the code of node {rests[worst]} rests on it, so that "
                   f"code fits a glitch, not the sensor: measure again")
        else:
            msg = f"{what}{more}: a glitch in the measurement? measure again"
        found.append(CheckWarning(name, msg, worst))
    return found
