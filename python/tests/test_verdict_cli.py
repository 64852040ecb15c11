"""The command's verdict, warnings and exit status, and how it stands up to a hostile user:
odd files, outputs that cannot be written, --json on every exit status, Ctrl-C."""

import json
import math
import os
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PYTHON_DIR, REPO
from test_cli import run

from qarnevol import cli

FIXTURES = PYTHON_DIR / "tests" / "fixtures"
SHIPPED_360 = REPO / "examples" / "data" / "mode360_sweep.csv"

# Raw-code sweeps over the default 10..90 % levels: 100 samples unless named otherwise.
VERDICTS = [
    # (file, extra arguments, stdin, verdict, warning ids, exit status)
    (FIXTURES / "good_sweep.csv", [], None, "pass", [], 0),
    (FIXTURES / "good_sweep.csv", ["--reverse"], None, "not judged", ["flat_output"], 4),
    (FIXTURES / "backward_sweep.csv", [], None, "not judged", ["flat_output"], 4),
    (FIXTURES / "backward_sweep.csv", ["--reverse"], None, "pass", [], 0),
    (FIXTURES / "three_samples.csv", [], None, "not judged",
     ["too_few_samples", "linearization_saturated"], 4),
    (FIXTURES / "twelve_samples.csv", [], None, "not judged", ["too_few_samples"], 4),
    (FIXTURES / "still_ends.csv", [], None, "fail", ["still_at_start", "still_at_end"], 4),
    (FIXTURES / "spike_at_node.csv", [], None, "not judged", ["outlier_at_node"], 4),
    (SHIPPED_360, ["--mode360", "--low", "30000", "--high", "30000"], None, "not judged",
     ["zero_gain"], 4),
    (SHIPPED_360, ["--mode360"], None, "pass", [], 0),
    (SHIPPED_360, [], None, "not judged", ["wraps_without_mode360", "flat_output"], 4),
    # A typo in the first sample is not a column name.
    ("-", [], "9OOO\n3000\n62000\n", None, None, 2),
]


@pytest.mark.parametrize("path,args,stdin,verdict,ids,status", VERDICTS,
                         ids=lambda v: v.name if hasattr(v, "name") else None)
def test_verdict_warnings_and_exit_status(path, args, stdin, verdict, ids, status):
    argv = ["calibrate", path, *args, "--max-error", "0.5"]
    got, out, err = run([*argv, "--json"], stdin)
    assert got == status, err
    obj = json.loads(out)
    table_status, table, _ = run(argv, stdin)
    assert table_status == status
    if verdict is None:
        assert list(obj) == ["error", "input"] and "line 1" in obj["error"]["message"]
        assert obj["input"]["file"] == ("<stdin>" if path == "-" else str(path))
        assert "code" not in obj["error"] and table == ""
        return
    assert (obj["verdict"], [w["id"] for w in obj["warnings"]]) == (verdict, ids)
    assert obj["max_error_percent"] == 0.5
    assert f"\nverdict            {verdict}" in table
    for i in ids:
        assert f" {i}: " in table
    assert ("warnings           none" in table) == (not ids)


def test_without_a_limit_the_status_stays_and_the_checks_still_show():
    status, out, err = run(["calibrate", FIXTURES / "good_sweep.csv", "--reverse"])
    assert (status, err) == (0, "")
    assert "warnings           flat_output: " in out
    assert "verdict            not asked for" in out
    status, out, err = run(["calibrate", FIXTURES / "good_sweep.csv", "--reverse", "--json"])
    obj = json.loads(out)
    assert (status, obj["verdict"], obj["max_error_percent"]) == (0, None, None)
    assert err.startswith("qarnevol: warning: flat_output: ")


