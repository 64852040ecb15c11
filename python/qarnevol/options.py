"""The option values that the calibrating commands (calibrate, simulate, lot) share:
their parsers on argparse, and their checks, each refusing with what to give."""

from __future__ import annotations

from . import api
from .errors import TESTS
from .inputs import InputError, parse_number, quote
from .reader import Measurement
from .shaping import ReaderOptions, add_reader_options, read

__all__ = ["add_sample_options", "add_calibration_options", "level", "low_level",
           "high_level", "output_type", "output_type_arg", "supply", "max_error", "samples"]


def add_sample_options(p):
    """How the files are read and what their samples are (calibrate, simulate, lot)."""
    add_reader_options(p)
    p.add_argument("--output", choices=api.OUTPUTS, default="raw",
                   help="what the samples are: raw codes 0..65535, analog volts, PWM duty "
                        "cycle in percent, or 12-bit SENT values (default: raw)")
    p.add_argument("--supply", metavar="VOLTS",
                   help="supply voltage of an analog sensor (default: 5)")
    p.add_argument("--reverse", action="store_true",
                   help="the travel starts at the last sample")
    p.add_argument("--invert", action="store_true",
                   help="the calibrated output falls over the travel")
    p.add_argument("--mode360", action="store_true", help="360-degree mode")


def add_calibration_options(p):
    """The output levels, the output type and the limit (calibrate, lot)."""
    p.add_argument("--output-type", metavar="TYPE",
                   help="for raw samples: analog, pwm, sent or a number; decides the clamp "
                        "stage and the percent scale (default: sent)")
    p.add_argument("--low", default="10%", metavar="CODE|PCT%",
                   help="output wanted at the low end, a raw code or a percentage "
                        "(default: 10%%)")
    p.add_argument("--high", default="90%", metavar="CODE|PCT%",
                   help="output wanted at the high end (default: 90%%)")
    p.add_argument("--max-error", metavar="PERCENT",
                   help="judge the calibration: pass when the largest predicted error "
                        "after linearization is at most PERCENT of full scale; exit 4 "
                        "when it fails or cannot be judged")


def level(text: str, option: str, output_type: int, lo: float, hi: float) -> float:
    """A raw code, or a percentage like 10% converted for the output type, within lo..hi."""
    raw = api.text_level(text, option, output_type)
    if not lo <= raw <= hi:
        t = text.strip()
        shown = f"{t} (raw code {raw!r})" if t.endswith("%") else t
        raise InputError(f"{option} {shown} is outside the raw range {lo:g}..{hi:g}")
    return raw


def low_level(text: str, output_type: int) -> float:
    """--low, within the library's range for the low output level."""
    bound = TESTS["output_low"]
    return level(text, "--low", output_type, bound.lo, bound.hi)


def high_level(text: str, output_type: int) -> float:
    """--high, within the library's range for the high output level."""
    bound = TESTS["output_high"]
    return level(text, "--high", output_type, bound.lo, bound.hi)


def output_type(output: str, text: str | None) -> int:
    if output != "raw":
        if text is not None:
            raise InputError(f"--output-type applies to --output raw only; {output} samples "
                             f"have their own")
        return api.output_type_number(output)
    if text is None:
        return 3
    return output_type_arg(text, "--output-type")


def output_type_arg(text: str, option: str) -> int:
    """A name or a whole number; isdigit() alone would take '²' for one."""
    digits = text.lstrip("+-")
    number = digits.isascii() and digits.isdigit()
    try:
        return api.output_type_number(int(text) if number else text)
    except (ValueError, TypeError):
        raise InputError(f"{option}: unknown output type {quote(text)}: use analog, pwm, sent "
                         f"or a number from -2147483648 to 2147483647") from None


def supply(output: str, text: str | None) -> float | None:
    if output != "analog":
        if text is not None:
            raise InputError("--supply applies to --output analog only")
        return None
    value = parse_number("5" if text is None else text, "--supply")
    if not value > 0:
        raise InputError(f"--supply {text}: the supply voltage must be above 0 V")
    return value


def max_error(text: str | None) -> float | None:
    if text is None:
        return None
    value = parse_number(text.strip().removesuffix("%"), "--max-error")
    if value < 0:
        raise InputError(f"--max-error {text}: the limit must be 0 % or more")
    return value + 0.0  # -0 is 0: the verdict line would read "over -0 %"


def samples(path: str, options: ReaderOptions, output: str, mode360: bool,
            supply_volts: float | None) -> Measurement:
    """The measurement in `path`, read with `options`, with as many samples as a
    calibration takes."""
    m = read(path, options, output, mode360, supply_volts)
    n = m.values.shape[0]
    if not 2 <= n <= api.MAX_SAMPLES:
        raise InputError(f"{m.source} holds {n} sample{'s' if n != 1 else ''}; a calibration "
                         f"needs 2 to {api.MAX_SAMPLES}")
    return m
