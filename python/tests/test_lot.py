"""`qarnevol lot` end to end: one row per file with the right status, the same codes as
`qarnevol calibrate`, exit statuses, Ctrl-C and --resume, hostile output directories,
and the report as a real browser renders it."""

import csv
import fcntl
import io
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib
from html.parser import HTMLParser
from pathlib import Path

import numpy as np
import pytest
from conftest import PYTHON_DIR, REPO, sensor

from qarnevol import cli, lot, program

ANALOG = ["--output", "analog", "--supply", "5"]


def volts(share):
    return 0.25 + 4.5 * np.asarray(share)


def write_volts(path, v):
    path.write_text("position,volts\n" + "".join(f"{i},{x:.6f}\n" for i, x in enumerate(v)))


def good(seed, n=300):
    return volts(sensor(n=n, bend=0.05, noise=0.0001, seed=seed))


# What each bad or doubtful file is, and the status it must get with --max-error 0.5.
# The bad ones are named so that they sort between the good ones.
def _wiggle():
    t = np.linspace(0, 1, 400)
    return volts(0.1 + 0.8 * t + 0.02 * np.sin(2 * np.pi * 23 * t))


BAD = {
    "b1_wiggle.csv": ("fail", _wiggle()),                    # more than nine nodes correct
    "b2_backward.csv": ("not judged", good(3)[::-1]),        # a backward sweep, no --reverse
    "b3_one_sample.csv": ("error", np.array([2.5])),         # too short
    "b4_over_supply.csv": ("error", np.r_[good(4)[:-1], 5.2]),  # out of range at 5 V
    "b5_still.csv": ("error", np.full(200, 2.5)),            # calibration fails: no travel
}


@pytest.fixture(scope="module")
def mixed_lot(tmp_path_factory):
    """A few dozen files: good sensors, the BAD ones, a binary file, a broken link, and a
    name that would be markup if the report did not escape it."""
    d = tmp_path_factory.mktemp("lot") / "in"
    (d / "sub").mkdir(parents=True)
    for k in range(24):
        write_volts(d / ("sub" if k % 3 == 0 else "") / f"g{k:02d}.csv", good(k))
    for name, (_, v) in BAD.items():
        write_volts(d / name, v)
    (d / "b6_binary.csv").write_bytes(bytes(range(256)) * 4)
    os.symlink(d / "gone.csv", d / "b7_broken_link.csv")
    write_volts(d / "<b>x&y.csv", good(99))
    write_volts(d / "g_long.csv", good(98, n=6000))   # resampled by the reader, and said so
    (d / "notes.txt").write_text("not a measurement, and not matched by the pattern\n")
    return d


def run_lot(*argv, timeout=120, **kw):
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    return subprocess.run([sys.executable, "-m", "qarnevol", "lot", *map(str, argv)],
                          capture_output=True, text=True, env=env, timeout=timeout, **kw)


def read_rows(out):
    with open(out / "results.csv", newline="", encoding="utf-8", errors="surrogateescape") as f:
        return list(csv.DictReader(f))


def calibrate_json(path, *options):
    out, err = io.StringIO(), io.StringIO()
    old, sys.stderr = sys.stderr, err
    try:
        status = cli.main(["calibrate", str(path), *ANALOG, *options, "--json"], out=out)
    finally:
        sys.stderr = old
    return status, out.getvalue()


@pytest.fixture(scope="module")
def mixed_run(mixed_lot, tmp_path_factory):
    out = tmp_path_factory.mktemp("out")
    r = run_lot(mixed_lot, *ANALOG, "--max-error", "0.5", "--out", out, "--jobs", "4")
    return r, out


def test_every_file_one_row_with_its_status(mixed_run, mixed_lot):
    r, out = mixed_run
    assert r.returncode == 4, r.stderr
    rows = read_rows(out)
    files = sorted(row["file"] for row in rows)
    expected = sorted(str(p) for p in mixed_lot.rglob("*.csv") if p.name != "notes.txt")
    assert files == expected and len(files) == 25 + len(BAD) + 3
    status = {os.path.basename(row["file"]): row["status"] for row in rows}
    for name, (want, _) in BAD.items():
        assert status[name] == want, name
    assert status["b6_binary.csv"] == status["b7_broken_link.csv"] == "error"
    goods = [s for n, s in status.items() if n.startswith("g") or n.startswith("<")]
    assert goods == ["pass"] * 26
    by_name = {os.path.basename(row["file"]): row for row in rows}
    assert by_name["b5_still.csv"]["result_code"] not in ("", "0")   # the library's code
    assert by_name["b3_one_sample.csv"]["result_code"] == ""          # an input error
    assert "1 sample" in by_name["b3_one_sample.csv"]["message"]
    assert by_name["b2_backward.csv"]["warnings"] != ""
    assert "resampled from 6000" in by_name["g_long.csv"]["notes"]
    assert by_name["g_long.csv"]["samples"] == "5000"
    # results.json holds the same rows and counts.
    doc = json.loads((out / "results.json").read_text())
    assert doc["interrupted"] is False and len(doc["sensors"]) == len(rows)
    assert doc["counts"] == {"pass": 26, "fail": 1, "not judged": 1, "error": 5}


