"""Python binding of the QARNEVOL one-step calibration library.

Each function wraps one export of the native library (loaded through ctypes on
first use; set QARNEVOL_LIBRARY to choose the file):

    calibrate, calibrate_analog, calibrate_pwm, calibrate_sent
    offset_slope, simulate, correction, clamps
    raw_to_percent, percent_to_raw, version

check(result, samples, ...) gives the predicted error of a calibration, its quality
warnings and, with max_error, a verdict; calibrate() itself costs no more than the
library call.

A nonzero result code raises CalibrationError, whose ``code`` is the result code
and whose message says what was wrong.
"""

import importlib

# Names load on first use, so that starting the qarnevol command (or reading a
# file) does not wait for numpy and cannot be caught half-way by Ctrl-C.
_HOMES = {
    "api": ("Calibration", "Clamps", "Correction", "MAX_SAMPLES", "NODES", "OUTPUTS",
            "OffsetSlope", "Settings", "Simulation", "calibrate", "calibrate_analog",
            "calibrate_pwm", "calibrate_sent", "clamps", "correction", "ideal_line",
            "offset_slope", "output_type_number", "percent_to_raw", "raw_to_percent",
            "resolve_settings", "simulate", "to_raw", "version"),
    "quality": ("CheckWarning", "ErrorSummary", "Quality", "check"),
    "errors": ("CalibrationError", "FlatOutputWarning", "MEANINGS"),
    "_native": ("LibraryNotFoundError",),
}
_WHERE = {name: module for module, names in _HOMES.items() for name in names}

__all__ = sorted(_WHERE)


def __getattr__(name):
    module = _WHERE.get(name)
    if module is None:
        raise AttributeError(f"module 'qarnevol' has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{module}", __name__), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
