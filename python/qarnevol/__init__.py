"""Python binding of the QARNEVOL one-step calibration library.

Each function wraps one export of the native library (loaded through ctypes on
first use; set QARNEVOL_LIBRARY to choose the file):

    calibrate, calibrate_analog, calibrate_pwm, calibrate_sent
    offset_slope, simulate, correction, clamps
    raw_to_percent, percent_to_raw, version

A nonzero result code raises CalibrationError, whose ``code`` is the result code
and whose message says what was wrong.
"""

from ._native import LibraryNotFoundError
from .api import (MAX_SAMPLES, NODES, OUTPUTS, Calibration, Clamps, Correction, OffsetSlope,
                  Simulation, calibrate, calibrate_analog, calibrate_pwm, calibrate_sent,
                  clamps, correction, ideal_line, offset_slope, output_type_number,
                  percent_to_raw, raw_to_percent, simulate, to_raw, version)
from .errors import MEANINGS, CalibrationError, FlatOutputWarning

__all__ = [
    "Calibration", "CalibrationError", "Clamps", "Correction", "FlatOutputWarning",
    "LibraryNotFoundError", "MAX_SAMPLES", "MEANINGS", "NODES", "OUTPUTS", "OffsetSlope",
    "Simulation", "calibrate", "calibrate_analog", "calibrate_pwm", "calibrate_sent",
    "clamps", "correction", "ideal_line", "offset_slope", "output_type_number",
    "percent_to_raw", "raw_to_percent", "simulate", "to_raw", "version",
]
