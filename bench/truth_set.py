#!/usr/bin/python3
"""A truth set for the verdict: generated sensors whose noise-free curve is known,
measured the way benches measure, run through `qarnevol calibrate` as a user runs it,
and judged against their true error.

Each sensor's raw input code is a smooth function of its true position p in [0, 1]
over the real travel: an offset, a gain and a few low harmonics (1 to 3.5 cycles)
whose amplitude is found by bisection so that the codes of a noise-free calibration
land where wanted: a third between 0.8 and 1.2 times the limit, most below, some
above. The measurement adds what benches add: noise of 0.5 to 10 mV rms on a 5 V
analog output (the same in PWM duty, SENT steps and raw codes of a 360-degree
sweep that wraps past 0), the instrument's resolution, one glitch of 0.3 to 1 V (or
its equivalent) on a sample between nodes, on a node's sample or at an end, a motor
whose speed varies by +-8 %, still ends, and an angle column or none.

The true error of the codes the command returns is the library's own simulation of
them on the noise-free curve, at GRID points over the real travel, against the ideal
line over that travel, in percent of 65535. Uneven motion with no column to record
it is out of any tool's sight: those sensors are shown apart and left out of the
targets.

    PYTHONPATH=python /usr/bin/python3 bench/truth_set.py [--count 3000] [--seed 20]
        [--jobs 4] [--keep DIR] [--smooth-auto] [--markdown] [--only I,J,...]

`--only` runs the named cases of the seed's set and prints each one's JSON (with
`--keep`, its file stays in DIR). Tests import generate() and run_case().
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import math
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass, field, replace
from pathlib import Path

import numpy as np

BENCH = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH.parent / "python"))

from qarnevol import api, cli  # noqa: E402

LIMIT = 0.5                   # --max-error, percent of full scale
FULL_SCALE = 65535.0
TURN = 65536.0
SUPPLY = 5.0
GRID = 20001                  # points of the real travel for the true error
AIM_GRID = 4001               # the same while bisecting: the aim needs no more
CODES_PER_MV = 65535.0 / (0.9 * SUPPLY * 1000.0)   # analog front end: 4.5 V span
LINEAR_TRAVEL_DEG = 90.0

KINDS = ("analog", "pwm", "sent", "raw360")
MOTIONS = ("even", "even+angle", "uneven+angle", "still+angle", "uneven")
UNSEEN = "uneven"             # motion no column records
GLITCHES = ("none", "off_node", "at_node", "at_end")
NOISE_BANDS = ((1.0, "<=1 mV"), (3.0, "<=3 mV"), (10.0, "<=10 mV"))
HEADERS = {"analog": "voltage_V", "pwm": "duty_cycle_percent", "sent": "sent_value",
           "raw360": "raw_code"}


# --- cases ------------------------------------------------------------------

@dataclass(frozen=True)
class Case:
    """One generated sensor and how it is measured; everything else follows from
    `seed` and `index`."""
    seed: int
    index: int
    kind: str              # analog, pwm, sent or raw360
    noise_mv: float        # rms, as mV on the 5 V analog output
    samples: int           # lines of the file
    motion: str
    glitch: str
    glitch_volts: float    # signed
    aim: float             # wanted noise-free true error, times the limit

    @property
    def noise_band(self) -> str:
        return next(name for top, name in NOISE_BANDS if self.noise_mv <= top)

    @property
    def file_name(self) -> str:
        return f"{self.index:05d}_{self.kind}_{self.motion.replace('+', '_')}_{self.glitch}.csv"


def _rng(case_or_seed, *more) -> np.random.Generator:
    if isinstance(case_or_seed, Case):
        return np.random.default_rng([case_or_seed.seed, case_or_seed.index, *more])
    return np.random.default_rng([case_or_seed, *more])


def _pick(rng, names, weights):
    return names[int(rng.choice(len(names), p=np.asarray(weights) / sum(weights)))]


def generate(seed: int, count: int) -> list:
    """The seed's first `count` cases. Case i is the same whatever the count."""
    cases = []
    for i in range(count):
        rng = _rng(seed, i, 0)
        kind = _pick(rng, KINDS, (4, 2, 2, 2))
        noise = float(math.exp(rng.uniform(math.log(0.5), math.log(10.0))))
        n = int(round(math.exp(rng.uniform(math.log(300), math.log(5000)))))
        motion = _pick(rng, MOTIONS, (30, 15, 25, 15, 15))
        glitch = _pick(rng, GLITCHES, (40, 20, 20, 20))
        volts = float(rng.uniform(0.3, 1.0) * rng.choice((-1.0, 1.0)))
        u = rng.uniform()
        # Inside 0.8..1.2 by more than the bisection's 3 %, so that a third lands there.
        aim = float(rng.uniform(0.83, 1.17) if u < 1 / 3 else
                    rng.uniform(0.1, 0.8) if u < 0.88 else rng.uniform(1.2, 3.0))
        cases.append(Case(seed, i, kind, noise, n, motion, glitch, volts, aim))
    return cases


