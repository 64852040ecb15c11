"""qarnevol.check(): the predicted error recomputed independently, each quality threshold
on a small fixture, and the Python API's argument rules that go with it."""

import json
import math
import time
import warnings
from dataclasses import replace

import numpy as np
import pytest
from conftest import REPO
from test_cli import run
from test_verdict_cli import FIXTURES, SHIPPED_360

import qarnevol as q
from qarnevol import _native
from qarnevol import quality as quality_module

BETWEEN = 7  # points strictly between neighbouring samples


def recompute(clib, raw, obj, low, high, reverse, invert, mode360):
    """The predicted error from the calibration's codes in the JSON, computed point by
    point: samples in one library call (so the 360-degree end fix-ups meet the real
    ends), each point between them in a call of its own as the middle of three."""
    n = len(raw)
    step = (high - low) / (n - 1)
    rising = bool(reverse) == bool(invert)
    ideal = [(i * step) + low if rising else high - (i * step) for i in range(n)]
    codes = [float(c) for c in obj["linearization_codes"]]
    args = (float(obj["offset_code"]), float(obj["gain_code"]), codes, float(mode360),
            float(reverse), float(invert))
    rc, pos0, pos1 = clib.simulate(raw, *args)
    assert rc == 0
    points = []  # (travel, deviation before, deviation after) in percent
    for i in range(n):
        for j in range(BETWEEN + 1 if i < n - 1 else 1):
            f = j / (BETWEEN + 1)
            if j == 0:
                p0, p1, line = pos0[i], pos1[i], ideal[i]
            else:
                d = raw[i + 1] - raw[i]
                if mode360 and d > 32768:
                    d -= 65536
                elif mode360 and d < -32768:
                    d += 65536
                x = raw[i] + d * f
                if mode360:
                    x = min(x % 65536, 65535.0)
                rc, a, b = clib.simulate([x, x, x], *args)
                assert rc == 0
                p0, p1, line = a[1], b[1], ideal[i] + (ideal[i + 1] - ideal[i]) * f
            travel = (i + f) / (n - 1) * 100.0
            points.append((100.0 - travel if reverse else travel,
                           (p0 - line) / 65535.0 * 100.0, (p1 - line) / 65535.0 * 100.0))
    points.sort(key=lambda p: p[0])
    result = {}
    for k, name in ((1, "error_before"), (2, "error_after")):
        largest = max(points, key=lambda p: abs(p[k]))  # the first along the travel
        result[name] = {"max_percent": abs(largest[k]),
                        "rms_percent": math.sqrt(sum(p[k] ** 2 for p in points) / len(points)),
                        "max_at_travel_percent": largest[0]}
    return result


@pytest.mark.parametrize("path,args", [
    (SHIPPED_360, ["--mode360"]),        # wraps past 0 between two samples
    (FIXTURES / "backward_sweep.csv", ["--reverse"]),
    (FIXTURES / "good_sweep.csv", ["--invert", "--mode360", "--low", "20%"]),
    (FIXTURES / "twelve_samples.csv", ["--low", "0", "--high", "65535"]),
])
def test_predicted_error_recomputed_from_the_library(clib, path, args):
    # The command's figures, recomputed point by point from the noise-free curve that
    # check() gives at the samples.
    status, out, _ = run(["calibrate", path, *args, "--position", "none", "--json"])
    assert status == 0
    obj = json.loads(out)
    raw = np.loadtxt(path, delimiter=",", ndmin=2, comments="#",
                     skiprows=0 if "samples" in path.name else 1)[:, -1]
    i = obj["input"]
    settings = dict(low=i["low"], high=i["high"], reverse=i["reverse"], invert=i["invert"],
                    mode360=i["mode360"])
    quality = q.check(q.calibrate(raw, **settings), raw, **settings)
    want = recompute(clib, quality.raw[::BETWEEN + 1].tolist(), obj, **settings)
    for name in ("error_before", "error_after"):
        got = obj[name]
        assert math.isclose(got["max_percent"], want[name]["max_percent"], rel_tol=1e-9,
                            abs_tol=1e-12), name
        assert got["max_at_travel_percent"] == want[name]["max_at_travel_percent"], name
        assert math.isclose(got["rms_percent"], want[name]["rms_percent"], rel_tol=1e-9)


