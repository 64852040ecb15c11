"""The lot report: one self-contained HTML file (inline CSS and SVG, no script, nothing
fetched), readable in any browser and fit to mail or archive with the lot."""

from __future__ import annotations

import math
from html import escape

from ._files import shown as _shown
from .api import NODES
from .errors import code_text
from .plot import PALETTE
from .verdicts import CALIBRATED, ERROR, FAIL, NOT_JUDGED, PASS, counts as status_counts

__all__ = ["render", "table_row", "histogram_svg", "deviation_svg", "MAX_PLOTS", "SECTIONS"]

# Past this many failing or unjudged sensors the report would be too heavy to open;
# the rest are listed by name, and their rows are in the table like every other.
MAX_PLOTS = 300

_STATUS_COLOURS = {PASS: "#2e7d32", CALIBRATED: "#2e7d32", FAIL: "#c62828",
                   NOT_JUDGED: "#ef6c00", ERROR: "#6a1b9a"}
_STATUS_ORDER = (PASS, CALIBRATED, FAIL, NOT_JUDGED, ERROR)

# A section of its own for each status a person has to act on: its id, heading, and
# what the sensors in it have in common.
SECTIONS = (
    (ERROR, "errors", "Errors", "These files could not be read or calibrated; each "
     "message says why and what to do. Their rows hold no codes."),
    (FAIL, "fails", "Fails", "The predicted error after linearization is over the limit: "
     "do not program these codes."),
    (NOT_JUDGED, "not-judged", "Not judged", "The predicted error means nothing for these "
     "sensors: each says why and what would help."),
)