# --- the sensor -------------------------------------------------------------

@dataclass(frozen=True, eq=False)
class Sensor:
    """Noise-free raw input code over the true position p: start + span * p +
    amplitude * shape(p), taken round the turn in 360-degree mode."""
    start: float
    span: float
    amplitude: float
    cycles: tuple
    weights: tuple
    phases: tuple
    turn: bool

    def shape(self, p):
        s = np.zeros_like(p)
        for c, w, f in zip(self.cycles, self.weights, self.phases):
            s += w * np.sin(2.0 * math.pi * c * p + f)
        return s

    def raw(self, p, amplitude=None):
        a = self.amplitude if amplitude is None else amplitude
        r = self.start + self.span * p + a * self.shape(p)
        return np.mod(r, TURN) if self.turn else r


def _settings(kind: str) -> api.Settings:
    if kind == "analog":
        return api.resolve_settings("analog", SUPPLY)
    if kind == "raw360":
        return api.resolve_settings("raw", mode360=True)
    return api.resolve_settings(kind)


def to_unit(kind: str, raw):
    """Raw input codes as the measured unit: the front end's line run backwards."""
    if kind == "analog":
        return SUPPLY * 0.05 + raw * (SUPPLY * 0.9) / FULL_SCALE
    if kind == "pwm":
        return 5.0 + raw * 90.0 / FULL_SCALE
    if kind == "sent":
        return raw * 4095.0 / FULL_SCALE
    return raw


def _written(kind: str, values) -> list:
    # What an instrument writes: 0.1 mV, 0.001 % duty, whole SENT values and raw codes.
    if kind == "analog":
        return [f"{v:.4f}" for v in values]
    if kind == "pwm":
        return [f"{v:.3f}" for v in values]
    if kind == "sent":
        return [str(int(v)) for v in np.floor(np.asarray(values) + 0.5)]
    whole = np.mod(np.floor(np.asarray(values) + 0.5), TURN)   # 65536 is 0 of the next turn
    return [str(int(v)) for v in whole]


def _simulate_points(codes, raw, s: api.Settings):
    """pos1 at every point. Outside 360-degree mode each point stands alone; in it the
    library adjusts the first and last point of a call, so the two ends of the travel
    go in one call of their own and the points between in calls padded at both ends,
    as check() does."""
    offset, gain, lin = codes
    flags = dict(reverse=s.reverse, invert=s.invert, mode360=s.mode360)
    out = np.empty(raw.shape[0])
    if s.mode360:
        raw = np.minimum(raw, FULL_SCALE)   # the last count of the turn is 0 again
        ends = api.simulate(raw[[0, -1]], offset, gain, lin, **flags)
        out[0], out[-1] = ends.pos1
        inner = raw[1:-1]
        step = api.MAX_SAMPLES - 2
        for a in range(0, inner.shape[0], step):
            chunk = inner[a:a + step]
            padded = np.concatenate((chunk[:1], chunk, chunk[-1:]))
            out[1 + a:1 + a + chunk.shape[0]] = \
                api.simulate(padded, offset, gain, lin, **flags).pos1[1:-1]
        return out
    for a in range(0, raw.shape[0], api.MAX_SAMPLES):
        b = min(a + api.MAX_SAMPLES, raw.shape[0])
        if b - a < 2:          # the library takes two points at the least
            a = b - 2
        out[a:b] = api.simulate(raw[a:b], offset, gain, lin, **flags).pos1
    return out