def test_warnings_say_which_flags_fit_and_where_a_sample_is():
    _, out, _ = run(["calibrate", FIXTURES / "spike_at_node.csv", "--json"])
    [warning] = json.loads(out)["warnings"]
    assert warning["message"].endswith(f"measure again ({FIXTURES / 'spike_at_node.csv'} "
                                       f"line 52)")  # sample 50, under a header
    _, out, _ = run(["calibrate", FIXTURES / "backward_sweep.csv", "--json"])
    message = json.loads(out)["warnings"][0]["message"]
    assert message.endswith("the flags given do not fit this sweep; flags that fit it: "
                            "reverse on, invert off")


def test_the_limit_is_inclusive_and_exact():
    # A pass needs the prediction with its uncertainty within the limit, a fail the
    # prediction without it over the limit; in between the noise leaves it undecided.
    _, out, _ = run(["calibrate", FIXTURES / "good_sweep.csv", "--json"])
    obj = json.loads(out)
    largest, plus = obj["error_after"]["max_percent"], obj["uncertainty_percent"]
    assert 0 < plus < largest / 2
    for limit, verdict, status in [
            (largest + plus, "pass", 0), (math.nextafter(largest + plus, 0), "not judged", 4),
            (largest - plus, "not judged", 4), (math.nextafter(largest - plus, 0), "fail", 4)]:
        got, out, _ = run(["calibrate", FIXTURES / "good_sweep.csv", "--max-error",
                           repr(limit), "--json"])
        assert (got, json.loads(out)["verdict"]) == (status, verdict), limit
    for text in ("-0", "0%"):
        got, out, _ = run(["calibrate", FIXTURES / "good_sweep.csv", "--max-error", text,
                           "--json"])
        obj = json.loads(out)
        assert (got, obj["verdict"]) == (4, "fail")
        assert not str(obj["max_error_percent"]).startswith("-")   # a limit of -0 is 0


@pytest.mark.parametrize("value", ["-1", "nan", "inf", "x", ""])
def test_a_bad_limit_is_refused(value):
    status, out, err = run(["calibrate", FIXTURES / "good_sweep.csv", "--max-error", value])
    assert (status, out) == (2, "") and err.startswith("qarnevol: error: --max-error")


# --- one JSON document on every exit status -----------------------------------

def _internal_fault(monkeypatch):
    monkeypatch.setattr(cli.api, "calibrate", lambda *a, **k: 1 / 0)


def _interrupt(monkeypatch):
    def stop(*args, **kwargs):
        raise KeyboardInterrupt
    monkeypatch.setattr(cli.api, "calibrate", stop)


@pytest.mark.parametrize("argv,stdin,patch,status,code", [
    ([FIXTURES / "good_sweep.csv"], None, None, 0, None),
    (["-"], "700\n1\n700\n", None, 1, -7),
    ([FIXTURES / "no_such_file.csv"], None, None, 2, None),
    ([FIXTURES / "good_sweep.csv", "--low", "99999"], None, None, 2, None),
    ([FIXTURES / "good_sweep.csv", "--bogus"], None, None, 2, None),
    ([FIXTURES / "good_sweep.csv"], None, _internal_fault, 3, None),
    ([FIXTURES / "still_ends.csv", "--max-error", "1"], None, None, 4, None),
    ([FIXTURES / "good_sweep.csv"], None, _interrupt, 130, None),
])
def test_json_on_every_exit_status(monkeypatch, argv, stdin, patch, status, code):
    if patch:
        patch(monkeypatch)
    got, out, err = run(["calibrate", *argv, "--json"], stdin)
    assert got == status
    obj = json.loads(out)  # exactly one document
    if status in (0, 4):
        assert "error" not in obj and obj["input"]["samples"] == 100
        return
    assert err.count("\n") == 1 and "Traceback" not in err
    assert isinstance(obj["error"]["message"], str) and obj["error"]["message"]
    assert obj["error"].get("code") == code
    if status == 1:
        known = {"output": "raw", "reverse": False, "invert": False, "mode360": False,
                 "file": "<stdin>", "column": "1", "samples": 3, "low": 6553.5,
                 "high": 58981.5}
        assert {k: obj["input"].get(k) for k in known} == known


