"""Shared fixtures: the package on sys.path, and a second, independent ctypes binding
of the native library that the package's results are compared with bit for bit."""

import ctypes
import os
import sys
from pathlib import Path

import numpy as np
import pytest

PYTHON_DIR = Path(__file__).resolve().parents[1]
REPO = PYTHON_DIR.parent
sys.path.insert(0, str(PYTHON_DIR))

from qarnevol import _native  # noqa: E402

D, I, P = ctypes.c_double, ctypes.c_int, ctypes.POINTER(ctypes.c_double)
UNTOUCHED = -12345.678  # what a result location holds until the library writes it


def bits(values):
    """The 64-bit patterns of doubles, so that -0.0 and 0.0 differ."""
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64).tolist()


class CLib:
    """The exports called directly, with their argument lists written out here rather
    than taken from the package."""

    def __init__(self, path):
        self.path = path
        lib = ctypes.CDLL(str(path))
        s5, r9 = [D] * 5, [P] * 9
        proto = {
            "QARNEVOL_GetDllVersion": (D, []),
            "QARNEVOL_RawToPercent": (D, [D, I]),
            "QARNEVOL_PercentToRaw": (D, [D, I]),
            "QARNEVOL_Offset_Slope": (I, [P, I] + s5 + [P] * 4),
            "QARNEVOL_Pos0_Pos1": (I, [D, D, D, P, D, D, P, I, P, P]),
            "QARNEVOL_Correction": (I, [P, I, D, D, D, D, P, P]),
            "QARNEVOL_Clamps": (I, [D, D, P, P, P]),
            "QARNEVOL_OneStepCalibration": (I, [I, P, I] + s5 + r9),
            "QARNEVOL_OneStepCalibration_Analog": (I, [P, I, D] + s5 + r9),
            "QARNEVOL_OneStepCalibration_PWM": (I, [P, I] + s5 + r9),
            "QARNEVOL_OneStepCalibration_SENT": (I, [P, I] + s5 + r9),
        }
        for name, (res, args) in proto.items():
            fn = getattr(lib, name)
            fn.restype, fn.argtypes = res, args
            setattr(self, name[len("QARNEVOL_"):], fn)

    @staticmethod
    def _arr(values):
        a = np.array(values, dtype=np.float64)
        return a, a.ctypes.data_as(P)

    @staticmethod
    def _res(n):
        a = np.full(n, UNTOUCHED)
        return a, [a[k:].ctypes.data_as(P) for k in range(n)]

    def calibrate(self, kind, samples, settings, output_type=1, supply=5.0):
        """rc and the 27 result doubles (4 scalars, 9 values, 9 codes, 3 clamps)."""
        a, pa = self._arr(samples)
        res, p = self._res(25)
        results = p[:4] + [p[4], p[13]] + p[22:25]
        if kind == "raw":
            rc = self.OneStepCalibration(output_type, pa, len(a), *settings, *results)
        elif kind == "analog":
            rc = self.OneStepCalibration_Analog(pa, len(a), supply, *settings, *results)
        elif kind == "pwm":
            rc = self.OneStepCalibration_PWM(pa, len(a), *settings, *results)
        else:
            rc = self.OneStepCalibration_SENT(pa, len(a), *settings, *results)
        return rc, res

    def offset_slope(self, samples, settings):
        a, pa = self._arr(samples)
        res, p = self._res(4)
        return self.Offset_Slope(pa, len(a), *settings, *p), res

    def simulate(self, samples, offset_code, gain_code, codes, mode360, reverse, invert):
        a, pa = self._arr(samples)
        c, pc = self._arr(codes)
        pos0, pp0 = self._arr(np.full(len(a), UNTOUCHED))
        pos1, pp1 = self._arr(np.full(len(a), UNTOUCHED))
        rc = self.Pos0_Pos1(mode360, reverse, invert, pc, offset_code, gain_code, pa, len(a),
                            pp0, pp1)
        return rc, pos0, pos1

    def correction(self, pos0, reverse, invert, low, high):
        a, pa = self._arr(pos0)
        res, p = self._res(18)
        rc = self.Correction(pa, len(a), reverse, invert, low, high, p[0], p[9])
        return rc, res

    def clamps(self, low, high):
        res, p = self._res(3)
        return self.Clamps(low, high, *p), res


@pytest.fixture(scope="session")
def clib():
    path = os.environ.get(_native.ENV_VAR) or _native.library_path()
    return CLib(path)


def sensor(n=500, lo=0.08, hi=0.92, bend=0.1, noise=0.0, seed=0):
    """A rising sensor characteristic as a share 0..1 of the output band."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0.0, 1.0, n)
    u = lo + (hi - lo) * (t + bend * np.sin(2 * np.pi * t) / (2 * np.pi))
    return u + rng.normal(0.0, noise, n)
