"""One Python function per export of the native library."""

from __future__ import annotations

import ctypes
import math
import struct
from dataclasses import dataclass

import numpy as np

from . import _native
from .errors import (CalibrationError, explain_clamps, explain_correction, explain_front_end,
                     explain_offset_slope, explain_simulation)
from .inputs import InputError, parse_number

__all__ = [
    "Calibration", "OffsetSlope", "Simulation", "Correction", "Clamps",
    "calibrate", "calibrate_analog", "calibrate_pwm", "calibrate_sent",
    "offset_slope", "simulate", "correction", "clamps",
    "raw_to_percent", "percent_to_raw", "version", "output_type_number", "to_raw",
    "ideal_line", "resolve_settings", "text_level", "Settings", "OUTPUTS", "MAX_SAMPLES", "NODES",
]

MAX_SAMPLES = 5000
NODES = 9
OUTPUTS = ("raw", "analog", "pwm", "sent")
_OUTPUT_TYPES = {"analog": 1, "pwm": 2, "sent": 3}
UNITS = {"analog": " V", "pwm": " %", "sent": "", "raw": ""}   # after a measured value
_PD = ctypes.POINTER(ctypes.c_double)
_FLOAT64 = np.dtype(np.float64)
_DEFAULT_LEVELS: dict = {}


# --- results --------------------------------------------------------------

@dataclass(frozen=True)
class OffsetSlope:
    offset_angle: float
    offset_code: float
    slope: float
    gain_code: float


@dataclass(frozen=True)
class Correction:
    linearization_values: tuple
    linearization_codes: tuple


@dataclass(frozen=True)
class Clamps:
    clamp_low_percent: float
    clamp_high_percent: float
    clamp_code: float


@dataclass(frozen=True)
class Calibration:
    """Every setting of one sensor. The linearization tuples hold nine floats, node 0 first."""
    offset_angle: float
    offset_code: float
    slope: float
    gain_code: float
    linearization_values: tuple
    linearization_codes: tuple
    clamp_low_percent: float
    clamp_high_percent: float
    clamp_code: float


@dataclass(frozen=True, eq=False)
class Simulation:
    """Simulated output at every sample, before (pos0) and after (pos1) linearization.
    Both are read-only float64 arrays in raw output codes."""
    pos0: np.ndarray
    pos1: np.ndarray


# --- argument handling ----------------------------------------------------

def _numbers(values, what: str) -> np.ndarray:
    """`values` as a contiguous float64 array, when they are numbers; every function
    that takes samples converts them here, so all refuse the same things."""
    if not isinstance(values, np.ndarray) or values.dtype.kind not in "fiub":
        # numpy would read text by Python's float(), "nan" and "1_000" included:
        # samples are numbers, not cells to be parsed.
        dtype = np.asarray(values).dtype
        if dtype.kind not in "fiub":
            raise TypeError(f"{what} must be numbers, not {dtype} values")
    return np.ascontiguousarray(values, dtype=np.float64)


def _array(values, what: str, lo: int, hi: int) -> np.ndarray:
    flags = values.flags if type(values) is np.ndarray else None
    if flags is not None and values.dtype is _FLOAT64 and flags.c_contiguous and flags.aligned:
        arr = values  # the usual case, answered before numpy's own tests
    else:
        # Too many values are refused before a conversion that would take them all in.
        n = len(values) if hasattr(values, "__len__") and \
            not isinstance(values, (np.ndarray, str, bytes)) else None
        if n is not None and n > hi:
            raise ValueError(f"{what} must hold {lo} to {hi} values, not {n}"
                             if lo != hi else f"{what} must hold exactly {lo} values, not {n}")
        arr = _numbers(values, what)
        if not arr.flags.aligned:
            # An array over a byte buffer at an odd offset stays as it is above; the
            # library reads whole doubles, which must lie on their own boundaries.
            arr = arr.copy()
    if arr.ndim != 1:
        raise ValueError(f"{what} must be a one-dimensional sequence, not of shape {arr.shape}")
    n = arr.shape[0]
    if lo == hi and n != lo:
        raise ValueError(f"{what} must hold exactly {lo} values, not {n}")
    if not lo <= n <= hi:
        raise ValueError(f"{what} must hold {lo} to {hi} values, not {n}")
    return arr