def local_quadratic(u, y, keep, half):
    """The noise-free value at each sample by numpy's own least squares, and its
    variance per unit noise: the quadratic through the kept ones of its 2 * half
    nearest neighbours and itself (a glitch left out)."""
    n = len(y)
    width = min(2 * half, n - 1)
    out, spread = np.empty(n), np.empty(n)
    for i in range(n):
        lo = min(max(i - half, 0), n - 1 - width)
        j = [k for k in range(lo, lo + width + 1) if keep[k]]
        x = np.vander(u[j] - u[i], 3)
        out[i] = np.linalg.lstsq(x, y[j], rcond=None)[0][2]
        spread[i] = np.linalg.inv(x.T @ x)[2, 2]
    return out, spread


@pytest.mark.parametrize("positions", [False, True])
def test_the_noise_free_curve_is_a_quadratic_through_the_neighbours(positions):
    rng = np.random.default_rng(7)
    n = 400
    p = np.cumsum(rng.uniform(0.8, 1.2, n)) if positions else np.arange(n, dtype=float)
    truth = 8000 + 50000 * (p - p[0]) / (p[-1] - p[0]) + 900 * np.sin(p / 60)
    raw = np.round(truth + rng.normal(0, 40, n))
    raw[[0, 123]] += [3000, -5000]   # a glitch at the start and one between nodes
    r = q.calibrate(raw)
    quality = q.check(r, raw, positions=p if positions else None)
    assert quality.outliers == (0, 123)
    assert quality.warning_ids == ("outlier_at_end", "outlier_sample")
    keep = np.ones(n, dtype=bool)
    keep[[0, 123]] = False
    u = (p - p[0]) / (p[-1] - p[0]) * (n - 1)
    half = min(max(int(np.floor(0.05 * n + 0.5)), 4), 64)
    want, spread = local_quadratic(u, raw, keep, half)
    curve = quality.raw[::BETWEEN + 1]
    np.testing.assert_allclose(curve, np.clip(want, 0, 65535), rtol=0, atol=1e-6)
    # The uncertainty: two of the curve's standard deviations at the sample nearest
    # the largest deviation, through the gain.
    deviation = np.abs(quality.pos1 - quality.ideal)
    k = (int(np.argmax(deviation)) + (BETWEEN + 1) // 2) // (BETWEEN + 1)
    gain = abs(quality.ideal[-1] - quality.ideal[0]) / abs(curve[-1] - curve[0])
    sigma = quality.noise_percent / 100 * 65535
    assert math.isclose(quality.uncertainty_percent,
                        2 * gain * sigma * math.sqrt(spread[k]) / 65535 * 100, rel_tol=1e-9)
    # The glitches are gone from the curve, and the noise is what was put in.
    assert np.max(np.abs(curve - truth)) < 4 * 40
    assert 34 < quality.noise < 46
    assert quality.positions_known == positions


def test_the_samples_are_simulated_as_the_calibration_did(clib):
    # In 360-degree mode the library adjusts the first and last points of a call: the
    # curve at the samples goes in one call, as a calibration's samples do.
    raw = np.loadtxt(SHIPPED_360, delimiter=",", skiprows=1)[:, 1]
    r = q.calibrate(raw, mode360=True)
    quality = q.check(r, raw, mode360=True)
    rc, pos0, pos1 = clib.simulate(quality.raw[::BETWEEN + 1], r.offset_code, r.gain_code,
                                   r.linearization_codes, 1.0, 0.0, 0.0)
    assert rc == 0
    assert np.array_equal(quality.pos0[::BETWEEN + 1], pos0)
    assert np.array_equal(quality.pos1[::BETWEEN + 1], pos1)
    assert quality.travel.shape == ((len(raw) - 1) * (BETWEEN + 1) + 1,)
    assert not quality.pos1.flags.writeable


# --- each threshold on a small fixture ------------------------------------------

def ramp(n, lo=5000.0, hi=60000.0):
    return np.round(np.linspace(lo, hi, n))


def bumped(data, index, by):
    data = data.copy()
    data[index] += by
    return data


def slow_start(share):
    """41 samples; the first two steps move `share` of the others' step."""
    steps = np.full(40, 1375.0)
    steps[:2] *= share
    return np.concatenate(([5000.0], 5000.0 + np.cumsum(steps)))


def noisy(by):
    rng = np.random.default_rng(5)
    return bumped(np.round(np.linspace(5000, 60000, 1000) + rng.normal(0, 30, 1000)), 300, by)


def dip(depth):
    return bumped(ramp(41), slice(1, 4), -np.array([0.6, 1.0, 0.6]) * depth)


THRESHOLD_CASES = [
    # (what, samples, settings, the warning ids)
    # Two samples per 8192-code segment: 6 segments need 13 samples.
    ("13 samples, 6 segments", ramp(13), dict(low=8192, high=57344), ()),
    ("12 samples, 6 segments", ramp(12), dict(low=8192, high=57344), ("too_few_samples",)),
    # A still end: the first 5 % of the travel (2 steps here) must move at least a
    # quarter of the mean movement there; 0.24 of the usual step is that limit.
    ("moves 0.25 at the start", slow_start(0.25), {}, ()),
    ("moves 0.23 at the start", slow_start(0.23), {}, ("still_at_start",)),
    ("moves 0.23 at the end", 65535 - slow_start(0.23), dict(reverse=True),
     ("still_at_end",)),
    # Outliers: off the neighbours' midpoint by more than 1.5 mean steps (41 samples)...
    ("2000 off, 41 samples", bumped(ramp(41), 22, 2000), {}, ()),
    ("2200 off, 41 samples", bumped(ramp(41), 22, 2200), {}, ("outlier_sample",)),
    ("2200 off node 4's sample", bumped(ramp(41), 20, 2200), {}, ("outlier_at_node",)),
    # ... by more than 0.2 % of full scale (131 codes) on a fine clean sweep ...
    ("125 off, 1000 samples", bumped(ramp(1000), 300, 125), {}, ()),
    ("140 off, 1000 samples", bumped(ramp(1000), 300, 140), {}, ("outlier_sample",)),
    # ... and by more than 8 robust standard deviations of a noisy one.
    ("250 off in noise", noisy(250), {}, ()),
    ("400 off in noise", noisy(400), {}, ("outlier_sample",)),
    # The output's direction and flatness, the gain, the wrap.
    ("forward, reverse given", ramp(41), dict(reverse=True), ("flat_output",)),
    ("line from 40000 down to 25000", ramp(41), dict(mode360=True, low=40000, high=25000),
     ("direction_mismatch",)),
    ("levels equal", ramp(41), dict(mode360=True, low=30000, high=30000), ("zero_gain",)),
    ("wraps, no 360 mode", np.mod(ramp(41, 40000, 90000), 65536), {},
     ("wraps_without_mode360", "flat_output")),
    ("wraps, 360 mode", np.mod(ramp(41, 40000, 90000), 65536), dict(mode360=True), ()),
    # Clipping only counts away from the rail the ideal line starts on.
    ("starts at 0", ramp(41), dict(low=0, high=65535), ()),
    ("dips below 0", dip(2500), dict(low=0, high=65535),
     ("output_saturated", "still_at_start")),
    # Linearization values at +-127 inside the used range.
    ("bow of 6000", ramp(41) + np.round(6000 * np.sin(np.linspace(0, np.pi, 41))), {},
     ("linearization_saturated",)),
]


@pytest.mark.parametrize("samples,settings,ids", [c[1:] for c in THRESHOLD_CASES],
                         ids=[c[0] for c in THRESHOLD_CASES])
def test_each_threshold_on_a_small_fixture(samples, settings, ids):
    r = q.calibrate(samples, **settings)
    quality = q.check(r, samples, **settings, max_error=100)
    assert quality.warning_ids == ids, [w.message for w in quality.warnings]
    assert quality.judged == (not set(ids) & quality_module.UNJUDGED)
    assert quality.verdict == ("pass" if quality.judged else "not judged")
    for w in quality.warnings:
        assert w.message and "\n" not in w.message


def test_the_thresholds_and_warnings_are_the_documented_ones():
    # The thresholds live in the check library; the README's table gives each by name.
    import re
    readme = (REPO / "python" / "README.md").read_text()
    source = (REPO / "src" / "check" / "check.h").read_text()
    named = dict(re.findall(r"constexpr [\w:]+ k(\w+) = ([\d.e-]+);", source))
    python = {"smooth_target_percent": quality_module.SMOOTH_TARGET_PERCENT,
              "smooth_most_share": quality_module.SMOOTH_MOST_SHARE}
    for row in re.findall(r"^\| `(\w+)` \| ([\d.]+) \|", readme, re.M):
        name = "".join(part.title() for part in row[0].split("_"))
        value = python[row[0]] if row[0] in python else float(named[name])
        assert value == float(row[1]), row
    assert len(re.findall(r"^\| `(\w+)` \| ([\d.]+) \|", readme, re.M)) >= 14
    # The ids and which leave no verdict, as the library names them.
    import ctypes
    text = q._native.check_library()["CheckText"]
    buffer = ctypes.create_string_buffer(64)
    for k, name in enumerate(quality_module.WARNING_IDS, start=1):
        assert text(0, k, buffer, 64) == len(name) and buffer.value.decode() == name
        text(3, k, buffer, 64)
        assert (buffer.value == b"no verdict") == (name in quality_module.UNJUDGED), name
        assert f"`{name}`" in readme, name
    assert text(0, len(quality_module.WARNING_IDS) + 1, buffer, 64) == -1


def test_an_outlier_names_its_sample_and_node():
    samples = bumped(ramp(41), 20, 2200)
    [w] = q.check(q.calibrate(samples), samples).warnings
    assert (w.id, w.index) == ("outlier_at_node", 20)
    assert w.message.startswith("sample 20 lies 2200 codes off the curve through its "
                                "neighbours; the code of node 4 rests on it")
    assert (w.node, w.figure, w.samples) == (4, 2200.0, (20,))


# --- the Python API -------------------------------------------------------------

def test_calibrate_is_one_library_call(monkeypatch):
    samples = ramp(100)
    q.calibrate(samples, output_type="pwm")  # the defaults are looked up once, here
    calls = []
    real = _native.library
    monkeypatch.setattr(_native, "library", lambda: calls.append(1) or real())
    q.calibrate(samples, output_type="pwm")
    assert len(calls) == 1


def test_calibrate_from_many_threads_at_once():
    # Each thread has its own result buffer; the library call runs without the GIL.
    from concurrent.futures import ThreadPoolExecutor
    sweeps = [ramp(100 + k, hi=60000.0 - 997 * k) for k in range(16)]
    want = [q.calibrate(s) for s in sweeps]
    assert len(set(want)) == len(want)
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(q.calibrate, sweeps * 50)) == want * 50