def true_error(codes, sensor: Sensor, kind: str, amplitude=None, grid: int = GRID) -> float:
    """Largest |simulated - ideal| over the real travel, percent of full scale."""
    s = _settings(kind)
    p = np.linspace(0.0, 1.0, grid)
    pos1 = _simulate_points(codes, sensor.raw(p, amplitude), s)
    ideal = api.ideal_line(grid, s.low, s.high, s.reverse, s.invert)
    return float(np.max(np.abs(pos1 - ideal)) / FULL_SCALE * 100.0)


def _noise_free_error(sensor: Sensor, kind: str, n: int, amplitude: float, grid: int):
    s = _settings(kind)
    raw = sensor.raw(np.linspace(0.0, 1.0, n), amplitude)
    if kind == "raw360":
        raw = np.minimum(raw, FULL_SCALE)
    r = api.calibrate(to_unit(kind, raw), s.output, supply=s.supply, mode360=s.mode360)
    return true_error((r.offset_code, r.gain_code, r.linearization_codes), sensor, kind,
                      amplitude, grid)


def make_sensor(case: Case) -> tuple:
    """(sensor, noise-free true error in % of full scale). The amplitude is bisected
    until a noise-free calibration's true error lands within 3 % of the aim; a shape
    that cannot reach it before the linearization runs out is drawn again."""
    rng = _rng(case, 1)
    aim = case.aim * LIMIT
    best = None
    for _ in range(6):
        if case.kind == "raw360":
            span = rng.uniform(0.55, 0.8) * TURN
            start = rng.uniform(TURN - 0.8 * span, TURN - 0.2 * span)  # wraps past 0
        else:
            span = rng.uniform(0.45, 0.7) * FULL_SCALE
            start = rng.uniform(0.08 * FULL_SCALE, 0.9 * FULL_SCALE - span)
        k = int(rng.integers(2, 4))
        cycles = tuple(float(c) for c in rng.uniform(1.0, 3.5, k))
        weights = tuple(float(w) for w in rng.uniform(0.3, 1.0, k))
        phases = tuple(float(f) for f in rng.uniform(0.0, 2 * math.pi, k))
        sensor = Sensor(start, span, 1.0, cycles, weights, phases, case.kind == "raw360")
        peak = float(np.max(np.abs(sensor.shape(np.linspace(0.0, 1.0, AIM_GRID)))))
        lo, hi = 0.0, 0.045 * FULL_SCALE / peak   # past this the linearization saturates
        e_hi = _noise_free_error(sensor, case.kind, case.samples, hi, AIM_GRID)
        if e_hi < aim:
            if best is None or e_hi > best[1]:
                best = (hi, e_hi, sensor)
            continue
        a, e = hi, e_hi
        for _ in range(14):
            a = 0.5 * (lo + hi)
            e = _noise_free_error(sensor, case.kind, case.samples, a, AIM_GRID)
            if abs(e - aim) <= 0.03 * aim:
                break
            lo, hi = (a, hi) if e < aim else (lo, a)
        best = (a, e, sensor)
        break
    a, _, sensor = best
    sensor = replace(sensor, amplitude=a)
    return sensor, _noise_free_error(sensor, case.kind, case.samples, a, GRID)


# --- the measurement --------------------------------------------------------

