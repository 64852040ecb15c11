"""The calibration plot: output over the travel, and the deviation from the ideal line."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import api

__all__ = ["Deviation", "deviation", "plot_calibration", "FORMATS"]

FORMATS = (".png", ".svg", ".pdf")
FULL_SCALE = 65535.0


@dataclass(frozen=True)
class Deviation:
    """Simulated output against the ideal line, in percent of the raw full scale."""
    travel: np.ndarray   # position of each sample along the travel, 0..100 %
    ideal: np.ndarray
    pos0: np.ndarray
    pos1: np.ndarray
    before: np.ndarray   # (pos0 - ideal) in % of full scale
    after: np.ndarray    # (pos1 - ideal) in % of full scale

    @property
    def largest_before(self) -> float:
        return float(np.max(np.abs(self.before)))

    @property
    def largest_after(self) -> float:
        return float(np.max(np.abs(self.after)))


def deviation(raw, result: api.Calibration, low: float, high: float, reverse=False,
              invert=False, mode360=False) -> Deviation:
    """Simulate the calibrated sensor at every raw sample and compare with the ideal line."""
    raw = np.asarray(raw, dtype=np.float64)
    n = raw.shape[0]
    sim = api.simulate(raw, result.offset_code, result.gain_code, result.linearization_codes,
                       reverse, invert, mode360)
    ideal = api.ideal_line(n, low, high, reverse, invert)
    travel = np.linspace(0.0, 100.0, n)
    if reverse:  # the travel starts at the last sample
        travel = travel[::-1]
    return Deviation(travel, ideal, sim.pos0, sim.pos1,
                     (sim.pos0 - ideal) / FULL_SCALE * 100.0,
                     (sim.pos1 - ideal) / FULL_SCALE * 100.0)


def plot_calibration(path: str, raw, dev: Deviation, title: str, output_type: int) -> None:
    """Write the two-panel plot to `path`; the format follows its extension."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    order = np.argsort(dev.travel, kind="stable")
    x = dev.travel[order]
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 8), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    try:
        top.plot(x, np.asarray(raw)[order], ".", ms=2, color="0.55",
                 label="measured samples (raw code)")
        top.plot(x, dev.ideal[order], "-", lw=1.2, color="black", label="ideal line")
        top.plot(x, dev.pos0[order], "-", lw=1.2, color="tab:red",
                 label="simulated output before linearization (pos0)")
        top.plot(x, dev.pos1[order], "-", lw=1.2, color="tab:blue",
                 label="simulated output after linearization (pos1)")
        top.set_ylabel("output (raw code)")
        top.set_ylim(-1500, FULL_SCALE + 1500)
        top.set_title(title)
        top.grid(True, alpha=0.3)
        top.legend(loc="best", fontsize=8)
        right = top.secondary_yaxis(
            "right", functions=(lambda r: np.asarray(api.raw_to_percent(r, output_type)),
                                lambda p: np.asarray(api.percent_to_raw(p, output_type))))
        right.set_ylabel("output (%)")

        bottom.axhline(0.0, color="black", lw=0.8)
        for values, color, when in ((dev.before, "tab:red", "before"),
                                    (dev.after, "tab:blue", "after")):
            v = values[order]
            bottom.plot(x, v, "-", lw=1.2, color=color, label=f"{when} linearization")
            k = int(np.argmax(np.abs(v)))
            bottom.plot([x[k]], [v[k]], "o", color=color, ms=5)
            bottom.annotate(f"largest {when}: {abs(v[k]):.3f} % FS",
                            (x[k], v[k]), textcoords="offset points",
                            xytext=(8, 8 if v[k] >= 0 else -14), color=color, fontsize=9,
                            fontweight="bold")
        bottom.set_xlabel("travel (%)")
        bottom.set_ylabel("deviation from ideal line (% of full scale)")
        bottom.set_xlim(0, 100)
        lim = max(dev.largest_before, dev.largest_after, 0.05) * 1.3
        bottom.set_ylim(-lim, lim)
        bottom.grid(True, alpha=0.3)
        bottom.legend(loc="lower left", fontsize=8)
        fig.tight_layout()
        # No version stamps or dates, so that drawing the same calibration again writes
        # the same file.
        ext = str(path).lower().rsplit(".", 1)[-1]
        metadata = {"png": {"Software": None}, "svg": {"Date": None},
                    "pdf": {"CreationDate": None}}.get(ext)
        fig.savefig(path, dpi=100, metadata=metadata)
    finally:
        plt.close(fig)
