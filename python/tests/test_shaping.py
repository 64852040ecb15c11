"""Sweeps made ready for the library: positions, smoothing, long sweeps, and the
command reading lab files, endless input and option values."""

import argparse
import io
import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest
from conftest import PYTHON_DIR, REPO, bits

import qarnevol as q
from qarnevol import cli, shaping
from qarnevol.quality import check
from qarnevol.reader import InputError, parse_rows

LAB = REPO / "examples" / "data" / "lab"


def run(argv, stdin_bytes=None):
    """main() in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    old_err, old_in = sys.stderr, sys.stdin
    sys.stderr = err
    if stdin_bytes is not None:
        sys.stdin = io.TextIOWrapper(io.BytesIO(stdin_bytes))
    try:
        status = cli.main([str(a) for a in argv], out=out)
    finally:
        sys.stderr, sys.stdin = old_err, old_in
    return status, out.getvalue(), err.getvalue()


def shaped(text, **options):
    """The reader's measurement of `text`, shaped as the command's options ask."""
    keys = ("column", "position", "skip_rows", "decimal", "output")
    m = parse_rows(text, "f", **{k: v for k, v in options.items() if k in keys})
    return shaping.shape(m, window=options.get("window", 1), limit=options.get("limit", 5000),
                        mode360=options.get("mode360", False))


def codes(obj):
    return (obj["offset_code"], obj["gain_code"], obj["linearization_codes"],
            obj["clamp_code"])


# --- every lab file calibrates to the plain file's codes ---------------------------

@pytest.mark.parametrize("name,options", [
    ("semicolon_decimal_comma.csv", []), ("units_row.csv", []), ("excel_sep_line.csv", []),
    ("tabs_crlf.txt", []), ("utf16.txt", []), ("windows1252.csv", []),
    ("bom_quoted_comments.csv", []), ("oscilloscope.csv", []), ("data_logger.csv", []),
    ("needs_skip_rows.txt", ["--skip-rows", "1"]),
    ("one_column_decimal_comma.txt", ["--decimal", ","]),
])
def test_every_lab_file_gives_the_codes_of_the_plain_csv(name, options):
    status, out, _ = run(["calibrate", LAB / "plain.csv", "--output", "analog", "--json"])
    assert status == 0
    want = codes(json.loads(out))
    status, out, err = run(["calibrate", LAB / name, "--output", "analog", "--json", *options])
    assert status == 0, err
    assert codes(json.loads(out)) == want
    # The same bytes on standard input give the same codes.
    status, out, _ = run(["calibrate", "-", "--output", "analog", "--json", *options],
                         (LAB / name).read_bytes())
    assert status == 0 and codes(json.loads(out)) == want


def test_the_table_says_how_the_file_was_read():
    status, out, _ = run(["calibrate", LAB / "data_logger.csv", "--output", "analog"])
    assert status == 0
    lines = out.splitlines()
    assert lines[0] == f"measurement        {LAB / 'data_logger.csv'}, column output, " \
                       f"101 samples"
    assert lines[1:7] == ["read               skipped 3 metadata lines (lines 1-3)",
                          "                   units row skipped (line 5)",
                          "                   column output (2 of 3): its name says analog "
                          "output",
                          "                   positions from column angle (3 of 3): its name "
                          "says positions; --position none to calibrate without them",
                          "                   decimal commas",
                          "                   positions equally spaced: the samples are used "
                          "as measured"]


@pytest.mark.parametrize("name,options,pattern", [
    ("needs_skip_rows.txt", [], r"line 1, column 1: '2026-12-14 run 3' is neither a number "
                                r"nor a column name"),
    ("plain.csv", ["--column", "angle_deg", "--position", "ANGLE_DEG"],
     r"--column and --position name the same column 1"),
    ("plain.csv", ["--smooth", "3", "--mode360"], r"--smooth cannot be used in "
                                                  r"360-degree mode"),
    ("plain.csv", ["--smooth", "4"], r"--smooth 4: the window must be an odd number"),
    ("plain.csv", ["--smooth", "103"], r"--smooth 103: wider than the 101 samples"),
    ("plain.csv", ["--resample", "1"], r"--resample 1: give a whole number from 2 to 5000"),
    ("plain.csv", ["--skip-rows", "-1"], r"--skip-rows -1: give a whole number"),
    # More digits than int() reads: out of range all the same, and shown cut.
    *[("plain.csv", [option, "9" * 5000], rf"^qarnevol: error: {option} 9{{32}}\.\.\.: "
       rf"(give a whole number|the data of .* has only 2 columns)")
      for option in ("--column", "--position", "--skip-rows", "--smooth", "--resample")],
    ("plain.csv", ["--low", "5_000"], r"--low: '5_000' is not a number"),
    ("plain.csv", ["--supply", "5_0"], r"--supply: '5_0' is not a number"),
    ("plain.csv", ["--max-error", "nan"], r"--max-error: 'nan' is not a number"),
])
def test_refused_options_and_files_get_one_line(name, options, pattern):
    status, out, err = run(["calibrate", LAB / name, "--output", "analog", *options])
    assert (status, out) == (2, "")
    assert err.count("\n") == 1 and err.startswith("qarnevol: error: ")
    assert re.search(pattern, err), err


@pytest.mark.parametrize("value", ["nan", "inf", "1_0", "1e999"])
def test_convert_takes_numbers_by_the_same_rule(value):
    status, out, err = run(["convert", value])
    assert (status, out) == (2, "") and "is neither a raw code nor a percentage" in err


def test_an_endless_stream_ends_with_exit_2_in_bounded_memory():
    # 400 MB of address space: the old reader, holding the whole input, ran out of it.
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), OPENBLAS_NUM_THREADS="1")
    script = (f"ulimit -v 400000; yes 1000 | {sys.executable} -m qarnevol calibrate - ; "
              f"echo status $?")
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, env=env,
                          timeout=120)
    assert done.stdout.strip().endswith("status 2"), (done.stdout, done.stderr)
    assert done.stderr == "qarnevol: error: <stdin>: more than 1000000 lines, the most a " \
                          "measurement may have\n"


# --- long sweeps -------------------------------------------------------------

def test_a_20000_sample_sweep_calibrates_with_the_note(tmp_path):
    rng = np.random.default_rng(5)
    t = np.linspace(0.0, 1.0, 20000)
    volts = np.round(0.3 + 4.4 * (t + 0.02 * np.sin(2 * np.pi * t))
                     + rng.normal(0, 0.001, t.size), 5)
    path = tmp_path / "long.csv"
    path.write_text("volts\n" + "\n".join(f"{v:.5f}" for v in volts) + "\n")
    status, out, err = run(["calibrate", path, "--output", "analog", "--json"])
    assert status == 0, err
    obj = json.loads(out)
    assert obj["input"]["resampled_from"] == 20000 and obj["input"]["samples"] == 5000
    note = ("resampled from 20000 to 5000 equally spaced samples (each the mean of the "
            "curve over its share of the sweep; first and last as measured)")
    assert note in obj["input"]["notes"]
    # Offset and slope rest on the first and last samples alone, kept as measured.
    m = shaping.read(str(path), output="analog")
    ends = q.offset_slope(q.to_raw([volts[0], volts[-1]], "analog", 5.0), 6553.5, 58981.5)
    got = q.offset_slope(q.to_raw(m.values, "analog", 5.0), 6553.5, 58981.5)
    assert bits([got.offset_code, got.gain_code]) == bits([ends.offset_code, ends.gain_code])
    status, out, _ = run(["calibrate", path, "--output", "analog", "--resample", "2000"])
    assert "resampled from 20000 to 2000" in out and ", 2000 samples" in out


@pytest.mark.parametrize("n,count", [(20000, 5000), (5001, 5000), (1001, 11), (10, 3)])
def test_interval_means_are_exact_on_a_line(n, count):
    values = 1000.0 + 3.0 * np.arange(n)
    lines = np.arange(n) + 2
    out, near = shaping.interval_means(values, lines, count)
    want = 1000.0 + 3.0 * np.arange(count) * (n - 1) / (count - 1)
    assert out[0] == values[0] and out[-1] == values[-1]
    assert np.allclose(out, want, rtol=0, atol=1e-9 * want.max())
    assert near[0] == 2 and near[-1] == n + 1


def test_interval_means_average_the_noise_and_360_mode_picks_samples():
    rng = np.random.default_rng(1)
    noise = rng.normal(0.0, 1.0, 40001)
    out, _ = shaping.interval_means(noise, np.arange(40001), 4001)
    assert out[1:-1].std() < 0.4            # about 10 samples a point: 1/sqrt(10)
    m = shaped("\n".join(f"{k % 65536}" for k in range(0, 400000, 40)) + "\n",
               limit=7, mode360=True)
    assert set(m.values.tolist()) <= {float(k % 65536) for k in range(0, 400000, 40)}
    assert "the nearest sample to each" in m.notes[-1] and m.resampled_from == 10000


# --- smoothing ---------------------------------------------------------------

def test_moving_average_keeps_lines_and_the_ends():
    x = np.array([5.0, 1.0, 9.0, 2.0, 8.0, 3.0, 7.0])
    out = shaping.moving_average(x, 5)
    assert out.tolist() == [5.0, 5.0, 5.0, 4.6, 5.8, 6.0, 7.0]
    line = 3.0 + 0.25 * np.arange(50)
    assert np.allclose(shaping.moving_average(line, 9), line, rtol=0, atol=1e-12)


@pytest.mark.parametrize("n,window", [(7, 7), (8, 5), (1000, 3), (1000, 999), (1000, 1)])
def test_moving_average_is_the_mean_of_each_window(n, window):
    x = 2.5 + np.random.default_rng(n + window).normal(0.0, 1.0, n)
    h = window // 2
    want = [x[k - min(h, k, n - 1 - k):k + min(h, k, n - 1 - k) + 1].mean() for k in range(n)]
    assert np.allclose(shaping.moving_average(x, window), want, rtol=0, atol=1e-12)


def test_a_wide_window_on_a_long_sweep_takes_time_linear_in_the_samples():
    # Summing each window (n x N) and a Python loop near the ends took minutes here.
    import time
    x = np.linspace(0.5, 4.5, 1_000_000)
    start = time.perf_counter()
    out = shaping.moving_average(x, 500_001)
    assert time.perf_counter() - start < 5.0
    assert np.allclose(out, x, rtol=0, atol=1e-9)   # a line is its own moving average


def noisy_sweep(tmp_path, seed):
    """A nearly straight sweep with 10 mV of noise, and its noise-free truth. Only the
    noise is at stake: the linearization fits the truth to 0.07 %, and the first and
    last samples, from which offset and slope come, are left without noise."""
    t = np.linspace(0.0, 1.0, 1000)
    truth = 0.3 + 4.4 * (t + 0.03 * np.sin(2 * np.pi * t) / (2 * np.pi))
    noisy = truth + np.random.default_rng(seed).normal(0.0, 0.01, t.size)
    noisy[0], noisy[-1] = truth[0], truth[-1]
    path = tmp_path / f"noisy{seed}.csv"
    path.write_text("volts\n" + "".join(f"{v:.6f}\n" for v in noisy))
    return path, truth


def predicted_error(path, truth, **options):
    """The largest predicted error after linearization, against the true sweep, of the
    codes the command's reader leads to."""
    m = shaping.read(str(path), shaping.ReaderOptions(**options), "analog")
    result = q.calibrate(m.values, "analog", supply=5.0)
    return check(result, truth, "analog", supply=5.0).error_after.max_percent


