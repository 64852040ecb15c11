"""What a calibrated sensor is judged to be, said the same way by the command, the lot
and its report: the statuses, their counts, and the verdict sentence."""

from __future__ import annotations

from .quality import UNJUDGED, VERDICTS

__all__ = ["PASS", "FAIL", "NOT_JUDGED", "CALIBRATED", "ERROR", "STATUSES", "counts",
           "verdict_text"]

PASS, FAIL, NOT_JUDGED = VERDICTS
CALIBRATED, ERROR = "calibrated", "error"  # the statuses a verdict does not give
STATUSES = (PASS, FAIL, NOT_JUDGED, CALIBRATED, ERROR)


def counts(rows) -> dict:
    """The number of rows of each status, in the order first met."""
    out = {}
    for r in rows:
        out[r["status"]] = out.get(r["status"], 0) + 1
    return out


def verdict_text(quality) -> str:
    if quality.verdict is None:
        return "not asked for (give --max-error PERCENT)"
    largest, limit = quality.error_after.max_percent, quality.max_error_percent
    within = f"{largest:.3f} % \u00b1 {quality.uncertainty_percent:.3f} % after linearization"
    assumed = "" if quality.positions_known else "; positions assumed equally spaced"
    if quality.verdict == PASS:
        return f"pass: {within} is within {limit:g} %{assumed}"
    if quality.verdict == FAIL:
        return f"fail: {within} is over {limit:g} %{assumed}"
    why = ", ".join(w.id for w in quality.warnings if w.id in UNJUDGED)
    if why == "near_limit":
        return (f"not judged: {within} straddles {limit:g} %{assumed}; --smooth auto, or "
                f"measuring again with less noise or more samples, would decide it")
    return f"not judged: the predicted error means nothing here ({why})"