@pytest.mark.parametrize("low,high", [("10%", "90%"), (" 10 %", "90.0%"),
                                      (q.percent_to_raw(10.0, 2), "90%")])
def test_levels_as_text(low, high):
    samples = ramp(100)
    want = q.calibrate(samples, output_type=2)
    assert q.calibrate(samples, output_type=2, low=low, high=high) == want


@pytest.mark.parametrize("kwargs,error", [
    (dict(low="ten%"), ValueError), (dict(high="nan"), ValueError),
    (dict(low="1_000"), ValueError), (dict(low=True), TypeError),
    (dict(reverse="no"), TypeError), (dict(mode360="0"), TypeError),
    (dict(invert=None), TypeError),
])
def test_refused_settings(kwargs, error):
    with pytest.raises(error):
        q.calibrate(ramp(100), **kwargs)


def test_flags_are_bools_or_numbers():
    samples = ramp(100)[::-1]
    want = q.calibrate(samples, reverse=True)
    for on in (np.bool_(True), 1, 2.5, math.nan, np.float32(1)):
        assert q.calibrate(samples, reverse=on) == want
    assert q.calibrate(samples, reverse=-0.0) == q.calibrate(samples)


def test_simulate_takes_measured_values_like_calibrate():
    volts = np.loadtxt(REPO / "examples" / "data" / "analog_sweep.csv", delimiter=",",
                       skiprows=1)[:, 1]
    r = q.calibrate_analog(volts, 5.0)
    measured = q.simulate(volts, r.offset_code, r.gain_code, r.linearization_codes,
                          output="analog", supply=5.0)
    raw = q.simulate(q.to_raw(volts, "analog", 5.0), r.offset_code, r.gain_code,
                     r.linearization_codes)
    assert np.array_equal(measured.pos1, raw.pos1)
    for kwargs in (dict(output="analog"), dict(output="analog", supply=0.0),
                   dict(supply=5.0), dict(output="volts")):
        with pytest.raises(ValueError):
            q.simulate(volts, r.offset_code, r.gain_code, **kwargs)
    with pytest.raises(q.CalibrationError, match=r"sample 0 is 9 V, raw code"):
        q.simulate([9.0, 1.0], r.offset_code, r.gain_code, output="analog", supply=5.0)