def test_smoothing_lowers_the_predicted_error_on_a_noisy_sweep(tmp_path):
    # Each node's code rests on one sample, so one sweep's error is luck: six of them.
    plain, smooth = [], []
    for seed in range(6):
        path, truth = noisy_sweep(tmp_path, seed)
        plain.append(predicted_error(path, truth))
        smooth.append(predicted_error(path, truth, smooth="31"))
    assert np.mean(smooth) < 0.5 * np.mean(plain), (plain, smooth)
    assert max(smooth) < max(plain)


# --- positions ---------------------------------------------------------------

def sensor_volts(angle):
    u = angle / 90.0
    return 5.0 * (0.05 + 0.9 * (0.06 + 0.88 * (u + 0.12 * np.sin(2 * np.pi * u)
                                              / (2 * np.pi))))


def s_motion_sweep(tmp_path, n=600):
    """A motor's S-shaped move from 0 to 90 degrees sampled at equal times, standing
    still for the first and last 10 % of them."""
    t = np.linspace(0.0, 1.0, n)
    u = np.clip((t - 0.1) / 0.8, 0.0, 1.0)
    angle = np.round(90.0 * u * u * (3.0 - 2.0 * u), 3)
    path = tmp_path / "motion.csv"
    path.write_text("time_s;angle_deg;output_V\n" + "".join(
        f"{k * 0.01:.2f};{a:.3f};{v:.5f}\n"
        for k, (a, v) in enumerate(zip(angle, sensor_volts(angle)))).replace(".", ","))
    return path, sensor_volts(np.linspace(0.0, 90.0, 1000))


