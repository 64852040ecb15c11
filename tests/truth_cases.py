#!/usr/bin/python3
"""The truth set's sensors (bench/truth_set.py) as cases for the check library's hosts:
what `qarnevol calibrate FILE ... --json` handed to QARNEVOL_Check, and what it printed.

    truth_cases.py make DIR [--seed 20] [--count 240]
    truth_cases.py compare DIR RESULTS...

`make` generates the seed's first COUNT sensors, runs the command on each file as a user
does, and writes, for every sensor the command judged, DIR/NNNNN.case (the check's
arguments as the command passed them: input kind, samples as read, positions if any,
supply, settings, codes, limit) and DIR/NNNNN.json (the command's document), with
DIR/cases.txt naming the cases and their conditions. It fails when a condition of the
set (output, noise band, glitch, motion, positions given or not, each verdict) has no
case, so that a change to the generator cannot quietly narrow what the hosts compare.

`compare` holds the figures, warnings and verdict of a host's results to each case's
document: every figure the document gives bit for bit, the verdict, and the warnings'
ids and sentences as the package builds them from the records. RESULTS are lines of
tests/csharp/judge.c's `truth` mode ("NNNNN check RC FIGURES...", "NNNNN warnings K
RECORDS...") or of qarnevol_replay_check's case file ("QARNEVOL_Check:truth SEED ..."),
whose words for a check are the result code, the figures and one guard, then the
records. Ends with "truth: N passed, N failed".

The case file, whitespace-separated tokens, integers in decimal and every double as
the 16 hex digits of its bits (the same value on every host, whatever its strtod):

    qarnevol-check-case 1
    INPUT_KIND SAMPLE_COUNT POSITION_COUNT LIMIT_GIVEN
    SUPPLY REVERSE INVERT LOW HIGH MODE360 OFFSET_CODE GAIN_CODE
    LINEARIZATION_CODE x 9
    MAX_ERROR
    SAMPLE x SAMPLE_COUNT
    POSITION x POSITION_COUNT
"""

from __future__ import annotations

import argparse
import json
import math
import os
import re
import struct
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "python"))

import numpy as np  # noqa: E402

import truth_set  # noqa: E402
from qarnevol import quality  # noqa: E402

MAGIC = "qarnevol-check-case 1"
# Warning records a host compares per case: more than any sensor of the set gives, and
# a case with more fails rather than going half compared.
RECORDS = 16
FIGURES = quality.FIGURES
FIELDS = quality.FIELDS
VERDICTS = {0: None, 1: "pass", 2: "fail", 3: "not judged"}
TRUTH_KIND = "QARNEVOL_Check:truth"


def hex_bits(x: float) -> str:
    return struct.pack(">d", float(x)).hex()


def from_bits(word: str) -> float:
    return struct.unpack(">d", bytes.fromhex(word.rjust(16, "0")))[0]


# --- make -------------------------------------------------------------------

def _captured_call(argv: list) -> tuple:
    """(exit status, document, [(call, max_error)]) of the command, with every call it
    made to the check library's main export."""
    calls = []
    run = quality._run

    def spy(call, max_error):
        calls.append((call, max_error))
        return run(call, max_error)

    quality._run = spy
    try:
        status, doc = truth_set.run_command(argv)
    finally:
        quality._run = run
    return status, doc, calls


def case_text(call, max_error) -> str:
    values, positions, s, offset, gain, codes = call
    # The scalars exactly as the binding converts them for the library.
    args = quality._arguments(call)
    kind, n, supply, count = args[0], args[2], args[3], args[5]
    assert n == values.shape[0] and count == (0 if positions is None else n)
    flags = [float(x) for x in args[6:13]]   # reverse, invert, low, high, mode360, offset, gain
    lines = [MAGIC, f"{kind} {n} {count} {int(max_error is not None)}",
             " ".join(hex_bits(x) for x in [float(supply)] + flags),
             " ".join(hex_bits(x) for x in codes),
             hex_bits(max_error or 0.0)]
    for array in (values, positions if positions is not None else np.empty(0)):
        for a in range(0, array.shape[0], 8):
            lines.append(" ".join(hex_bits(x) for x in array[a:a + 8]))
    return "\n".join(lines) + "\n"


