"""Each Python function against the native library called directly, bit for bit."""

import ctypes
import dataclasses
import itertools
import math
import pickle
import re
import subprocess
import warnings
from pathlib import Path

import numpy as np
import pytest
from conftest import REPO, bits, sensor

import qarnevol as q
from qarnevol import _native, api, program

FLAGS = list(itertools.product([False, True], repeat=3))  # reverse, invert, mode360


def calibration_bits(result):
    return bits([result.offset_angle, result.offset_code, result.slope, result.gain_code,
                 *result.linearization_values, *result.linearization_codes,
                 result.clamp_low_percent, result.clamp_high_percent, result.clamp_code])


def measured(kind, seed):
    u = sensor(n=300 + 37 * seed, bend=0.05 * seed, noise=0.0005, seed=seed)
    if kind == "analog":
        return 5.0 * (0.05 + 0.9 * u)
    if kind == "pwm":
        return 5.0 + 90.0 * u
    if kind == "sent":
        return np.round(4095.0 * u)
    return np.round(65535.0 * u)


@pytest.mark.parametrize("kind,output_type", [("raw", 1), ("raw", 3), ("raw", 0),
                                              ("analog", None), ("pwm", None),
                                              ("sent", None)])
@pytest.mark.parametrize("reverse,invert,mode360", FLAGS)
@pytest.mark.parametrize("seed", [1, 3])
def test_calibrate_matches_library(clib, kind, output_type, reverse, invert, mode360, seed):
    data = measured(kind, seed)
    if reverse:  # a falling sensor, so that reverse gives a rising travel
        data = data[::-1]
    low, high = 4000.0 + 100 * seed, 60000.0 - 77.5 * seed
    rc, expected = clib.calibrate(kind, data, (float(reverse), float(invert), low, high,
                                               float(mode360)),
                                  output_type=output_type or 0, supply=5.0)
    kwargs = dict(low=low, high=high, reverse=reverse, invert=invert, mode360=mode360)
    if kind == "raw":
        kwargs["output_type"] = output_type
    if kind == "analog":
        kwargs["supply"] = 5.0
    if rc != 0:
        with pytest.raises(q.CalibrationError) as info:
            q.calibrate(data, kind, **kwargs)
        assert info.value.code == rc
    else:
        assert calibration_bits(q.calibrate(data, kind, **kwargs)) == bits(expected)


@pytest.mark.parametrize("kind,dtype", [("analog", np.float32), ("sent", np.int16),
                                        ("sent", np.uint16), ("raw", np.int64),
                                        ("pwm", np.float64)])
def test_any_dtype_and_layout(clib, kind, dtype):
    data = measured(kind, 2).astype(dtype)
    strided = np.repeat(data, 2)[::2]  # not contiguous, same values
    assert not strided.flags.c_contiguous
    supply = 5.0 if kind == "analog" else None
    rc, expected = clib.calibrate(kind, data.astype(np.float64),
                                  (0.0, 0.0, 5000.0, 60000.0, 0.0), output_type=3)
    assert rc == 0
    read_only = data.astype(np.float64)
    read_only.flags.writeable = False  # lends no writable buffer
    # Doubles one byte off their boundaries, as a buffer read at an odd offset gives.
    unaligned = np.frombuffer(b"\0" + data.astype(np.float64).tobytes(), np.float64,
                              offset=1)
    assert not unaligned.flags.aligned
    for samples in (strided, list(data), read_only, data.astype(">f8"), unaligned):
        result = q.calibrate(samples, kind, supply=supply, low=5000, high=60000)
        assert calibration_bits(result) == bits(expected)
    assert api._samples(unaligned).ctypes.data % unaligned.itemsize == 0


def test_a_calibration_is_the_frozen_dataclass_its_fields_make():
    r = q.calibrate(measured("analog", 1), "analog", supply=5.0)
    same = q.Calibration(**dataclasses.asdict(r))
    assert r == same and hash(r) == hash(same) and repr(r) == repr(same)
    assert pickle.loads(pickle.dumps(r)) == r
    assert r != dataclasses.replace(r, clamp_code=r.clamp_code + 1)
    assert type(r.linearization_values) is tuple and len(r.linearization_codes) == q.NODES
    with pytest.raises(dataclasses.FrozenInstanceError):
        r.slope = 0.0


