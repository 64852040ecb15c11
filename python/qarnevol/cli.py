"""The qarnevol command: calibrate a measurement file, simulate codes, convert values.

Exit status: 0 success, 1 the library returned a failure code, 2 unusable input
(a file, a cell, an option value) or no usable native library, 3 a fault of this
program.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import warnings


from . import _native, api, lot
from .errors import CalibrationError, fmt
from .measurement import InputError, Measurement, read_measurement

PROG = "qarnevol"
PACKAGE_VERSION = "1.91"


class _Parser(argparse.ArgumentParser):
    # One line on stderr instead of the usage block: the line says what to fix.
    def error(self, message):
        command = self.prog[len(PROG):].strip()
        raise InputError(f"{command}: {message}" if command else message)


# --- option values ----------------------------------------------------------

def _finite(text: str, option: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise InputError(f"{option}: {text!r} is not a number") from None
    if not math.isfinite(value):
        raise InputError(f"{option}: {text!r} is not a finite number")
    return value


def _level(text: str, option: str, output_type: int, lo: float, hi: float) -> float:
    """A raw code, or a percentage like 10% converted for the output type."""
    t = text.strip()
    if t.endswith("%"):
        raw = api.percent_to_raw(_finite(t[:-1].strip(), option), output_type)
        shown = f"{t} (raw code {raw!r})"
    else:
        raw = _finite(t, option)
        shown = t
    if not lo <= raw <= hi:
        raise InputError(f"{option} {shown} is outside the raw range {lo:g}..{hi:g}")
    return raw


def _output_type(output: str, text: str | None) -> int:
    if output != "raw":
        if text is not None:
            raise InputError(f"--output-type applies to --output raw only; {output} samples "
                             f"have their own")
        return api.output_type_number(output)
    if text is None:
        return 3
    try:
        return api.output_type_number(int(text) if text.lstrip("+-").isdigit() else text)
    except (ValueError, TypeError) as exc:
        raise InputError(f"--output-type: {exc}") from None


def _supply(output: str, text: str | None) -> float | None:
    if output != "analog":
        if text is not None:
            raise InputError("--supply applies to --output analog only")
        return None
    value = _finite("5" if text is None else text, "--supply")
    if not value > 0:
        raise InputError(f"--supply {text}: the supply voltage must be above 0 V")
    return value


def _samples(args) -> Measurement:
    m = read_measurement(args.file, args.column)
    n = m.values.shape[0]
    if not 2 <= n <= api.MAX_SAMPLES:
        raise InputError(f"{m.source} holds {n} sample{'s' if n != 1 else ''}; a calibration "
                         f"needs 2 to {api.MAX_SAMPLES}")
    return m


def _plot_path(text: str | None) -> str | None:
    if text is None:
        return None
    ext = os.path.splitext(text)[1].lower()
    from .plot import FORMATS
    if ext not in FORMATS:
        raise InputError(f"--plot {text}: the file name must end in "
                         f"{', '.join(FORMATS[:-1])} or {FORMATS[-1]}")
    return text


# --- number output ----------------------------------------------------------

def _json_number(x: float):
    """Finite numbers as they are (json writes their repr, so they read back to the same
    doubles, -0.0 included); the non-finite as strings, which every JSON reader takes."""
    x = float(x)
    if math.isfinite(x):
        return x
    return "NaN" if math.isnan(x) else ("Infinity" if x > 0 else "-Infinity")


def calibration_json(result: api.Calibration) -> str:
    obj = {
        "offset_angle": result.offset_angle,
        "offset_code": result.offset_code,
        "slope": result.slope,
        "gain_code": result.gain_code,
        "linearization_values": list(result.linearization_values),
        "linearization_codes": list(result.linearization_codes),
        "clamp_low_percent": result.clamp_low_percent,
        "clamp_high_percent": result.clamp_high_percent,
        "clamp_code": result.clamp_code,
    }
    obj = {k: [_json_number(x) for x in v] if isinstance(v, list) else _json_number(v)
           for k, v in obj.items()}
    # One key a line, each array on its line.
    body = ",\n".join(f"  {json.dumps(k)}: {json.dumps(v, allow_nan=False)}"
                      for k, v in obj.items())
    return "{\n" + body + "\n}"


def _whole(x: float) -> str:
    # Codes and linearization values are whole numbers; -0.0 reads as 0 in the table.
    return f"{x:.0f}" if x != 0 else "0"


def _onoff(flag: bool) -> str:
    return "on" if flag else "off"


def calibration_table(m: Measurement, args, output_type: int, low: float, high: float,
                      result: api.Calibration, dev) -> str:
    pct = api.raw_to_percent
    rows = [
        ("measurement", f"{m.source}, column {m.column}, {m.values.shape[0]} samples"),
        ("output", args.output + (f", supply {args.supply_value:g} V"
                                  if args.output == "analog" else "")
         + (f", output type {output_type}" if args.output == "raw" else "")),
        ("output low", f"raw {low!r} ({pct(low, output_type):.6g} %)"),
        ("output high", f"raw {high!r} ({pct(high, output_type):.6g} %)"),
        ("flags", f"reverse {_onoff(args.reverse)}, invert {_onoff(args.invert)}, "
                  f"360-degree mode {_onoff(args.mode360)}"),
        ("", ""),
        ("offset angle", f"{result.offset_angle!r} deg"),
        ("offset code", _whole(result.offset_code)),
        ("slope", repr(result.slope)),
        ("gain code", _whole(result.gain_code)),
        ("linearization", "node  " + "".join(f"{k:>6}" for k in range(api.NODES))),
        ("", "value " + "".join(f"{_whole(v):>6}" for v in result.linearization_values)),
        ("", "code  " + "".join(f"{_whole(c):>6}" for c in result.linearization_codes)),
        ("clamp low", f"{result.clamp_low_percent!r} %"),
        ("clamp high", f"{result.clamp_high_percent!r} %"),
        ("clamp code", _whole(result.clamp_code)),
        ("largest deviation", f"{dev.largest_before:.3f} % of full scale before "
                              f"linearization, {dev.largest_after:.3f} % after"),
    ]
    return "\n".join(f"{k:<18} {v}".rstrip() for k, v in rows)


# --- commands ---------------------------------------------------------------

def cmd_calibrate(args, out) -> int:
    plot_path = _plot_path(args.plot)
    ot = _output_type(args.output, args.output_type)
    args.supply_value = _supply(args.output, args.supply)
    m = _samples(args)
    low = _level(args.low, "--low", ot, 0.0, 43000.0)
    high = _level(args.high, "--high", ot, 22000.0, 65535.0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = api.calibrate(m.values, args.output, supply=args.supply_value, low=low,
                                   high=high, reverse=args.reverse, invert=args.invert,
                                   mode360=args.mode360,
                                   output_type=ot if args.output == "raw" else None)
        except CalibrationError as exc:
            where = f" ({m.where(exc.index)})" if exc.index is not None else ""
            raise CalibrationError(exc.code, exc.detail + where, exc.index) from None
    for w in caught:
        print(f"{PROG}: warning: {w.message}", file=sys.stderr)

    from .plot import deviation
    raw = api.to_raw(m.values, args.output, args.supply_value)
    dev = deviation(raw, result, low, high, args.reverse, args.invert, args.mode360)
    if args.json:
        print(calibration_json(result), file=out)
    else:
        print(calibration_table(m, args, ot, low, high, result, dev), file=out)
    if plot_path:
        from .plot import plot_calibration
        pct = api.raw_to_percent
        flags = [name for name, on in (("reverse", args.reverse), ("invert", args.invert),
                                       ("360-degree mode", args.mode360)) if on]
        title = (f"{os.path.basename(m.source)}: {args.output}, {m.values.shape[0]} samples, "
                 f"output {pct(low, ot):.4g} to {pct(high, ot):.4g} %"
                 + "".join(f", {f}" for f in flags))
        try:
            plot_calibration(plot_path, raw, dev, title, ot)
        except OSError as exc:
            raise InputError(f"--plot {plot_path}: cannot write: "
                             f"{exc.strerror or exc}") from None
        if not args.json:
            print(f"{'plot':<18} {plot_path}", file=out)
    return 0


def _codes(text: str) -> list:
    parts = [p for p in text.replace(" ", ",").split(",") if p]
    if len(parts) != api.NODES:
        raise InputError(f"--codes: give exactly {api.NODES} linearization codes separated "
                         f"by commas, not {len(parts)}")
    return [_finite(p, "--codes") for p in parts]


def _settings_file(path: str):
    try:
        with open(path, encoding="utf-8") as f:
            obj = json.load(f)
        codes = obj["linearization_codes"]
        return float(obj["offset_code"]), float(obj["gain_code"]), [float(c) for c in codes]
    except FileNotFoundError:
        raise InputError(f"--settings {path}: no such file") from None
    except (OSError, ValueError, KeyError, TypeError) as exc:
        raise InputError(f"--settings {path}: not a calibration from 'qarnevol calibrate "
                         f"--json' ({exc.__class__.__name__}: {exc})") from None


def cmd_simulate(args, out) -> int:
    if args.settings is not None:
        if args.offset_code is not None or args.gain_code is not None or args.codes:
            raise InputError("--settings replaces --offset-code, --gain-code and --codes")
        offset_code, gain_code, codes = _settings_file(args.settings)
    else:
        if args.offset_code is None or args.gain_code is None:
            raise InputError("give --offset-code and --gain-code, or --settings FILE")
        offset_code = _finite(args.offset_code, "--offset-code")
        gain_code = _finite(args.gain_code, "--gain-code")
        codes = _codes(args.codes) if args.codes else [0.0] * api.NODES
    if len(codes) != api.NODES:
        raise InputError(f"--settings: {len(codes)} linearization codes instead of "
                         f"{api.NODES}")
    supply = _supply(args.output, args.supply)
    m = _samples(args)
    raw = api.to_raw(m.values, args.output, supply)
    try:
        sim = api.simulate(raw, offset_code, gain_code, codes, args.reverse, args.invert,
                           args.mode360)
    except CalibrationError as exc:
        where = ""
        if exc.index is not None:
            measured = "" if args.output == "raw" else \
                f"measured {fmt(m.values[exc.index])}, "
            where = f" ({measured}{m.where(exc.index)})"
        raise CalibrationError(exc.code, exc.detail + where, exc.index) from None
    lines = ["index,raw,pos0,pos1"]
    lines += [f"{i},{r!r},{p0!r},{p1!r}" for i, (r, p0, p1)
              in enumerate(zip(raw.tolist(), sim.pos0.tolist(), sim.pos1.tolist()))]
    text = "\n".join(lines) + "\n"
    if args.out in (None, "-"):
        out.write(text)
    else:
        try:
            with open(args.out, "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as exc:
            raise InputError(f"-o {args.out}: cannot write: {exc.strerror}") from None
    return 0


def cmd_convert(args, out) -> int:
    try:
        ot = api.output_type_number(int(args.type) if args.type.lstrip("+-").isdigit()
                                    else args.type)
    except (ValueError, TypeError) as exc:
        raise InputError(f"--type: {exc}") from None
    for text in args.values:
        t = text.strip()
        if t.endswith("%"):
            value = _number_arg(t[:-1].strip(), text)
            print(f"{t} = raw {api.percent_to_raw(value, ot)!r}", file=out)
        else:
            value = _number_arg(t, text)
            print(f"raw {t} = {api.raw_to_percent(value, ot)!r} %", file=out)
    return 0


def _number_arg(t: str, original: str) -> float:
    try:
        return float(t)
    except ValueError:
        raise InputError(f"convert: {original!r} is neither a raw code nor a percentage "
                         f"like 10%") from None


# --- parser -----------------------------------------------------------------

def _add_samples_options(p):
    p.add_argument("file", metavar="FILE",
                   help="measurement: CSV with or without a header, or one number per line; "
                        "- for standard input")
    p.add_argument("--column", metavar="NAME|NUMBER",
                   help="the column to read, by header name or number from 1 (default: the "
                        "last)")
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


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="One-step calibration of an angle or position "
                     "sensor IC from one measurement over its travel.")
    parser.add_argument("--version", action="store_true",
                        help="print the package's and the native library's version")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)

    p = sub.add_parser("calibrate", help="compute every setting from a measurement",
                       description="Compute every setting of the sensor from a measurement "
                       "and print them as a table, or as JSON.")
    _add_samples_options(p)
    p.add_argument("--output-type", metavar="TYPE",
                   help="for raw samples: analog, pwm, sent or a number; decides the clamp "
                        "stage and the percent scale (default: sent)")
    p.add_argument("--low", default="10%", metavar="CODE|PCT%",
                   help="output wanted at the low end, a raw code or a percentage "
                        "(default: 10%%)")
    p.add_argument("--high", default="90%", metavar="CODE|PCT%",
                   help="output wanted at the high end (default: 90%%)")
    p.add_argument("--json", action="store_true", help="print one JSON object")
    p.add_argument("--plot", metavar="FILE",
                   help="draw output and deviation before and after linearization "
                        "(.png, .svg or .pdf)")
    p.set_defaults(func=cmd_calibrate)

    p = sub.add_parser("simulate", help="simulate the output for given codes, as CSV",
                       description="Simulate the IC's output at every sample for the given "
                       "codes and write index,raw,pos0,pos1 as CSV.")
    _add_samples_options(p)
    p.add_argument("--offset-code", metavar="CODE")
    p.add_argument("--gain-code", metavar="CODE")
    p.add_argument("--codes", metavar="C0,...,C8",
                   help="the nine linearization codes (default: all 0)")
    p.add_argument("--settings", metavar="JSON",
                   help="take the codes from the output of 'qarnevol calibrate --json'")
    p.add_argument("-o", dest="out", metavar="FILE", help="write the CSV here (default: "
                   "standard output)")
    p.set_defaults(func=cmd_simulate)

    p = sub.add_parser("convert", help="convert between raw codes and output percent",
                       description="Convert raw codes to output percent, and values "
                       "written with % to raw codes.")
    p.add_argument("values", nargs="+", metavar="VALUE", help="a raw code, or PCT%%")
    p.add_argument("--type", default="analog", metavar="TYPE",
                   help="output type: analog and pwm use 5..95 %%, sent 0..100 %% "
                        "(default: analog)")
    p.set_defaults(func=cmd_convert)
    lot.add_parser(sub)
    return parser


def main(argv=None, out=None) -> int:
    out = sys.stdout if out is None else out
    args = None
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        if args.version:
            print(f"{PROG} {PACKAGE_VERSION}, native library {api.version()!r} "
                  f"({_native.loaded_from()})", file=out)
            return 0
        if args.command is None:
            parser.print_usage(sys.stderr)
            return 2
        return args.func(args, out)
    except InputError as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 2
    except CalibrationError as exc:
        what = "simulation" if args.command == "simulate" else "calibration"
        print(f"{PROG}: {what} failed with result code {exc.code} ({exc.meaning}): "
              f"{exc.detail}", file=sys.stderr)
        return 1
    except _native.LibraryNotFoundError as exc:
        print(f"{PROG}: error: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except MemoryError:
        print(f"{PROG}: error: out of memory", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # The reader went away (… | head); say nothing more.
        try:
            sys.stdout = open(os.devnull, "w")
        except OSError:
            pass
        return 1
    except Exception as exc:  # a bug: still one line, and a status of its own
        print(f"{PROG}: internal error: {exc.__class__.__name__}: {exc}", file=sys.stderr)
        return 3


if __name__ == "__main__":
    sys.exit(main())
