#!/usr/bin/env python3
"""Read many generated measurement files with this checkout's reader and a baseline's,
and say whether every result is the same: values and positions by their bits, lines,
notes, column names, position steps, or the refusal's message.

    /usr/bin/python3 bench/reader_same.py BASELINE [--count N] [--seed S] [--dir DIR]

BASELINE is a commit, whose python/ is exported with `git archive`, or a directory
holding a `qarnevol` package. The files are written to DIR (outside the repository):
half of them plain sweeps with near misses among their cells (16 digits, exponents,
doubled signs and marks, quotes, decimal commas, custom separators), half of them
layouts (metadata, units rows, comments, short rows, bad cells in the first, middle or
last row of one or several reads, CR and CRLF, BOMs, UTF-16, Windows-1252). Each is
read with several reader options and through options.samples() with its shaping.
"""

import argparse
import io
import random
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]

# Run in each reader's process: one line a file and reading, in file order.
WORKER = r"""
import dataclasses, hashlib, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
from qarnevol import options, reader, shaping
from qarnevol.inputs import InputError

def digest(m):
    parts = []
    for f in dataclasses.fields(m):
        v = getattr(m, f.name)
        if isinstance(v, np.ndarray):
            v = (v.dtype.str, v.shape, np.ascontiguousarray(v).tobytes().hex())
        parts.append(f"{f.name}={v!r}")
    return hashlib.sha256("|".join(parts).encode()).hexdigest()

READS = [dict(), dict(output="analog"), dict(position="none"), dict(column="1"),
         dict(decimal=","), dict(skip_rows=1), dict(output="pwm")]
SHAPED = [shaping.ReaderOptions(), shaping.ReaderOptions(position="none", resample="500"),
          shaping.ReaderOptions(smooth="3")]
for path in sys.argv[2:]:
    calls = [lambda o=o: reader.read_measurement(path, **o) for o in READS] + \
        [lambda o=o: options.samples(path, o, "analog", False, 5.0) for o in SHAPED]
    for k, call in enumerate(calls):
        try:
            result = digest(call())
        except InputError as exc:
            result = "refused " + str(exc)
        print(path.rsplit("/", 1)[-1], k, result)
"""

NEAR = ["1e3", "1E-2", "--1", "+-2", "1-", "1..2", ".", "-.", "+.", "", "1.2.3", "0x1", "1_0",
        "9007199254740993", "1234567890123456", "12345678901234567890", "-0", "+0.0", "nan",
        "inf", "1,5", "1.5.", " 1.5", '"1.5"', "\u0663", "1;2", "1e400", "abc", "5.", ".5"]