_CSS = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; max-width: 1340px; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.2em; margin: 1.4em 0 .4em; border-bottom: 1px solid #ccc; }
dl.trace { display: grid; grid-template-columns: max-content auto; gap: .1em 1em;
           color: #555; margin: 0; }
dl.trace dt { font-weight: bold; }
dl.trace dd { margin: 0; overflow-wrap: anywhere; }
.banner { background: #fff3e0; border: 1px solid #ef6c00; padding: .5em .8em; }
.counts { display: flex; gap: .8em; flex-wrap: wrap; }
.count { border-radius: 4px; color: #fff; padding: .4em .9em; font-size: 1.1em; }
.count b { font-size: 1.4em; margin-right: .3em; }
.histograms { display: flex; gap: 1.2em; flex-wrap: wrap; }
figure { margin: 0; }
figcaption { font-weight: bold; margin-bottom: .2em; }
.sensor-note { margin: 0 0 1.2em; max-width: 60em; }
.sensor-note .file { font-weight: bold; margin: 0; overflow-wrap: anywhere; }
.sensor-note p, .sensor-note ul { margin: .2em 0; }
.sensor-note code { background: #f3f3f3; padding: 0 .3em; }
table { border-collapse: collapse; font-size: 12px; }
th, td { border: 1px solid #ddd; padding: 2px 6px; text-align: right; white-space: nowrap; }
th { background: #f3f3f3; position: sticky; top: 0; white-space: normal; }
td.file, td.msg { text-align: left; }
td.file { white-space: normal; overflow-wrap: anywhere; max-width: 24em; }
td.msg { white-space: normal; max-width: 30em; }
td.status { color: #fff; text-align: center; }
"""


def _name(path: str) -> str:
    return escape(_shown(path))


def _fmt(x, digits: int = 3) -> str:
    return "" if x is None else f"{x:.{digits}f}"


def _nice_step(span: float, ticks: int = 5) -> float:
    raw = span / ticks if span > 0 else 1.0
    mag = 10 ** math.floor(math.log10(raw))
    for m in (1, 2, 2.5, 5, 10):
        if raw <= m * mag:
            return m * mag
    return 10 * mag


def _ticks(lo: float, hi: float):
    step = _nice_step(hi - lo)
    start = math.ceil(lo / step - 1e-9) * step
    out, t = [], start
    while t <= hi + step * 1e-9:
        out.append(0.0 if abs(t) < step * 1e-9 else t)
        t += step
    return out


def _label(t: float) -> str:
    return f"{t:g}"


def histogram_svg(values, title: str, unit: str = "", whole: bool = False,
                  marker: float | None = None, bins: int = 20, width: int = 360,
                  height: int = 200, cutoff: float | None = None) -> str:
    """A bar chart of how many sensors fall in each range of `values`, with a dashed
    line at `marker` (the limit) when given. With `cutoff`, the axis runs from 0 to it
    and the values beyond are counted in one overflow bar past its end, so that a few
    far ones do not squash the rest into one bar."""
    import numpy as np
    v = np.asarray([x for x in values if x is not None and math.isfinite(x)], dtype=float)
    head = (f'<figure class="histogram"><figcaption>{escape(title)}</figcaption>'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'role="img" aria-label="{escape(title)}">')
    if v.size == 0:
        return head + (f'<text x="{width / 2}" y="{height / 2}" text-anchor="middle">'
                       f'no calibrated sensor</text></svg></figure>')
    lo, hi = float(v.min()), float(v.max())
    if whole:  # one bar per code while they fit, so that neighbouring codes never merge
        lo, hi = lo - 0.5, hi + 0.5
        bins = int(hi - lo) if hi - lo <= 40 else bins
    elif hi == lo:
        lo, hi = lo - 0.5, hi + 0.5
    over = 0
    if cutoff is not None and not whole:
        lo, hi = min(lo, 0.0), cutoff
        over = int((v > cutoff).sum())
        v = v[v <= cutoff]
    elif marker is not None and not whole:
        hi = max(hi, marker * 1.05)
        lo = min(lo, 0.0)
    counts, edges = np.histogram(v, bins=bins, range=(lo, hi))
    u = f" {unit.lstrip(', ')}" if unit else ""
    left, right, top, bottom = 44, 10, 10, 36
    if cutoff is not None and not whole:
        right = 46  # room for the overflow bar and its label
    pw, ph = width - left - right, height - top - bottom
    peak = max(int(counts.max()) if counts.size else 0, over, 1)
    parts = [head]
    for t in _ticks(0, peak):
        y = top + ph - ph * t / peak
        parts.append(f'<line x1="{left}" x2="{left + pw}" y1="{y:.1f}" y2="{y:.1f}" '
                     f'stroke="#eee"/><text x="{left - 4}" y="{y + 4:.1f}" font-size="10" '
                     f'text-anchor="end">{int(t)}</text>')
    bw = pw / len(counts)
    for k, c in enumerate(counts.tolist()):
        if c:
            h = ph * c / peak
            parts.append(f'<rect class="bar" x="{left + k * bw:.1f}" y="{top + ph - h:.1f}" '
                         f'width="{max(bw - 1, 0.5):.1f}" height="{h:.1f}" fill="{PALETTE["after"]}">'
                         f'<title>{_label(edges[k])} to {_label(edges[k + 1])}{u}: {c}'
                         f'</title></rect>')
    for t in _ticks(lo, hi):
        x = left + pw * (t - lo) / (hi - lo)
        parts.append(f'<text x="{x:.1f}" y="{top + ph + 14}" font-size="10" '
                     f'text-anchor="middle">{_label(t)}</text>')
    if cutoff is not None and not whole:
        x = left + pw + 16
        if over:
            h = ph * over / peak
            parts.append(f'<rect class="bar overflow" x="{x:.1f}" y="{top + ph - h:.1f}" '
                         f'width="{max(bw - 1, 6):.1f}" height="{h:.1f}" '
                         f'fill="{PALETTE["limit"]}"><title>over {_label(cutoff)}{u}: '
                         f'{over}</title></rect>')
        parts.append(f'<text x="{x + 6:.1f}" y="{top + ph + 26}" font-size="10" '
                     f'text-anchor="middle">&gt;{_label(cutoff)}</text>')
    if marker is not None:
        x = left + pw * (marker - lo) / (hi - lo)
        parts.append(f'<line class="limit" x1="{x:.1f}" x2="{x:.1f}" y1="{top}" '
                     f'y2="{top + ph}" stroke="{PALETTE["limit"]}" stroke-dasharray="5,3">'
                     f'<title>limit {_label(marker)}{u}</title></line>')
    parts.append(f'<line x1="{left}" x2="{left + pw}" y1="{top + ph}" y2="{top + ph}" '
                 f'stroke="#444"/><text x="{left + pw / 2}" y="{height - 4}" font-size="11" '
                 f'text-anchor="middle">{escape(title)}{escape(unit)}</text>'
                 f'<text x="10" y="{top + ph / 2}" font-size="11" text-anchor="middle" '
                 f'transform="rotate(-90 10 {top + ph / 2})">sensors</text>')
    parts.append("</svg></figure>")
    return "".join(parts)


def deviation_svg(travel, before, after, limit: float | None, title: str,
                  width: int = 640, height: int = 240) -> str:
    """Deviation from the ideal line over the travel, before and after linearization,
    with the limit when there is one."""
    values = [x for x in before + after if math.isfinite(x)]
    lo = min(values + [0.0] + ([-limit] if limit else []))
    hi = max(values + [0.0] + ([limit] if limit else []))
    if hi == lo:
        lo, hi = lo - 1, hi + 1
    pad = (hi - lo) * 0.05
    lo, hi = lo - pad, hi + pad
    left, right, top, bottom = 50, 150, 10, 34
    pw, ph = width - left - right, height - top - bottom

    def sx(t):
        return left + pw * t / 100.0

    def sy(d):
        return top + ph - ph * (d - lo) / (hi - lo)

    def line(xs, ys, colour, cls):
        pts = " ".join(f"{sx(x):.1f},{sy(y):.1f}" for x, y in zip(xs, ys) if math.isfinite(y))
        return (f'<polyline class="{cls}" points="{pts}" fill="none" stroke="{colour}" '
                f'stroke-width="1.2"/>')

    parts = [f'<figure class="sensor-plot"><figcaption>{escape(title)}</figcaption>'
             f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'role="img" aria-label="deviation of {escape(title)}">']
    for t in _ticks(lo, hi):
        parts.append(f'<line x1="{left}" x2="{left + pw}" y1="{sy(t):.1f}" y2="{sy(t):.1f}" '
                     f'stroke="#eee"/><text x="{left - 4}" y="{sy(t) + 4:.1f}" font-size="10" '
                     f'text-anchor="end">{_label(t)}</text>')
    for t in range(0, 101, 20):
        parts.append(f'<text x="{sx(t):.1f}" y="{top + ph + 14}" font-size="10" '
                     f'text-anchor="middle">{t}</text>')
    if limit:
        for y in (limit, -limit):
            parts.append(f'<line x1="{left}" x2="{left + pw}" y1="{sy(y):.1f}" '
                         f'y2="{sy(y):.1f}" stroke="{PALETTE["limit"]}" stroke-dasharray="5,3"/>')
    parts.append(line(travel, before, PALETTE["before"], "before"))
    parts.append(line(travel, after, PALETTE["after"], "after"))
    legend = [(PALETTE["before"], "before linearization"), (PALETTE["after"], "after")]
    if limit:
        legend.append((PALETTE["limit"], f"limit ±{limit:g} %"))
    for k, (colour, text) in enumerate(legend):
        y = top + 12 + 16 * k
        parts.append(f'<line x1="{left + pw + 10}" x2="{left + pw + 30}" y1="{y - 4}" '
                     f'y2="{y - 4}" stroke="{colour}" stroke-width="2"/>'
                     f'<text x="{left + pw + 34}" y="{y}" font-size="11">{text}</text>')
    parts.append(f'<line x1="{left}" x2="{left + pw}" y1="{top + ph}" y2="{top + ph}" '
                 f'stroke="#444"/><text x="{left + pw / 2}" y="{height - 4}" font-size="11" '
                 f'text-anchor="middle">travel, %</text>'
                 f'<text x="12" y="{top + ph / 2}" font-size="11" text-anchor="middle" '
                 f'transform="rotate(-90 12 {top + ph / 2})">deviation, % of full scale</text>')
    parts.append("</svg></figure>")
    return "".join(parts)


def _settings_line(settings) -> str:
    s = [f"output {settings.output}"]
    if settings.supply is not None:
        s.append(f"supply {settings.supply:g} V")
    if settings.output == "raw":
        s.append(f"output type {settings.output_type}")
    s.append(f"low raw {settings.low:g}, high raw {settings.high:g}")
    flags = [n for n, on in (("reverse", settings.reverse), ("invert", settings.invert),
                             ("360-degree mode", settings.mode360)) if on]
    if flags:
        s.append(", ".join(flags))
    s.append(f"limit {settings.max_error:g} %" if settings.max_error is not None
             else "no limit (--max-error not given)")
    reader = settings.cells()["reader_options"]
    if reader:
        s.append(f"read with {reader}")
    return "; ".join(s)


def _message(s: dict, shown: str) -> str:
    """A row's message as the report shows it: the file as shown, not its full path."""
    return _shown((s["message"] or "").replace(s["file"], shown))


def table_row(s: dict, shown: str, index: int) -> str:
    """The table's row of one sensor's typed row. The sentences are in the sections
    above, which an error row links to; the table keeps the ids and the notes."""
    colour = _STATUS_COLOURS.get(s["status"], "#555")
    codes = " ".join(code_text(s[f"code_{k}"]) for k in range(NODES)) if s["code_0"] is not None \
        else ""
    result = ""
    if s["status"] == ERROR:
        code = f"result code {s['result_code']}: " if s["result_code"] not in (None, 0) \
            else ""
        result = f'<a href="#s{index}">{escape(code)}see Errors</a>'
    elif s["warnings"]:
        result = escape(" ".join(s["warnings"]))
    if s["notes"]:
        note = escape(_shown(s["notes"]))
        result = f"{result}; {note}" if result else note
    return (f'<tr class="sensor"><td class="file" title="{_name(s["file"])}">'
            f'{_name(shown)}</td>'
            f'<td class="status" style="background:{colour}">{escape(s["status"])}</td>'
            f'<td>{code_text(s["samples"])}</td><td>{code_text(s["offset_code"])}</td>'
            f'<td>{code_text(s["gain_code"])}</td><td>{codes}</td><td>{code_text(s["clamp_code"])}</td>'
            f'<td>{_fmt(s["error_before_max_percent"])}</td>'
            f'<td>{_fmt(s["error_after_max_percent"])}</td>'
            f'<td>{_fmt(s.get("uncertainty_percent"))}</td>'
            f'<td>{_fmt(s.get("noise_percent"))}</td>'
            f'<td class="msg">{result}</td></tr>')


def _deviation_cutoff(values, limit):
    """Where the histogram of the largest deviations ends: twice the limit, so that the
    margin of the passing sensors shows; without one, past a few far values."""
    if limit:
        return 2.0 * limit
    v = sorted(x for x in values if x is not None and math.isfinite(x))
    if len(v) < 10:
        return None
    typical = v[int(0.9 * (len(v) - 1))]
    return 2.0 * typical if v[-1] > 4.0 * typical > 0 else None


def _trace(head: dict, settings) -> str:
    """What production records need to know of the run: versions, every setting, when,
    where, and what was searched."""
    items = [("tool", f"qarnevol {head['tool_version']}, library {head['library_version']}"),
             ("settings", _settings_line(settings)),
             ("started", head["started"]), ("host", head["host"])]
    if head.get("station"):
        items.append(("station", head["station"]))
    items.append(("searched", ", ".join(head["paths"])))
    return ('<dl class="trace" id="trace">'
            + "".join(f"<dt>{k}</dt><dd>{escape(_shown(str(v)))}</dd>" for k, v in items)
            + "</dl>")


def _note(s: dict, curves: dict, limit, draw: bool) -> str:
    """A sensor's entry in its status's section: its sentence, its warnings (the id as
    data beside the sentence that says what to do), and its deviation plot."""
    parts = [f'<div class="sensor-note" id="s{s["index"]}" data-status="{escape(s["status"])}">'
             f'<p class="file">{_name(s["shown"])}</p>']
    message = _message(s, s["shown"])
    if s["status"] == ERROR and s["result_code"] not in (None, 0):
        message = f"library result code {s['result_code']}: {message}"
    if message:
        parts.append(f'<p class="sentence">{escape(message)}</p>')
    warnings = list(zip(s["warnings"] or [], s["warning_messages"] or []))
    if warnings:
        parts.append('<ul class="warnings">' + "".join(
            f'<li><code class="id">{escape(w)}</code> {escape(_shown(text))}</li>'
            for w, text in warnings) + "</ul>")
    c = curves.get(s["index"])
    if draw and c is not None:
        parts.append(deviation_svg(*c, limit, f"deviation of {_shown(s['shown'])}"))
    parts.append("</div>")
    return "".join(parts)


def render(sensors, curves: dict, settings, interrupted: bool, total: int, rows,
           head: dict) -> list:
    """The report of a lot, as pieces of text to write one after another, from the
    summaries of its rows (lot.SUMMARY_KEYS, `index` and `shown`) in the lot's order,
    their table rows made by table_row(), the deviation curves (travel, before, after)
    of the failing and unjudged sensors by index, and results.json's head."""
    counts = status_counts(sensors)
    parts = ['<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">'
             f'<meta name="generator" content="{escape(head["generator"])}">'
             '<meta name="viewport" content="width=device-width">'
             f'<title>Lot report: {len(sensors)} sensors</title><style>{_CSS}</style>'
             '</head><body>', f'<h1>Lot report: {len(sensors)} sensors</h1>',
             _trace(head, settings)]
    if interrupted:
        parts.append(f'<p class="banner">The run was interrupted: {len(sensors)} of '
                     f'{total} files done. Run the same command with --resume for the '
                     f'rest.</p>')
    parts.append('<h2>Sensors by status</h2><div class="counts" id="counts">')
    for status in _STATUS_ORDER:
        if status in counts:
            parts.append(f'<a class="count" data-status="{escape(status)}" '
                         f'style="background:{_STATUS_COLOURS[status]}"'
                         + "".join(f' href="#{sid}"' for st, sid, _, _ in SECTIONS
                                   if st == status)
                         + f'><b>{counts[status]}</b>{escape(status)}</a>')
    # An unjudged sensor's codes and prediction mean nothing; they would only stretch
    # the axes. Its section shows it.
    judged = [s for s in sensors if s["status"] in (PASS, FAIL, CALIBRATED)]
    deviations = [s["error_after_max_percent"] for s in judged]
    cutoff = _deviation_cutoff(deviations, settings.max_error)
    parts.append(f'</div><h2>Across the lot</h2><p>The {len(judged)} calibrated and '
                 f'judged sensors.</p><div class="histograms" id="histograms">')
    parts.append(histogram_svg([s["offset_code"] for s in judged], "offset code",
                               whole=True))
    parts.append(histogram_svg([s["gain_code"] for s in judged], "gain code", whole=True))
    parts.append(histogram_svg(deviations, "largest deviation after linearization",
                               unit=", %", marker=settings.max_error, cutoff=cutoff))
    parts.append("</div>")

    drawn = 0
    for status, sid, heading, intro in SECTIONS:
        members = [s for s in sensors if s["status"] == status]
        parts.append(f'<section class="status" id="{sid}" data-status="{escape(status)}">'
                     f'<h2>{heading} ({len(members)})</h2>')
        if not members:
            parts.append("<p>None.</p></section>")
            continue
        parts.append(f"<p>{escape(intro)}</p>")
        for s in members:
            draw = status != ERROR and drawn < MAX_PLOTS and s["index"] in curves
            drawn += draw
            parts.append(_note(s, curves, settings.max_error, draw))
        parts.append("</section>")

    parts.append('<h2>Every sensor</h2><table id="sensors"><thead><tr><th>file</th>'
                 '<th>status</th><th>samples</th><th>offset code</th><th>gain code</th>'
                 '<th>linearization codes 0..8</th><th>clamp code</th>'
                 '<th>largest deviation before, %</th><th>after, %</th><th>\u00b1, %</th>'
                 '<th>noise, %</th>'
                 '<th>warnings, notes</th></tr></thead><tbody>')
    parts.extend(rows)
    parts.append("</tbody></table></body></html>\n")
    return parts