def test_positions_lower_the_predicted_error_of_an_s_shaped_motion(tmp_path):
    path, truth = s_motion_sweep(tmp_path)
    by_time = predicted_error(path, truth, position="none")
    by_position = predicted_error(path, truth)   # the angle column, found by its name
    assert by_position < 0.5 * by_time, (by_time, by_position)
    m = shaping.read(str(path), shaping.ReaderOptions(position="2"), "analog")
    angle = np.array([float(r.split(";")[1].replace(",", "."))
                      for r in path.read_text().splitlines()[1:]])
    still = int(np.sum(angle == 0.0)) - 1          # the last of them stays
    assert np.sum(angle == 90.0) - 1 == still      # the motion is symmetric
    assert m.values.shape[0] == 600 - 2 * still and m.derived
    assert m.notes[-1] == (f"positions from column angle_deg: {still} still samples "
                           f"trimmed at the start and {still} at the end; interpolated "
                           f"linearly onto {600 - 2 * still} equally spaced positions")


@pytest.mark.parametrize("text,values,lines", [
    # Still ends: the last sample of the start and the first of the end stay.
    ("p,v\n0,9\n0,8\n0,1\n1,2\n2,3\n2,4\n2,7\n", [1, 2, 3], (4, 5, 6)),
    # Equal positions inside count once, as their mean; the grid is even again.
    ("p,v\n0,1\n1,2\n1,4\n3,7\n", [1, 3, 5, 7], (2, 3, 5, 5)),
    # A sweep from the high end down is as good.
    ("p,v\n4,1\n2,2\n0,3\n", [1, 2, 3], (2, 3, 4)),
])
def test_positions_give_an_even_grid(text, values, lines):
    m = shaped(text, position="p")
    assert m.values.tolist() == values and m.lines == lines


