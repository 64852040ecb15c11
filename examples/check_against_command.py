"""The C example host against the qarnevol command: the same sweep, the same options,
the same settings, figures, warnings and verdict.

Usage: check_against_command.py HOST ROOT LIBDIR FILE [OPTION ...]
  HOST    the check_file program
  ROOT    the repository (its python/ holds the command)
  LIBDIR  the directory of the native libraries the command is to load
  FILE    a sweep as the command reads it; its column is written out as a plain file
  OPTION  options for both (--output, --supply, --low, --high, --reverse, --invert,
          --mode360, --max-error)
"""
import csv
import json
import os
import re
import subprocess
import sys
import tempfile


def command(root, libdir, path, options):
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "python"),
               QARNEVOL_LIBRARY=os.path.join(libdir, "libQARNEVOL_OneStepCalibration.so"),
               QARNEVOL_CHECK_LIBRARY=os.path.join(libdir, "libQARNEVOL_Check.so"))
    run = subprocess.run([sys.executable, "-m", "qarnevol", "calibrate", path, "--position",
                          "none", "--json", *options], env=env, capture_output=True, text=True,
                         check=False)
    if not run.stdout:
        sys.exit("the command gave no JSON: " + run.stderr)
    return json.loads(run.stdout)


def plain_file(path, column):
    """The named column of a CSV file with one header line, one value a line."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    index = rows[0].index(column)
    out = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    with out:
        for row in rows[1:]:
            if row:
                out.write(row[index] + "\n")
    return out.name


def host(program, path, options):
    run = subprocess.run([program, path, *options], capture_output=True, text=True, check=False)
    lines = {}
    warnings = []
    for line in run.stdout.splitlines():
        key, _, value = line.partition("  ")
        if key == "warning":
            warnings.append(value.strip().split(":")[0])
        else:
            lines[key] = value.strip()
    return run.returncode, lines, warnings


def g6(x):
    return format(x, ".6g")


def main():
    program, root, libdir, path, *options = sys.argv[1:]
    want = command(root, libdir, path, options)
    if any("scale" in note or "unit" in note for note in want["input"]["notes"]):
        sys.exit("the command scaled the samples: " + "; ".join(want["input"]["notes"]))
    plain = plain_file(path, want["input"]["column"])
    try:
        rc, got, warnings = host(program, plain, ["--output", want["input"]["output"],
                                                   *options])
    finally:
        os.unlink(plain)
    fails = []

    def same(what, have, expected):
        if have != expected:
            fails.append(f"{what}: host {have!r}, command {expected!r}")

    same("offset code", got.get("offset code"), str(want["offset_code"]))
    same("gain code", got.get("gain code"), str(want["gain_code"]))
    same("linearization codes", re.split(r"\s+", got.get("linear. codes", "")),
         [str(c) for c in want["linearization_codes"]])
    for key, name in (("error before", "error_before"), ("error after", "error_after")):
        e = want[name]
        same(key, got.get(key), f"{g6(e['max_percent'])} % at {g6(e['max_at_travel_percent'])}"
                                f" % of travel, rms {g6(e['rms_percent'])} %")
    same("uncertainty", got.get("uncertainty"), g6(want["uncertainty_percent"]) + " %")
    noise = got.get("noise", "")
    same("noise", noise[noise.find("(") + 1:].split(" %")[0], g6(want["noise_percent"]))
    verdict = want["verdict"] or "none"
    same("verdict", got.get("verdict", "").split(" (")[0], verdict)
    same("warnings", warnings, [w["id"] for w in want["warnings"]])
    same("exit status", rc, 4 if verdict in ("fail", "not judged") else 0)
    for f in fails:
        print("differs:", f)
    print(f"{os.path.basename(path)} {' '.join(options)}: verdict {verdict}, "
          f"{len(want['warnings'])} warnings, {'equal' if not fails else 'DIFFERENT'}")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