LAB = REPO / "examples" / "data" / "lab"


@pytest.mark.parametrize("lot_dir, options", [
    (None, []),
    # Lab files in every format the reader takes, and one it needs an option for.
    (LAB, ["--pattern", "*"]),
    (LAB, ["--pattern", "needs_skip_rows.txt", "--skip-rows", "1"]),
    (LAB, ["--pattern", "*.txt", "--decimal", ","]),
])
def test_codes_equal_the_calibrate_command(mixed_run, tmp_path, lot_dir, options):
    if lot_dir is None:
        out = mixed_run[1]
    else:
        out = tmp_path / "o"
        r = run_lot(lot_dir, *ANALOG, "--max-error", "0.5", *options, "--out", out)
        assert r.returncode in (0, 4), r.stderr
    reader = [o for o in options[2:]]
    rows = read_rows(out)
    assert rows
    for row in rows:
        status, text = calibrate_json(row["file"], "--max-error", "0.5", *reader)
        if row["result_code"] == "":
            assert status == 2, row["file"]
            continue
        if row["result_code"] != "0":
            assert status == 1, row["file"]
            continue
        assert status == (0 if row["status"] == "pass" else 4), row["file"]
        c = json.loads(text)
        assert int(row["offset_code"]) == c["offset_code"]
        assert int(row["gain_code"]) == c["gain_code"]
        assert int(row["clamp_code"]) == c["clamp_code"]
        assert [int(row[f"code_{k}"]) for k in range(9)] == c["linearization_codes"]
        assert [int(row[f"value_{k}"]) for k in range(9)] == c["linearization_values"]
        assert float(row["offset_angle"]) == c["offset_angle"]
        assert float(row["slope"]) == c["slope"]
        for key in ("error_before", "error_after"):
            if key in c:  # the command's predicted error, once it reports it
                assert float(row[f"{key}_max_percent"]) == c[key]["max_percent"]


@pytest.mark.parametrize("files, extra, status, statuses", [
    (["g01.csv", "g02.csv"], ["--max-error", "0.5"], 0, {"pass"}),
    (["g01.csv", "g02.csv"], [], 0, {"calibrated"}),
    (["g01.csv", "b1_wiggle.csv"], [], 0, {"calibrated"}),      # no limit: nothing fails
    (["g01.csv", "b2_backward.csv"], [], 4, {"calibrated", "not judged"}),
    (["g01.csv", "b3_one_sample.csv"], ["--max-error", "0.5"], 4, {"pass", "error"}),
    (["b3_one_sample.csv", "b6_binary.csv"], [], 2, {"error"}),   # nothing could be read
    (["b5_still.csv"], [], 4, {"error"}),          # read, but the calibration failed
    # A sample the library refuses, with --smooth auto measuring the noise first: an
    # error row as without it, and the lot goes on.
    (["b4_over_supply.csv", "g01.csv"], ["--smooth", "auto"], 4, {"calibrated", "error"}),
])
def test_exit_status(mixed_lot, tmp_path, files, extra, status, statuses):
    paths = [next(mixed_lot.rglob(f)) for f in files]
    r = run_lot(*paths, *ANALOG, *extra, "--out", tmp_path / "o", "--jobs", "2")
    assert r.returncode == status, r.stderr
    assert {row["status"] for row in read_rows(tmp_path / "o")} == statuses


def _wait_rows(path, count, proc, limit=60.0):
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        if path.exists() and path.read_bytes().count(b"\n") > count:
            return True
        time.sleep(0.02)
    return False


@pytest.fixture(scope="module")
def long_lot(tmp_path_factory):
    d = tmp_path_factory.mktemp("long")
    for k in range(200):
        write_volts(d / f"s{k:03d}.csv", good(k % 50, n=2000))
    return d


@pytest.mark.parametrize("to_group", [False, True], ids=["parent", "process-group"])
def test_ctrl_c_then_resume_gives_every_file_once(long_lot, tmp_path, to_group):
    out = tmp_path / "o"
    argv = [sys.executable, "-m", "qarnevol", "lot", str(long_lot), *ANALOG,
            "--max-error", "0.5", "--out", str(out), "--jobs", "2"]
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, start_new_session=True)
    try:
        assert _wait_rows(out / "results.csv", 20, proc), "the lot ended before Ctrl-C"
        # A terminal's Ctrl-C reaches the workers too; kill -INT the parent alone.
        if to_group:
            os.killpg(proc.pid, signal.SIGINT)
        else:
            proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130, err
    assert "Traceback" not in err
    done = read_rows(out)
    assert 20 <= len(done) < 200
    doc = json.loads((out / "results.json").read_text())
    assert doc["interrupted"] is True and len(doc["sensors"]) == len(done)
    assert "interrupted" in (out / "report.html").read_text()
    assert not [p for p in out.iterdir() if p.name.endswith(".tmp")]

    r = run_lot(long_lot, *ANALOG, "--max-error", "0.5", "--out", out, "--resume",
                "--jobs", "2")
    assert r.returncode == 0, r.stderr
    files = [row["file"] for row in read_rows(out)]
    assert sorted(files) == sorted(str(p) for p in long_lot.glob("*.csv"))
    doc = json.loads((out / "results.json").read_text())
    assert doc["interrupted"] is False and doc["counts"] == {"pass": 200}


