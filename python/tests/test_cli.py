"""The qarnevol command end to end: table, JSON, plots, simulate, convert, errors."""

import io
import json
import math
import os
import re
import struct
import subprocess
import sys

import numpy as np
import pytest
from conftest import PYTHON_DIR, REPO, bits, sensor

import qarnevol as q
from qarnevol import cli

EXAMPLES = REPO / "examples" / "data"


def run(argv, stdin=None):
    """main() in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    old_err, old_in = sys.stderr, sys.stdin
    sys.stderr = err
    if stdin is not None:
        sys.stdin = io.StringIO(stdin)
    try:
        status = cli.main([str(a) for a in argv], out=out)
    finally:
        sys.stderr, sys.stdin = old_err, old_in
    return status, out.getvalue(), err.getvalue()


def write(tmp_path, text, name="m.csv"):
    path = tmp_path / name
    path.write_text(text)
    return path


@pytest.fixture(scope="module")
def analog_volts():
    return np.round(5.0 * (0.05 + 0.9 * sensor(n=400, noise=0.0003, seed=7)), 5)


@pytest.fixture
def analog_file(tmp_path, analog_volts):
    return write(tmp_path, "position,volts\n" + "".join(
        f"{i},{v!r}\n" for i, v in enumerate(analog_volts)))


def test_table_shows_every_setting(analog_file, analog_volts):
    status, out, err = run(["calibrate", analog_file, "--output", "analog", "--supply", "5"])
    assert (status, err) == (0, "")
    r = q.calibrate_analog(analog_volts, 5.0)
    rows = {line[:18].strip(): line[19:] for line in out.splitlines() if line[:18].strip()}
    assert rows["offset angle"] == f"{r.offset_angle!r} deg"
    assert rows["offset code"] == f"{r.offset_code:.0f}"
    assert rows["slope"] == repr(r.slope)
    assert rows["gain code"] == f"{r.gain_code:.0f}"
    values, codes = [line.split()[1:] for line in out.splitlines()
                     if line.strip().startswith(("value", "code "))]
    assert [float(v) for v in values] == list(r.linearization_values)
    assert [float(c) for c in codes] == list(r.linearization_codes)
    assert rows["clamp code"] == f"{r.clamp_code:.0f}"
    assert rows["measurement"] == f"{analog_file}, column volts, 400 samples"
    assert "reverse off, invert off, 360-degree mode off" in rows["flags"]


def test_json_reads_back_to_the_same_doubles(tmp_path):
    # A straight ramp gives linearization values of -0.0, which must stay negative.
    ramp = np.linspace(0, 30000, 1000)
    path = write(tmp_path, "\n".join(repr(v) for v in ramp) + "\n", "ramp.txt")
    status, out, _ = run(["calibrate", path, "--low", "0", "--high", "65535", "--json"])
    assert status == 0
    obj = json.loads(out)
    r = q.calibrate(ramp, low=0, high=65535)
    assert list(obj) == ["offset_angle", "offset_code", "slope", "gain_code",
                         "linearization_values", "linearization_codes", "clamp_low_percent",
                         "clamp_high_percent", "clamp_code", "error_before", "error_after",
                         "uncertainty_percent", "noise_percent", "noise", "positions_known",
                         "warnings", "verdict", "max_error_percent", "input"]
    got = [obj["offset_angle"], obj["slope"], *obj["linearization_values"],
           obj["clamp_low_percent"], obj["clamp_high_percent"]]
    want = [r.offset_angle, r.slope, *r.linearization_values, r.clamp_low_percent,
            r.clamp_high_percent]
    assert bits(got) == bits(want)
    assert any(math.copysign(1, v) < 0 and v == 0 for v in r.linearization_values)
    # Codes are whole numbers, written as integers: a -0.0 code is 0.
    codes = [obj["offset_code"], obj["gain_code"], *obj["linearization_codes"],
             obj["clamp_code"]]
    assert all(type(c) is int for c in codes)
    assert codes == [r.offset_code, r.gain_code, *r.linearization_codes, r.clamp_code]


@pytest.mark.parametrize("value,text", [
    (-0.0, "-0.0"), (0.1, "0.1"), (1e-310, "1e-310"), (1.0000057221659542,
                                                      "1.0000057221659542"),
    (math.nan, 'null'), (math.inf, 'null'), (-math.inf, 'null'),
])
def test_json_numbers(value, text):
    r = q.Calibration(value, 0.0, 1.0, 0.0, (value,) * 9, (0.0,) * 9, 0.0, 100.0, 0.0)
    out = cli.calibration_json(r)
    assert f'"offset_angle": {text},' in out
    back = json.loads(out)["offset_angle"]
    if math.isfinite(value):
        assert bits([float(back)]) == bits([value])


PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def test_plot_png_is_a_real_image(analog_file, tmp_path):
    png = tmp_path / "cal.png"
    status, out, err = run(["calibrate", analog_file, "--output", "analog", "--plot", png])
    assert (status, err) == (0, "")
    data = png.read_bytes()
    assert data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (900, 1000)
    assert len(data) > 20000  # curves, labels and text, not an empty canvas
    assert f"plot               {png}" in out


@pytest.mark.parametrize("ext,magic", [(".svg", b"<svg"), (".pdf", b"%PDF-")])
def test_plot_other_formats(analog_file, tmp_path, ext, magic):
    path = tmp_path / f"cal{ext}"
    assert run(["calibrate", analog_file, "--output", "analog", "--plot", path])[0] == 0
    assert magic in path.read_bytes()[:400]


@pytest.mark.parametrize("name,args", [
    ("analog_sweep.csv", ["--output", "analog", "--supply", "5"]),
    ("pwm_sweep.csv", ["--output", "pwm"]),
    ("sent_sweep.csv", ["--output", "sent"]),
    ("mode360_sweep.csv", ["--mode360"]),
])
def test_examples_calibrate_and_linearization_helps(name, args):
    status, out, err = run(["calibrate", EXAMPLES / name, *args])
    assert (status, err) == (0, "")
    lines = out.splitlines()
    k = next(i for i, x in enumerate(lines) if x.startswith("predicted error"))
    before, after = [float(line.split("largest ")[1].split()[0]) for line in lines[k:k + 2]]
    assert before > 1.0 and after < before / 4, lines[k:k + 2]
    assert "warnings           none" in lines


def test_examples_are_what_the_generator_writes(tmp_path):
    subprocess.run([sys.executable, REPO / "examples" / "make_examples.py", tmp_path],
                   check=True)
    for path in sorted(tmp_path.iterdir()):
        assert path.read_bytes() == (EXAMPLES / path.name).read_bytes(), path.name


def test_flat_calibration_warns_on_one_line(tmp_path):
    path = write(tmp_path, "\n".join(str(v) for v in range(0, 30001, 300)))
    status, _, err = run(["calibrate", path, "--low", "0", "--high", "65535", "--reverse",
                          "--json"])
    assert status == 0
    assert err.startswith("qarnevol: warning: flat_output: the simulated output before "
                          "linearization stays at one value over 100 % of the travel")
    assert err.count("\n") == 1


def test_stdin_and_column_choice(analog_volts):
    text = "volts;other\n" + "".join(f"{v};7\n" for v in analog_volts)
    a = run(["calibrate", "-", "--column", "volts", "--output", "analog", "--json"], text)
    b = run(["calibrate", "-", "--column", "1", "--output", "analog", "--json"], text)
    assert a[0] == b[0] == 0 and a[1] == b[1]
    assert json.loads(a[1])["gain_code"] == q.calibrate_analog(analog_volts, 5.0).gain_code


def test_percent_levels_follow_the_output_type(tmp_path):
    data = np.round(65535 * sensor(n=100))
    path = write(tmp_path, "\n".join(repr(v) for v in data))
    status, out, _ = run(["calibrate", path, "--output-type", "pwm", "--low", "20%",
                          "--high", "80.5%", "--json"])
    assert status == 0
    r = q.calibrate(data, output_type=2, low=q.percent_to_raw(20.0, 2),
                    high=q.percent_to_raw(80.5, 2))
    assert json.loads(out)["clamp_code"] == r.clamp_code != 0


def test_simulate_writes_the_library_output(tmp_path, analog_file, analog_volts):
    status, out, _ = run(["calibrate", analog_file, "--output", "analog", "--json"])
    settings = write(tmp_path, out, "cal.json")
    csv_path = tmp_path / "sim.csv"
    status, _, err = run(["simulate", analog_file, "--output", "analog", "--settings",
                          settings, "-o", csv_path])
    assert (status, err) == (0, "")
    rows = csv_path.read_text().splitlines()
    assert rows[0] == "index,raw,pos0,pos1" and len(rows) == 401
    table = np.array([[float(c) for c in row.split(",")] for row in rows[1:]])
    r = q.calibrate_analog(analog_volts, 5.0)
    sim = q.simulate(q.to_raw(analog_volts, "analog", 5.0), r.offset_code, r.gain_code,
                     r.linearization_codes)
    assert bits(table[:, 2]) == bits(sim.pos0) and bits(table[:, 3]) == bits(sim.pos1)
    assert not np.array_equal(sim.pos0, sim.pos1)


def test_simulate_with_codes_on_the_command_line(tmp_path):
    path = write(tmp_path, "0\n100\n65535\n")
    status, out, _ = run(["simulate", path, "--mode360", "--offset-code", "0",
                          "--gain-code", "1024", "--codes", "0,0,0,0,0,0,0,0,0"])
    assert status == 0
    assert out.splitlines()[1:] == ["0,0.0,0.0,0.0", "1,100.0,100.0,100.0",
                                    "2,65535.0,65535.0,65535.0"]


def test_convert():
    status, out, _ = run(["convert", "--type", "analog", "10%", "32767.5", "-655.35"])
    assert status == 0
    assert out.splitlines() == [f"10% = raw {q.percent_to_raw(10.0, 1)!r}",
                                "raw 32767.5 = 50.0 %",
                                f"raw -655.35 = {q.raw_to_percent(-655.35, 1)!r} %"]


@pytest.mark.parametrize("args,pattern", [
    (["--type", "\u00b2", "5"], r"--type: unknown output type '\u00b2'"),
    (["9" * 5000 + "x"], r"'9{32}\.\.\.' is neither a raw code nor a percentage"),
])
def test_convert_refuses_with_a_short_line(args, pattern):
    status, out, err = run(["convert", *args])
    assert (status, out) == (2, "") and err.count("\n") == 1 and len(err) < 200, err
    assert re.search(pattern, err), err


BAD = [
    # (file text or None for a missing file, extra args, status, stderr pattern)
    (None, [], 2, r"no such file"),
    ("v\n1.0\n2.0\n3.5x\n", [], 2, r"line 4, column 1: '3\.5x' is not a number"),
    ("a,b\n1,2\n3,\n", [], 2, r"line 3, column 2: an empty cell is not a number"),
    ("a,b\n1,2\n3\n", [], 2, r"line 3: no column 2 \(the line has 1\)"),
    # --smooth auto measures the noise first: what the reader refuses is still refused.
    ("1.5\n", ["--smooth", "auto"], 2, r"m\.csv holds 1 sample; a calibration needs 2"),
    ("angle_deg,v\n0,1\n2,2\n1,3\n3,4\n4,5\n", ["--smooth", "auto"], 2,
     r"line 4: the position 1\.0 goes back past 2\.0"),
    ("1\nnan\n3\n", [], 2, r"line 2, column 1: 'nan' is not a number"),
    ("1000\n", [], 2, r"holds 1 sample; a calibration needs 2 to 5000"),
    ("1\n2\n", ["--resample", "1"], 2, r"--resample 1: give a whole number from 2 to 5000"),
    ("# only a comment\n", [], 2, r"no samples"),
    ("a,b\n1,2\n3,4\n", ["--column", "c"], 2, r"--column c: no such column .* a, b"),
    ("1,2\n3,4\n", ["--column", "x"], 2, r"has no header"),
    ("1\n2\n", ["--output", "volts"], 2, r"invalid choice: 'volts'"),
    ("1\n2\n", ["--low", "50000"], 2, r"--low 50000 is outside the raw range 0\.\.43000"),
    ("1\n2\n", ["--high", "20%"], 2, r"--high 20% \(raw code .*\) is outside"),
    ("1\n2\n", ["--low", "ten"], 2, r"--low: 'ten' is not a number"),
    ("1\n2\n", ["--output", "analog", "--supply", "-5"], 2, r"supply voltage must be above"),
    ("1\n2\n", ["--supply", "5"], 2, r"--supply applies to --output analog only"),
    ("1\n2\n", ["--plot", "out.gif"], 2, r"must end in \.png, \.svg or \.pdf"),
    ("1\n2\n", ["--bogus"], 2, r"unrecognized arguments: --bogus"),
    ("1\n2\n", ["--output-type", "dc"], 2, r"unknown output type 'dc'"),
    ("1\n2\n", ["--output-type", "\u00b2"], 2, r"unknown output type '\u00b2'"),
    ("1\n2\n", ["--output-type", "x" * 5000], 2, r"unknown output type 'x{32}\.\.\.'"),
    ("1.0\n2.0\n0.1\n3.0\n", ["--output", "analog"], 1,
     r"result code -8 \(an analog sample below 5 % of the supply voltage\): sample 2 is "
     r"0\.1 V, below 5 % of the 5 V supply \(0\.25 V\) \(.*m\.csv line 3\)$"),
    ("700\n1\n700\n", [], 1, r"result code -7 .*travel has no span"),
    ("0\n16383\n", ["--low", "0", "--high", "65535"], 1, r"result code -2 .*gain code 4096"),
]


@pytest.mark.parametrize("text,args,status,pattern", BAD)
def test_bad_input_gets_one_line_and_a_status(tmp_path, text, args, status, pattern):
    path = tmp_path / "m.csv"
    if text is not None:
        path.write_text(text)
    got, out, err = run(["calibrate", path, *args])
    assert got == status
    assert out == ""
    assert err.count("\n") == 1 and err.startswith("qarnevol: "), err
    assert re.search(pattern, err.strip()), err


def test_plot_into_a_missing_directory(analog_file, tmp_path):
    status, _, err = run(["calibrate", analog_file, "--output", "analog", "--plot",
                          tmp_path / "no" / "such" / "dir.png"])
    assert status == 2 and err.startswith("qarnevol: error: --plot") and "\n" == err[-1]


@pytest.mark.parametrize("args,status,stream,pattern", [
    (["calibrate", EXAMPLES / "mode360_sweep.csv", "--mode360", "--json"], 0, "stdout",
     '"offset_code": '),
    (["calibrate", EXAMPLES / "analog_sweep.csv"], 1, "stderr",
     "qarnevol: calibration failed with result code -2"),
    (["calibrate", "/nonexistent/file.csv"], 2, "stderr", "qarnevol: error: "),
])
def test_module_entry_point(args, status, stream, pattern):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.run([sys.executable, "-m", "qarnevol", *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=60)
    assert proc.returncode == status
    assert pattern in getattr(proc, stream)
    assert "Traceback" not in proc.stderr


def test_the_readmes_main_block_is_what_the_main_command_prints(monkeypatch):
    # scripts/main.sh's command, without its plot; the README shows its table verbatim.
    readme = (REPO / "README.md").read_text()
    block = re.search(r"\n(measurement .*?\nverdict [^\n]*\n)", readme, re.S).group(1)
    monkeypatch.chdir(REPO)
    status, out, _ = run(["calibrate", "examples/data/analog_sweep.csv", "--output", "analog",
                          "--supply", "5", "--max-error", "0.5"])
    assert status == 0
    assert out.startswith(block)
