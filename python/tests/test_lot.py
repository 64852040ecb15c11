"""`qarnevol lot` end to end: one row per file with the right status, the same codes as
`qarnevol calibrate`, exit statuses, Ctrl-C and --resume, hostile output directories,
and the report as a real browser renders it."""

import csv
import fcntl
import io
import json
import os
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

from qarnevol import cli, lot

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
    (lambda o: None, ["--pattern", "*.none"], "no file matches"),
    (lambda o: None, ["--max-error", "-1"], "--max-error"),
    (lambda o: None, ["--smooth", "4"], "--smooth"),     # said once, not on every row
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
        self.figure = None
        self.caption = False
        self.text = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        cls = a.get("class", "")
        if tag == "tr" and cls == "sensor":
            self.sensor_rows += 1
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

    def handle_data(self, data):
        self.text.append(data)
        if self.caption:
            self.current = data
            self.histogram_bars[data] = 0
            self.caption = False


def png_pixels(data):
    """The distinct pixel values of an 8-bit RGB(A) PNG, with its filters undone."""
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
    prev, values = bytearray(stride), set()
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
        prev = line
    return values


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

    shot = tmp_path / "shot.png"
    r = chromium(f"--screenshot={shot}", "--window-size=1200,900", page)
    assert r.returncode == 0 and shot.exists(), r.stderr[-2000:]
    assert len(png_pixels(shot.read_bytes())) > 20      # not a blank page