# A terminal's Ctrl-C while the workers are being made: the lot runs with --jobs 3 and the
# whole process group gets SIGINT the moment the parent forks its last worker, so the
# first ones are still starting.
CTRL_C_AT_FORK = """
import os, runpy, signal, sys
parent, forks = os.getpid(), []
def hook(event, args):
    if event == "os.fork" and os.getpid() == parent:
        forks.append(1)
        if len(forks) == 3:
            os.killpg(0, signal.SIGINT)
sys.addaudithook(hook)
sys.argv = ["qarnevol"] + sys.argv[1:]
runpy.run_module("qarnevol", run_name="__main__", alter_sys=True)
"""


def test_ctrl_c_while_workers_start_ends_the_lot_cleanly(long_lot, tmp_path):
    out = tmp_path / "o"
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.Popen([sys.executable, "-c", CTRL_C_AT_FORK, "lot", str(long_lot),
                             *ANALOG, "--out", str(out), "--jobs", "3"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        _, err = proc.communicate(timeout=60)
    finally:
        hung = proc.poll() is None
        with __import__("contextlib").suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)   # the workers too, should any be left
    assert not hung, "the lot hung"
    assert proc.returncode == 130 and err.count("\n") == 1, err
    assert err.startswith("qarnevol: interrupted")
    assert json.loads((out / "results.json").read_text())["interrupted"] is True


def test_a_killed_worker_ends_the_lot_instead_of_hanging_it(long_lot, tmp_path):
    out = tmp_path / "o"
    argv = [sys.executable, "-m", "qarnevol", "lot", str(long_lot), *ANALOG,
            "--max-error", "0.5", "--out", str(out), "--jobs", "2"]
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        assert _wait_rows(out / "results.csv", 20, proc), "the lot ended too soon"
        children = (Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split())
        os.kill(int(children[0]), signal.SIGKILL)   # as the out-of-memory killer would
        _, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 3 and "worker process ended" in err, err
    assert json.loads((out / "results.json").read_text())["interrupted"] is True
    r = run_lot(long_lot, *ANALOG, "--max-error", "0.5", "--out", out, "--resume")
    assert r.returncode == 0, r.stderr
    assert sorted(row["file"] for row in read_rows(out)) == \
        sorted(str(p) for p in long_lot.glob("*.csv"))


@pytest.mark.parametrize("dead, sends", [(0, 99), (None, 6)])
def test_chunks_back_when_a_worker_dies_are_kept(monkeypatch, dead, sends):
    # Chunks that came back in one wake-up with a killed worker's failure, or before
    # sending the next finds the pool broken, are handed on before the lot ends: their
    # rows are done work, not to be redone. Six chunks go out first, one file each.
    import concurrent.futures as cf
    import gc
    from concurrent.futures.process import BrokenProcessPool

    class Pool:
        sent = 0

        def __init__(self, *args):
            pass

        def submit(self, fn, paths):
            if self.sent == sends:
                raise BrokenProcessPool("a worker died")
            self.sent += 1
            f = cf.Future()
            if paths == [f"f{dead}"]:
                f.set_exception(BrokenProcessPool("a worker died"))
            else:
                f.set_result(paths)
            return f

    real_wait = cf.wait

    def wait(fs, return_when):   # every chunk back at once, a failed one first
        done, pending = real_wait(fs, return_when=cf.ALL_COMPLETED)
        return sorted(done, key=lambda f: f.exception() is None), pending

    monkeypatch.setattr(cf, "ProcessPoolExecutor", Pool)
    monkeypatch.setattr(cf, "wait", wait)
    for name in ("freeze", "set_threshold"):   # the test process keeps its collector
        monkeypatch.setattr(gc, name, lambda *args: None)
    got = []
    with pytest.raises(BrokenProcessPool):
        for batch in lot._results([f"f{k}" for k in range(8)], None, 2, []):
            got += batch
    assert sorted(got) == [f"f{k}" for k in range(6) if k != dead]


FOREIGN = "id,serial,passed\n1,A17,yes\n"


@pytest.mark.parametrize("prepare, extra, message", [
    # Another tool's table is never appended to or overwritten.
    (lambda o: (o.mkdir(), (o / "results.csv").write_text(FOREIGN)), ["--resume"],
     "not a results table"),
    (lambda o: (o.mkdir(), (o / "results.csv").write_text(FOREIGN)), [], "--resume"),
    (lambda o: o.write_text("a file\n"), [], "not a directory"),
    (lambda o: None, ["--jobs", "0"], "--jobs"),
    (lambda o: None, ["--jobs", "\u00b2"], "--jobs"),          # a digit to isdigit()
    (lambda o: None, ["--jobs", "1" * 5000], "--jobs"),        # past int()'s digits
    (lambda o: None, ["--station", "a\tb"], "--station"),
    (lambda o: None, ["--pattern", "*.none"], "no file matches"),
    (lambda o: None, ["--max-error", "-1"], "--max-error"),
    (lambda o: None, ["--smooth", "4"], "--smooth"),     # said once, not on every row
    (lambda o: None, ["--resample", "1"], "--resample"),
    (lambda o: None, ["--skip-rows", "x"], "--skip-rows"),
    (lambda o: None, ["--smooth", "3", "--mode360"], "360-degree mode"),
])
def test_refused_before_any_work(mixed_lot, tmp_path, prepare, extra, message):
    out = tmp_path / "o"
    prepare(out)
    before = {p.name: p.read_bytes() for p in out.iterdir()} if out.is_dir() else None
    r = run_lot(mixed_lot / "g01.csv" if "--pattern" not in extra else mixed_lot,
                *ANALOG, *extra, "--out", out)
    assert r.returncode == 2 and message in r.stderr and r.stderr.count("\n") == 1, r.stderr
    if before is not None:
        assert {p.name: p.read_bytes() for p in out.iterdir()} == before


def test_unwritable_out_is_refused(mixed_lot, tmp_path):
    (tmp_path / "f").write_text("")
    r = run_lot(mixed_lot / "g01.csv", *ANALOG, "--out", tmp_path / "f" / "o")
    assert r.returncode == 2 and "cannot make the directory" in r.stderr


@pytest.mark.parametrize("free", [4000, 0], ids=["after-a-few-rows", "from-the-start"])
def test_a_full_disk_leaves_no_cut_row(mixed_lot, tmp_path, monkeypatch, capsys, free):
    out = tmp_path / "o"
    room = [free]    # bytes the disk takes: the header and a few rows, or nothing

    class FullDisk:
        def __getattr__(self, name):
            return getattr(os, name)

        def write(self, fd, data):
            if room[0] <= 0:
                raise OSError(28, "No space left on device")
            n = os.write(fd, bytes(data[:room[0]]))
            room[0] -= n
            return n
    monkeypatch.setattr(lot, "os", FullDisk())
    status = cli.main(["lot", str(mixed_lot), *ANALOG, "--out", str(out), "--jobs", "1",
                       "--quiet"])
    err = capsys.readouterr().err
    assert status == 2 and err.count("\n") == 1 and "No space left on device" in err, err
    if not free:    # no empty table that a second run would refuse to touch
        assert list(out.iterdir()) == []
        return
    table = (out / "results.csv").read_bytes()
    assert table.endswith(b"\n") and 0 < len(read_rows(out)) < 20
    assert {len(row) for row in csv.reader(io.StringIO(table.decode()))} == {len(lot.COLUMNS)}


def test_resume_refuses_other_settings_and_mends_a_cut_row(mixed_lot, tmp_path):
    out = tmp_path / "o"
    files = [mixed_lot / "g01.csv", mixed_lot / "g02.csv"]
    assert run_lot(*files, *ANALOG, "--out", out).returncode == 0
    table = (out / "results.csv").read_bytes()
    for option, column in ((["--low", "12%"], "low"), (["--smooth", "3"], "reader_options")):
        r = run_lot(*files, *ANALOG, *option, "--out", out, "--resume")
        assert r.returncode == 2 and f"other settings ({column})" in r.stderr, r.stderr
    assert (out / "results.csv").read_bytes() == table
    # A run killed in the middle of a row: the row is dropped, said, and its file redone.
    (out / "results.csv").write_bytes(table[:-40])
    r = run_lot(*files, *ANALOG, "--out", out, "--resume")
    assert r.returncode == 0 and "incomplete" in r.stderr
    assert (out / "results.csv").read_bytes().count(b"\n") == 3
    assert sorted(row["file"] for row in read_rows(out)) == sorted(map(str, files))


def test_resumed_failing_sensor_is_still_plotted(mixed_lot, tmp_path):
    out = tmp_path / "o"
    assert run_lot(mixed_lot / "b1_wiggle.csv", *ANALOG, "--max-error", "0.5",
                   "--out", out).returncode == 4
    r = run_lot(mixed_lot / "b1_wiggle.csv", mixed_lot / "g01.csv", *ANALOG, "--max-error",
                "0.5", "--out", out, "--resume")
    assert r.returncode == 4, r.stderr
    page = (out / "report.html").read_text()
    assert page.count('<figure class="sensor-plot">') == 1 and "Not drawn" not in page


@pytest.mark.parametrize("limit", [[], ["--max-error", "0.5"]], ids=["no-limit", "limit"])
def test_rows_read_back_as_they_were_made(mixed_lot, tmp_path, limit):
    # A worker writes a sensor's JSON and report row from its values, a resumed run from
    # its line of the table: the two must not differ in a digit or a warning.
    out = tmp_path / "o"
    argv = [mixed_lot, *ANALOG, *limit, "--out", out, "--jobs", "2"]
    assert run_lot(*argv).returncode == 4
    made = json.loads((out / "results.json").read_text())["sensors"]
    page = (out / "report.html").read_text()
    assert run_lot(*argv, "--resume").returncode == 4
    assert json.loads((out / "results.json").read_text())["sensors"] == made
    rows = re.findall(r'<tr class="sensor">.*?</tr>', page)
    assert re.findall(r'<tr class="sensor">.*?</tr>', (out / "report.html").read_text()) == rows
    assert {s["status"] for s in made} >= {"error", "pass" if limit else "calibrated"}
    assert any(s["warnings"] for s in made)


@pytest.mark.parametrize("out_name", ["out", "."])
def test_out_inside_the_lot_odd_names_and_fifo(mixed_lot, tmp_path, out_name):
    d = tmp_path / "in"
    shutil.copytree(mixed_lot, d, symlinks=True, ignore=shutil.ignore_patterns("b*"))
    os.mkfifo(d / "pipe.csv")
    odd = os.fsencode(d) + b"/\xff\xfe.csv"      # a name that is not UTF-8
    shutil.copy(d / "g01.csv", odd)
    out = d / out_name
    r = run_lot(d, *ANALOG, "--pattern", "*", "--out", out, "--jobs", "2", timeout=60)
    rows = {os.path.basename(os.fsencode(row["file"])): row for row in read_rows(out)}
    assert r.returncode == 4, r.stderr     # the FIFO is an error row, not a hang
    assert rows[b"pipe.csv"]["message"].endswith("not a regular file")
    assert rows[b"\xff\xfe.csv"]["status"] == "calibrated"
    # Its own outputs are not measurements, even with --pattern '*' in the same directory.
    assert not {b"results.csv", b"results.json", b"report.html"} & set(rows)
    assert "\\xff\\xfe.csv" in (out / "report.html").read_text()
    r = run_lot(d, *ANALOG, "--pattern", "*", "--out", out, "--resume", "--jobs", "2")
    assert r.returncode == 4 and len(read_rows(out)) == len(rows)


def test_one_lot_at_a_time_in_a_directory(mixed_lot, tmp_path):
    out = tmp_path / "o"
    assert run_lot(mixed_lot / "g01.csv", *ANALOG, "--out", out).returncode == 0
    table = (out / "results.csv").read_bytes()
    # Held as a running lot holds it.
    with open(out / "results.csv", "ab") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        r = run_lot(mixed_lot / "g02.csv", *ANALOG, "--out", out, "--resume")
    assert r.returncode == 2 and "another 'qarnevol lot'" in r.stderr
    assert (out / "results.csv").read_bytes() == table


# --- the report in a browser -------------------------------------------------

CHROMIUM = shutil.which("chromium")


def chromium(*args, timeout=120):
    with tempfile.TemporaryDirectory() as profile:
        return subprocess.run(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", f"--user-data-dir={profile}", *args],
            capture_output=True, timeout=timeout)


class _Dom(HTMLParser):
    """Counts of what the rendered page holds."""

    def __init__(self):
        super().__init__()
        self.sensor_rows, self.histogram_bars, self.plots, self.scripts = 0, {}, 0, 0
        self.sections, self.section, self.file_cells, self.in_file = {}, None, [], False
        self.figure = None
        self.caption = False
        self.text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "")
        if tag == "tr" and cls == "sensor":
            self.sensor_rows += 1
        elif tag == "section":
            self.section = a["id"]
            self.sections[self.section] = 0
        elif tag == "div" and cls == "sensor-note":
            assert a["data-status"] == {"errors": "error", "fails": "fail",
                                        "not-judged": "not judged"}[self.section]
            self.sections[self.section] += 1
        elif tag == "td" and cls == "file":
            self.in_file = True
        elif tag == "figure":
            self.figure = cls
        elif tag == "figcaption" and self.figure == "histogram":
            self.caption = True
        elif tag == "rect" and cls == "bar":
            self.histogram_bars[self.current] += 1
        elif tag == "polyline" and self.figure == "sensor-plot" and cls == "after":
            self.plots += 1
        elif tag in ("script", "link", "img", "iframe"):
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag == "td":
            self.in_file = False

    def handle_data(self, data):
        self.text.append(data)
        if self.in_file:
            self.file_cells.append(data)
        if self.caption:
            self.current = data
            self.histogram_bars[data] = 0
            self.caption = False


