"""The lot report: one self-contained HTML file (inline CSS and SVG, no script, nothing
fetched), readable in any browser and fit to mail or archive with the lot."""

from __future__ import annotations

import math
from html import escape

from .api import NODES
from .lot import CALIBRATED, ERROR, FAIL, NOT_JUDGED, PASS, counts as status_counts

__all__ = ["render", "table_row", "histogram_svg", "deviation_svg", "MAX_PLOTS"]

# Past this many failing or unjudged sensors the report would be too heavy to open;
# the rest are listed by name, and their rows are in the table like every other.
MAX_PLOTS = 300

_STATUS_COLOURS = {PASS: "#2e7d32", CALIBRATED: "#2e7d32", FAIL: "#c62828",
                   NOT_JUDGED: "#ef6c00", ERROR: "#6a1b9a"}
_STATUS_ORDER = (PASS, CALIBRATED, FAIL, NOT_JUDGED, ERROR)

_CSS = """
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; margin: 0 0 .3em; }
h2 { font-size: 1.2em; margin: 1.4em 0 .4em; border-bottom: 1px solid #ccc; }
.settings { color: #555; }
.banner { background: #fff3e0; border: 1px solid #ef6c00; padding: .5em .8em; }
.counts { display: flex; gap: .8em; flex-wrap: wrap; }
.count { border-radius: 4px; color: #fff; padding: .4em .9em; font-size: 1.1em; }
.count b { font-size: 1.4em; margin-right: .3em; }
.histograms { display: flex; gap: 1.2em; flex-wrap: wrap; }
figure { margin: 0; }
figcaption { font-weight: bold; margin-bottom: .2em; }
table { border-collapse: collapse; font-size: 12px; }
th, td { border: 1px solid #ddd; padding: 2px 6px; text-align: right; white-space: nowrap; }
th { background: #f3f3f3; position: sticky; top: 0; }
td.file, td.msg { text-align: left; }
td.msg { white-space: normal; max-width: 40em; }
td.status { color: #fff; text-align: center; }
.plots figure { margin-bottom: 1.2em; }
"""


def _shown(path: str) -> str:
    # A file name that is not UTF-8 is shown with its odd bytes as \x escapes.
    return path.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def _name(path: str) -> str:
    return escape(_shown(path))


def _fmt(x, digits: int = 3) -> str:
    return "" if x is None else f"{x:.{digits}f}"


def _code(x) -> str:
    return "" if x is None else str(x)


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
                  height: int = 200) -> str:
    """A bar chart of how many sensors fall in each range of `values`, with a dashed
    line at `marker` (the limit) when given."""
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
    if marker is not None and not whole:
        hi = max(hi, marker * 1.05)
        lo = min(lo, 0.0)
    counts, edges = np.histogram(v, bins=bins, range=(lo, hi))
    u = f" {unit.lstrip(', ')}" if unit else ""
    left, right, top, bottom = 44, 10, 10, 36
    pw, ph = width - left - right, height - top - bottom
    peak = int(counts.max())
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
                         f'width="{max(bw - 1, 0.5):.1f}" height="{h:.1f}" fill="#1565c0">'
                         f'<title>{_label(edges[k])} to {_label(edges[k + 1])}{u}: {c}'
                         f'</title></rect>')
    for t in _ticks(lo, hi):
        x = left + pw * (t - lo) / (hi - lo)
        parts.append(f'<text x="{x:.1f}" y="{top + ph + 14}" font-size="10" '
                     f'text-anchor="middle">{_label(t)}</text>')
    if marker is not None:
        x = left + pw * (marker - lo) / (hi - lo)
        parts.append(f'<line class="limit" x1="{x:.1f}" x2="{x:.1f}" y1="{top}" '
                     f'y2="{top + ph}" stroke="#c62828" stroke-dasharray="5,3">'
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
                         f'y2="{sy(y):.1f}" stroke="#c62828" stroke-dasharray="5,3"/>')
    parts.append(line(travel, before, "#9e9e9e", "before"))
    parts.append(line(travel, after, "#1565c0", "after"))
    legend = [("#9e9e9e", "before linearization"), ("#1565c0", "after")]
    if limit:
        legend.append(("#c62828", f"limit ±{limit:g} %"))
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
    return "; ".join(s)