def test_check_without_a_limit_and_with_a_bad_one():
    samples = ramp(100)
    r = q.calibrate(samples)
    quality = q.check(r, samples)
    assert (quality.verdict, quality.max_error_percent) == (None, None)
    for bad in (-0.1, math.nan, math.inf):
        with pytest.raises(ValueError, match="max_error"):
            q.check(r, samples, max_error=bad)
    with pytest.raises(ValueError, match="max_error"):   # said before the levels are
        q.check(r, samples, max_error=-0.1, low=math.nan)


def _positions_with(edit):
    p = [0.25 * i for i in range(100)]
    edit(p)
    return p


@pytest.mark.parametrize("positions,error,words", [
    (_positions_with(lambda p: p.__setitem__(slice(None), [str(x) for x in p])), TypeError,
     "positions must be numbers"),
    (["6_2000"] * 100, TypeError, "positions must be numbers"),
    ([0.25 * i for i in range(99)], ValueError, r"positions must hold one value per sample \(100\), not 99"),
    (_positions_with(lambda p: p.__setitem__(7, math.nan)), ValueError, "position 7 is nan"),
    (_positions_with(lambda p: (p.__setitem__(0, -1e308), p.__setitem__(99, 1e308))),
     ValueError, "span"),
    ([3.0] * 100, ValueError, "end where they start"),
    # A first position so far off that the travel's subtraction hides the step back.
    (_positions_with(lambda p: (p.__setitem__(0, -1e17), p.__setitem__(10, p[8]))),
     ValueError, "position 10 .* goes back"),
])
def test_positions_refused_as_the_library_refuses_them(positions, error, words):
    samples = ramp(100)
    r = q.calibrate(samples)
    with warnings.catch_warnings():
        warnings.simplefilter("error")   # numpy's overflow is no refusal
        with pytest.raises(error, match=words):
            q.check(r, samples, positions=positions)