def _samples(values, what: str = "samples") -> np.ndarray:
    return _array(values, what, 2, MAX_SAMPLES)


def number_array(values, what: str, lo: int, hi: int) -> np.ndarray:
    """`values` as the library reads an array of lo..hi doubles, refused as every
    function here refuses them."""
    return _array(values, what, lo, hi)


def _ptr(arr: np.ndarray):
    # A ctypes array over the numpy data: a fifth of the cost of ctypes.data_as() when
    # the array lends its buffer, a third when it is read-only and only its address is.
    try:
        return (ctypes.c_double * arr.shape[0]).from_buffer(arr)
    except TypeError:
        return (ctypes.c_double * arr.shape[0]).from_address(arr.ctypes.data)


def _flag(x, name: str) -> float:
    # The library's rule for numbers: 0 and -0.0 are off, anything else (NaN too) is on.
    # A string is refused: "no" and "0" would both be on under Python's truth rule.
    if x is False:  # the usual case, answered before the type test
        return 0.0
    if isinstance(x, (bool, int, float, np.bool_, np.integer, np.floating)):
        return 0.0 if x == 0 else 1.0
    raise TypeError(f"{name} must be True, False or a number, not {x!r}")


def text_level(text: str, name: str, output_type: int) -> float:
    """A level written as text, a raw code ("30000") or output percent of the output type
    ("10%"), as a raw code: the one rule of the command's options and of the functions'
    arguments. Numbers by the cells' rule (no "nan", "inf" or "1_000", which float()
    reads); InputError naming `name`."""
    t = text.strip()
    if t.endswith("%"):
        return percent_to_raw(parse_number(t[:-1], name), output_type)
    return parse_number(t, name)


def _level(value, name: str, output_type: int) -> float:
    """A level as a raw code, from a number or from text (text_level())."""
    if isinstance(value, str):
        try:
            return text_level(value, name, output_type)
        except InputError as exc:
            raise ValueError(f"{exc}; give a raw code or a percentage like '10%'") from None
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a raw code or a percentage like '10%', not {value!r}")
    return float(value)


def _default_levels(output_type: int) -> tuple:
    # The library's percent line is fixed, so each output type's 10 % and 90 % are
    # looked up once, not on every calibration.
    levels = _DEFAULT_LEVELS.get(output_type)
    if levels is None:
        levels = (percent_to_raw(10.0, output_type), percent_to_raw(90.0, output_type))
        _DEFAULT_LEVELS[output_type] = levels
    return levels


def output_type_number(output_type) -> int:
    """1, 2 or 3 (or any other int, which the library treats like 3) from a name or an int."""
    if isinstance(output_type, str):
        try:
            return _OUTPUT_TYPES[output_type.lower()]
        except KeyError:
            raise ValueError(f"unknown output type {output_type!r}: "
                             f"use analog, pwm, sent or a number") from None
    if isinstance(output_type, (bool, float)) or not isinstance(output_type, (int, np.integer)):
        raise TypeError(f"output type must be a name or an int, not {output_type!r}")
    value = int(output_type)
    if not -2**31 <= value < 2**31:
        raise ValueError(f"output type {value} does not fit a 32-bit int")
    return value


def _out(n: int = 1):
    # NaN marks a result that the library left untouched.
    return (ctypes.c_double * n)(*([math.nan] * n))


def _at(results, k: int):
    """Pointer to element k of a result array, for the single-double result locations."""
    return ctypes.cast(ctypes.addressof(results) + 8 * k, _PD)


# --- conversions and version ----------------------------------------------

def version() -> float:
    """The native library's version, 1.91."""
    return _native.library()["GetDllVersion"]()


def _convert(fn_name: str, value, output_type):
    fn = _native.library()[fn_name]
    ot = output_type_number(output_type)
    if np.ndim(value) == 0:
        return fn(float(value), ot)
    arr = np.asarray(value, dtype=np.float64)
    out = np.empty(arr.shape, dtype=np.float64)
    flat_in, flat_out = arr.reshape(-1), out.reshape(-1)
    for i in range(flat_in.shape[0]):
        flat_out[i] = fn(float(flat_in[i]), ot)
    return out


def raw_to_percent(raw, output_type=1):
    """Raw output code to output percent (5..95 % for analog and PWM, 0..100 % otherwise).
    A scalar gives a float, an array an array of the same shape."""
    return _convert("RawToPercent", raw, output_type)


