"""The calibration plot: output over the travel, and the deviation from the ideal line."""

from __future__ import annotations

import os

import numpy as np

from . import api
from .quality import FULL_SCALE, POINTS_BETWEEN

__all__ = ["plot_calibration", "FORMATS"]

FORMATS = (".png", ".svg", ".pdf")


def plot_calibration(path: str, quality, title: str, output_type: int,
                     name: str | None = None) -> None:
    """Write the two-panel plot of check()'s `quality` to `path`; the format follows the
    extension of `name` (by default `path`), so that a temporary file can be written."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fmt_ext = os.path.splitext(name or path)[1].lower().lstrip(".")
    order = np.argsort(quality.travel, kind="stable")
    x = quality.travel[order]
    sample_pts = np.zeros(quality.travel.shape[0], dtype=bool)
    sample_pts[::POINTS_BETWEEN + 1] = True
    sample_pts = sample_pts[order]
    before = ((quality.pos0 - quality.ideal) / FULL_SCALE * 100.0)[order]
    after = ((quality.pos1 - quality.ideal) / FULL_SCALE * 100.0)[order]

    fig = plt.figure(figsize=(9, 8))
    grid = fig.add_gridspec(3, 1, height_ratios=[3, 2, 0.85], hspace=0.14)
    top = fig.add_subplot(grid[0])
    bottom = fig.add_subplot(grid[1], sharex=top)
    key = fig.add_subplot(grid[2])
    key.axis("off")
    try:
        handles = []
        handles += top.plot(x[sample_pts], quality.raw[order][sample_pts], ".", ms=2,
                            color="0.55", label="measured samples (raw code)")
        handles += top.plot(x, quality.ideal[order], "-", lw=1.2, color="black",
                            label="ideal line")
        handles += top.plot(x, quality.pos0[order], "-", lw=1.2, color="tab:red",
                            label="before linearization")
        handles += top.plot(x, quality.pos1[order], "-", lw=1.2, color="tab:blue",
                            label="after linearization")
        top.set_ylabel("output (raw code)")
        top.set_ylim(-1500, FULL_SCALE + 1500)
        top.set_title(title, fontsize=10)
        top.grid(True, alpha=0.3)
        top.tick_params(labelbottom=False)
        right = top.secondary_yaxis(
            "right", functions=(lambda r: np.asarray(api.raw_to_percent(r, output_type)),
                                lambda p: np.asarray(api.percent_to_raw(p, output_type))))
        right.set_ylabel("output (%)")

        bottom.axhline(0.0, color="black", lw=0.8)
        for values, summary, color, when in (
                (before, quality.error_before, "tab:red", "before linearization"),
                (after, quality.error_after, "tab:blue", "after linearization")):
            bottom.plot(x, values, "-", lw=1.2, color=color)
            k = int(np.argmin(np.abs(x - summary.max_at_travel_percent)))
            handles += bottom.plot(
                [x[k]], [values[k]], "o", color=color, ms=6, mfc="none", mew=1.5,
                label=f"largest {when}: {summary.max_percent:.3f} % at "
                      f"{summary.max_at_travel_percent:.1f} % travel")
        limit = quality.max_error_percent
        if limit is not None:
            for sign in (1, -1):
                line = bottom.axhline(sign * limit, color="tab:green", lw=1.0, ls="--",
                                      label=f"limit \u00b1{limit:g} % "
                                            f"(verdict: {quality.verdict})")
            handles.append(line)
        bottom.set_xlabel("travel (%)")
        bottom.set_ylabel("deviation from the ideal line\n(% of full scale)")
        bottom.set_xlim(0, 100)
        lim = max(quality.error_before.max_percent, quality.error_after.max_percent,
                  limit or 0.0, 0.05) * 1.15
        bottom.set_ylim(-lim, lim)
        bottom.grid(True, alpha=0.3)
        # The legend has a panel of its own, so it covers no curve and no label.
        key.legend(handles=handles, loc="center", ncol=2, fontsize=8, frameon=False)
        fig.subplots_adjust(left=0.1, right=0.9, top=0.95, bottom=0.02)
        # No version stamps or dates, so that drawing the same calibration again writes
        # the same file.
        metadata = {"png": {"Software": None}, "svg": {"Date": None},
                    "pdf": {"CreationDate": None}}.get(fmt_ext)
        fig.savefig(path, dpi=100, metadata=metadata, format=fmt_ext)
    finally:
        plt.close(fig)