# --- outputs that never damage a file -------------------------------------------

@pytest.fixture
def sweep(tmp_path):
    path = tmp_path / "sweep.csv"
    path.write_bytes((FIXTURES / "good_sweep.csv").read_bytes())
    return path


@pytest.mark.parametrize("command", [
    ["calibrate", "{plot}", "--plot", "{alias}"],
    ["simulate", "{sweep}", "--offset-code", "9216", "--gain-code", "1024", "-o", "{alias}"],
    ["simulate", "{sweep}", "--settings", "{settings}", "-o", "{settings}"],
])
def test_writing_onto_an_input_is_refused(sweep, tmp_path, command):
    settings = tmp_path / "cal.json"
    settings.write_text(run(["calibrate", sweep, "--json"])[1])
    plot = tmp_path / "sweep.png"  # a measurement that happens to be named like a plot
    plot.write_bytes(sweep.read_bytes())
    before = {p: p.read_bytes() for p in tmp_path.iterdir()}
    # The same file by another name is the same file.
    for name in ("sweep.csv", "link.csv"):
        alias = tmp_path / name
        if "--plot" in command:
            alias = alias.with_suffix(".png")
        if name == "link.csv":
            os.symlink(plot if "--plot" in command else sweep, alias)
            before[alias] = alias.read_bytes()
        argv = [a.format(sweep=sweep, plot=plot, settings=settings, alias=alias)
                for a in command]
        status, out, err = run(argv)
        assert (status, out) == (2, ""), err
        assert "that is the input file" in err
    assert {p: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.mark.parametrize("command", [
    ["simulate", "-", "--offset-code", "9216", "--gain-code", "1024", "-o", "{sweep}"],
    ["calibrate", "-", "--plot", "{plot}"],
])
def test_writing_onto_the_file_on_standard_input_is_refused(sweep, tmp_path, command):
    plot = tmp_path / "sweep.png"
    plot.write_bytes(sweep.read_bytes())
    argv = [a.format(sweep=sweep, plot=plot) for a in command]
    target = plot if "--plot" in command else sweep
    before = target.read_bytes()
    with open(target, "rb") as f:
        proc = subprocess.run([sys.executable, "-m", "qarnevol", *argv], stdin=f,
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONPATH=str(PYTHON_DIR)))
    assert (proc.returncode, proc.stdout) == (2, ""), proc.stderr
    assert "that is the input file" in proc.stderr
    assert target.read_bytes() == before


def test_a_failed_write_keeps_the_earlier_file(sweep, tmp_path, monkeypatch):
    png = tmp_path / "cal.png"
    png.write_bytes(b"earlier plot")

    def fails_half_way(path, *args, **kwargs):
        with open(path, "wb") as f:
            f.write(b"half a plot")
        raise OSError(28, "No space left on device")
    monkeypatch.setattr("qarnevol.plot.plot_calibration", fails_half_way)
    status, out, err = run(["calibrate", sweep, "--plot", png])
    assert (status, out) == (2, "")
    assert err == f"qarnevol: error: --plot {png}: cannot write: No space left on device\n"
    assert png.read_bytes() == b"earlier plot"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cal.png", "sweep.csv"]


def test_outputs_that_cannot_be_written(sweep, tmp_path):
    simulate = ["simulate", sweep, "--offset-code", "9216", "--gain-code", "1024", "-o"]
    (tmp_path / "file").write_text("")
    cases = [(tmp_path / "file" / "sim.csv", "cannot write there: Not a directory"),
             (tmp_path, "is a directory")]
    device = os.path.exists("/dev/full")
    if device:  # a device is written in place, never replaced
        cases.append(("/dev/full", "cannot write: No space left on device"))
        os.symlink("/dev/full", tmp_path / "full.png")
    for target, message in cases:
        status, out, err = run([*simulate, target])
        assert (status, out) == (2, "") and err.endswith(f"{message}\n"), err
    if device:  # a plot too: not a fault of the program
        status, out, err = run(["calibrate", sweep, "--plot", tmp_path / "full.png"])
        assert (status, out) == (2, "") and err.endswith("No space left on device\n"), err
    assert not device or not os.path.isfile("/dev/full")
    if os.geteuid() != 0:  # root writes into read-only directories
        locked = tmp_path / "locked"
        locked.mkdir()
        (locked / "sim.csv").write_text("earlier\n")
        locked.chmod(0o500)
        try:
            status, _, err = run([*simulate, locked / "sim.csv"])
        finally:
            locked.chmod(0o700)
        assert status == 2 and "cannot write there" in err
        assert (locked / "sim.csv").read_text() == "earlier\n"


