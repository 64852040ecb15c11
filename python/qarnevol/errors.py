"""Result codes and the plain-words explanation of a failed call.

The library says only which code it returns. To say which input was wrong, the
explanations repeat the library's own tests on the caller's inputs, in the
library's order, and report the first one that fails.
"""

from __future__ import annotations

import math

__all__ = ["CalibrationError", "FlatOutputWarning", "MEANINGS", "fmt"]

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


def outside(v: float, lo: float, hi: float) -> bool:
    """The library's range test: both bounds inclusive, NaN outside."""
    return not (lo <= v <= hi)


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
        v5, v95 = supply * 0.05, supply * 0.95
        for i, v in enumerate(samples):
            v = float(v)
            if not v >= 0.0:
                tail = "" if math.isnan(v) else ", below 0 V"
                return -1, _sample(i, v, " V") + tail, i
            if v < v5:
                return -8, (f"sample {i} is {fmt(v)} V, below 5 % of the {fmt(supply)} V "
                            f"supply ({fmt(v5)} V)"), i
            if v > v95:
                return -9, (f"sample {i} is {fmt(v)} V, above 95 % of the {fmt(supply)} V "
                            f"supply ({fmt(v95)} V)"), i
    elif output in ("pwm", "sent"):
        hi, unit, what = (100.0, " %", "a duty cycle") if output == "pwm" else \
            (4095.0, "", "a SENT value")
        for i, v in enumerate(samples):
            v = float(v)
            if outside(v, 0.0, hi):
                tail = "" if math.isnan(v) else f", outside 0..{fmt(hi)}{unit} for {what}"
                return -1, _sample(i, v, unit) + tail, i
    return None


# --- stages ---------------------------------------------------------------

def _level_problem(low: float, high: float):
    if outside(low, 0.0, 43000.0):
        return f"the low output level {fmt(low)} is outside 0..43000"
    if outside(high, 22000.0, 65535.0):
        return f"the high output level {fmt(high)} is outside 22000..65535"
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
        problem = _level_problem(low, high)
        if problem:
            return problem, None
        n = len(raw)
        si, ei = (n - 1, 0) if reverse else (0, n - 1)
        for idx, role in ((si, "start"), (ei, "end")):
            v = float(raw[idx])
            if outside(v, 0.0, 65535.0):
                return (f"{_raw_sample(idx, v, measured, unit)} at the {role} of the travel, "
                        f"outside the raw range 0..65535"), idx
        s, e = float(raw[si]), float(raw[ei])
        if abs(s - e) < 1e-15:
            return (f"the first and the last sample are equal (raw code {fmt(s)}): "
                    f"the travel has no span"), None
        return None, None
    n = len(raw)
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
    if outside(offset_code, 0.0, 16383.0):
        return f"the offset code {fmt(offset_code)} is outside 0..16383", None
    if outside(gain_code, 0.0, 8191.0):
        return f"the gain code {fmt(gain_code)} is outside 0..8191", None
    for k, c in enumerate(codes):
        if outside(float(c), 0.0, 255.0):
            return f"the linearization code {fmt(c)} of node {k} is outside 0..255", None
    for i, v in enumerate(raw):
        if outside(float(v), 0.0, 65535.0):
            return f"{_raw_sample(i, float(v), measured, unit)}, outside the raw range " \
                   f"0..65535", i
    return None, None


def explain_correction(pos0, low, high):
    problem = _level_problem(low, high)
    if problem:
        return problem, None
    for i, v in enumerate(pos0):
        if outside(float(v), 0.0, 65535.0):
            return f"pos0[{i}] is {fmt(v)}, outside 0..65535", i
    return None, None


def _steps(v: float) -> int:
    c = math.ceil(v)
    d = abs(c - v)
    return int(c) if 0 < d < 1e-05 else int(math.floor(v))


def explain_clamps(low_percent, high_percent):
    lo, hi = float(low_percent), float(high_percent)
    if math.isnan(lo) or math.isnan(hi):
        return "a clamp percentage is NaN"
    if lo >= hi:
        return (f"the low output {fmt(lo)} % is not below the high output {fmt(hi)} %, so "
                f"the clamp levels would be out of order")
    if lo < 5.0:
        return f"the low output {fmt(lo)} % is below the 5 % clamp limit"
    if hi > 95.0:
        return f"the high output {fmt(hi)} % is above the 95 % clamp limit"
    if _steps((lo - 5.0) / 0.9) > 63:
        return (f"the low output {fmt(lo)} % needs more than 63 clamp steps of 0.9 % above "
                f"5 % (at most 61.7 %)")
    if _steps((95.0 - hi) / 0.9) > 63:
        return (f"the high output {fmt(hi)} % needs more than 63 clamp steps of 0.9 % below "
                f"95 % (at least 38.3 %)")
    return None
