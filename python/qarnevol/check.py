"""How far a calibration can be trusted: the predicted error, quality checks and a verdict.

The predicted error compares the library's own simulation of the calibrated IC with
the ideal line, at every sample and at POINTS_BETWEEN equally spaced points strictly
between neighbouring samples: a linearization can fit the samples and miss what lies
between them. Nothing here changes a calibration; it says whether to program it.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from . import api
from .errors import CalibrationError, fmt

__all__ = ["check", "Quality", "ErrorSummary", "CheckWarning", "POINTS_BETWEEN",
           "FULL_SCALE", "WARNING_IDS", "UNJUDGED", "VERDICTS", "THRESHOLDS"]

FULL_SCALE = 65535.0
TURN = 65536.0            # input counts in one turn, for the short way round in 360 mode
POINTS_BETWEEN = 7        # evaluated points strictly between two neighbouring samples
_SUB = POINTS_BETWEEN + 1
NODE_STEP = 8192.0
LINEARIZATION_LIMIT = 127

# Every threshold of the checks, by name; python/README.md gives the reasons.
THRESHOLDS = {
    # Samples per linearization segment (8192 codes of the ideal line) at the least.
    "samples_per_segment": 2.0,
    # Share of the travel at each end over which the sensor must move, and the least
    # share of the sweep's mean movement it must make there.
    "end_share": 0.05,
    "end_movement": 0.25,
    # A sample is an outlier when it lies further than this from the midpoint of its
    # neighbours, in robust standard deviations of that distance, and by at least
    # outlier_floor percent of full scale.
    "outlier_sigmas": 8.0,
    "outlier_floor_percent": 0.2,
    # The simulated output before linearization, fitted against the ideal line, must
    # rise at least this much per code of the ideal line, in its direction.
    "direction_slope": 0.5,
    # The output is flat when its whole range is below this share of the ideal span.
    "flat_share": 0.01,
    # A simulated output at 0 or 65535 counts as saturated only where the ideal line
    # is further than this from that rail, in percent of full scale.
    "rail_margin_percent": 0.5,
}

# Warning ids in the order they are reported; those in UNJUDGED make the predicted
# error meaningless, so a verdict is never a pass with one of them.
WARNING_IDS = (
    "too_few_samples", "zero_gain", "flat_output", "direction_mismatch",
    "output_saturated", "linearization_saturated", "still_at_start", "still_at_end",
    "outlier_at_node", "outlier_sample",
)
UNJUDGED = frozenset({"too_few_samples", "zero_gain", "flat_output", "direction_mismatch",
                      "outlier_at_node"})
VERDICTS = ("pass", "fail", "not judged")


@dataclass(frozen=True)
class ErrorSummary:
    """Deviation of the simulated output from the ideal line, in percent of 65535."""
    max_percent: float            # largest |deviation|
    rms_percent: float            # root mean square over every evaluated point
    max_at_travel_percent: float  # where the largest lies: 0 at the start of the travel


@dataclass(frozen=True)
class CheckWarning:
    """One finding: a stable snake_case id, one sentence for the user, and the index
    of the sample it is about (or None)."""
    id: str
    message: str
    index: int | None = None


@dataclass(frozen=True, eq=False)
class Quality:
    """The outcome of check(). The arrays hold every evaluated point in sample order
    (the samples and the points between them): travel position in percent, raw
    input code, ideal line, and simulated output before (pos0) and after (pos1)
    linearization, in raw output codes."""
    error_before: ErrorSummary
    error_after: ErrorSummary
    warnings: tuple
    verdict: str | None            # None when no max_error was given
    max_error_percent: float | None
    travel: np.ndarray
    raw: np.ndarray
    ideal: np.ndarray
    pos0: np.ndarray
    pos1: np.ndarray

    @property
    def judged(self) -> bool:
        """False when a warning makes the predicted error meaningless."""
        return not any(w.id in UNJUDGED for w in self.warnings)

    @property
    def warning_ids(self) -> tuple:
        return tuple(w.id for w in self.warnings)


def check(result: api.Calibration, samples, output: str = "raw", supply: float | None = None,
          low=None, high=None, reverse=False, invert=False, mode360=False, output_type=None,
          max_error: float | None = None) -> Quality:
    """The predicted error, quality warnings and verdict of `result`.

    `result` comes from calibrate() with the same samples and settings, which are
    given here as to calibrate(). With `max_error` (percent of full scale) the verdict
    is "pass" when the largest deviation after linearization is at most that,
    "fail" when it is more, and "not judged" when a warning makes the prediction
    meaningless; without it the verdict is None.
    """
    raise NotImplementedError