def test_default_levels_are_10_and_90_percent_of_the_output_type(clib):
    data = measured("pwm", 1)
    low, high = clib.PercentToRaw(10.0, 2), clib.PercentToRaw(90.0, 2)
    rc, expected = clib.calibrate("pwm", data, (0.0, 0.0, low, high, 0.0))
    assert rc == 0
    assert calibration_bits(q.calibrate_pwm(data)) == bits(expected)


@pytest.mark.parametrize("reverse,invert,mode360", FLAGS)
@pytest.mark.parametrize("ends", [(0.0, 30000.0), (32768.0, 50000.0), (60000.0, 10000.0),
                                  (100.5, 100.0), (5.0, 5.0), (-1.0, 20000.0)])
def test_offset_slope_matches_library(clib, reverse, invert, mode360, ends):
    samples = np.linspace(ends[0], ends[1], 7)
    settings = (float(reverse), float(invert), 4000.0, 60000.0, float(mode360))
    rc, expected = clib.offset_slope(samples, settings)
    if rc != 0:
        with pytest.raises(q.CalibrationError) as info:
            q.offset_slope(samples, 4000, 60000, reverse, invert, mode360)
        assert info.value.code == rc
    else:
        r = q.offset_slope(samples, 4000, 60000, reverse, invert, mode360)
        assert bits([r.offset_angle, r.offset_code, r.slope, r.gain_code]) == bits(expected)


@pytest.mark.parametrize("invert,expected", [
    (False, (0.0, 9216.0, 2.1845, 2236.0)),
    (True, (164.794921875, 8278.0, -2.1845, 6332.0)),
])
def test_offset_slope_known_values(invert, expected):
    r = q.offset_slope([0, 15000, 30000], 0, 65535, invert=invert)
    assert (r.offset_angle, r.offset_code, r.slope, r.gain_code) == expected


@pytest.mark.parametrize("mode360,reverse,invert", FLAGS)
@pytest.mark.parametrize("offset_code,gain_code", [(9216, 1024), (8463.5, 1092.25),
                                                  (16383, 5120), (0, 8191), (100, 3000)])
def test_simulate_matches_library(clib, mode360, reverse, invert, offset_code, gain_code):
    rng = np.random.default_rng(int(offset_code) + int(gain_code))
    samples = np.round(rng.uniform(0, 65535, 400))
    codes = rng.integers(0, 256, 9).astype(float)
    rc, pos0, pos1 = clib.simulate(samples, float(offset_code), float(gain_code), codes,
                                   float(mode360), float(reverse), float(invert))
    assert rc == 0
    sim = q.simulate(samples, offset_code, gain_code, codes, reverse, invert, mode360)
    assert bits(sim.pos0) == bits(pos0) and bits(sim.pos1) == bits(pos1)
    assert not sim.pos0.flags.writeable


def test_simulate_defaults_to_zero_linearization():
    sim = q.simulate(np.arange(0, 65535, 100.0), 9216, 1024)
    assert bits(sim.pos0) == bits(sim.pos1) == bits(np.arange(0, 65535, 100.0))


@pytest.mark.parametrize("reverse,invert", list(itertools.product([False, True], repeat=2)))
@pytest.mark.parametrize("low,high", [(12000.0, 50000.0), (16000.0, 50000.0),
                                      (23000.0, 24000.0), (43000.0, 22000.0),
                                      (0.0, 65535.0), (10000.0, 57344.0)])
def test_correction_matches_library(clib, reverse, invert, low, high):
    n = 997
    ideal = q.ideal_line(n, low, high, reverse, invert)
    pos0 = np.clip(np.floor(ideal + 900 * np.sin(ideal / 9000.0)), 0, 65535)
    rc, expected = clib.correction(pos0, float(reverse), float(invert), low, high)
    assert rc == 0
    r = q.correction(pos0, low, high, reverse, invert)
    assert bits(r.linearization_values + r.linearization_codes) == bits(expected)


def test_correction_known_values():
    # pos0 off the ideal line by 1 % of its distance from 30000: the same nine values
    # whichever way the line runs.
    for reverse, invert in itertools.product([False, True], repeat=2):
        ideal = q.ideal_line(3000, 12000, 50000, reverse, invert)
        r = q.correction(ideal + 0.01 * (ideal - 30000), 12000, 50000, reverse, invert)
        assert r.linearization_values == (-127, 7, 4, 1, -1, -4, -6, -9, 127)
        assert r.linearization_codes == (255, 7, 4, 1, 129, 132, 134, 137, 127)


