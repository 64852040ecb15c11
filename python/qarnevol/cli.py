"""The qarnevol command: calibrate a measurement file, simulate codes, convert values.

Exit status: 0 success, 1 the library returned a failure code, 2 unusable input
(a file, a cell, an option value, an output that cannot be written), no usable
native library or no numpy, 3 a fault of this program, 4 a calibration that
--max-error does not pass, 130 interrupted.
"""

from __future__ import annotations

import signal
import sys

from .program import PACKAGE_VERSION, PROG, Exit


def _json_wanted(argv) -> bool:
    argv = sys.argv[1:] if argv is None else [str(a) for a in argv]
    return "--json" in (argv[:argv.index("--")] if "--" in argv else argv)


def _interrupted(json_wanted: bool, out=None) -> int:
    # Ctrl-C: one line, no traceback; with --json still one JSON document.
    try:
        if json_wanted:
            print('{"error": {"message": "interrupted"}}',
                  file=sys.stdout if out is None else out)
        print(f"{PROG}: interrupted", file=sys.stderr)
    except (OSError, ValueError):
        pass
    return Exit.INTERRUPTED


def _no_numpy() -> int:
    # Not the user's input, but not a fault of this program either: the interpreter that
    # runs it has no numpy (a python3 first on PATH that is not Debian's).
    message = (f"numpy is not installed for {sys.executable}: install python3-numpy, or "
               f"run the command with /usr/bin/python3")
    if _json_wanted(None):
        import json
        print(json.dumps({"error": {"message": message}}))
    print(f"{PROG}: error: {message}", file=sys.stderr)
    return Exit.UNUSABLE


# Everything else loads here, numpy too. Ctrl-C is held until it has loaded (and by
# __main__ before this module): one that lands in numpy's compiled modules becomes an
# ImportError with a traceback. Released at the end of the block, it is caught below.
if hasattr(signal, "pthread_sigmask"):
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
try:
    import argparse
    import dataclasses
    import json
    import math
    import os
    import textwrap

    from . import _files, _native, api, lot
    from .errors import CalibrationError, code_text, fmt, on_off
    from .inputs import InputError, cut, parse_number, quote
    from .reader import COMMA_HINT, Measurement
    from .options import (add_calibration_options, add_sample_options, high_level, low_level,
                          max_error as max_error_option, output_type, output_type_arg,
                          samples, supply)
    from .shaping import ReaderOptions, note_rows
    from .verdicts import verdict_text
    if hasattr(signal, "pthread_sigmask"):
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})  # a held one lands here
except KeyboardInterrupt:
    sys.exit(_interrupted(_json_wanted(None)))
except ImportError as exc:
    if exc.name != "numpy":
        raise
    sys.exit(_no_numpy())


class _Parser(argparse.ArgumentParser):
    # One line on stderr instead of the usage block: the line says what to fix.
    def error(self, message):
        command = self.prog[len(PROG):].strip()
        raise InputError(f"{command}: {message}" if command else message)


# --- option values ----------------------------------------------------------

def _refuse_stdin(path: str, source: str, what: str) -> None:
    """As _files.refuse_input() for a named input, when '-' reads a redirected file."""
    if source != "-" or path in (None, "-"):
        return
    try:
        same = os.path.samestat(os.fstat(sys.stdin.fileno()), os.stat(path))
    except (OSError, ValueError, AttributeError):   # no such file yet, or no descriptor
        return
    if same:
        raise InputError(f"{what} {path}: that is the input file; writing there would "
                         f"destroy the measurement")


def _measurement(args, supply_volts: float | None) -> Measurement:
    return samples(args.file, ReaderOptions.from_args(args), args.output, args.mode360,
                   supply_volts)


def _plot_path(text: str | None) -> str | None:
    if text is None:
        return None
    ext = os.path.splitext(text)[1].lower()
    from .plot import FORMATS, require_matplotlib
    if ext not in FORMATS:
        raise InputError(f"--plot {text}: the file name must end in "
                         f"{', '.join(FORMATS[:-1])} or {FORMATS[-1]}")
    require_matplotlib()
    return text


# --- number output ----------------------------------------------------------