def table_row(s: dict) -> str:
    """The table's row of one sensor's typed row."""
    colour = _STATUS_COLOURS.get(s["status"], "#555")
    codes = " ".join(_code(s[f"code_{k}"]) for k in range(NODES)) if s["code_0"] is not None \
        else ""
    result = s["message"] or ""
    if s["result_code"] not in (None, 0):
        result = f"{s['result_code']}: {result}"
    elif s["warnings"]:
        result = " ".join(s["warnings"])
    if s["notes"]:
        result = f"{result}; {s['notes']}" if result else s["notes"]
    return (f'<tr class="sensor"><td class="file">{_name(s["file"])}</td>'
            f'<td class="status" style="background:{colour}">{escape(s["status"])}</td>'
            f'<td>{_code(s["samples"])}</td><td>{_code(s["offset_code"])}</td>'
            f'<td>{_code(s["gain_code"])}</td><td>{codes}</td><td>{_code(s["clamp_code"])}</td>'
            f'<td>{_fmt(s["error_before_max_percent"])}</td>'
            f'<td>{_fmt(s["error_after_max_percent"])}</td>'
            f'<td class="msg">{escape(result)}</td></tr>')


def render(sensors, curves: dict, settings, interrupted: bool, total: int,
           rows=None) -> list:
    """The report of a lot, as pieces of text to write one after another, from its
    typed rows (in the order shown), and the deviation curves (travel, before, after)
    of the failing and unjudged sensors by file. Given `rows`, the sensors' table rows
    made already by table_row(), only the keys in lot.SUMMARY_KEYS are read from the
    sensors."""
    counts = status_counts(sensors)
    parts = ['<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">'
             '<meta name="viewport" content="width=device-width">'
             f'<title>Lot report: {len(sensors)} sensors</title><style>{_CSS}</style>'
             '</head><body>', f'<h1>Lot report: {len(sensors)} sensors</h1>',
             f'<p class="settings">{escape(_settings_line(settings))}</p>']
    if interrupted:
        parts.append(f'<p class="banner">The run was interrupted: {len(sensors)} of '
                     f'{total} files done. Run the same command with --resume for the '
                     f'rest.</p>')
    parts.append('<h2>Sensors by status</h2><div class="counts" id="counts">')
    for status in _STATUS_ORDER:
        if status in counts:
            parts.append(f'<div class="count" data-status="{escape(status)}" '
                         f'style="background:{_STATUS_COLOURS[status]}">'
                         f'<b>{counts[status]}</b>{escape(status)}</div>')
    # An unjudged sensor's codes and prediction mean nothing; they would only stretch
    # the axes. Its row and its plot show it.
    judged = [s for s in sensors if s["status"] in (PASS, FAIL, CALIBRATED)]
    parts.append(f'</div><h2>Across the lot</h2><p>The {len(judged)} calibrated and '
                 f'judged sensors.</p><div class="histograms" id="histograms">')
    parts.append(histogram_svg([s["offset_code"] for s in judged], "offset code",
                               whole=True))
    parts.append(histogram_svg([s["gain_code"] for s in judged], "gain code", whole=True))
    parts.append(histogram_svg([s["error_after_max_percent"] for s in judged],
                               "largest deviation after linearization", unit=", %",
                               marker=settings.max_error))
    parts.append("</div>")

    plotted = [s for s in sensors if s["status"] in (FAIL, NOT_JUDGED)]
    parts.append(f'<h2>Failing and unjudged sensors ({len(plotted)})</h2>'
                 f'<div class="plots" id="plots">')
    unplotted, drawn = [], 0
    for s in plotted:
        c = curves.get(s["file"])
        if c is None or drawn >= MAX_PLOTS:
            unplotted.append(s["file"])
            continue
        drawn += 1
        why = (f"largest deviation after {_fmt(s['error_after_max_percent'])} %"
               + (f"; {' '.join(s['warnings'])}" if s["warnings"] else ""))
        parts.append(deviation_svg(*c, settings.max_error,
                                   f"{_shown(s['file'])}: {s['status']}, {why}"))
    if unplotted:
        parts.append(f'<p>Not drawn ({len(unplotted)}; their rows are in the table): '
                     + ", ".join(_name(f) for f in unplotted) + "</p>")
    parts.append("</div>")

    parts.append('<h2>Every sensor</h2><table id="sensors"><thead><tr><th>file</th>'
                 '<th>status</th><th>samples</th><th>offset code</th><th>gain code</th>'
                 '<th>linearization codes 0..8</th><th>clamp code</th>'
                 '<th>largest deviation before, %</th><th>after, %</th>'
                 '<th>result, warnings, notes</th></tr></thead><tbody>')
    parts.extend(rows if rows is not None else map(table_row, sensors))
    parts.append("</tbody></table></body></html>\n")
    return parts