@pytest.mark.parametrize("text,pattern", [
    ("p,v\n0,1\n2,2\n1,3\n3,4\n", r"^f line 4: the position 1\.0 goes back past 2\.0; "
                                  r"--position needs a sweep in one direction$"),
    ("p,v\n5,1\n5,2\n5,3\n", r"end where they start \(5\.0\)"),
    ("p,v\n0,1\n2,2\n0,3\n", r"end where they start \(0\.0\)"),
])
def test_positions_refused(text, pattern):
    with pytest.raises(InputError, match=pattern):
        shaped(text, position="p")


def test_simulate_says_when_its_samples_are_not_the_measured_ones(tmp_path):
    path = tmp_path / "long.txt"
    path.write_text("".join(f"{1000 + 10 * k}\n" for k in range(5001)))
    status, out, err = run(["simulate", path, "--offset-code", "0", "--gain-code", "1024"])
    assert status == 0 and out.count("\n") == 1 + 5000
    assert err == ("qarnevol: note: column 1 (1 of 1): the last column; resampled from 5001 "
                   "to 5000 equally spaced samples (each the mean of the curve over its "
                   "share of the sweep; first and last as measured)\n")


# --- positions by default ------------------------------------------------------

@pytest.mark.parametrize("header,options,column,position", [
    ("angle_deg,volts", {}, "volts", "angle_deg"),
    ("Winkel [°];Spannung [V]", {}, "Spannung [V]", "Winkel [°]"),
    ("t,pos,out", {}, "out", None),                      # "pos" is no whole token
    ("position_mm,counts", {}, "counts", "position_mm"),
    ("encoder counts,out", {}, "out", "encoder counts"),
    ("counts,out", {}, "counts", None),    # counts only with --position; here raw output
    ("counts,out", {"position": "counts"}, "out", "counts"),
    ("speed_deg/s,out", {}, "out", None),
    ("T_°C,out", {}, "out", None),
    ("angle_deg,volts", {"position": "none"}, "volts", None),
    ("angle_deg,volts", {"column": "angle_deg"}, "angle_deg", None),   # never the output
    ("angle", {}, "angle", None),                                        # nor the only one
])
def test_a_position_column_is_found_by_its_name(header, options, column, position):
    sep = ";" if ";" in header else ","
    width = header.count(sep) + 1
    rows = "".join(sep.join([str(k)] * width) + "\n" for k in range(5))
    m = parse_rows(f"{header}\n{rows}", "f", **options)
    assert (m.column, m.position_column) == (column, position)