@pytest.mark.parametrize("low,high", [(5.0, 95.0), (14.0, 77.0), (14.5, 77.3), (6.8, 95.0),
                                      (5.899995, 95.0), (5.89998, 95.0), (62.5, 95.0),
                                      (5.0, 37.5), (62.6, 95.0), (50.0, 50.0)])
def test_clamps_matches_library(clib, low, high):
    rc, expected = clib.clamps(low, high)
    if rc != 0:
        with pytest.raises(q.CalibrationError) as info:
            q.clamps(low, high)
        assert info.value.code == rc
    else:
        c = q.clamps(low, high)
        assert bits([c.clamp_low_percent, c.clamp_high_percent, c.clamp_code]) == bits(expected)


def test_clamps_known_values():
    assert q.clamps(14.5, 77.3) == q.Clamps(14.0, 77.9, 4874.0)
    assert q.clamps(5.0, 37.5) == q.Clamps(5.0, 38.300000000000004, 16128.0)


VALUES = [0.0, 1.0, 15.0, 32767.5, 65535.0, -655.35, 70000.0, 5.0, 95.0, 100.0, -0.0,
          math.nan, math.inf]


@pytest.mark.parametrize("output_type", [1, 2, 3, 0, -1, 7, "analog", "pwm", "sent"])
def test_conversions_match_library(clib, output_type):
    ot = q.output_type_number(output_type)
    for fn, cfn in ((q.raw_to_percent, clib.RawToPercent),
                    (q.percent_to_raw, clib.PercentToRaw)):
        expected = [cfn(v, ot) for v in VALUES]
        assert bits([fn(v, output_type) for v in VALUES]) == bits(expected)
        grid = np.array(VALUES, dtype=np.float64).reshape(1, -1)
        assert bits(fn(grid, output_type).ravel()) == bits(expected)


def test_conversion_round_trip_is_not_exact():
    assert q.percent_to_raw(q.raw_to_percent(1.0, 1), 1) == 0.9999999999999966
    assert q.percent_to_raw(q.raw_to_percent(15.0, 3), 3) == 14.999999999999998


@pytest.mark.parametrize("output,values,supply,expected", [
    ("analog", [0.25, 4.75, 2.5, 1.0], 5.0, [0, 65535, 32768, 10923]),
    ("pwm", [50.0, 5.0, 95.0, 2.0], None, [32768, 0, 65535, -2185]),
    ("sent", [4095, 2048, 1, 0.5], None, [65535, 32776, 16, 8]),
])
def test_to_raw_rounds_like_the_front_ends(output, values, supply, expected):
    assert q.to_raw(values, output, supply).tolist() == expected


def _near_ties(output, supply):
    """Samples whose raw code before rounding lies at or next to a half."""
    k = np.arange(100, 65000, 650) + 0.5
    if output == "analog":
        v = supply * 0.05 + k * (supply * 0.9) / 65535.0
    elif output == "pwm":
        v = 5.0 + k * 90.0 / 65535.0
    else:
        v = k * 4095.0 / 65535.0
    return np.concatenate([v, np.nextafter(v, 0), np.nextafter(v, np.inf)])


@pytest.mark.parametrize("output,supply", [("analog", 5.0), ("analog", 3.3), ("pwm", None),
                                           ("sent", None)])