def _positions(case: Case, rng) -> np.ndarray:
    """True position of each line of the file."""
    n = case.samples
    t = np.linspace(0.0, 1.0, n)
    if case.motion in ("even", "even+angle"):
        return t
    if case.motion == "still+angle":
        share = rng.uniform(0.02, 0.06, 2)
        ends = _pick(rng, ("start", "end", "both"), (1, 1, 1))
        first = int(round(share[0] * n)) if ends in ("start", "both") else 0
        last = int(round(share[1] * n)) if ends in ("end", "both") else 0
        moving = np.linspace(0.0, 1.0, n - first - last)
        return np.concatenate((np.zeros(first), moving, np.ones(last)))
    # Speed 1 + 0.08 sin(2 pi k t + f), integrated.
    k, f = rng.uniform(0.5, 2.5), rng.uniform(0.0, 2 * math.pi)
    w = 2 * math.pi * k
    travelled = t + 0.08 / w * (math.cos(f) - np.cos(w * t + f))
    travelled[0] = 0.0   # not a rounding's -1e-17, which the file would write as -0.000
    return travelled / travelled[-1]


def _node_samples(case: Case) -> list:
    """File lines (0-based samples) that the interior nodes' codes rest on when the
    samples are used as read: the nearest ideal output, as the linearization picks."""
    s = _settings(case.kind)
    ideal = api.ideal_line(case.samples, s.low, s.high, s.reverse, s.invert)
    lo, hi = min(s.low, s.high), max(s.low, s.high)
    return [int(np.argmin(np.abs(ideal - k * 8192.0))) for k in range(api.NODES)
            if lo < k * 8192.0 <= hi]


def _glitch_index(case: Case, rng):
    n = case.samples
    if case.glitch == "none":
        return None
    if case.glitch == "at_end":
        return 0 if rng.uniform() < 0.5 else n - 1
    nodes = _node_samples(case)
    if case.glitch == "at_node":
        return nodes[int(rng.integers(len(nodes)))]
    while True:
        i = int(rng.integers(3, n - 3))
        if min(abs(i - j) for j in nodes) >= 3:
            return i


def measure(case: Case, sensor: Sensor) -> tuple:
    """(file text, true positions, glitch index or None)."""
    rng = _rng(case, 2)
    p = _positions(case, rng)
    raw = sensor.start + sensor.span * p + sensor.amplitude * sensor.shape(p)
    raw = raw + rng.normal(0.0, case.noise_mv * CODES_PER_MV, p.shape[0])
    at = _glitch_index(case, rng)
    if at is not None:
        g = case.glitch_volts * 1000.0 * CODES_PER_MV
        if not sensor.turn and not 0.0 <= raw[at] + g <= FULL_SCALE:
            g = -g
        raw[at] += g
    if sensor.turn:
        raw = np.mod(raw, TURN)
    values = _written(case.kind, to_unit(case.kind, raw))
    header = HEADERS[case.kind]
    if case.motion == "even" or case.motion == "uneven":
        lines = [header] + values
    else:
        travel = 270.0 if sensor.turn else LINEAR_TRAVEL_DEG
        lines = [f"angle_deg,{header}"] + [f"{a:.3f},{v}" for a, v in zip(p * travel, values)]
    return "\n".join(lines) + "\n", p, at


# --- running the command ----------------------------------------------------

def argv_for(case: Case, path: str, smooth_auto: bool = False) -> list:
    output = ["--output", "raw", "--mode360"] if case.kind == "raw360" else \
        ["--output", "analog", "--supply", "5"] if case.kind == "analog" else \
        ["--output", case.kind]
    return ["calibrate", path, *output, "--max-error", str(LIMIT), "--json"] + \
        (["--smooth", "auto"] if smooth_auto else [])


@dataclass
class Run:
    """What the command said about one file, and the true error of its codes."""
    status: int
    verdict: str                 # pass, fail, not judged, or refused (no codes)
    predicted: float | None      # error_after.max_percent
    true: float | None
    warnings: tuple = ()
    message: str = ""
    noise_percent: float | None = None
    uncertainty: float | None = None
    position_column: str | None = None
    document: dict = field(default_factory=dict, repr=False)


def _first_uncertainty(doc: dict):
    for where in (doc, doc.get("error_after") or {}):
        for k, v in where.items():
            if "uncert" in k and isinstance(v, (int, float)):
                return float(v)
    return None


