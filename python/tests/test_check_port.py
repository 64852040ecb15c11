"""The compiled check against the Python one it was ported from: every figure bit for
bit, the warnings with their numbers and the verdicts, on every shipped sweep and lab
file and on a share of the truth set, exactly as the command calls check()."""

import ctypes
import io
import math
import sys
from pathlib import Path

import numpy as np
import pytest
from conftest import REPO

import qarnevol as q
from qarnevol import api, cli, errors
from qarnevol import quality as quality_module

BUILD = Path(q._native.library()._name).parent if hasattr(q._native.library(), "_name") \
    else REPO / "build" / "native"
_PD = ctypes.POINTER(ctypes.c_double)
KINDS = {"raw": 0, "analog": 1, "pwm": 2, "sent": 3}
IDS = ["too_few_samples", "wraps_without_mode360", "zero_gain", "flat_output",
       "direction_mismatch", "output_saturated", "linearization_saturated", "still_at_start",
       "still_at_end", "outlier_at_end", "outlier_at_node", "outlier_sample", "near_limit"]
VERDICTS = {0: None, 1: "pass", 2: "fail", 3: "not judged"}


@pytest.fixture(scope="module")
def compiled():
    lib = ctypes.CDLL(str(REPO / "build" / "native" / "libQARNEVOL_Check.so"))
    f = lib.QARNEVOL_Check
    f.restype = ctypes.c_int
    f.argtypes = [ctypes.c_int, _PD, ctypes.c_int, ctypes.c_double, _PD, ctypes.c_int,
                  *[ctypes.c_double] * 7, _PD, ctypes.c_int, ctypes.c_double, _PD,
                  ctypes.c_int, _PD, _PD, ctypes.c_int]
    return f


def run_compiled(f, samples, output, supply, positions, s, result, max_error, cap=256):
    v = np.ascontiguousarray(samples, dtype=np.float64)
    n = v.shape[0]
    pos = None if positions is None else np.ascontiguousarray(positions, dtype=np.float64)
    ws, fig, rec = np.empty(5 * n + 8), np.full(12, np.nan), np.full(5 * cap, np.nan)
    lin = np.ascontiguousarray(result.linearization_codes, dtype=np.float64)

    def ptr(a):
        return a.ctypes.data_as(_PD)
    rc = f(KINDS[output], ptr(v), n, float(supply or 0.0),
           None if pos is None else ptr(pos), 0 if pos is None else n,
           s.reverse, s.invert, s.low, s.high, s.mode360, float(result.offset_code),
           float(result.gain_code), ptr(lin), int(max_error is not None),
           float(max_error or 0.0), ptr(ws), ws.shape[0], ptr(fig), ptr(rec), cap)
    assert rc == 0
    return fig, rec.reshape(cap, 5)[:int(fig[10])]