def test_to_raw_gives_the_front_ends_codes(clib, output, supply):
    # Each sample as the start of a two-sample travel: the offset angle, slope and codes
    # depend on the start sample's raw code, so a front end given the measured value and
    # the driver given to_raw() of it agree bit for bit only if the codes are equal.
    values = _near_ties(output, supply or 5.0)
    raw = q.to_raw(values, output, supply)
    end = values[len(values) // 2]
    raw_end = q.to_raw([end], output, supply)[0]
    ot = {"analog": 1, "pwm": 2, "sent": 3}[output]
    settings = (0.0, 0.0, 4000.0, 60000.0, 0.0)
    mismatches = []
    for v, r in zip(values, raw):
        if r == raw_end:
            continue
        got = clib.calibrate(output, [v, end], settings, supply=supply or 0.0)
        want = clib.calibrate("raw", [r, raw_end], settings, output_type=ot)
        if got[0] != want[0] or bits(got[1][:4]) != bits(want[1][:4]):
            mismatches.append(v)
    assert mismatches == []


def test_version(clib):
    assert q.version() == clib.GetDllVersion() == float(program.PACKAGE_VERSION)


@pytest.mark.parametrize("call,message", [
    (lambda: q.calibrate([1000.0]), "2 to 5000"),
    (lambda: q.calibrate(np.zeros(5001)), "2 to 5000"),
    (lambda: q.offset_slope([[0, 1], [2, 3]], 0, 65535), "one-dimensional"),
    (lambda: q.simulate([0, 1], 9216, 1024, [0] * 8), "exactly 9"),
    (lambda: q.simulate([0, 1], 9216, 1024, [0] * 10), "exactly 9"),
    (lambda: q.correction([5.0], 0, 65535), "2 to 5000"),
    (lambda: q.calibrate([1, 2], "volts"), "unknown output"),
    (lambda: q.calibrate([1, 2], "analog"), "supply"),
    (lambda: q.calibrate([1, 2], "pwm", supply=5), "analog samples only"),
])
def test_lengths_and_arguments_are_checked_before_the_call(monkeypatch, call, message):
    def refuse():
        raise AssertionError("the native library was called")
    monkeypatch.setattr(_native, "library", refuse)
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("samples", [["1_000", "60000"], ["nan", "60000"], np.array(["1", "2"]),
                                     [None, 60000.0]])
def test_samples_that_are_text_or_objects_are_refused(monkeypatch, samples):
    # numpy alone would parse "1_000" and "nan" by float()'s looser rule; check() and
    # to_raw() convert samples as calibrate() does, so they refuse alike.
    r = q.calibrate(np.linspace(5000.0, 60000.0, 100))
    monkeypatch.setattr(_native, "library", lambda: pytest.fail("the library was called"))
    for call in (q.calibrate, lambda s: q.check(r, s), lambda s: q.to_raw(s, "raw")):
        with pytest.raises(TypeError, match="must be numbers"):
            call(samples)
    with pytest.raises(TypeError, match="must be numbers"):
        q.check(r, ["6_2000"] * 100)


class _Huge:
    """A sequence of 10**8 values that fails the test if anything reads its values."""

    def __len__(self):
        return 10 ** 8

    def __getitem__(self, i):
        pytest.fail("the values were converted before the length was refused")


@pytest.mark.parametrize("samples", [range(10 ** 8), _Huge()])
def test_too_many_samples_are_refused_before_they_are_converted(samples):
    with pytest.raises(ValueError, match="must hold 2 to 5000 values, not 100000000"):
        q.calibrate(samples)


def test_calibrate_leaves_the_flat_output_to_check():
    ramp = np.linspace(0, 30000, 200)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = q.calibrate(ramp, low=0, high=65535, reverse=True)
    assert q.check(r, ramp, low=0, high=65535, reverse=True).warning_ids == ("flat_output",)


def def_file(bits):
    """The library name and the exported names, in ordinal order, of a DLL's
    module-definition file, the home of its export list."""
    path = Path(__file__).resolve().parents[2] / "win32" / f"QARNEVOL_OneStepCalibration_{bits}.def"
    library = re.search(r'^LIBRARY\s+"?([^"\s]+)', path.read_text(), re.M).group(1)
    listed = subprocess.run(["bash", str(path.parents[1] / "tests/win32/def-exports.sh"), str(path)],
                            check=True, capture_output=True, text=True).stdout.split("\n")
    exports = [line.split() for line in listed if line]
    assert [int(ordinal) for ordinal, _ in exports] == list(range(1, len(exports) + 1))
    return library, [name for _, name in exports]


@pytest.mark.parametrize("bits,loader", [(32, "WinDLL"), (64, "CDLL")])
def test_windows_loads_the_dll_of_its_bitness(monkeypatch, tmp_path, bits, loader):
    # A 32-bit Python loads the 32-bit DLL as stdcall and binds the decorated names, a
    # 64-bit one the 64-bit DLL with the plain names: each exactly the names of that
    # DLL's module-definition file, and in the order of its ordinals.
    library, exported = def_file(bits)
    (tmp_path / library).write_bytes(b"")
    opened = []

    class FakeDll:
        def __init__(self, path, how):
            opened.append((how, path))
            self.asked = []

        def __getattr__(self, name):
            self.asked.append(name)
            return ctypes.CFUNCTYPE(ctypes.c_int)()

    fakes = []
    for how in ("WinDLL", "CDLL"):
        monkeypatch.setattr(_native.ctypes, how,
                            lambda path, how=how: fakes.append(FakeDll(path, how)) or fakes[-1],
                            raising=False)
    monkeypatch.setattr(_native, "_is_windows", lambda: True)
    monkeypatch.setattr(_native, "_is_64bit", lambda: bits == 64)
    monkeypatch.setattr(_native, "_functions", None)
    monkeypatch.setattr(_native, "_loaded_from", None)
    monkeypatch.setattr(_native, "_installed_dirs", lambda: [tmp_path])
    monkeypatch.delenv(_native.ENV_VAR, raising=False)

    assert _native.windows_dll() == library
    functions = _native.library()
    assert opened == [(loader, str(tmp_path / library))]
    assert sorted(fakes[0].asked) == sorted(exported)
    assert [_native.export_name(name) for name in sorted(functions)] == exported


def test_stdcall_sizes_agree_with_the_argument_types():
    # The decorated name of each 32-bit export counts 4 bytes per int or pointer and 8
    # per double; a prototype that disagrees would corrupt the DLL's stack.
    for name, (_, argtypes, size) in _native.PROTOTYPES.items():
        assert sum(8 if t is ctypes.c_double else 4 for t in argtypes) == size, name


def test_search_order(monkeypatch, tmp_path, clib):
    installed, repo = tmp_path / "installed", tmp_path / "repo"
    for d in (installed, repo):
        d.mkdir()
        (d / _native._file_names()[0]).write_bytes(b"")
    monkeypatch.delenv(_native.ENV_VAR, raising=False)
    monkeypatch.setattr(_native, "_installed_dirs", lambda: [installed])
    monkeypatch.setattr(_native, "_repo_dirs", lambda: [repo])
    monkeypatch.setattr("ctypes.util.find_library", lambda name: None)
    assert _native.library_path().parent == installed
    (installed / _native._file_names()[0]).unlink()
    assert _native.library_path().parent == repo
    (repo / _native._file_names()[0]).unlink()
    with pytest.raises(_native.LibraryNotFoundError, match="not found"):
        _native.library_path()
    monkeypatch.setenv(_native.ENV_VAR, str(clib.path))  # the variable comes first
    assert str(_native.library_path()) == str(clib.path)
    monkeypatch.setenv(_native.ENV_VAR, str(tmp_path / "missing.so"))
    with pytest.raises(_native.LibraryNotFoundError, match="not a file"):
        _native.library_path()


def test_the_main_commands_build_tree_is_searched():
    # The README's Python example follows `bash scripts/main.sh`: the library it builds
    # must be found without QARNEVOL_LIBRARY.
    script = (REPO / "scripts" / "main.sh").read_text()
    built = re.search(r"build=\$\{QARNEVOL_BUILD_DIR:-([^}]+)\}", script).group(1)
    assert built in _native.REPO_BUILD_DIRS


def test_the_headers_numbers_are_the_packages():
    # Output types, the sample limit and the node count, copied from the header.
    header = (REPO / "include" / "QARNEVOL_OneStepCalibration.h").read_text()
    named = {m.group(1).lower(): int(m.group(2))
             for m in re.finditer(r"#define QARNEVOL_OUTPUT_(\w+)\s+(\d+)", header)}
    assert named == api._OUTPUT_TYPES
    for name, copy in (("MAX_SAMPLES", api.MAX_SAMPLES), ("NODES", api.NODES)):
        assert re.search(rf"#define QARNEVOL_{name} (\d+)", header).group(1) == str(copy)


def test_the_check_library_is_one_of_the_same_build(tmp_path):
    # Taken from QARNEVOL_CHECK_LIBRARY when set; a library of another version, or one
    # that is not the check library, is refused before any check runs.
    import os
    import shutil
    import sys
    if shutil.which("cc") is None:
        pytest.skip("no C compiler to build a stand-in library")
    source = tmp_path / "other.c"
    source.write_text("double QARNEVOL_CheckGetVersion(void) { return 1.0; }\n"
                      + "".join(f"int QARNEVOL_{name}(void) {{ return -1; }}\n"
                                for name in ("Check", "CheckPoints", "CheckNoise",
                                             "CheckText")))
    other = tmp_path / "libother.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(other), str(source)], check=True)
    code = ("import qarnevol; r = qarnevol.calibrate([1000.0, 30000.0, 60000.0]);"
            "qarnevol.check(r, [1000.0, 30000.0, 60000.0])")
    env = dict(os.environ)
    for path, words in ((other, "version 1, the calibration library"),
                        (q._native.library_path(), "has no export QARNEVOL_CheckGetVersion")):
        env["QARNEVOL_CHECK_LIBRARY"] = str(path)
        proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, timeout=60)
        assert proc.returncode != 0 and words in proc.stderr, proc.stderr