def run_command(argv: list) -> tuple:
    """(exit status, JSON document) of `qarnevol` run in this process."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err):
        status = cli.main(argv, out=out)
    try:
        doc = json.loads(out.getvalue())
    except ValueError:
        doc = {"error": {"message": (err.getvalue().strip() or "no JSON on stdout")}}
    return status, doc


def judge(case: Case, sensor: Sensor, argv: list) -> Run:
    status, doc = run_command(argv)
    if "error" in doc or "offset_code" not in doc:
        return Run(status, "refused", None, None,
                   message=str((doc.get("error") or {}).get("message", "")), document=doc)
    codes = (doc["offset_code"], doc["gain_code"], doc["linearization_codes"])
    after = doc.get("error_after") or {}
    return Run(status, doc.get("verdict") or "none", after.get("max_percent"),
               true_error(codes, sensor, case.kind),
               tuple(w.get("id", "") for w in doc.get("warnings", [])),
               noise_percent=doc.get("noise_percent"),
               uncertainty=_first_uncertainty(doc),
               position_column=(doc.get("input") or {}).get("position_column"),
               document=doc)


@dataclass
class Outcome:
    case: Case
    aimed: float                 # noise-free calibration's true error, % of full scale
    glitch_at: int | None
    plain: Run
    smooth: Run | None = None
    file: str | None = None      # kept file

    @property
    def verdict(self) -> str:
        return self.plain.verdict


def run_case(case: Case, keep: str | None = None, smooth_auto: bool = False) -> Outcome:
    """Generate the case's file, run the command on it as a user does, and judge its
    codes against the noise-free curve. The file is removed unless `keep` names a
    directory to leave it in."""
    sensor, aimed = make_sensor(case)
    text, _, at = measure(case, sensor)
    where = keep or tempfile.mkdtemp(prefix="qarnevol-truth-")
    path = os.path.join(where, case.file_name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    try:
        plain = judge(case, sensor, argv_for(case, path))
        smooth = judge(case, sensor, argv_for(case, path, True)) if smooth_auto else None
    finally:
        if keep is None:
            shutil.rmtree(where, ignore_errors=True)
    return Outcome(case, aimed, at, plain, smooth, path if keep else None)


def smooth_auto_supported() -> bool:
    with tempfile.TemporaryDirectory(prefix="qarnevol-truth-") as d:
        path = os.path.join(d, "probe.csv")
        raw = np.linspace(5000.0, 60000.0, 300) + np.sin(np.arange(300)) * 20.0
        Path(path).write_text("raw_code\n" + "\n".join(f"{v:.0f}" for v in raw) + "\n")
        _, doc = run_command(["calibrate", path, "--output", "raw", "--smooth", "auto",
                              "--json"])
    return "error" not in doc


# --- the targets ------------------------------------------------------------

GOOD = 0.9 * LIMIT     # a sensor the verdict must not reject
BAD = 1.1 * LIMIT      # one it must not pass
VERY_BAD = 1.5 * LIMIT


def _tolerance(true: float) -> float:
    return max(0.05, 0.2 * true)


def _predicted_off(r: Run) -> bool:
    # A prediction the document left out (null) is as far off as can be.
    return r.predicted is None or abs(r.predicted - r.true) > _tolerance(r.true)


def _low_noise(o: Outcome) -> bool:
    return o.case.noise_mv <= 3.0


def _good(o: Outcome, run: Run) -> bool:
    # A refused file has no codes: the noise-free calibration stands in for them.
    return (run.true if run.true is not None else o.aimed) <= GOOD


def _share(k: int, n: int) -> str:
    return f"{k}/{n} ({100.0 * k / n:.1f} %)" if n else "0/0"


def targets(outcomes: list, which: str) -> tuple:
    """[(name, met, figure)], {name: offending outcomes, worst first}; `which` is
    'plain' or 'smooth'. Refused files count as neither pass nor fail nor not judged."""
    rows, worst = [], {}

    def run(o):
        return getattr(o, which)

    seen = [o for o in outcomes if o.case.motion != UNSEEN and run(o) is not None]
    low = [o for o in seen if _low_noise(o)]
    high = [o for o in seen if not _low_noise(o)]

    bad_pass = [o for o in low if run(o).verdict == "pass" and run(o).true > BAD]
    rows.append(("no pass with true error > 1.1x at noise <= 3 mV", not bad_pass,
                 f"{len(bad_pass)} of {sum(run(o).verdict == 'pass' for o in low)} passes"))
    worst["pass > 1.1x, <= 3 mV"] = sorted(bad_pass, key=lambda o: -run(o).true)

    passes = [o for o in high if run(o).verdict == "pass"]
    over = [o for o in passes if run(o).true > BAD]
    far = [o for o in passes if run(o).true > VERY_BAD]
    ok = len(over) <= 0.01 * len(passes) and not far
    rows.append(("> 3 mV: <= 1 % of passes above 1.1x, none above 1.5x", ok,
                 f"{_share(len(over), len(passes))} above 1.1x, {len(far)} above 1.5x"))
    worst["pass > 1.1x, > 3 mV"] = sorted(over, key=lambda o: -run(o).true)

    good = [o for o in seen if _good(o, run(o))]
    failed = [o for o in good if run(o).verdict == "fail"]
    rows.append(("<= 2 % fail among true error <= 0.9x", len(failed) <= 0.02 * len(good),
                 _share(len(failed), len(good))))
    worst["fail at <= 0.9x"] = sorted(failed, key=lambda o: run(o).true)

    for band, cases, cap in (("<= 3 mV", low, 0.02), ("> 3 mV", high, 0.25)):
        g = [o for o in cases if _good(o, run(o))]
        # A refusal answers for the file, not for the calibration: 360-degree sweeps
        # whose positions are not equally spaced are refused naming --position none,
        # as asked. They are counted apart.
        refused = sum(run(o).verdict == "refused" for o in g)
        g = [o for o in g if run(o).verdict != "refused"]
        nj = [o for o in g if run(o).verdict == "not judged"]
        rows.append((f"not judged among true error <= 0.9x at {band}: <= {cap:.0%}",
                     len(nj) <= cap * len(g),
                     _share(len(nj), len(g)) + (f" ({refused} more refused)" if refused
                                                else "")))
        worst[f"not judged at <= 0.9x, {band}"] = sorted(nj, key=lambda o: run(o).true or 0)

    judged = [o for o in low if run(o).verdict in ("pass", "fail")]
    off = [o for o in judged if _predicted_off(run(o))]
    rows.append(("prediction within max(0.05, 20 % of true) for judged at <= 3 mV", not off,
                 f"{_share(len(judged) - len(off), len(judged))} within"))
    worst["prediction off, <= 3 mV"] = sorted(
        off, key=lambda o: -(abs((run(o).predicted or math.inf) - run(o).true)
                             - _tolerance(run(o).true)))
    return rows, worst


# --- the table --------------------------------------------------------------

def _condition_row(name: str, group: list, which: str) -> list:
    runs = [getattr(o, which) for o in group]
    count = {v: sum(r.verdict == v for r in runs) for v in ("pass", "fail", "not judged",
                                                             "refused")}
    # A refused file is counted apart, as in the targets.
    good = [(o, r) for o, r in zip(group, runs) if _good(o, r) and r.verdict != "refused"]
    nj = sum(r.verdict == "not judged" for _, r in good)
    fails = sum(r.verdict == "fail" for _, r in good)
    bad_pass = sum(r.verdict == "pass" and r.true > BAD for r in runs)
    judged = [r for o, r in zip(group, runs) if _low_noise(o) and r.verdict in ("pass", "fail")]
    within = sum(not _predicted_off(r) for r in judged)
    pct = (lambda k, n: f"{100.0 * k / n:.1f}" if n else "-")
    return [name, str(len(group)), str(count["pass"]), str(count["fail"]),
            str(count["not judged"]), str(count["refused"]), pct(nj, len(good)),
            pct(fails, len(good)), str(bad_pass), pct(within, len(judged))]


COLUMNS = ["condition", "sensors", "pass", "fail", "not judged", "refused",
           "not judged % (true <= 0.9x)", "fail % (true <= 0.9x)", "pass at true > 1.1x",
           "prediction within % (<= 3 mV, judged)"]


def condition_rows(outcomes: list, which: str) -> list:
    seen = [o for o in outcomes if o.case.motion != UNSEEN and getattr(o, which) is not None]
    rows = [_condition_row("all", seen, which)]
    for title, key, names in (
            ("output", lambda c: c.kind, KINDS),
            ("noise", lambda c: c.noise_band, [b for _, b in NOISE_BANDS]),
            ("glitch", lambda c: c.glitch, GLITCHES),
            ("motion", lambda c: c.motion, [m for m in MOTIONS if m != UNSEEN])):
        for name in names:
            group = [o for o in seen if key(o.case) == name]
            if group:
                rows.append(_condition_row(f"{title} {name}", group, which))
    for _, band in NOISE_BANDS:
        for kind in KINDS:
            group = [o for o in seen if o.case.noise_band == band and o.case.kind == kind]
            if group:
                rows.append(_condition_row(f"{kind}, noise {band}", group, which))
    unseen = [o for o in outcomes if o.case.motion == UNSEEN and getattr(o, which) is not None]
    if unseen:
        rows.append(_condition_row("uneven, no column (not in the targets)", unseen, which))
    return rows


def format_table(rows: list, markdown: bool) -> str:
    if markdown:
        lines = ["| " + " | ".join(COLUMNS) + " |",
                 "|---" + "|---:" * (len(COLUMNS) - 1) + "|"]
        lines += ["| " + " | ".join(r) + " |" for r in rows]
        return "\n".join(lines)
    heads = ["condition", "n", "pass", "fail", "nj", "refused", "nj%good", "fail%good",
             "pass>1.1x", "pred ok%"]
    widths = [max(len(h), *(len(r[k]) for r in rows)) for k, h in enumerate(heads)]
    fmt = lambda r: "  ".join(c.ljust(w) if k == 0 else c.rjust(w)   # noqa: E731
                              for k, (c, w) in enumerate(zip(r, widths)))
    return "\n".join([fmt(heads)] + [fmt(r) for r in rows])


def describe(o: Outcome, which: str) -> str:
    r, c = getattr(o, which), o.case
    pred = "-" if r.predicted is None else f"{r.predicted:.3f}"
    true = "-" if r.true is None else f"{r.true:.3f}"
    extra = "" if r.noise_percent is None else f" noise {r.noise_percent:.3f}%"
    extra += "" if r.uncertainty is None else f" +-{r.uncertainty:.3f}"
    what = ",".join(r.warnings) or r.message[:80] or "-"
    return (f"case {c.index} (--seed {c.seed} --only {c.index}) {c.kind} {c.noise_mv:.2f} mV "
            f"n={c.samples} {c.motion} glitch {c.glitch}"
            f"{'' if o.glitch_at is None else '@' + str(o.glitch_at)}: {r.verdict}, "
            f"predicted {pred}, true {true} (aimed {o.aimed:.3f}){extra} [{what}]"
            + (f" {o.file}" if o.file else ""))


# What an instrument's resolution adds to the noise, in raw codes per written step.
WRITTEN_STEP = {"analog": 0.1 * CODES_PER_MV, "pwm": 0.001 * FULL_SCALE / 90.0,
                "sent": FULL_SCALE / 4095.0, "raw360": 1.0}


def true_noise_percent(case: Case) -> float:
    """rms noise of the file as written, % of full scale: the noise drawn and the
    rounding to the written resolution."""
    sigma = case.noise_mv * CODES_PER_MV
    return math.sqrt(sigma * sigma + WRITTEN_STEP[case.kind] ** 2 / 12.0) / FULL_SCALE * 100.0


def noise_lines(outcomes: list, which: str) -> list:
    """How the command's noise estimate compares with the noise put in, by output."""
    lines = []
    for kind in KINDS:
        ratios = sorted(getattr(o, which).noise_percent / true_noise_percent(o.case)
                        for o in outcomes if o.case.kind == kind
                        and getattr(o, which) is not None
                        and getattr(o, which).noise_percent is not None)
        if ratios:
            q = lambda f: ratios[min(len(ratios) - 1, int(f * len(ratios)))]  # noqa: E731
            lines.append(f"{kind} {len(ratios)} files: median {q(0.5):.2f}, 5 % {q(0.05):.2f}, "
                         f"95 % {q(0.95):.2f}, range {ratios[0]:.2f} to {ratios[-1]:.2f}")
    return lines


