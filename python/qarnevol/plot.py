"""The calibration plot: output over the travel, the deviation from the ideal line, and
what the verdict says about them."""

from __future__ import annotations

import os
import sys
import textwrap

import numpy as np

from . import api
from ._files import shown
from .inputs import InputError
from .quality import FULL_SCALE, PERCENT_PER_CODE

__all__ = ["plot_calibration", "require_matplotlib", "FORMATS", "PALETTE"]

FORMATS = (".png", ".svg", ".pdf")

# One meaning, one colour, in this plot and in the lot report alike.
PALETTE = {
    "samples": "#9e9e9e",   # the measured samples
    "ideal": "#212121",     # the ideal line
    "before": "#ef6c00",    # before linearization
    "after": "#1565c0",     # after linearization
    "limit": "#c62828",     # the limit, and what lies beyond it
}

# A deviation axis reaching past this many times the typical size of the curves is cut
# there: one glitch of volts would otherwise flatten the real curve into a line.
CLIP_FACTOR = 3.0


def require_matplotlib() -> None:
    """InputError naming the package when matplotlib cannot be imported."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise InputError(f"--plot: matplotlib is not installed for {sys.executable}: "
                         f"install python3-matplotlib, or leave out --plot") from None


def _deviation_limit(curves, limit) -> float:
    """The half-height of the deviation axis: the curves' largest deviation, unless a
    few points (a glitch) reach far beyond what the rest of the curves do."""
    v = np.abs(np.concatenate(curves))
    v = v[np.isfinite(v)]
    largest = float(v.max()) if v.size else 0.0
    floor = max(limit or 0.0, 0.05)
    # The 98th percentile: a glitch moves at most a few dozen of the evaluated points.
    typical = float(np.percentile(v, 98)) if v.size else 0.0
    if largest > CLIP_FACTOR * max(typical, floor):
        return CLIP_FACTOR * max(typical, floor) / 1.15
    return max(largest, floor)


def _position_axis(quality, positions):
    """The travel percent of each point as a position, by the samples' own positions."""
    travel_at_sample = quality.travel[::quality.step_points]
    order = np.argsort(travel_at_sample, kind="stable")
    p = np.asarray(positions, dtype=float)
    return lambda t: np.interp(t, travel_at_sample[order], p[order])