def percent_to_raw(percent, output_type=1):
    """Output percent to raw output code, the reverse line of raw_to_percent."""
    return _convert("PercentToRaw", percent, output_type)


def _round_half_away(x: np.ndarray) -> np.ndarray:
    # floor(x + 0.5) would be wrong for 0.49999999999999994; x - trunc(x) is exact.
    t = np.trunc(x)
    return t + np.sign(x) * (np.abs(x - t) >= 0.5)


def to_raw(samples, output: str, supply: float | None = None) -> np.ndarray:
    """Measured samples to the raw codes that the library's front end computes from them
    (no range tests). Raw samples are returned as float64."""
    v = _numbers(samples, "samples")
    # Samples far out of range overflow to inf, as in the library; no warning for that.
    with np.errstate(all="ignore"):
        if output == "raw":
            return v.copy()
        if output == "analog":
            v5 = supply * 0.05
            return _round_half_away(((v - v5) * 65535.0) / (supply * 0.9))
        if output == "pwm":
            return _round_half_away(((v - 5.0) * 65535.0) / 90.0)
        if output == "sent":
            return _round_half_away((v * 65535.0) / 4095.0)
    raise ValueError(f"unknown output {output!r}: use one of {', '.join(OUTPUTS)}")


def ideal_line(n: int, low: float, high: float, reverse=False, invert=False) -> np.ndarray:
    """The straight output from `low` to `high` over n samples, in array order, computed
    as the linearization correction lays it: rising along the array when reverse and
    invert are both on or both off, falling otherwise."""
    step = (high - low) / (n - 1)
    i = np.arange(n, dtype=np.float64)
    if bool(reverse) == bool(invert):
        return i * step + low
    return high - i * step


# --- stages ---------------------------------------------------------------

def _flags(reverse, invert, mode360) -> tuple:
    if reverse is False and invert is False and mode360 is False:  # the usual case
        return 0.0, 0.0, 0.0
    return _flag(reverse, "reverse"), _flag(invert, "invert"), _flag(mode360, "mode360")


def offset_slope(samples, low: float, high: float, reverse=False, invert=False,
                 mode360=False) -> OffsetSlope:
    """Offset angle and code, slope and gain code from the first and last sample."""
    raw = _samples(samples)
    low, high = _level(low, "low", 3), _level(high, "high", 3)
    rev, inv, m360 = _flags(reverse, invert, mode360)
    out = _out(4)
    rc = _native.library()["Offset_Slope"](
        _ptr(raw), raw.shape[0], rev, inv, low, high, m360,
        _at(out, 0), _at(out, 1), _at(out, 2),
        _at(out, 3))
    if rc != 0:
        msg, idx = explain_offset_slope(rc, raw, low, high, rev, m360, tuple(out))
        raise CalibrationError(rc, msg, idx)
    return OffsetSlope(*out)


def _supply_for(output: str, supply):
    if output not in OUTPUTS:
        raise ValueError(f"unknown output {output!r}: use one of {', '.join(OUTPUTS)}")
    if output == "analog":
        if supply is None:
            raise ValueError("analog samples need the supply voltage")
        return float(supply)
    if supply is not None:
        raise ValueError("a supply voltage applies to analog samples only")
    return None


def simulate(samples, offset_code: float, gain_code: float, linearization_codes=None,
             reverse=False, invert=False, mode360=False, output: str = "raw",
             supply: float | None = None) -> Simulation:
    """The IC's output at every sample for the given codes (linearization codes
    default to nine zeros). `output` and `supply` say what the samples are, as for
    calibrate(); measured values are converted to raw codes as the front end does."""
    supply = _supply_for(output, supply)
    if supply is not None and not (0.0 < supply < math.inf):
        # The calibration's front end refuses this supply; here it would turn every
        # voltage into a code out of range.
        raise ValueError(f"the supply voltage must be a finite number above 0 V, "
                         f"not {supply!r}")
    raw = _samples(samples if output == "raw" else to_raw(samples, output, supply))
    codes = _array(np.zeros(NODES) if linearization_codes is None else linearization_codes,
                   "linearization_codes", NODES, NODES)
    offset_code, gain_code = float(offset_code), float(gain_code)
    rev, inv, m360 = _flags(reverse, invert, mode360)
    n = raw.shape[0]
    pos0 = np.zeros(n)
    pos1 = np.zeros(n)
    rc = _native.library()["Pos0_Pos1"](
        m360, rev, inv, _ptr(codes), offset_code, gain_code,
        _ptr(raw), n, _ptr(pos0), _ptr(pos1))
    if rc != 0:
        measured, unit = (None, "") if output == "raw" else (samples, UNITS[output])
        msg, idx = explain_simulation(raw, offset_code, gain_code, codes, measured, unit)
        raise CalibrationError(rc, msg, idx)
    pos0.flags.writeable = False
    pos1.flags.writeable = False
    return Simulation(pos0, pos1)


