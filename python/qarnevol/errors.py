"""Result codes and the plain-words explanation of a failed call.

The library says only which code it returns. To say which input was wrong, the
explanations go through one table of the library's range tests, in the order the
library makes them, and name the first that fails. The table's bounds are tested
against the library itself, just inside and just outside each one.
"""

from __future__ import annotations

import math
from collections import namedtuple

__all__ = ["CalibrationError", "FlatOutputWarning", "MEANINGS", "TESTS", "Bound", "fmt",
           "code_text", "on_off"]

MEANINGS = {
    0: "success",
    -1: "an argument, sample or code out of range, or NaN",
    -2: "no valid slope or gain code",
    -3: "no valid offset code",
    -4: "a linearization code would leave 0..255",
    -7: "first and last sample equal: the travel has no span",
    -8: "an analog sample below 5 % of the supply voltage",
    -9: "an analog sample above 95 % of the supply voltage",
}


# collections' namedtuple rather than typing's: typing alone would add a tenth to the
# command's start-up.
class Bound(namedtuple("Bound", "lo hi below above", defaults=(-1, -1))):
    """One range test of the library: both bounds inclusive, NaN fails, and a value
    below `lo` gives the code `below`, one above `hi` the code `above`."""
    __slots__ = ()

    def code(self, v: float) -> int:
        """The code this test gives `v`: 0 when it passes."""
        if not v >= self.lo:  # NaN too
            return self.below
        if v > self.hi:
            return self.above
        return 0


# The library's range tests, each bound once. A front end tests each sample with
# its row's bounds in order; the analog bounds are fractions of the supply voltage.
TESTS = {
    "output_low": Bound(0.0, 43000.0),
    "output_high": Bound(22000.0, 65535.0),
    "raw": Bound(0.0, 65535.0),
    "offset_code": Bound(0.0, 16383.0),
    "gain_code": Bound(0.0, 8191.0),
    "linearization_code": Bound(0.0, 255.0),
    "analog": (Bound(0.0, math.inf), Bound(0.05, 0.95, -8, -9)),
    "pwm": (Bound(0.0, 100.0),),
    "sent": (Bound(0.0, 4095.0),),
    "clamp_percent": Bound(5.0, 95.0),
}
CLAMP_STEP = 0.9
MAX_CLAMP_STEPS = 63


class CalibrationError(ValueError):
    """A nonzero result code from the library.

    ``code`` is the result code, ``meaning`` its one-line meaning, ``index`` the
    position of the offending sample in the array passed (or None), and the
    message says what was wrong in plain words.
    """

    def __init__(self, code: int, detail: str | None = None, index: int | None = None):
        self.code = code
        self.meaning = MEANINGS.get(code, "unknown result code")
        self.detail = detail or self.meaning
        self.index = index
        super().__init__(self.detail)

    def __reduce__(self):
        # The arguments of __init__, not the exception's args (the message alone),
        # so that an error crossing a process keeps its code, message and index.
        return type(self), (self.code, self.detail, self.index)


class FlatOutputWarning(UserWarning):
    """A calibration succeeded, but its simulated output is the same at every sample."""


def fmt(x: float) -> str:
    """A number for a message: short, but exact for whole numbers and codes."""
    x = float(x)
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    if x == 0:
        return "0"  # -0.0 too: its sign means nothing to the reader of a message
    return f"{x:.10g}"


def code_text(x) -> str:
    """A code (or a linearization value) as the table, the CSV and the report write it:
    a whole number, -0.0 as 0, and nothing for a result left untouched (NaN, None)."""
    if x is None or not math.isfinite(x):
        return ""
    return f"{x:.0f}" if x != 0 else "0"


def on_off(flag) -> str:
    return "on" if flag else "off"


def _range(name: str) -> str:
    b = TESTS[name]
    return f"{fmt(b.lo)}..{fmt(b.hi)}"


def _fails(name: str, v: float) -> bool:
    return TESTS[name].code(float(v)) != 0


def _sample(i: int, v: float, unit: str = "") -> str:
    if math.isnan(v):
        return f"sample {i} is NaN"
    return f"sample {i} is {fmt(v)}{unit}"


# --- front ends -------------------------------------------------------------

def explain_front_end(output: str, samples, supply: float | None):
    """(code, message, index) for the front end's own tests, or None if they pass."""
    if output == "analog":
        if not supply > 0.0:
            return -1, f"the supply voltage {fmt(supply)} V is not above 0 V", None
        nonnegative, band = TESTS["analog"]
        lo, hi = supply * band.lo, supply * band.hi
        for i, v in enumerate(samples):
            v = float(v)
            code = nonnegative.code(v) or Bound(lo, hi, band.below, band.above).code(v)
            if code == nonnegative.below:
                tail = "" if math.isnan(v) else ", below 0 V"
                return code, _sample(i, v, " V") + tail, i
            if code == band.below:
                return code, (f"sample {i} is {fmt(v)} V, below 5 % of the {fmt(supply)} V "
                              f"supply ({fmt(lo)} V)"), i
            if code == band.above:
                return code, (f"sample {i} is {fmt(v)} V, above 95 % of the {fmt(supply)} V "
                              f"supply ({fmt(hi)} V)"), i
    elif output in ("pwm", "sent"):
        (bound,) = TESTS[output]
        unit, what = (" %", "a duty cycle") if output == "pwm" else ("", "a SENT value")
        for i, v in enumerate(samples):
            v = float(v)
            code = bound.code(v)
            if code:
                tail = "" if math.isnan(v) else \
                    f", outside {fmt(bound.lo)}..{fmt(bound.hi)}{unit} for {what}"
                return code, _sample(i, v, unit) + tail, i
    return None