@pytest.mark.parametrize("levels,words", [
    ((math.inf, 62000.0), "low output level inf"),
    ((math.nan, 62000.0), "low output level NaN"),
    ((-1e300, 62000.0), "low output level -1e\\+300"),
    ((3000.0, 21999.0), "high output level 21999"),
])
def test_levels_no_calibration_can_have_are_refused(levels, words):
    # The library refuses them, so a prediction for them would be for nothing.
    samples = ramp(100)
    r = q.calibrate(samples)
    with pytest.raises(ValueError, match=words):
        q.check(r, samples, low=levels[0], high=levels[1])


@pytest.mark.parametrize("mode360", [False, True])
@pytest.mark.parametrize("bad,words", [(70000.0, "70000"), (math.nan, "NaN")])
def test_a_bad_sample_is_named_by_its_own_index(bad, words, mode360):
    # The points between samples go to the library in calls of their own; the fault
    # must still name the sample the caller gave, not a point of such a call.
    samples = ramp(1000)
    r = q.calibrate(samples, mode360=mode360)
    samples[50] = bad
    with pytest.raises(q.CalibrationError, match=rf"sample 50 is {words}"):
        q.check(r, samples, mode360=mode360)


@pytest.mark.parametrize("mode360", [False, True])
@pytest.mark.parametrize("cut,words", [(slice(0, 8), "not 8"), (slice(0, 10), "not 10")])
def test_a_result_without_nine_codes_is_refused(cut, words, mode360):
    # A result read back from elsewhere may have lost or gained a code; the library
    # reads nine, so eight would be padded (or read past) and ten cut without a word.
    samples = ramp(100)
    r = q.calibrate(samples, mode360=mode360)
    codes = (r.linearization_codes + (0.0,))[cut]
    with pytest.raises(ValueError, match=f"exactly 9 values, {words}"):
        q.check(replace(r, linearization_codes=codes), samples, mode360=mode360)