def conditions(case, positions_given: bool, verdict: str) -> dict:
    return {"output": case.kind, "noise": case.noise_band, "glitch": case.glitch,
            "motion": case.motion, "positions": "given" if positions_given else "none",
            "verdict": verdict}


def wanted_conditions() -> dict:
    return {"output": list(truth_set.KINDS), "noise": [b for _, b in truth_set.NOISE_BANDS],
            "glitch": list(truth_set.GLITCHES), "motion": list(truth_set.MOTIONS),
            "positions": ["given", "none"], "verdict": ["pass", "fail", "not judged"]}


def make(out: Path, seed: int, count: int) -> int:
    out.mkdir(parents=True, exist_ok=True)
    for old in list(out.glob("*.case")) + list(out.glob("*.json")):
        old.unlink()
    written, refused, rows = [], 0, []
    with tempfile.TemporaryDirectory(prefix="qarnevol-truth-cases-") as tmp:
        for case in truth_set.generate(seed, count):
            sensor, _ = truth_set.make_sensor(case)
            text, _, _ = truth_set.measure(case, sensor)
            path = os.path.join(tmp, case.file_name)
            Path(path).write_text(text, encoding="utf-8")
            status, doc, calls = _captured_call(truth_set.argv_for(case, path))
            os.unlink(path)
            if not calls:
                # Refused before a calibration (a 360-degree sweep with uneven positions):
                # nothing reached the check library.
                if "error" not in doc:
                    raise SystemExit(f"case {case.index}: no check call, yet no refusal")
                refused += 1
                continue
            if len(calls) != 1:
                raise SystemExit(f"case {case.index}: the command checked {len(calls)} times")
            call, max_error = calls[0]
            name = f"{case.index:05d}"
            (out / f"{name}.case").write_text(case_text(call, max_error), encoding="ascii")
            (out / f"{name}.json").write_text(json.dumps(doc), encoding="utf-8")
            c = conditions(case, call[1] is not None, doc.get("verdict") or "none")
            rows.append(c)
            written.append(f"{name} " + " ".join(f"{k}={v.replace(' ', '_')}"
                                                 for k, v in c.items()))
    (out / "cases.txt").write_text("\n".join(written) + "\n", encoding="ascii")

    missing = []
    print(f"truth cases: {len(written)} of {count} sensors of seed {seed} in {out} "
          f"({refused} refused by the command before a check)")
    for key, names in wanted_conditions().items():
        counts = {v: sum(r[key] == v for r in rows) for v in names}
        print(f"  {key:<9} " + ", ".join(f"{v} {k}" for v, k in counts.items()))
        missing += [f"{key} {v}" for v, k in counts.items() if k == 0]
    if missing:
        print(f"no case for: {', '.join(missing)}", file=sys.stderr)
        return 1
    return 0


# --- compare ----------------------------------------------------------------

def read_results(path: str) -> dict:
    """{case name: (result code, figures, records)} from either kind of results."""
    found = {}
    pending = {}
    for line in open(path, encoding="ascii"):
        words = line.split()
        if not words:
            continue
        if words[0] == TRUTH_KIND:
            name = f"{int(words[1], 16) - 1:05d}"
            w = words[4:]
            rc = struct.unpack("<i", struct.pack("<I", int(w[0], 16) & 0xffffffff))[0]
            figures = [from_bits(x) for x in w[1:1 + FIGURES]]
            # One guard word after the figures, then the records.
            start = 2 + FIGURES
            records = [from_bits(x) for x in w[start:start + RECORDS * FIELDS]]
            found[name] = (rc, figures, records)
        elif re.fullmatch(r"\d{5}", words[0]) and words[1] == "check":
            pending[words[0]] = (int(words[2]), [from_bits(x) for x in words[3:]])
        elif re.fullmatch(r"\d{5}", words[0]) and words[1] == "warnings":
            rc, figures = pending.pop(words[0])
            found[words[0]] = (rc, figures, [from_bits(x) for x in words[3:]])
    return found