def differences(f, result, samples, output="raw", supply=None, low=None, high=None,
                reverse=False, invert=False, mode360=False, output_type=None, max_error=None,
                positions=None):
    s = api.resolve_settings(output, supply, low, high, reverse, invert, mode360, output_type)
    py = quality_module.check(result, samples, output, supply, low, high, reverse, invert,
                              mode360, output_type, max_error, positions)
    fig, recs = run_compiled(f, samples, output, supply, positions, s, result, max_error)
    found = []
    want = [py.error_before.max_percent, py.error_before.rms_percent,
            py.error_before.max_at_travel_percent, py.error_after.max_percent,
            py.error_after.rms_percent, py.error_after.max_at_travel_percent,
            py.uncertainty_percent, py.noise_percent, py.noise]
    for k, w in enumerate(want):
        if np.float64(fig[k]).tobytes() != np.float64(w).tobytes():
            found.append(f"figure {k}: {fig[k]!r} against {w!r}")
    if VERDICTS[int(fig[9])] != py.verdict:
        found.append(f"verdict {VERDICTS[int(fig[9])]} against {py.verdict}")
    if int(fig[11]) != len(py.outliers):
        found.append(f"{fig[11]} glitches against {len(py.outliers)}")
    # Python reports the glitches of one kind, and the saturated nodes, as one warning.
    grouped = []
    for r in recs:
        name = IDS[int(r[0]) - 1]
        if grouped and grouped[-1][0] == name and (name.startswith("outlier_") or
                                                   name == "linearization_saturated"):
            grouped[-1][1].append(r)
        else:
            grouped.append((name, [r]))
    if [g[0] for g in grouped] != list(py.warning_ids):
        return found + [f"warnings {[g[0] for g in grouped]} against {py.warning_ids}"]
    for (name, rs), w in zip(grouped, py.warnings):
        m, r = w.message, rs[0]
        if name.startswith("outlier_"):
            worst = max(rs, key=lambda x: x[4])
            ok = (int(worst[1]) == w.index and f"lies {errors.fmt(round(worst[4]))} codes" in m
                  and (len(rs) == 1 or f"and {len(rs) - 1} more" in m)
                  and (name != "outlier_at_node" or f"node {int(worst[2])} rests" in m))
        elif name == "linearization_saturated":
            nodes = ", ".join(str(int(x[2])) for x in rs)
            ok = f"node{'s' if len(rs) > 1 else ''} {nodes} is" in m
        elif name.startswith("still_at"):
            ok = f"{r[4]:.1f} % of the travel" in m
        elif name == "flat_output":
            ok = f"{r[4]:.0f} % of the travel" in m or (r[4] == 100 and "whole travel" in m)
        elif name == "direction_mismatch":
            ok = f"changes {r[4]:.2f} codes" in m
        elif name == "output_saturated":
            ok = f"over {r[4]:.1f} % of the travel" in m
        elif name == "too_few_samples":
            ok = f"at least {int(r[4])} equally" in m
        elif name == "near_limit":
            ok = f"uncertainty of {r[4]:.3f} %" in m
        else:
            ok = name != "wraps_without_mode360" or int(r[1]) == w.index
        if name in ("flat_output", "direction_mismatch"):
            fl = int(r[3])
            ok = ok and (("no other combination" in m) if fl == -1 else
                         f"reverse {'on' if fl & 1 else 'off'}, invert "
                         f"{'on' if fl & 2 else 'off'} fits it" in m)
        if not ok:
            found.append(f"{name}: {[list(x) for x in rs]} against {m!r}")
    return found


def command_checks(argv):
    """Every check() call the command makes for argv, with its arguments."""
    calls = []
    real = quality_module.check

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return real(*args, **kwargs)
    quality_module.check = spy
    try:
        cli.main([str(a) for a in argv], out=io.StringIO())
    finally:
        quality_module.check = real
    return calls


SWEEPS = sorted((REPO / "examples" / "data").rglob("*.csv")) + \
    sorted((REPO / "examples" / "data").rglob("*.txt")) + \
    sorted((REPO / "python" / "tests" / "fixtures").glob("*.csv"))
OPTIONS = [[], ["--reverse"], ["--invert"], ["--mode360"], ["--low", "20%", "--high", "70%"],
           ["--reverse", "--invert", "--mode360"]]


@pytest.mark.parametrize("path", SWEEPS, ids=lambda p: p.name)
def test_every_sweep_and_lab_file(compiled, path, capsys):
    output = "analog" if "analog" in path.name or "lab" in str(path) else \
        "pwm" if "pwm" in path.name else "sent" if "sent" in path.name else "raw"
    compared = 0
    for options in OPTIONS:
        for args, kwargs in command_checks(["calibrate", path, "--output", output,
                                            "--max-error", "0.5", *options]):
            assert differences(compiled, *args, **kwargs) == [], (path.name, options)
            compared += 1
    capsys.readouterr()
    assert compared or output == "analog"   # a lab file may hold another output


def test_the_truth_set(compiled, capsys):
    sys.path.insert(0, str(REPO / "bench"))
    import truth_set
    for case in truth_set.generate(20, 400):
        sensor, _ = truth_set.make_sensor(case)
        text, _, _ = truth_set.measure(case, sensor)
        path = Path(truth_set.tempfile.mkdtemp()) / case.file_name
        path.write_text(text)
        for args, kwargs in command_checks(truth_set.argv_for(case, str(path))):
            assert differences(compiled, *args, **kwargs) == [], case
    capsys.readouterr()