def correction(pos0, low: float, high: float, reverse=False, invert=False) -> Correction:
    """Nine linearization values and codes bringing `pos0` onto the ideal line."""
    p = _samples(pos0, "pos0")
    low, high = _level(low, "low", 3), _level(high, "high", 3)
    values, codes = _out(NODES), _out(NODES)
    rc = _native.library()["Correction"](
        _ptr(p), p.shape[0], _flag(reverse, "reverse"), _flag(invert, "invert"), low, high,
        values, codes)
    if rc != 0:
        msg, idx = explain_correction(p, low, high)
        raise CalibrationError(rc, msg, idx)
    return Correction(tuple(values), tuple(codes))


def clamps(low_percent: float, high_percent: float) -> Clamps:
    """Clamp levels on the 0.9 % grid and their code."""
    out = _out(3)
    rc = _native.library()["Clamps"](float(low_percent), float(high_percent),
                                     _at(out, 0), _at(out, 1),
                                     _at(out, 2))
    if rc != 0:
        raise CalibrationError(rc, explain_clamps(low_percent, high_percent))
    return Clamps(*out)


# --- one-step calibration -------------------------------------------------

@dataclass(frozen=True)
class Settings:
    """The settings of one calibration resolved to what the library takes: output
    type number, supply (or None), low and high levels in raw codes, and the three
    flags as 0.0 or 1.0."""
    output: str
    output_type: int
    supply: float | None
    low: float
    high: float
    reverse: float
    invert: float
    mode360: float


def resolve_settings(output: str = "raw", supply: float | None = None, low=None, high=None,
                     reverse=False, invert=False, mode360=False,
                     output_type=None) -> Settings:
    """calibrate()'s arguments after its checks and defaults, as calibrate() uses them."""
    return Settings(*_resolve(output, supply, low, high, reverse, invert, mode360,
                              output_type))


def _resolve(output, supply, low, high, reverse, invert, mode360, output_type) -> tuple:
    supply = _supply_for(output, supply)
    if output == "raw":
        ot = 3 if output_type is None else output_type_number(output_type)
    else:
        if output_type is not None and output_type_number(output_type) != _OUTPUT_TYPES[output]:
            raise ValueError(f"{output} samples always calibrate as output type "
                             f"{_OUTPUT_TYPES[output]}")
        ot = _OUTPUT_TYPES[output]
    if low is None or high is None:
        default_low, default_high = _default_levels(ot)
    low = default_low if low is None else _level(low, "low", ot)
    high = default_high if high is None else _level(high, "high", ot)
    rev, inv, m360 = _flags(reverse, invert, mode360)
    return output, ot, supply, low, high, rev, inv, m360


_CALIBRATE_EXPORTS = {"raw": "OneStepCalibration", "analog": "OneStepCalibration_Analog",
                      "pwm": "OneStepCalibration_PWM", "sent": "OneStepCalibration_SENT"}


class _Results(ctypes.Structure):
    """calibrate()'s nine result locations in one buffer. A field that is an array is
    read as a ctypes array over the buffer, which the prototype takes for its pointer
    (byref() of a part of one array it refuses)."""
    _fields_ = [(name, ctypes.c_double * n) for name, n in (
        ("offset_angle", 1), ("offset_code", 1), ("slope", 1), ("gain_code", 1),
        ("linearization_values", NODES), ("linearization_codes", NODES),
        ("clamp_low_percent", 1), ("clamp_high_percent", 1), ("clamp_code", 1))]


_RESULT_COUNT = ctypes.sizeof(_Results) // 8
_READ_RESULTS = struct.Struct(f"={_RESULT_COUNT}d")
# NaN marks a result that the library left untouched; a copy of this is cheaper than
# filling a new buffer.
_UNWRITTEN = _Results.from_buffer_copy(_READ_RESULTS.pack(*([math.nan] * _RESULT_COUNT)))