def test_a_pipe_as_output_is_written_in_place(sweep, tmp_path):
    import threading
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_text()))
    reader.start()
    status, _, err = run(["simulate", sweep, "--offset-code", "9216", "--gain-code", "1024",
                          "-o", fifo])
    reader.join(timeout=30)
    assert (status, err) == (0, "")
    assert got[0].startswith("index,raw,pos0,pos1\n") and got[0].count("\n") == 101
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe", "sweep.csv"]


def test_a_new_output_gets_the_usual_permissions(sweep, tmp_path):
    target = tmp_path / "sim.csv"
    status, _, _ = run(["simulate", sweep, "--offset-code", "9216", "--gain-code", "1024",
                        "-o", target])
    umask = os.umask(0)
    os.umask(umask)
    assert status == 0 and (target.stat().st_mode & 0o777) == (0o666 & ~umask)
    assert target.read_text().startswith("index,raw,pos0,pos1\n0,")


@pytest.mark.parametrize("settings,pattern", [
    ("[" * 100000 + "]" * 100000, "nested too deeply"),
    ('{"offset_code": "' + "x" * 5000 + '", "gain_code": 0, "linearization_codes": []}',
     r"'x{31}\.\.\. is not a number\)$"),
    # Codes are JSON numbers in a list: a string is not nine codes, nor text one.
    *[('{"offset_code": 9216, "gain_code": 1024, "linearization_codes": ' + codes + '}',
       pattern) for codes, pattern in [
        ('"123456789"', r"\(TypeError: linearization_codes is str, not a list\)$"),
        ('["1", 2, 3, 4, 5, 6, 7, 8, 9]', r"\(TypeError: '1' is not a number\)$"),
        ('[true, 2, 3, 4, 5, 6, 7, 8, 9]', r"\(TypeError: True is not a number\)$")]],
    # An endless file is refused at a bound, not read until memory runs out.
    (Path("/dev/zero"), "larger than"),
])
def test_odd_settings_files(sweep, tmp_path, settings, pattern):
    path = tmp_path / "odd.json"
    if isinstance(settings, Path):
        path = settings
    else:
        path.write_text(settings)
    status, out, err = run(["simulate", sweep, "--settings", path])
    assert (status, out) == (2, "") and err.count("\n") == 1 and len(err) < 300
    assert __import__("re").search(pattern, err.strip()), err


@pytest.mark.parametrize("redirect,why", [(">/dev/full", "No space left on device"),
                                          (">&-", "it is closed")])
@pytest.mark.parametrize("args", [[], ["--json"], ["--json", "--bogus"]])
def test_standard_output_that_cannot_be_written(redirect, why, args):
    if redirect == ">/dev/full" and not os.path.exists("/dev/full"):
        pytest.skip("no /dev/full")
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    command = " ".join([sys.executable, "-m", "qarnevol", "calibrate",
                        str(FIXTURES / "good_sweep.csv"), *args, redirect])
    proc = subprocess.run(command, shell=True, capture_output=True, text=True, env=env,
                          timeout=60)
    assert proc.returncode == 2
    if "--bogus" in args:
        assert proc.stderr == "qarnevol: error: unrecognized arguments: --bogus\n"
    else:
        assert proc.stderr == f"qarnevol: error: cannot write standard output: {why}\n"