def test_two_position_columns_are_refused_naming_the_option():
    with pytest.raises(InputError, match=r"^f: columns 1 \('angle'\) and 2 \('pos_mm'\) both "
                                         r"look like positions; choose one with --position, "
                                         r"or give --position none$"):
        parse_rows("angle,pos_mm,v\n0,0,1\n1,1,2\n", "f")


def sweep_text(angles, mode360=False):
    """A sensor's raw codes over the given angles, with the angle column."""
    codes = (np.round(40000 + 600.0 * angles) % 65536 if mode360
             else np.round(5000 + 550.0 * angles + 900 * np.sin(angles / 16)))
    return "angle_deg,raw\n" + "".join(f"{a:.2f},{c:.0f}\n" for a, c in zip(angles, codes))


@pytest.mark.parametrize("mode360", [False, True])
def test_equally_spaced_positions_give_the_codes_without_them(mode360):
    # Written to 0.01: 100/299 steps are off the exact line by up to half a digit.
    text = sweep_text(np.linspace(0.0, 100.0, 300), mode360)
    flags = {"mode360": mode360}
    m = shaped(text, **flags)
    assert m.position_column == "angle_deg" and not m.derived and not m.positions_used
    assert m.notes[-1] == "positions equally spaced: the samples are used as measured"
    without = shaped(text, position="none", **flags)
    assert bits(m.values) == bits(without.values) and m.lines == without.lines
    a, b = q.calibrate(m.values, **flags), q.calibrate(without.values, **flags)
    assert a == b


def test_uneven_positions_are_interpolated_or_refused_in_360_degree_mode():
    angles = 100.0 * np.linspace(0.0, 1.0, 300) ** 1.3
    m = shaped(sweep_text(angles))
    assert m.positions_used and m.derived and "interpolated linearly" in m.notes[-1]
    assert bits(m.as_read[0]) == bits(shaped(sweep_text(angles), position="none").values)
    assert m.positions.shape == m.as_read[0].shape      # aligned with the samples as read
    with pytest.raises(InputError, match=r"not equally spaced.*give --position none"):
        shaped(sweep_text(angles, mode360=True), mode360=True)


def test_the_json_names_the_position_column(tmp_path):
    path = tmp_path / "m.csv"
    path.write_text(sweep_text(np.linspace(0.0, 100.0, 300)))
    for options, want in (([], "angle_deg"), (["--position", "none"], None)):
        status, out, err = run(["calibrate", path, "--json", *options])
        assert status == 0, err
        assert json.loads(out)["input"]["position_column"] == want


# --- units ---------------------------------------------------------------------

@pytest.mark.parametrize("text,output,options,values,note", [
    ("angle,voltage_mV\n0,500\n1,4500\n", "analog", {}, [0.5, 4.5],
     "unit mV from the column's header: divided by 1000 to V"),
    ("angle;U\ndeg;mV\n0;500\n1;4500\n", "analog", {}, [0.5, 4.5],
     "unit mV from the column's header: divided by 1000 to V"),
    ("500\n4500\n", "analog", {"unit": "mV"}, [0.5, 4.5],
     "unit mV as given by --unit: divided by 1000 to V"),
    ("duty\n0.1\n0.9\n", "pwm", {"unit": "fraction"}, [10.0, 90.0],
     "unit fraction as given by --unit: multiplied by 100 to %"),
    ("volts\n0.5\n4.5\n", "analog", {}, [0.5, 4.5], None),
])
def test_units_scale_the_samples(text, output, options, values, note):
    m = parse_rows(text, "f", output=output, **options)
    assert m.values.tolist() == values
    assert note is None or note in m.notes