def report(outcomes: list, which: str, markdown: bool, worst_count: int = 5) -> str:
    rows, worst = targets(outcomes, which)
    unseen = [o for o in outcomes if o.case.motion == UNSEEN]
    out = [format_table(condition_rows(outcomes, which), markdown), "",
           f"targets (limit {LIMIT} %; {len(unseen)} sensors with uneven motion and no "
           f"column left out: positions are assumed equally spaced)"]
    item = "- " if markdown else "  "
    out += [f"{item}{'met   ' if met else 'MISSED'} {name}: {figure}"
            for name, met, figure in rows]
    noise = noise_lines(outcomes, which)
    if noise:
        out.append("noise_percent over the noise put in (and the written resolution's):")
        out += [f"{item}{line}" for line in noise]
    for name, cases in worst.items():
        if cases:
            out.append(f"worst: {name} ({len(cases)})")
            out += [f"{item}{describe(o, which)}" for o in cases[:worst_count]]
    return "\n".join(out)


# --- main -------------------------------------------------------------------

def _work(job):
    case, keep, smooth_auto = job
    try:
        return run_case(case, keep, smooth_auto)
    except Exception as exc:  # one broken case must not end the run: it is shown
        crash = Run(-1, "refused", None, None, message=f"{type(exc).__name__}: {exc}")
        return Outcome(case, math.nan, None, crash, crash if smooth_auto else None)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--keep", metavar="DIR", help="keep the generated files in DIR")
    ap.add_argument("--smooth-auto", action="store_true",
                    help="also run each file with --smooth auto")
    ap.add_argument("--markdown", action="store_true", help="the table as markdown")
    ap.add_argument("--only", metavar="I,J,...",
                    help="run these cases and print each one's JSON document")
    args = ap.parse_args(argv)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    smooth = args.smooth_auto
    if smooth and not smooth_auto_supported():
        print("--smooth auto: the command does not take it yet; runs without it only",
              file=sys.stderr)
        smooth = False

    started = time.monotonic()
    if args.only:
        wanted = [int(x) for x in args.only.split(",")]
        cases = generate(args.seed, max(wanted) + 1)
        for i in wanted:
            o = run_case(cases[i], args.keep, smooth)
            print(describe(o, "plain"))
            print(json.dumps(o.plain.document, indent=1))
            if o.smooth is not None:
                print(describe(o, "smooth"))
        return 0

    cases = generate(args.seed, args.count)
    jobs = [(c, args.keep, smooth) for c in cases]
    if args.jobs > 1:
        with multiprocessing.get_context("fork").Pool(args.jobs) as pool:
            outcomes = pool.map(_work, jobs, chunksize=8)
    else:
        outcomes = [_work(j) for j in jobs]
    took = time.monotonic() - started

    crashed = [o for o in outcomes if o.plain.status == -1]
    print(f"truth set: {len(cases)} sensors, seed {args.seed}, {took:.0f} s with "
          f"{args.jobs} jobs; command: qarnevol calibrate FILE --output KIND [--supply 5] "
          f"[--mode360] --max-error {LIMIT} --json")
    if crashed:
        print(f"{len(crashed)} cases broke the generator or runner:")
        for o in crashed[:5]:
            print(f"  case {o.case.index}: {o.plain.message}")
    print()
    print(report(outcomes, "plain", args.markdown))
    if smooth:
        print("\nwith --smooth auto\n")
        print(report(outcomes, "smooth", args.markdown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