def test_the_plot_names_marks_and_keeps_labels_apart(tmp_path, monkeypatch):
    import itertools

    import matplotlib
    from matplotlib.figure import Figure
    figures = []
    save = Figure.savefig
    monkeypatch.setattr(Figure, "savefig",
                        lambda fig, *a, **k: figures.append(fig) or save(fig, *a, **k))
    status, out, _ = run(["calibrate", FIXTURES / "still_ends.csv", "--max-error", "0.5",
                          "--json", "--plot", tmp_path / "p.png"])
    obj = json.loads(out)
    [fig] = figures
    texts = [t for t in fig.findobj(matplotlib.text.Text) if t.get_visible() and t.get_text()]
    words = {t.get_text() for t in texts}
    before, after = obj["error_before"], obj["error_after"]
    assert {"before linearization", "after linearization", "travel (%)",
            "limit \u00b10.5 %",
            f"largest after linearization: {after['max_percent']:.3f} % at "
            f"{after['max_at_travel_percent']:.1f} % travel"} <= words
    # The verdict, the codes and every warning are written in the figure itself.
    written = " ".join(" ".join(words).split())
    assert f"verdict: fail: {after['max_percent']:.3f} %" in written
    assert (f"codes: offset {obj['offset_code']}, gain {obj['gain_code']}, linearization "
            + " ".join(map(str, obj["linearization_codes"]))) in written
    assert obj["warnings"] and all(f"warning {w['id']}:" in written for w in obj["warnings"])
    lines = [ln for ax in fig.axes for ln in ax.lines]  # not the legend's samples
    assert {(-0.5, -0.5), (0.5, 0.5)} <= {tuple(ln.get_ydata()) for ln in lines}
    marks = {ln.get_label().split()[1]: (ln.get_xdata()[0], abs(ln.get_ydata()[0]))
             for ln in lines if ln.get_label().startswith("largest")}
    assert marks == {"before": (before["max_at_travel_percent"], before["max_percent"]),
                     "after": (after["max_at_travel_percent"], after["max_percent"])}
    # No two labels overlap: tick labels outside the axis limits are not drawn.
    hidden = set()
    for axis in fig.findobj(matplotlib.axis.Axis):
        lo, hi = sorted(axis.get_view_interval())
        hidden.update(label for tick in axis.get_major_ticks()
                      if not lo <= tick.get_loc() <= hi for label in (tick.label1, tick.label2))
    renderer = fig.canvas.get_renderer()
    boxes = [(t.get_text(), t.get_window_extent(renderer)) for t in texts if t not in hidden]
    assert [(a, b) for (a, x), (b, y) in itertools.combinations(boxes, 2) if x.overlaps(y)] == []


def test_matplotlib_loads_only_for_a_plot(tmp_path):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    script = ("import sys; from qarnevol import cli; status = cli.main(sys.argv[1:]); "
              "print(status, 'matplotlib' in sys.modules, file=sys.stderr)")
    for plot, loaded in (([], "False"), (["--plot", str(tmp_path / "p.svg")], "True")):
        proc = subprocess.run([sys.executable, "-c", script, "calibrate",
                               str(FIXTURES / "good_sweep.csv"), "--max-error", "1", *plot],
                              capture_output=True, text=True, env=env, timeout=60)
        assert proc.stderr == f"0 {loaded}\n"


# --- Ctrl-C -----------------------------------------------------------------

# Runs the command as `python -m qarnevol` does, with Ctrl-C (a real SIGINT) arriving the
# moment the program imports a given module or opens a given file.
CTRL_C_AT = """
import os, runpy, signal, sys
target, sent = sys.argv[1], []
def hook(event, args):
    if not sent and (event == "import" and args[0] == target
                     or event == "open" and str(args[0]).endswith(target)):
        sent.append(1)
        os.kill(os.getpid(), signal.SIGINT)
sys.addaudithook(hook)
sys.argv = ["qarnevol"] + sys.argv[2:]
runpy.run_module("qarnevol", run_name="__main__", alter_sys=True)
"""