@pytest.mark.parametrize("text,output,options,pattern", [
    ("angle,voltage\n0,553.19\n1,4500\n", "analog", {},
     r"^f: column voltage holds values up to 4500, which cannot be volts; if they are "
     r"millivolts, give --unit mV$"),
    ("duty\n0.11064\n0.9\n", "pwm", {}, r"from 0\.11064 to 0\.9, which cannot be a PWM duty "
                                        r"cycle in percent \(5 to 95 %\); if they are "
                                        r"fractions of 1, give --unit fraction$"),
    ("1\n2\n", "raw", {"unit": "mV"}, r"^--unit mV: applies to --output analog"),
    ("1\n2\n", "analog", {"unit": "kV"}, r"^--unit kV: analog samples are in V, mV$"),
    # Two whole numbers a row: the decimal comma is the likelier cause.
    ("0,52041\n0,56495\n4,5\n", "analog", {}, r"cannot be volts; if each is one number "
                                             r"with a decimal comma, give --decimal ,$"),
])
def test_values_that_cannot_be_in_the_unit_are_refused_naming_the_option(text, output,
                                                                       options, pattern):
    with pytest.raises(InputError, match=pattern):
        parse_rows(text, "f", output=output, **options)


def test_a_failed_calibration_of_comma_pairs_says_the_decimal_hint(tmp_path):
    path = tmp_path / "m.txt"
    path.write_text("0,52041\n0,56495\n0,60829\n4,5\n")
    status, out, err = run(["calibrate", path, "--output", "sent"])
    assert (status, out) == (1, "") and err.count("\n") == 1
    assert err.endswith("; if each is one number with a decimal comma, give --decimal ,\n")


# --- there and back ------------------------------------------------------------

def there_and_back(positions=True):
    out = np.linspace(0.0, 90.0, 50)
    angles = np.concatenate((out, out[::-1][1:] + 0.0))
    volts = 0.5 + 4.0 * angles / 90.0 + 0.01 * (np.arange(angles.size) >= 50)
    if not positions:
        return "volts\n" + "".join(f"{v:.5f}\n" for v in volts)
    return "angle_deg,volts\n" + "".join(f"{a:.3f},{v:.5f}\n" for a, v in zip(angles, volts))


@pytest.mark.parametrize("positions", [True, False])
def test_a_sweep_there_and_back_takes_one_pass(positions):
    text = there_and_back(positions)
    first = shaped(text, output="analog")
    assert first.values.shape == (50,) and first.lines == tuple(range(2, 52))
    assert first.notes[-1 if not positions else -2].startswith(
        "there and back: pass 1 of 2 is used (lines 2-51; the sweep turns at line 51); "
        "--pass 2 for the other")
    second = shaping.shape(parse_rows(text, "f", output="analog"), sweep_pass=2)
    assert second.values.shape == (50,) and second.lines == tuple(range(100, 50, -1))
    # The same direction, the turn's sample shared.
    assert np.allclose(second.values[:-1] - first.values[:-1], 0.01, rtol=0, atol=1e-9)
    if positions:
        assert bits(second.positions) == bits(first.positions)
        assert bits(second.as_read[0]) == bits(second.values)


def test_passes_refused():
    with pytest.raises(InputError, match=r"^--pass 2: f holds one pass"):
        shaping.shape(parse_rows("1\n2\n3\n4\n5\n6\n7\n", "f"), sweep_pass=2)
    text = "".join(f"{v}\n" for v in [1, 2, 3, 4, 5, 4, 3, 2, 1, 2, 3, 4])
    with pytest.raises(InputError, match=r"turns at line 5 and again at line 9"):
        shaped(text)


# --smooth auto measures the noise of the pass calibrated: the sweep's turn is no noise.
@pytest.mark.parametrize("smooth", [[], ["--smooth", "auto"]], ids=["as-read", "smooth-auto"])
def test_a_sweep_there_and_back_calibrates_on_the_command(tmp_path, smooth):
    path = tmp_path / "m.csv"
    path.write_text(there_and_back())
    status, out, err = run(["calibrate", path, "--output", "analog", "--json", *smooth])
    assert status == 0, err
    obj = json.loads(out)
    assert obj["input"]["samples"] == 50
    assert any(n.startswith("there and back") for n in obj["input"]["notes"])
    status, out, err = run(["calibrate", path, "--output", "analog", "--pass", "2", *smooth])
    assert status == 0 and "pass 2 of 2 is used (lines 51-100, turned round" in out, err


def test_reader_options_are_the_options_the_command_takes():
    # The lot records them by these fields, and the command reads them by these dests.
    parser = argparse.ArgumentParser(add_help=False)
    shaping.add_reader_options(parser)
    assert [a.dest for a in parser._actions] == [name for name, _ in
                                                 shaping.ReaderOptions().items()]