def test_check_stays_a_function_once_its_module_is_imported():
    import qarnevol.quality as module
    samples = ramp(100)
    r = q.calibrate(samples)
    assert module.check(r, samples, max_error=1).verdict == "pass"
    assert q.check(r, samples, max_error=1).verdict == "pass"


def test_a_dense_360_sweep_is_adjusted_only_at_its_real_ends():
    # More samples than one library call takes: the library's adjustment of a call's
    # first and last point must not fall on samples in the middle of the travel.
    raw = np.loadtxt(SHIPPED_360, delimiter=",", skiprows=1)[:, 1]
    turns = np.concatenate(([raw[0]], raw[0] + np.cumsum(
        np.mod(np.diff(raw) + 32768, 65536) - 32768)))
    dense = np.mod(np.round(np.interp(np.linspace(0, 999, 20001), np.arange(1000), turns)),
                   65536)
    r = q.calibrate(raw, mode360=True)
    sparse = q.check(r, raw, mode360=True)
    quality = q.check(r, dense, mode360=True)
    assert quality.travel.shape == (20001,)
    assert abs(quality.error_after.max_percent - sparse.error_after.max_percent) < 0.02


def test_the_workspace_is_the_headers_size():
    # The binding's copy of QARNEVOL_CHECK_WORKSPACE(n): one double fewer is refused.
    import re
    header = (REPO / "include" / "QARNEVOL_Check.h").read_text()
    a, b = map(int, re.search(r"QARNEVOL_CHECK_WORKSPACE\(n\) \((\d+) \* \(n\) \+ (\d+)\)",
                              header).groups())
    assert quality_module._workspace(100).shape == (a * 100 + b,)
    samples = ramp(100)
    r = q.calibrate(samples)
    s = q.resolve_settings()
    call = (samples, None, s, r.offset_code, r.gain_code,
            np.ascontiguousarray(r.linearization_codes))
    work, figures, records = np.empty(a * 100 + b - 1), np.empty(12), np.empty(5)
    rc = q._native.check_library()["Check"](
        *quality_module._arguments(call), 0, 0.0, quality_module._ptr(work),
        work.shape[0], quality_module._ptr(figures), quality_module._ptr(records), 1)
    assert rc == -10


def test_checks_of_one_size_make_no_new_workspace():
    # A lot checks thousands of sweeps of one size; a workspace made anew each call came
    # from memory the allocator had handed back, faulted in again page by page.
    import threading
    import tracemalloc
    n = 5000   # a workspace of 6n+8 doubles is 240 KB, far above what a check keeps
    samples = ramp(n) + np.sin(np.arange(n))
    r = q.calibrate(samples)
    q.check(r, samples, max_error=0.5)
    tracemalloc.start()
    try:
        first = q.check(r, samples, max_error=0.5)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 8 * n
    # Another thread has a workspace of its own, and the figures are the same.
    other = []
    t = threading.Thread(target=lambda: other.append(q.check(r, samples, max_error=0.5)))
    t.start()
    t.join()
    assert other[0].error_after == first.error_after and other[0].warnings == first.warnings


def test_warning_sentences_first_asked_for_by_two_threads_at_once(monkeypatch):
    # The sentences are read from the library on first use, and a thread that comes in
    # while another is still reading them must not find only some of them.
    import threading
    from concurrent.futures import ThreadPoolExecutor
    from qarnevol import _native
    monkeypatch.setattr(quality_module, "_TEMPLATES", {})
    functions = _native.check_library()
    real = functions["CheckText"]
    second_read, calls = threading.Event(), []

    def slow_text(*args):
        calls.append(1)
        if len(calls) == 2:   # the first sentence is in, the rest not yet
            second_read.set()
            time.sleep(0.2)
        return real(*args)

    monkeypatch.setitem(functions, "CheckText", slow_text)
    ids = quality_module.WARNING_IDS
    with ThreadPoolExecutor(1) as pool:
        first = pool.submit(quality_module.template, ids[0])
        assert second_read.wait(5)
        last = quality_module.template(ids[-1])
        assert first.result() != "" and last != ""
    assert last == quality_module.template(ids[-1])
    assert set(quality_module._TEMPLATES) == set(ids)