@pytest.mark.parametrize("target", ["qarnevol.cli", "argparse", "numpy", "qarnevol.api",
                                    "qarnevol.quality", "mode360_sweep.csv", "matplotlib"])
def test_ctrl_c_prints_no_traceback(tmp_path, target):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.run([sys.executable, "-c", CTRL_C_AT, target, "calibrate",
                           str(SHIPPED_360), "--mode360", "--json", "--plot",
                           str(tmp_path / "p.png")],
                          capture_output=True, text=True, env=env, timeout=60)
    assert (proc.returncode, proc.stderr) == (130, "qarnevol: interrupted\n")
    assert json.loads(proc.stdout) == {"error": {"message": "interrupted"}}
    assert list(tmp_path.iterdir()) == []


def test_without_numpy_one_line_and_status_2(tmp_path):
    # As `python3 -m qarnevol` is on a machine whose first python3 is not Debian's.
    script = ("import runpy, sys; sys.modules['numpy'] = None; "
              "sys.argv = ['qarnevol'] + sys.argv[1:]; "
              "runpy.run_module('qarnevol', run_name='__main__', alter_sys=True)")
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    for json_wanted in (False, True):
        proc = subprocess.run([sys.executable, "-c", script, "calibrate",
                               str(FIXTURES / "good_sweep.csv")] + ["--json"] * json_wanted,
                              capture_output=True, text=True, env=env, timeout=60)
        assert proc.returncode == 2 and proc.stderr.count("\n") == 1, proc.stderr
        assert proc.stderr.startswith("qarnevol: error: numpy is not installed for ")
        assert "python3-numpy" in proc.stderr
        if json_wanted:
            assert json.loads(proc.stdout)["error"]["message"] == proc.stderr[17:-1]
        else:
            assert proc.stdout == ""


def test_a_measured_sample_the_check_refuses_is_named_by_its_line(tmp_path):
    # Resampling averaged one sample above 95 % of the supply away; the check, which
    # judges the samples as measured, names its line (exit 2), not a library failure.
    n = 6000
    volts = [0.5 + 4.0 * i / (n - 1) for i in range(n)]
    volts[4000] = 4.9
    path = tmp_path / "high.csv"
    path.write_text("voltage_V\n" + "".join(f"{v:.5f}\n" for v in volts))
    status, out, err = run(["calibrate", path, "--output", "analog", "--max-error", "0.5"])
    assert status == 2 and out == "", err
    assert f"{path} line 4002: sample 4000 is 4.9 V" in err


def test_smooth_auto_is_refused_in_360_degree_mode(tmp_path):
    path = tmp_path / "turn.csv"
    path.write_text("raw\n" + "".join(f"{(40000 + 70 * i) % 65536}\n" for i in range(900)))
    status, _, err = run(["calibrate", path, "--mode360", "--smooth", "auto"])
    assert status == 2 and "--smooth cannot be used in 360-degree mode" in err


def test_simulate_smooth_auto_takes_the_supply_given(tmp_path):
    # The window comes from the noise in codes, which the supply scales.
    import numpy as np
    from qarnevol.quality import smooth_window
    rng = np.random.default_rng(3)
    volts = np.linspace(0.7, 4.7, 800) + rng.normal(0, 0.004, 800)
    path = tmp_path / "v.csv"
    path.write_text("voltage_V\n" + "".join(f"{v:.5f}\n" for v in volts))
    status, _, err = run(["simulate", path, "--output", "analog", "--supply", "12",
                          "--offset-code", "8192", "--gain-code", "1024",
                          "--smooth", "auto", "-o", tmp_path / "out.csv"])
    want = smooth_window(np.round(volts, 5), "analog", 12.0)
    assert status == 0 and want != smooth_window(np.round(volts, 5), "analog", 5.0), err
    assert f"--smooth auto: window {want} " in err