def _calibration(r: tuple) -> Calibration:
    # The generated __init__ of a frozen dataclass sets the nine fields by nine calls
    # of object.__setattr__; filling __dict__ at once makes the same object in half
    # the time.
    c = object.__new__(Calibration)
    object.__setattr__(c, "__dict__", {
        "offset_angle": r[0], "offset_code": r[1], "slope": r[2], "gain_code": r[3],
        "linearization_values": r[4:4 + NODES], "linearization_codes": r[4 + NODES:4 + 2 * NODES],
        "clamp_low_percent": r[-3], "clamp_high_percent": r[-2], "clamp_code": r[-1]})
    return c


def calibrate(samples, output: str = "raw", supply: float | None = None,
              low=None, high=None, reverse=False, invert=False, mode360=False,
              output_type=None) -> Calibration:
    """Every setting of one sensor from one series of samples.

    `output` names what the samples are: raw output codes (0..65535), analog voltages
    (with `supply` in volts), PWM duty cycles in percent or 12-bit SENT values.
    `low` and `high` are the outputs wanted at the two ends of the characteristic, as
    raw codes or as text like "10%" (output percent of the output type); by default
    10 % and 90 %. `output_type` (analog, pwm, sent or an int) applies to raw samples
    only and decides the clamp stage; by default sent, which has no clamps. The flags
    are bools or numbers (0 is off).

    Raises CalibrationError for a nonzero result code. Whether the result is worth
    programming is check()'s business: this costs no more than the library call.
    """
    data = _samples(samples)
    _, ot, supply, low, high, rev, inv, m360 = _resolve(output, supply, low, high, reverse,
                                                        invert, mode360, output_type)
    res = _Results.from_buffer_copy(_UNWRITTEN)
    r = (res.offset_angle, res.offset_code, res.slope, res.gain_code,
         res.linearization_values, res.linearization_codes, res.clamp_low_percent,
         res.clamp_high_percent, res.clamp_code)
    fn = _native.library()[_CALIBRATE_EXPORTS[output]]
    if output == "raw":
        rc = fn(ot, _ptr(data), data.shape[0], rev, inv, low, high, m360, *r)
    elif output == "analog":
        rc = fn(_ptr(data), data.shape[0], supply, rev, inv, low, high, m360, *r)
    else:
        rc = fn(_ptr(data), data.shape[0], rev, inv, low, high, m360, *r)
    if rc != 0:
        _raise_calibration_error(rc, output, data, supply, low, high, rev, inv, m360, ot,
                                 _READ_RESULTS.unpack(res)[:4])
    return _calibration(_READ_RESULTS.unpack(res))


def _raise_calibration_error(rc, output, data, supply, low, high, rev, inv, m360, ot,
                             written):
    front = explain_front_end(output, data, supply)
    if front is not None and front[0] == rc:
        raise CalibrationError(rc, front[1], front[2])
    measured = None if output == "raw" else data
    unit = UNITS[output]
    raw = to_raw(data, output, supply)
    msg, idx = None, None
    if rc != -4:
        msg, idx = explain_offset_slope(rc, raw, low, high, rev, m360, written, measured, unit)
    if rc == -1 and msg is None:
        # Offset and slope passed, so the simulation or the clamp stage failed.
        msg, idx = explain_simulation(raw, written[1], written[3], np.zeros(NODES), measured,
                                      unit)
        if msg is None and ot in (_OUTPUT_TYPES["analog"], _OUTPUT_TYPES["pwm"]):
            msg = explain_clamps(raw_to_percent(low, ot), raw_to_percent(high, ot))
    raise CalibrationError(rc, msg, idx)


def calibrate_analog(voltages, supply: float, **settings) -> Calibration:
    """calibrate() for measured output voltages."""
    return calibrate(voltages, "analog", supply=supply, **settings)


def calibrate_pwm(duty_cycles, **settings) -> Calibration:
    """calibrate() for measured PWM duty cycles in percent."""
    return calibrate(duty_cycles, "pwm", **settings)


def calibrate_sent(sent_values, **settings) -> Calibration:
    """calibrate() for measured 12-bit SENT values."""
    return calibrate(sent_values, "sent", **settings)
