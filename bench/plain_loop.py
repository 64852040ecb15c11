#!/usr/bin/python3
"""The least a one-core script does with a lot, as bench_python.py compares `qarnevol
lot` with it: each file's second column read with numpy.loadtxt, one call of the analog
export, nothing checked or written.

    QARNEVOL_LIBRARY=LIB bench/plain_loop.py DIR LOW HIGH

LOW and HIGH are the output levels in raw codes; the supply is 5 V.
"""

import ctypes
import glob
import os
import sys

import numpy as np


def analog_export(path: str):
    """The analog export, and its nine result arguments (pointers into one array)."""
    fn = ctypes.CDLL(path).QARNEVOL_OneStepCalibration_Analog
    p = ctypes.POINTER(ctypes.c_double)
    d = ctypes.c_double
    fn.restype = ctypes.c_int
    fn.argtypes = [p, ctypes.c_int, d] + [d] * 5 + [p] * 9
    # offsetAngle..gainCode, 9 values, 9 codes, 3 clamp results
    res = np.zeros(25)
    ptr = [res[k:].ctypes.data_as(p) for k in range(25)]
    return fn, ptr[:4] + [ptr[4], ptr[13]] + ptr[22:25]


def run(files, low: float, high: float, fn, out) -> None:
    p = ctypes.POINTER(ctypes.c_double)
    for f in files:
        v = np.loadtxt(f, delimiter=",", skiprows=1, usecols=1)
        rc = fn(v.ctypes.data_as(p), v.shape[0], 5.0, 0.0, 0.0, low, high, 0.0, *out)
        if rc != 0:
            raise SystemExit(f"{f}: result code {rc}")


def main(argv) -> int:
    directory, low, high = argv[0], float(argv[1]), float(argv[2])
    fn, out = analog_export(os.environ["QARNEVOL_LIBRARY"])
    run(sorted(glob.glob(os.path.join(directory, "*.csv"))), low, high, fn, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