def _json_number(x: float):
    """Finite numbers as they are (json writes their repr, so they read back to the same
    doubles, -0.0 included); null for the non-finite, which JSON has no numbers for."""
    x = float(x)
    return x if math.isfinite(x) else None


def _json_code(x: float):
    """A code is a whole number: written as an integer (-0.0 as 0)."""
    x = float(x)
    return int(x) if x.is_integer() else _json_number(x)


def _json_value(v):
    if isinstance(v, dict):
        return {k: _json_value(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [_json_value(x) for x in v]
    if isinstance(v, float):
        return _json_number(v)
    return v


def calibration_object(result: api.Calibration) -> dict:
    return {
        "offset_angle": _json_number(result.offset_angle),
        "offset_code": _json_code(result.offset_code),
        "slope": _json_number(result.slope),
        "gain_code": _json_code(result.gain_code),
        "linearization_values": [_json_number(x) for x in result.linearization_values],
        "linearization_codes": [_json_code(x) for x in result.linearization_codes],
        "clamp_low_percent": _json_number(result.clamp_low_percent),
        "clamp_high_percent": _json_number(result.clamp_high_percent),
        "clamp_code": _json_code(result.clamp_code),
    }


def quality_object(quality) -> dict:
    def summary(e):
        return {"max_percent": e.max_percent, "rms_percent": e.rms_percent,
                "max_at_travel_percent": e.max_at_travel_percent}
    return {
        "error_before": summary(quality.error_before),
        "error_after": summary(quality.error_after),
        "uncertainty_percent": quality.uncertainty_percent,
        "noise_percent": quality.noise_percent,
        "noise": {"rms": quality.noise, "unit": quality.noise_unit},
        "positions_known": quality.positions_known,
        "warnings": [{"id": w.id, "message": w.message} for w in quality.warnings],
        "verdict": quality.verdict,
        "max_error_percent": quality.max_error_percent,
    }


def json_document(obj: dict) -> str:
    """One key a line, each value on its line; non-finite numbers as null."""
    body = ",\n".join(f"  {json.dumps(k)}: {json.dumps(_json_value(v), allow_nan=False)}"
                      for k, v in obj.items())
    return "{\n" + body + "\n}"


def calibration_json(result: api.Calibration, quality=None, known=None) -> str:
    obj = calibration_object(result)
    if quality is not None:
        obj.update(quality_object(quality))
    if known:
        obj["input"] = known
    return json_document(obj)


def _error_text(e, when: str) -> str:
    return (f"{when:<22}largest {e.max_percent:.3f} % of full scale at "
            f"{e.max_at_travel_percent:.1f} % travel, RMS {e.rms_percent:.3f} %")


def _noise_text(quality) -> str:
    if math.isnan(quality.noise):
        return "not known (too few samples)"
    glitches = len(quality.outliers)
    left = f"; {glitches} glitch{'es' if glitches > 1 else ''} left out" if glitches else ""
    return (f"{quality.noise:.3g} {quality.noise_unit} rms ({quality.noise_percent:.3f} % "
            f"of full scale){left}")


def _warning_rows(quality, width: int = 100) -> list:
    if not quality.warnings:
        return [("warnings", "none")]
    rows = []
    for w in quality.warnings:
        lines = textwrap.wrap(f"{w.id}: {w.message}", width - 19,
                              subsequent_indent="  ", break_on_hyphens=False)
        rows += [("", line) for line in lines]
    rows[0] = ("warnings", rows[0][1])
    return rows


def calibration_table(m: Measurement, args, output_type: int, low: float, high: float,
                      result: api.Calibration, quality) -> str:
    pct = api.raw_to_percent
    rows = [
        ("measurement", f"{m.source}, column {m.column}, {m.values.shape[0]} samples"),
        *note_rows(m),
        ("output", args.output + (f", supply {args.supply_value:g} V"
                                  if args.output == "analog" else "")
         + (f", output type {output_type}" if args.output == "raw" else "")),
        ("output low", f"raw {low!r} ({pct(low, output_type):.6g} %)"),
        ("output high", f"raw {high!r} ({pct(high, output_type):.6g} %)"),
        ("flags", f"reverse {on_off(args.reverse)}, invert {on_off(args.invert)}, "
                  f"360-degree mode {on_off(args.mode360)}"),
        ("", ""),
        ("offset angle", f"{result.offset_angle!r} deg"),
        ("offset code", code_text(result.offset_code)),
        ("slope", repr(result.slope)),
        ("gain code", code_text(result.gain_code)),
        ("linearization", "node  " + "".join(f"{k:>6}" for k in range(api.NODES))),
        ("", "value " + "".join(f"{code_text(v):>6}" for v in result.linearization_values)),
        ("", "code  " + "".join(f"{code_text(c):>6}" for c in result.linearization_codes)),
        ("clamp low", f"{result.clamp_low_percent!r} %"),
        ("clamp high", f"{result.clamp_high_percent!r} %"),
        ("clamp code", code_text(result.clamp_code)),
        ("", ""),
        ("noise", _noise_text(quality)),
        ("predicted error", _error_text(quality.error_before, "before linearization:")),
        ("", _error_text(quality.error_after, "after linearization:")),
        *_warning_rows(quality),
        ("verdict", verdict_text(quality)),
    ]
    return "\n".join(f"{k:<18} {v}".rstrip() for k, v in rows)


# --- commands ---------------------------------------------------------------

def cmd_calibrate(args, out) -> int:
    from .quality import check_measurement
    plot_path = _plot_path(args.plot)
    max_error = max_error_option(args.max_error)
    ot = output_type(args.output, args.output_type)
    args.supply_value = supply(args.output, args.supply)
    if plot_path:
        _files.refuse_input(plot_path, [args.file], "--plot")
        _refuse_stdin(plot_path, args.file, "--plot")
    m = _measurement(args, args.supply_value)
    args.known.update(column=m.column, position_column=m.position_column,
                      samples=int(m.values.shape[0]), resampled_from=m.resampled_from,
                      notes=list(m.notes))
    low = low_level(args.low, ot)
    high = high_level(args.high, ot)
    args.known.update(low=low, high=high)
    settings = dict(supply=args.supply_value, low=low, high=high, reverse=args.reverse,
                    invert=args.invert, mode360=args.mode360,
                    output_type=ot if args.output == "raw" else None)
    try:
        result = api.calibrate(m.values, args.output, **settings)
    except CalibrationError as exc:
        where = f" ({m.where(exc.index)})" if exc.index is not None else ""
        # The reader's doubt about decimal commas is the likely cause: say it here too.
        hint = COMMA_HINT.replace(":", ";", 1) if any(n.endswith(COMMA_HINT)
                                                      for n in m.notes) else ""
        raise CalibrationError(exc.code, exc.detail + where + hint, exc.index) from None
    _, lines = m.as_read
    quality = check_measurement(m, result, args.output, max_error, **settings)
    # A warning about one sample says where that sample is in the file.
    quality = dataclasses.replace(quality, warnings=tuple(
        dataclasses.replace(w, message=f"{w.message} ({m.source} line {lines[w.index]})")
        if w.index is not None else w for w in quality.warnings))

    if plot_path:
        from .plot import plot_calibration
        pct = api.raw_to_percent
        flags = [name for name, on in (("reverse", args.reverse), ("invert", args.invert),
                                       ("360-degree mode", args.mode360)) if on]
        title = (f"{os.path.basename(m.source)}: {args.output}, {m.values.shape[0]} samples, "
                 f"output {pct(low, ot):.4g} to {pct(high, ot):.4g} %"
                 + "".join(f", {f}" for f in flags))
        with _files.atomic_path(plot_path, "--plot", [args.file]) as tmp:
            plot_calibration(tmp, quality, title, ot, plot_path, result,
                             verdict_text(quality), positions=m.positions,
                             position_label=m.position_column)
    if args.json:
        text = calibration_json(result, quality, args.known)
        for w in quality.warnings:
            print(f"{PROG}: warning: {w.id}: {w.message}", file=sys.stderr)
    else:
        text = calibration_table(m, args, ot, low, high, result, quality)
        if plot_path:
            text += f"\n{'plot':<18} {plot_path}"
    print(text, file=out)
    if quality.verdict is not None and quality.verdict != "pass":
        return Exit.NOT_PASSED
    return Exit.OK


def _codes(text: str) -> list:
    parts = [p for p in text.replace(" ", ",").split(",") if p]
    if len(parts) != api.NODES:
        raise InputError(f"--codes: give exactly {api.NODES} linearization codes separated "
                         f"by commas, not {len(parts)}")
    return [parse_number(p, "--codes") for p in parts]


# A calibration's JSON is a few kilobytes; a file past this is no such thing, and
# reading on (from /dev/zero, an endless pipe) would only fill the memory.
SETTINGS_LIMIT = 1 << 20


def _json_code_value(v) -> float:
    # JSON numbers only: float() would read "6" and True as codes too.
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise TypeError(f"{cut(repr(v))} is not a number")
    return float(v)


def _settings_file(path: str):
    try:
        with open(path, "rb") as f:
            data = f.read(SETTINGS_LIMIT + 1)
        if len(data) > SETTINGS_LIMIT:
            raise InputError(f"--settings {path}: larger than {SETTINGS_LIMIT >> 20} MB, so "
                             f"not a calibration from 'qarnevol calibrate --json'")
        obj = json.loads(data.decode("utf-8"))
        codes = obj["linearization_codes"]
        if not isinstance(codes, list):   # a string would be taken a character a code
            raise TypeError(f"linearization_codes is {type(codes).__name__}, not a list")
        return _json_code_value(obj["offset_code"]), _json_code_value(obj["gain_code"]), \
            [_json_code_value(c) for c in codes]
    except FileNotFoundError:
        raise InputError(f"--settings {path}: no such file") from None
    except RecursionError:
        raise InputError(f"--settings {path}: not a calibration from 'qarnevol calibrate "
                         f"--json' (nested too deeply)") from None
    except (OSError, ValueError, KeyError, TypeError) as exc:
        detail = str(exc)
        detail = detail if len(detail) <= 60 else detail[:57] + "..."
        raise InputError(f"--settings {path}: not a calibration from 'qarnevol calibrate "
                         f"--json' ({exc.__class__.__name__}: {detail})") from None


def cmd_simulate(args, out) -> int:
    if args.settings is not None:
        if args.offset_code is not None or args.gain_code is not None or args.codes:
            raise InputError("--settings replaces --offset-code, --gain-code and --codes")
        offset_code, gain_code, codes = _settings_file(args.settings)
    else:
        if args.offset_code is None or args.gain_code is None:
            raise InputError("give --offset-code and --gain-code, or --settings FILE")
        offset_code = parse_number(args.offset_code, "--offset-code")
        gain_code = parse_number(args.gain_code, "--gain-code")
        codes = _codes(args.codes) if args.codes else [0.0] * api.NODES
    if len(codes) != api.NODES:
        raise InputError(f"--settings: {len(codes)} linearization codes instead of "
                         f"{api.NODES}")
    supply_volts = supply(args.output, args.supply)
    _refuse_stdin(args.out, args.file, "-o")
    m = _measurement(args, supply_volts)
    if m.derived:
        print(f"{PROG}: note: {'; '.join(m.notes)}", file=sys.stderr)
    raw = api.to_raw(m.values, args.output, supply_volts)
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
        _files.write_atomic(args.out, text, "-o", [args.file, args.settings])
    return Exit.OK


def cmd_convert(args, out) -> int:
    ot = output_type_arg(args.type, "--type")
    for text in args.values:
        t = text.strip()
        if t.endswith("%"):
            value = _number_arg(t[:-1].strip(), text)
            print(f"{t} = raw {api.percent_to_raw(value, ot)!r}", file=out)
        else:
            value = _number_arg(t, text)
            print(f"raw {t} = {api.raw_to_percent(value, ot)!r} %", file=out)
    return Exit.OK


def _number_arg(t: str, original: str) -> float:
    try:
        return parse_number(t, "convert")
    except InputError:
        raise InputError(f"convert: {quote(original)} is neither a raw code nor a "
                         f"percentage like 10%") from None


# --- parser -----------------------------------------------------------------

def _add_samples_options(p):
    p.add_argument("file", metavar="FILE",
                   help="measurement: a table of numbers as instruments and spreadsheets "
                        "write it (CSV, semicolons, tabs, UTF-16, ...); - for standard input")
    add_sample_options(p)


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
    add_calibration_options(p)
    p.add_argument("--json", action="store_true",
                   help="print one JSON object, on failures too")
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


class _OutputFailed(OSError):
    """Standard output could not be written (a full disk, a closed descriptor)."""


class _Output:
    # Standard output as the commands see it: a failed write is the user's output
    # that cannot be written (exit 2), not a fault of this program.
    def __init__(self, stream):
        self._stream = stream

    def write(self, text):
        if self._stream is None:
            raise _OutputFailed("it is closed")
        return self._guarded(self._stream.write, _files.shown(text))

    def flush(self):
        if self._stream is not None:
            self._guarded(self._stream.flush)

    @staticmethod
    def _guarded(call, *args):
        try:
            return call(*args)
        except BrokenPipeError:
            raise
        except (OSError, ValueError) as exc:
            raise _OutputFailed(getattr(exc, "strerror", None) or str(exc)) from None

    def __getattr__(self, name):
        return getattr(self._stream, name)


def _silence_stdout():
    # Nothing more can reach the reader; keep the interpreter's final flush quiet.
    try:
        sys.stdout = open(os.devnull, "w")
    except OSError:
        pass


def _fail(status: int, line: str, json_wanted: bool, out, known, message: str,
          code: int | None = None) -> int:
    """One line on stderr; with --json also one JSON document on standard output."""
    print(_files.shown(line), file=sys.stderr)
    if json_wanted:
        error = {"code": code, "message": message} if code is not None else \
            {"message": message}
        obj = {"error": error}
        if known:
            obj["input"] = known
        try:
            print(json_document(obj), file=out)
        except OSError:  # standard output is what failed: the line above says why
            _silence_stdout()
    return status


def main(argv=None, out=None) -> int:
    out = _Output(sys.stdout if out is None else out)
    args = None
    json_wanted = _json_wanted(argv)
    known: dict = {}
    try:
        parser = build_parser()
        args = parser.parse_args(argv)
        json_wanted = bool(getattr(args, "json", False)) or json_wanted
        args.known = known
        if args.version:
            print(f"{PROG} {PACKAGE_VERSION}, native library {api.version()!r} "
                  f"({_native.loaded_from()})", file=out)
            return Exit.OK
        if args.command is None:
            parser.print_usage(sys.stderr)
            return Exit.UNUSABLE
        if args.command == "calibrate":
            known.update(output=args.output, reverse=args.reverse, invert=args.invert,
                         mode360=args.mode360,
                         file="<stdin>" if args.file == "-" else args.file)
        status = args.func(args, out)
        out.flush()
        return status
    except _OutputFailed as exc:
        _silence_stdout()
        print(f"{PROG}: error: cannot write standard output: {exc}", file=sys.stderr)
        return Exit.UNUSABLE
    except InputError as exc:
        return _fail(Exit.UNUSABLE, f"{PROG}: error: {exc}", json_wanted, out, known, str(exc))
    except CalibrationError as exc:
        what = "simulation" if args.command == "simulate" else "calibration"
        return _fail(Exit.LIBRARY_FAILED, f"{PROG}: {what} failed with result code {exc.code} ({exc.meaning}): "
                        f"{exc.detail}", json_wanted, out, known,
                     f"{exc.meaning}: {exc.detail}", exc.code)
    except _native.LibraryNotFoundError as exc:
        return _fail(Exit.UNUSABLE, f"{PROG}: error: {exc}", json_wanted, out, known, str(exc))
    except KeyboardInterrupt:
        return _interrupted(json_wanted, out)
    except MemoryError:
        return _fail(Exit.UNUSABLE, f"{PROG}: error: out of memory", json_wanted, out, known,
                     "out of memory")
    except BrokenPipeError:
        # The reader went away (… | head); say nothing more.
        _silence_stdout()
        return Exit.OUTPUT_CLOSED
    except Exception as exc:  # a bug: still one line, and a status of its own
        text = f"{exc.__class__.__name__}: {exc}"
        return _fail(Exit.FAULT, f"{PROG}: internal error: {text}", json_wanted, out, known,
                     f"internal error: {text}")


if __name__ == "__main__":
    sys.exit(main())