def png_pixels(data):
    """The distinct pixel values of an 8-bit RGB(A) PNG, with its filters undone."""
    return png_image(data)[0]


def png_image(data):
    """(distinct pixel values, the rightmost column that is not white) of an 8-bit
    RGB(A) PNG, with its filters undone."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            ihdr = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h = int.from_bytes(ihdr[:4], "big"), int.from_bytes(ihdr[4:8], "big")
    assert ihdr[8] == 8 and ihdr[9] in (2, 6) and ihdr[12] == 0
    bpp = 3 if ihdr[9] == 2 else 4
    raw, stride = zlib.decompress(idat), w * bpp
    prev, values, right = bytearray(stride), set(), -1
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        values.update(bytes(line[i:i + bpp]) for i in range(0, stride, bpp * 7))
        ink = line.rstrip(b"\xff")
        right = max(right, (len(ink) - 1) // bpp)
        prev = line
    return values, right


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
def test_report_renders_in_chromium(mixed_run, tmp_path):
    _, out = mixed_run
    page = (out / "report.html").as_uri()
    r = chromium("--dump-dom", page)
    assert r.returncode == 0, r.stderr[-2000:]
    dom = _Dom()
    dom.feed(r.stdout.decode("utf-8"))
    assert dom.sensor_rows == len(read_rows(out))
    assert set(dom.histogram_bars) == {"offset code", "gain code",
                                       "largest deviation after linearization"}
    assert all(n > 0 for n in dom.histogram_bars.values()), dom.histogram_bars
    assert dom.plots == 2 and dom.scripts == 0           # the fail and the not judged
    assert "<b>x&y.csv" in "".join(dom.text)             # a file name shown, not markup
    # A section for each status to act on, holding each of its sensors.
    assert dom.sections == {"errors": 5, "fails": 1, "not-judged": 1}
    # The table in the order the files were found, each relative to the lot's directory.
    rows = [r["file"] for r in read_rows(out)]
    prefix = os.path.commonpath(rows) + os.sep
    assert dom.file_cells == [f[len(prefix):] for f in rows]

    # Nothing cut off at 1400 pixels: given a window twice as wide, the page draws
    # nothing right of 1400 (the table, which cannot wrap, would reach past it).
    shot = tmp_path / "shot.png"
    r = chromium(f"--screenshot={shot}", "--window-size=2800,6000", "--hide-scrollbars", page)
    assert r.returncode == 0 and shot.exists(), r.stderr[-2000:]
    values, right = png_image(shot.read_bytes())
    assert len(values) > 20 and 1000 < right < 1400, right   # not blank, not too wide


# --- order, names, traceability ------------------------------------------------

def found_order(d, patterns=("*.csv",)):
    """The order in which a lot finds files: a directory's files by name, then its
    subdirectories by name."""
    import fnmatch
    out = []
    names = sorted(os.listdir(d))
    for n in names:
        p = os.path.join(d, n)
        if not os.path.isdir(p) and any(fnmatch.fnmatchcase(n, x) for x in patterns):
            out.append(p)
    for n in names:
        p = os.path.join(d, n)
        if os.path.isdir(p) and not os.path.islink(p):
            out += found_order(p, patterns)
    return out


def test_rows_in_the_order_found_with_their_run(mixed_run, mixed_lot):
    # Four workers finish in any order; all three outputs list the files as found.
    _, out = mixed_run
    want = found_order(str(mixed_lot))
    assert [r["file"] for r in read_rows(out)] == want
    doc = json.loads((out / "results.json").read_text())
    assert [s["file"] for s in doc["sensors"]] == want
    page = (out / "report.html").read_text()
    shown = [p[len(str(mixed_lot)) + 1:] for p in want]
    cells = [page.index(f'">{n.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")}</td>')
             for n in shown]
    assert cells == sorted(cells) and page.count(f"{mixed_lot}/") == page.count("title=")
    row = read_rows(out)[0]
    assert (row["tool_version"], row["library_version"]) == (program.PACKAGE_VERSION, "1.91")
    assert row["host"] and row["started"][:2] == "20" and row["station"] == ""
    assert doc["generator"] == "qarnevol lot" and doc["tool_version"] == program.PACKAGE_VERSION


def test_patterns_add_up_and_an_earlier_lots_output_is_skipped(mixed_lot, tmp_path):
    d = tmp_path / "in"
    d.mkdir()
    for name in ("g01.csv", "g02.csv", "b1_wiggle.csv"):
        shutil.copy(mixed_lot / name, d / name)
    (d / "results.csv").write_text("name,value\n1,2\n")      # someone else's: a sensor row
    assert run_lot(d / "g01.csv", *ANALOG, "--out", d / "first").returncode == 0
    r = run_lot(d, *ANALOG, "--pattern", "g0*.csv", "--pattern", "*.csv", "--pattern",
                "*.json", "--pattern", "b1*", "--out", tmp_path / "o", "--station", "bench 2")
    names = [os.path.relpath(row["file"], d) for row in read_rows(tmp_path / "o")]
    assert names == ["b1_wiggle.csv", "g01.csv", "g02.csv", "results.csv"], r.stderr
    assert r.stderr.count("output of an earlier 'qarnevol lot'") == 2
    assert {row["station"] for row in read_rows(tmp_path / "o")} == {"bench 2"}
    assert "bench 2" in (tmp_path / "o" / "report.html").read_text()


@pytest.mark.parametrize("how", ["relative-from-elsewhere", "through-a-link"])
def test_resume_through_another_path_knows_the_same_files(mixed_lot, tmp_path, how):
    d = tmp_path / "lot"
    d.mkdir()
    for name in ("g01.csv", "g02.csv"):
        shutil.copy(mixed_lot / name, d / name)
    assert run_lot("lot", *ANALOG, "--out", "o", cwd=tmp_path).returncode == 0
    if how == "through-a-link":
        os.symlink(d, tmp_path / "link")
        r = run_lot(tmp_path / "link", *ANALOG, "--out", tmp_path / "o", "--resume")
    else:
        r = run_lot(".", *ANALOG, "--out", "../o", "--resume", cwd=d)
    assert r.returncode == 0, r.stderr
    assert [os.path.basename(row["file"]) for row in read_rows(tmp_path / "o")] == \
        ["g01.csv", "g02.csv"]


@pytest.fixture(scope="module")
def small_table(mixed_lot, tmp_path_factory):
    out = tmp_path_factory.mktemp("small") / "o"
    files = [mixed_lot / "g01.csv", mixed_lot / "g02.csv"]
    assert run_lot(*files, *ANALOG, "--out", out).returncode == 0
    return files, (out / "results.csv").read_bytes()


def _cell(table: bytes, line: int, column: str, value: str) -> bytes:
    rows = list(csv.reader(io.StringIO(table.decode())))
    rows[line - 1][rows[0].index(column)] = value
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerows(rows)
    return buf.getvalue().encode()


# What --resume finds in results.csv, and what it must say; the file stays as it was.
HOSTILE_TABLES = [
    ("foreign", lambda t: b"name,value\nx,1\ny,2", "not a results table"),
    ("one-line", lambda t: b"name,value", "not a results table"),
    ("code", lambda t: _cell(t, 2, "offset_code", "abc"), "line 2: offset_code 'abc'"),
    ("nan", lambda t: _cell(t, 3, "error_after_max_percent", "nan"),
     "line 3: error_after_max_percent 'nan'"),
    ("version", lambda t: _cell(_cell(t, 2, "tool_version", "1.90"), 2, "library_version",
                                "1.89"),
     f"written by qarnevol 1.90 with library 1.89; this is qarnevol "
     f"{program.PACKAGE_VERSION} with library {float(program.PACKAGE_VERSION)!r}"),
]


@pytest.mark.parametrize("name, make, message", HOSTILE_TABLES, ids=[c[0] for c in HOSTILE_TABLES])
def test_resume_checks_the_table_before_changing_it(small_table, tmp_path, name, make,
                                                    message):
    files, table = small_table
    out = tmp_path / "o"
    out.mkdir()
    data = make(table)
    (out / "results.csv").write_bytes(data)
    r = run_lot(*files, *ANALOG, "--out", out, "--resume")
    assert r.returncode == 2 and message in r.stderr and r.stderr.count("\n") == 1, r.stderr
    assert (out / "results.csv").read_bytes() == data
    assert sorted(p.name for p in out.iterdir()) == ["results.csv"]


def test_resume_never_follows_a_link(small_table, tmp_path):
    files, _ = small_table
    target = tmp_path / "theirs.csv"
    target.write_bytes(b"file,status\nsomething,of theirs\ncut")
    (tmp_path / "o").mkdir()
    os.symlink(target, tmp_path / "o" / "results.csv")
    r = run_lot(*files, *ANALOG, "--out", tmp_path / "o", "--resume")
    assert r.returncode == 2 and "not a regular file" in r.stderr
    assert target.read_bytes() == b"file,status\nsomething,of theirs\ncut"


def test_resume_drops_a_row_cut_inside_a_quoted_name(mixed_lot, tmp_path):
    d = tmp_path / "in"
    d.mkdir()
    shutil.copy(mixed_lot / "g01.csv", d / 'a"\nb.csv')
    shutil.copy(mixed_lot / "g02.csv", d / "c.csv")
    out = tmp_path / "o"
    assert run_lot(d, *ANALOG, "--out", out).returncode == 0
    table = (out / "results.csv").read_bytes()
    cut = table.index(b'"\nb.csv') + 2            # just past the line end in the name
    (out / "results.csv").write_bytes(table[:cut])
    r = run_lot(d, *ANALOG, "--out", out, "--resume")
    assert r.returncode == 0 and "incomplete" in r.stderr, r.stderr
    assert [row["file"] for row in read_rows(out)] == [str(d / 'a"\nb.csv'), str(d / "c.csv")]


def test_a_table_without_later_columns_resumes(small_table, tmp_path, mixed_lot):
    # A build of the same version that wrote fewer columns: its rows are kept, the table
    # gets every column, and the new run's start and station do not count as settings.
    files, table = small_table
    rows = list(csv.reader(io.StringIO(table.decode())))
    keep = [k for k, c in enumerate(rows[0]) if c not in ("warning_messages", "station")]
    buf = io.StringIO()
    csv.writer(buf, lineterminator="\n").writerows([[r[k] for k in keep] for r in rows])
    out = tmp_path / "o"
    out.mkdir()
    (out / "results.csv").write_text(buf.getvalue())
    r = run_lot(*files, mixed_lot / "g04.csv", *ANALOG, "--out", out, "--resume",
                "--station", "other")
    assert r.returncode == 0, r.stderr
    got = read_rows(out)
    assert list(got[0]) == lot.COLUMNS and [g["station"] for g in got] == ["", "", "other"]


def test_names_that_are_not_utf8_are_shown_escaped(mixed_lot, tmp_path):
    d = os.fsencode(tmp_path) + b"/\xff"
    os.mkdir(d)
    shutil.copy(mixed_lot / "g01.csv", d + b"/s\xfe.csv")
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), PYTHONIOENCODING="utf-8:strict")
    r = subprocess.run([sys.executable, "-m", "qarnevol", "calibrate", d + b"/s\xfe.csv",
                        *ANALOG], capture_output=True, env=env)
    assert r.returncode == 0 and b"/\\xff/s\\xfe.csv" in r.stdout, r.stderr
    r = subprocess.run([sys.executable, "-m", "qarnevol", "lot", d, *ANALOG, "--out",
                        d + b"/o\xfd"], capture_output=True, env=env)
    assert r.returncode == 0 and b"o\\xfd/report.html" in r.stdout, r.stderr


# A lot whose second file takes a minute: Ctrl-C must not wait for it.
SLOW_WORKER = """
import runpy, sys, time
from qarnevol import lot
real = lot.sensor_row
def slow(path, settings):
    if "slow" in path:
        time.sleep(120)
    return real(path, settings)