def plot_calibration(path: str, quality, title: str, output_type: int,
                     name: str | None = None, result=None, verdict: str | None = None,
                     positions=None, position_label: str | None = None) -> None:
    """Write the plot of check()'s `quality` to `path`; the format follows the extension
    of `name` (by default `path`), so that a temporary file can be written. `result`'s
    codes, the `verdict` sentence and the warnings are written into the figure.
    `positions`, one per calibrated sample, put the x axis in their unit
    (`position_label`) instead of travel percent."""
    require_matplotlib()
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fmt_ext = os.path.splitext(name or path)[1].lower().lstrip(".")
    order = np.argsort(quality.travel, kind="stable")
    x = quality.travel[order]
    sample_pts = np.zeros(quality.travel.shape[0], dtype=bool)
    sample_pts[::quality.step_points] = True
    sample_pts = sample_pts[order]
    before = ((quality.pos0 - quality.ideal) * PERCENT_PER_CODE)[order]
    after = ((quality.pos1 - quality.ideal) * PERCENT_PER_CODE)[order]
    to_x = (lambda t: t) if positions is None else _position_axis(quality, positions)
    xs = to_x(x)

    fig = plt.figure(figsize=(9, 10))
    grid = fig.add_gridspec(3, 1, height_ratios=[3, 2, 2.1], hspace=0.14)
    top = fig.add_subplot(grid[0])
    bottom = fig.add_subplot(grid[1], sharex=top)
    key = fig.add_subplot(grid[2])
    key.axis("off")
    try:
        handles = []
        # The samples as measured, glitches and all; the curves are the noise-free ones.
        handles += top.plot(to_x(quality.travel[::quality.step_points]), quality.measured,
                            ".", ms=2,
                            color=PALETTE["samples"], label="measured samples (raw code)")
        handles += top.plot(xs, quality.ideal[order], "-", lw=1.2, color=PALETTE["ideal"],
                            label="ideal line")
        handles += top.plot(xs, quality.pos0[order], "-", lw=1.2, color=PALETTE["before"],
                            label="before linearization")
        handles += top.plot(xs, quality.pos1[order], "-", lw=1.2, color=PALETTE["after"],
                            label="after linearization")
        top.set_ylabel("output (raw code)")
        top.set_ylim(-1500, FULL_SCALE + 1500)
        top.set_title(shown(title), fontsize=10)
        top.grid(True, alpha=0.3)
        top.tick_params(labelbottom=False)
        right = top.secondary_yaxis(
            "right", functions=(lambda r: np.asarray(api.raw_to_percent(r, output_type)),
                                lambda p: np.asarray(api.percent_to_raw(p, output_type))))
        right.set_ylabel("output (%)")

        limit = quality.max_error_percent
        lim = _deviation_limit((before, after), limit) * 1.15
        bottom.axhline(0.0, color=PALETTE["ideal"], lw=0.8)
        clipped = False
        for values, summary, color, when in (
                (before, quality.error_before, PALETTE["before"], "before linearization"),
                (after, quality.error_after, PALETTE["after"], "after linearization")):
            bottom.plot(xs, np.clip(values, -lim, lim), "-", lw=1.2, color=color)
            k = int(np.argmin(np.abs(x - summary.max_at_travel_percent)))
            if abs(values[k]) <= lim:
                handles += bottom.plot(
                    [xs[k]], [values[k]], "o", color=color, ms=6, mfc="none", mew=1.5,
                    label=f"largest {when}: {summary.max_percent:.3f} % at "
                          f"{summary.max_at_travel_percent:.1f} % travel")
            beyond = np.abs(values) > lim
            if beyond.any():
                # Each run of clipped points gets a marker at the edge with its extreme.
                clipped = True
                idx = np.flatnonzero(beyond)
                runs = np.split(idx, np.flatnonzero(np.diff(idx) > 1) + 1)
                for run in runs:
                    j = run[int(np.argmax(np.abs(values[run])))]
                    sign = 1.0 if values[j] > 0 else -1.0
                    bottom.plot([xs[j]], [sign * lim * 0.97], "^" if sign > 0 else "v",
                                color=color, ms=8)
                    bottom.annotate(f"{values[j]:.2f} %", (xs[j], sign * lim * 0.97),
                                    textcoords="offset points", xytext=(6, -4 * sign),
                                    fontsize=7, color=color)
        if clipped:
            handles += bottom.plot([], [], "^", color="0.3", ms=8,
                                   label="beyond the axis (a glitch): its value written")
        if limit is not None:
            for sign in (1, -1):
                line = bottom.axhline(sign * limit, color=PALETTE["limit"], lw=1.0, ls="--",
                                      label=f"limit \u00b1{limit:g} %")
            handles.append(line)
        bottom.set_xlabel(position_label or "travel (%)")
        bottom.set_ylabel("deviation from the ideal line\n(% of full scale)")
        if positions is None:
            bottom.set_xlim(0, 100)
        else:
            bottom.set_xlim(float(xs.min()), float(xs.max()))
        bottom.set_ylim(-lim, lim)
        bottom.grid(True, alpha=0.3)
        # The legend and the verdict have a panel of their own, covering no curve.
        key.legend(handles=handles, loc="upper center", ncol=2, fontsize=8, frameon=False)
        key.text(0.0, 0.52, _summary_text(quality, result, verdict), va="top", ha="left",
                 fontsize=8, family="monospace", transform=key.transAxes)
        fig.subplots_adjust(left=0.1, right=0.9, top=0.96, bottom=0.01)
        # No version stamps or dates, so that drawing the same calibration again writes
        # the same file.
        metadata = {"png": {"Software": None}, "svg": {"Date": None},
                    "pdf": {"CreationDate": None}}.get(fmt_ext)
        fig.savefig(path, dpi=100, metadata=metadata, format=fmt_ext)
    finally:
        plt.close(fig)


def _summary_text(quality, result, verdict: str | None) -> str:
    """The verdict, the codes and the warnings, as lines written in the figure."""
    lines = []
    if verdict is not None:
        lines += textwrap.wrap(f"verdict: {verdict}", 110, subsequent_indent="  ")
    if result is not None:
        codes = " ".join(f"{c:.0f}" for c in result.linearization_codes)
        lines.append(f"codes: offset {result.offset_code:.0f}, gain {result.gain_code:.0f}, "
                     f"linearization {codes}, clamp {result.clamp_code:.0f}")
    if quality.warnings:
        for w in quality.warnings:
            lines += textwrap.wrap(f"warning {w.id}: {w.message}", 110,
                                   subsequent_indent="  ")
    else:
        lines.append("warnings: none")
    return "\n".join(lines[:14] + (["  ..."] if len(lines) > 14 else []))