def _same(a: float, b) -> bool:
    if b is None:   # the document writes a non-finite number as null
        return not math.isfinite(a)
    return struct.pack("<d", a) == struct.pack("<d", float(b))


def differences(rc: int, figures: list, records: list, doc: dict) -> list:
    if rc != 0:
        return [f"result code {rc}"]
    out = []
    for key, at in (("error_before", 0), ("error_after", 3)):
        for k, field in enumerate(("max_percent", "rms_percent", "max_at_travel_percent")):
            if not _same(figures[at + k], doc[key][field]):
                out.append(f"{key}.{field}: host {figures[at + k]!r}, "
                           f"command {doc[key][field]!r}")
    for field, at in (("uncertainty_percent", 6), ("noise_percent", 7)):
        if not _same(figures[at], doc[field]):
            out.append(f"{field}: host {figures[at]!r}, command {doc[field]!r}")
    if not _same(figures[8], doc["noise"]["rms"]):
        out.append(f"noise.rms: host {figures[8]!r}, command {doc['noise']['rms']!r}")
    verdict = VERDICTS.get(int(figures[9]), f"code {figures[9]!r}")
    if verdict != doc["verdict"]:
        out.append(f"verdict: host {verdict!r}, command {doc['verdict']!r}")
    count = int(figures[10])
    if count > RECORDS or count * FIELDS > len(records):
        return out + [f"{count} warnings, more than the {len(records) // FIELDS} compared"]
    rebuilt = quality._warnings(np.asarray(records[:count * FIELDS]).reshape(count, FIELDS))
    said = doc["warnings"]
    if [w.id for w in rebuilt] != [w["id"] for w in said]:
        out.append(f"warnings: host {[w.id for w in rebuilt]}, command "
                   f"{[w['id'] for w in said]}")
    else:
        for w, d in zip(rebuilt, said):
            # The command adds where a sample is in its file to a warning about one.
            suffix = d["message"][len(w.message):]
            if not d["message"].startswith(w.message) or (
                    re.fullmatch(r" \(.* line \d+\)", suffix) is None if w.index is not None
                    else suffix != ""):
                out.append(f"warning {w.id}: host {w.message!r}, command {d['message']!r}")
    return out


def compare(where: Path, results: list) -> int:
    names = [line.split()[0] for line in (where / "cases.txt").read_text().splitlines()
             if line.strip()]
    passed = failed = 0
    for path in results:
        found = read_results(path)
        bad = []
        for name in names:
            doc = json.loads((where / f"{name}.json").read_text(encoding="utf-8"))
            if name not in found:
                bad.append(f"{name}: no results")
                continue
            bad += [f"{name}: {d}" for d in differences(*found[name], doc)]
        extra = sorted(set(found) - set(names))
        if extra:
            bad.append(f"results for cases that {where} does not hold: {', '.join(extra[:5])}")
        if bad:
            failed += 1
            print(f"FAILED: {path} against the command on {len(names)} truth-set sensors:")
            for line in bad[:20]:
                print(f"  {line}")
        else:
            passed += 1
            print(f"ok: {path}: figures, warnings and verdicts of {len(names)} truth-set "
                  f"sensors as the command gives them")
    print(f"truth: {passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir", type=Path)
    m.add_argument("--seed", type=int, default=20)
    m.add_argument("--count", type=int, default=240)
    c = sub.add_parser("compare")
    c.add_argument("dir", type=Path)
    c.add_argument("results", nargs="+")
    args = ap.parse_args(argv)
    if args.what == "make":
        return make(args.dir, args.seed, args.count)
    return compare(args.dir, args.results)


if __name__ == "__main__":
    sys.exit(main())