# --- stages ---------------------------------------------------------------

def level_problem(low: float, high: float) -> str | None:
    """What the library says of output levels outside its bounds, or None."""
    if _fails("output_low", low):
        return f"the low output level {fmt(low)} is outside {_range('output_low')}"
    if _fails("output_high", high):
        return f"the high output level {fmt(high)} is outside {_range('output_high')}"
    return None


def _raw_sample(i: int, raw: float, measured, unit: str) -> str:
    if measured is None:
        return _sample(i, raw)
    return f"{_sample(i, float(measured[i]), unit)}, raw code {fmt(raw)}"


def explain_offset_slope(rc, raw, low, high, reverse, mode360, written, measured=None,
                         unit=""):
    """(message, index) for code `rc` of the offset and slope stage; (None, None) when
    the stage's argument tests pass although `rc` is -1 (a later stage failed).

    ``written`` holds what the stage wrote: offset_angle, offset_code, slope,
    gain_code (NaN where it wrote nothing)."""
    if rc in (-1, -7):
        problem = level_problem(low, high)
        if problem:
            return problem, None
        n = len(raw)
        si, ei = (n - 1, 0) if reverse else (0, n - 1)
        for idx, role in ((si, "start"), (ei, "end")):
            v = float(raw[idx])
            if _fails("raw", v):
                return (f"{_raw_sample(idx, v, measured, unit)} at the {role} of the travel, "
                        f"outside the raw range {_range('raw')}"), idx
        s, e = float(raw[si]), float(raw[ei])
        if abs(s - e) < 1e-15:
            return (f"the first and the last sample are equal (raw code {fmt(s)}): "
                    f"the travel has no span"), None
        return None, None
    s, e = (float(raw[-1]), float(raw[0])) if reverse else (float(raw[0]), float(raw[-1]))
    angle, ocode, slope, gcode = written
    if rc == -2 and mode360 and math.isnan(ocode):
        return (f"in 360-degree mode the end sample (raw code {fmt(e)}) is the start sample "
                f"(raw code {fmt(s)}) or a whole turn away from it: there is no forward run "
                f"from start to end"), None
    if rc == -3:
        return (f"the output line reaches 0 at {fmt(angle)} degrees, which gives no valid "
                f"offset code ({fmt(ocode)}): the travel from raw code {fmt(s)} to {fmt(e)} "
                f"does not fit the output levels {fmt(low)}..{fmt(high)}"), None
    return (f"the slope {fmt(slope)} gives gain code {fmt(gcode)}, which is not valid: the "
            f"slope must stay below 4 in magnitude, and the travel from raw code {fmt(s)} "
            f"to {fmt(e)} is too short for the output levels {fmt(low)}..{fmt(high)}"), None


def explain_simulation(raw, offset_code, gain_code, codes, measured=None, unit=""):
    if _fails("offset_code", offset_code):
        return f"the offset code {fmt(offset_code)} is outside {_range('offset_code')}", None
    if _fails("gain_code", gain_code):
        return f"the gain code {fmt(gain_code)} is outside {_range('gain_code')}", None
    for k, c in enumerate(codes):
        if _fails("linearization_code", c):
            return (f"the linearization code {fmt(c)} of node {k} is outside "
                    f"{_range('linearization_code')}"), None
    for i, v in enumerate(raw):
        if _fails("raw", v):
            return f"{_raw_sample(i, float(v), measured, unit)}, outside the raw range " \
                   f"{_range('raw')}", i
    return None, None


def explain_correction(pos0, low, high):
    problem = level_problem(low, high)
    if problem:
        return problem, None
    for i, v in enumerate(pos0):
        if _fails("raw", v):
            return f"pos0[{i}] is {fmt(v)}, outside {_range('raw')}", i
    return None, None


def _steps(v: float) -> int:
    c = math.ceil(v)
    d = abs(c - v)
    return int(c) if 0 < d < 1e-05 else int(math.floor(v))


def explain_clamps(low_percent, high_percent):
    lo, hi = float(low_percent), float(high_percent)
    bound = TESTS["clamp_percent"]
    if math.isnan(lo) or math.isnan(hi):
        return "a clamp percentage is NaN"
    if lo >= hi:
        return (f"the low output {fmt(lo)} % is not below the high output {fmt(hi)} %, so "
                f"the clamp levels would be out of order")
    if lo < bound.lo:
        return f"the low output {fmt(lo)} % is below the {fmt(bound.lo)} % clamp limit"
    if hi > bound.hi:
        return f"the high output {fmt(hi)} % is above the {fmt(bound.hi)} % clamp limit"
    most = MAX_CLAMP_STEPS * CLAMP_STEP
    if _steps((lo - bound.lo) / CLAMP_STEP) > MAX_CLAMP_STEPS:
        return (f"the low output {fmt(lo)} % needs more than {MAX_CLAMP_STEPS} clamp steps of "
                f"{fmt(CLAMP_STEP)} % above {fmt(bound.lo)} % (at most "
                f"{fmt(round(bound.lo + most, 6))} %)")
    if _steps((bound.hi - hi) / CLAMP_STEP) > MAX_CLAMP_STEPS:
        return (f"the high output {fmt(hi)} % needs more than {MAX_CLAMP_STEPS} clamp steps of "
                f"{fmt(CLAMP_STEP)} % below {fmt(bound.hi)} % (at least "
                f"{fmt(round(bound.hi - most, 6))} %)")
    return None