lot.sensor_row = slow
sys.argv = ["qarnevol"] + sys.argv[1:]
runpy.run_module("qarnevol", run_name="__main__", alter_sys=True)
"""


@pytest.mark.parametrize("presses", [1, 2])
def test_ctrl_c_ends_busy_workers_at_once(mixed_lot, tmp_path, presses):
    d = tmp_path / "in"
    d.mkdir()
    for k in range(6):
        shutil.copy(mixed_lot / "g01.csv", d / f"g{k}.csv")
    shutil.copy(mixed_lot / "g02.csv", d / "a_slow.csv")
    out = tmp_path / "o"
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    proc = subprocess.Popen([sys.executable, "-c", SLOW_WORKER, "lot", str(d), *ANALOG,
                             "--out", str(out), "--jobs", "2"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        assert _wait_rows(out / "results.csv", 6, proc), "the other files were not done"
        time.sleep(0.3)
        start = time.monotonic()
        for _ in range(presses):          # as a terminal sends it: to the whole group
            os.killpg(proc.pid, signal.SIGINT)
            time.sleep(0.2)
        _, err = proc.communicate(timeout=30)
        took = time.monotonic() - start
    finally:
        with __import__("contextlib").suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
    assert proc.returncode == 130 and "Traceback" not in err, err
    assert took < 10, took
    assert len(read_rows(out)) == 6
    doc = json.loads((out / "results.json").read_text())
    assert doc["interrupted"] is True and len(doc["sensors"]) == 6


def test_plot_without_matplotlib_names_the_package(tmp_path, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    status = cli.main(["calibrate", str(REPO / "examples" / "data" / "analog_sweep.csv"),
                       *ANALOG, "--plot", str(tmp_path / "p.png")])
    err = capsys.readouterr().err
    assert status == 2 and "python3-matplotlib" in err and err.count("\n") == 1, err
    assert not (tmp_path / "p.png").exists()


def test_histogram_gathers_far_values_and_keeps_the_margin_visible():
    from qarnevol import report
    svg = report.histogram_svg([0.05, 0.12, 0.2, 0.31, 0.38, 0.45, 9.0, 9.5],
                               "largest", marker=0.5, cutoff=1.0)
    bars = svg.count('class="bar"')
    assert bars == 6 and svg.count('class="bar overflow"') == 1, svg  # not one bar
    assert "over 1" in svg and ": 2</title>" in svg and 'class="limit"' in svg


def test_glitch_is_clipped_and_positions_set_the_axis(tmp_path, monkeypatch):
    import matplotlib
    from matplotlib.figure import Figure

    from qarnevol import api, plot
    from qarnevol.quality import check
    import types
    v = volts(sensor(n=300, bend=0.05, seed=2))
    r = api.calibrate(v, "analog", supply=5.0)
    q = check(r, v, "analog", supply=5.0, max_error=0.5)
    # A spike of the simulated output over a few points (a glitch the codes rest on).
    spike = np.zeros_like(q.pos0)
    spike[808:813] = 15000.0
    names = ("error_before", "error_after", "warnings", "verdict", "max_error_percent",
             "travel", "raw", "ideal", "pos1", "measured", "step_points", "noise",
             "noise_unit", "noise_percent", "uncertainty_percent", "positions_known")
    q = types.SimpleNamespace(pos0=np.minimum(q.pos0 + spike, 65535.0),
                              **{k: getattr(q, k) for k in names})
    figures = []
    save = Figure.savefig
    monkeypatch.setattr(Figure, "savefig",
                        lambda fig, *a, **k: figures.append(fig) or save(fig, *a, **k))
    plot.plot_calibration(str(tmp_path / "p.png"), q, "t", 1, result=r, verdict="x",
                          positions=np.linspace(-40, 40, 300), position_label="angle (deg)")
    [fig] = figures
    dev = fig.axes[1]
    top = dev.get_ylim()[1]
    assert top < 15000.0 / 65535.0 * 100.0 / 3      # the curve keeps its height
    markers = [ln for ln in dev.lines if ln.get_marker() in ("^", "v") and len(ln.get_xdata())]
    assert markers and any(t.get_text().endswith(" %") for t in dev.texts)
    assert dev.get_xlim() == (-40.0, 40.0) and dev.get_xlabel() == "angle (deg)"
    # One palette: the figure's curves and the report's are drawn in the same colours.
    from qarnevol.report import deviation_svg
    colours = {matplotlib.colors.to_hex(ln.get_color()) for ln in dev.lines}
    assert {plot.PALETTE["before"], plot.PALETTE["after"], plot.PALETTE["limit"]} <= colours
    svg = deviation_svg([0, 100], [0, 1], [0, 0.1], 0.5, "x")
    assert all(f'stroke="{plot.PALETTE[k]}"' in svg for k in ("before", "after", "limit"))