def plain_file(r: random.Random) -> bytes:
    """A sweep whose cells are mostly plain numbers, some near misses among them."""
    sep = r.choice([",", ",", ";", "\t", " ", "|", ":"])
    width = 1 if sep == " " else r.choice([1, 2, 2, 3])
    rows = r.choice([6, 100, 1000, 1000, 5000, 9000, 30000])
    signs = r.random() < 0.3
    lengths = r.choice([[4, 5, 6], [7, 8], [1, 2, 3, 9, 12, 15], [8, 9, 10], [14, 15, 16]])
    marked, decimals = r.choice([1.0, 1.0, 0.0, 0.5, 0.98]), r.choice([0, 1, 3, 4, 6])
    comma = sep in ";\t" and r.random() < 0.4

    def cell():
        n = r.choice(lengths)
        digits = "".join(r.choice("0123456789") for _ in range(n))
        if r.random() < marked:
            k = max(1, n - decimals) if n > decimals and r.random() < 0.9 else r.randint(0, n)
            digits = digits[:k] + "." + digits[k:]
        text = (r.choice(["", "", "", "-", "+"]) if signs else "") + digits
        return text if text.strip("+-.") else "0"
    head = r.choice([["angle_deg", "output_V", "t"], ["position", "volts", "x"], None])
    lines = ([f"sep={sep}"] if sep in "|:" else []) + ([sep.join(head[:width])] if head else [])
    body = [sep.join(cell().replace(".", "," if comma else ".") for _ in range(width))
            for _ in range(rows)]
    for _ in range(r.choice([0, 0, 1, 2])):
        k = r.choice([0, rows - 1, rows // 2, r.randrange(rows), min(rows - 1, 65536 // 12)])
        cells = body[k].split(sep) if sep != " " else [body[k]]
        cells[r.randrange(len(cells))] = r.choice(NEAR)
        body[k] = sep.join(cells)
    text = "\n".join(lines + body) + r.choice(["\n", "", "\r\n"])
    return (text.replace("\n", "\r\n") if r.random() < 0.1 else text).encode()


def layout_file(r: random.Random) -> bytes:
    """A file of some layout, often with a fault in it."""
    sep = r.choice([",", ",", ";", "\t", " ", "  ", "|", ":", "/"])
    width = r.choice([1, 2, 2, 3, 4])
    rows = r.choice([3, 5, 8, 50, 1000, 3000, 20000])
    comma = sep in (";", "\t") and r.random() < 0.3
    whole_first = r.random() < 0.15   # whole numbers, then decimals in a later read
    names = r.choice([["angle_deg", "output_V", "x", "y"],
                      ["time_s", "angle_deg", "voltage_V", "z"],
                      ["position", "pwm %", "raw", "t"], ["Angle [deg]", "Vout [V]", "T", "Q"]])
    lines = [f"sep={sep.strip() or ' '}"] if r.random() < 0.1 or sep in "|:/" else []
    if r.random() < 0.15:
        lines += ["# comment", "Device: X", "Date: 2026-01-01"]
    if r.random() < 0.85:
        lines.append(sep.join(names[:width]))
        if r.random() < 0.1:
            lines.append(sep.join(["deg", "V", "s", "mV"][:width]))
    start = len(lines)
    fixed = [r.choice([0, 1, 2, 3, 4, 6, 9, 12, 15]) for _ in range(width)]
    for k in range(rows):
        cells = []
        for c in range(width):
            x = 90.0 * k / max(rows - 1, 1) if c == 0 and width > 1 else r.uniform(-2, 5)
            text = str(int(x * 100)) if whole_first and k < rows * 2 // 3 else \
                f"{x:.{fixed[c] if r.random() < 0.8 else r.choice([0, 1, 5])}f}"
            cells.append(text.replace(".", ",") if comma else text)
        lines.append(sep.join(cells))
    fault = r.random()
    if fault < 0.35:
        k = start + r.choice([0, rows - 1, rows // 2, r.randrange(rows)])
        cells = lines[k].split(sep) if sep.strip() else lines[k].split()
        cells[r.randrange(len(cells))] = r.choice(NEAR)
        lines[k] = sep.join(cells)
    elif fault < 0.42:
        k = start + r.randrange(rows)
        lines[k] = lines[k].rsplit(sep, 1)[0] if width > 1 else ""
    elif fault < 0.47:
        k = start + r.randrange(rows)
        lines[k] = '"' + lines[k] + r.choice(['"', ''])
    elif fault < 0.5:
        lines = [line + sep for line in lines]
    elif fault < 0.53:
        lines.insert(start + r.randrange(rows), r.choice(["", "# note", "   "]))
    text = "\n".join(lines) + r.choice(["\n", "\n", "", "\n\n"])
    ends = r.random()
    text = text.replace("\n", "\r\n") if ends < 0.08 else \
        text.replace("\n", "\r") if ends < 0.11 else text
    coding = r.random()
    if coding < 0.05:
        return b"\xef\xbb\xbf" + text.encode()
    if coding < 0.07:
        return b"\xff\xfe" + text.encode("utf-16-le")
    if coding < 0.09:
        return text.replace("a", "\xe9", 1).encode("cp1252", errors="replace")
    return text.encode()


def export(rev: str, workdir: Path) -> Path:
    """The python/ directory of commit `rev`, written under `workdir`."""
    data = subprocess.run(["git", "-C", str(REPO), "archive", rev, "python"],
                          check=True, capture_output=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        tar.extractall(workdir / "baseline")   # our own repository's files
    return workdir / "baseline" / "python"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("baseline")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--dir", default="/tmp/qarnevol-reader-same")
    opts = ap.parse_args()
    files = Path(opts.dir)
    files.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(opts.count):
        r = random.Random(opts.seed * 1_000_003 + i)
        path = files / f"f{i:05d}.csv"
        path.write_bytes(plain_file(r) if i % 2 else layout_file(r))
        paths.append(str(path))
    with tempfile.TemporaryDirectory() as tmp:
        base = Path(opts.baseline)
        base = base if Path(base, "qarnevol").is_dir() else export(opts.baseline, Path(tmp))
        procs = [subprocess.Popen([sys.executable, "-c", WORKER, str(p), *paths],
                                  stdout=subprocess.PIPE, text=True)
                 for p in (REPO / "python", base)]
        outs = [p.communicate()[0].splitlines() for p in procs]
    if any(p.returncode for p in procs):
        sys.exit("reader_same: a reader failed")
    differ = [(a, b) for a, b in zip(*outs) if a != b]
    refused = sum(" refused " in line for line in outs[0])
    print(f"{len(paths)} files, {len(outs[0])} readings ({refused} refused): "
          f"{len(differ)} differ from {opts.baseline}'s")
    for a, b in differ[:10]:
        print(f"  this one: {a[:160]}\n  baseline: {b[:160]}")
    sys.exit(1 if differ or len(outs[0]) != len(outs[1]) else 0)


if __name__ == "__main__":
    main()
