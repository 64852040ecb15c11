"""Finding and binding the native calibration library.

The library is loaded on first use, so that importing the package (for
``--help``, or to read a measurement file) works where it is not built yet.
"""

from __future__ import annotations

import ctypes
import os
import struct
import sys
import threading
from pathlib import Path

__all__ = ["LibraryNotFoundError", "library", "library_path", "candidates",
           "check_library", "check_library_path"]

ENV_VAR = "QARNEVOL_LIBRARY"
BASE_NAME = "QARNEVOL_OneStepCalibration"

# Build trees of the repository, relative to its root, most usual first.
REPO_BUILD_DIRS = ("build/native", "build/main", "build/py", "build/release", "build",
                   "build/win64/bin", "build/win32/bin")

_D = ctypes.c_double
_I = ctypes.c_int
_P = ctypes.POINTER(ctypes.c_double)

_SETTINGS = [_D] * 5  # reverseSamples, invertOutput, outputLow, outputHigh, mode360
_RESULTS = [_P] * 9  # offsetAngle ... clampCode

# name: (result type, argument types, stdcall argument bytes of the 32-bit DLL).
# The byte counts are the ones in the 32-bit DLL's decorated export names; tests
# check them against the argument types and every name against the DLLs'
# module-definition files, so a wrong prototype cannot go unnoticed.
PROTOTYPES = {
    "Clamps": (_I, [_D, _D, _P, _P, _P], 28),
    "Correction": (_I, [_P, _I, _D, _D, _D, _D, _P, _P], 48),
    "GetDllVersion": (_D, [], 0),
    "Offset_Slope": (_I, [_P, _I] + _SETTINGS + [_P] * 4, 64),
    "OneStepCalibration": (_I, [_I, _P, _I] + _SETTINGS + _RESULTS, 88),
    "OneStepCalibration_Analog": (_I, [_P, _I, _D] + _SETTINGS + _RESULTS, 92),
    "OneStepCalibration_PWM": (_I, [_P, _I] + _SETTINGS + _RESULTS, 84),
    "OneStepCalibration_SENT": (_I, [_P, _I] + _SETTINGS + _RESULTS, 84),
    "PercentToRaw": (_D, [_D, _I], 12),
    "Pos0_Pos1": (_I, [_D, _D, _D, _P, _D, _D, _P, _I, _P, _P], 60),
    "RawToPercent": (_D, [_D, _I], 12),
}


# The companion check library: its prototypes as above.
CHECK_ENV_VAR = "QARNEVOL_CHECK_LIBRARY"
CHECK_BASE_NAME = "QARNEVOL_Check"
_C = ctypes.c_char_p
CHECK_PROTOTYPES = {
    "CheckGetVersion": (_D, [], 0),
    "Check": (_I, [_I, _P, _I, _D, _P, _I] + _SETTINGS + [_D, _D, _P, _I, _D, _P, _I, _P, _P,
                                                          _I], 120),
    "CheckPoints": (_I, [_I, _P, _I, _D, _P, _I] + _SETTINGS + [_D, _D, _P, _P, _I] + [_P] * 5
                    + [_I], 120),
    "CheckNoise": (_I, [_I, _P, _I, _D, _P, _I, _D, _P, _I, _P], 48),
    "CheckText": (_I, [_I, _I, ctypes.c_char_p, _I], 16),
}


class LibraryNotFoundError(OSError):
    """The native library could not be found or loaded."""


def _is_windows() -> bool:
    return sys.platform == "win32"


def _is_64bit() -> bool:
    return struct.calcsize("P") == 8


def _bits() -> int:
    return 64 if _is_64bit() else 32


def _stdcall() -> bool:
    # Only the 32-bit DLL uses stdcall; x64 has one calling convention.
    return _is_windows() and not _is_64bit()


def windows_dll() -> str:
    """The DLL a Windows process of this interpreter's bitness can load."""
    return f"{BASE_NAME}_{_bits()}.dll"


def export_name(name: str, prototypes: dict = PROTOTYPES) -> str:
    """The exported name of a function (`Clamps`) in the library this process loads:
    the 32-bit DLL's stdcall-decorated name, the plain C name everywhere else."""
    symbol = f"QARNEVOL_{name}"
    if _stdcall():
        return f"_{symbol}@{prototypes[name][2]}"
    return symbol


def _file_names(base: str = BASE_NAME) -> list[str]:
    if _is_windows():
        return [f"{base}_{_bits()}.dll"]
    if sys.platform == "darwin":
        return [f"lib{base}.dylib"]
    return [f"lib{base}.so", f"lib{base}.so.1"]


def _repo_root() -> Path:
    # python/qarnevol/_native.py -> the repository root two levels above python/
    return Path(__file__).resolve().parents[2]


def _installed_dirs() -> list[Path]:
    dirs = [Path(__file__).resolve().parent]  # bundled with the package
    dirs += [Path(sys.prefix) / "lib", Path(sys.prefix) / "bin"]
    if not _is_windows():
        dirs += [Path("/usr/local/lib"), Path("/usr/lib")]
    return dirs


def _repo_dirs() -> list[Path]:
    root = _repo_root()
    dirs = [root / d for d in REPO_BUILD_DIRS]
    if _is_windows():
        dirs += [root / d / cfg for d in REPO_BUILD_DIRS for cfg in ("Release", "Debug")]
    return dirs


def candidates():
    """Every file looked at, in order, after $QARNEVOL_LIBRARY: installed places first
    (next to the package, the Python prefix, the system, the dynamic loader's own
    search), then the repository's build trees."""
    names = _file_names()
    for d in _installed_dirs():
        for n in names:
            yield d / n
    # Asked only when nothing nearer was found: it runs helper programs, and its module
    # is loaded only then.
    import ctypes.util
    found = ctypes.util.find_library(BASE_NAME)
    if found:
        yield Path(found)
    for d in _repo_dirs():
        for n in names:
            yield d / n


def _from_environment(variable: str) -> Path | None:
    env = os.environ.get(variable)
    if not env:
        return None
    path = Path(env)
    if not path.is_file():
        raise LibraryNotFoundError(f"{variable} names {env}, which is not a file")
    return path


def library_path() -> Path:
    """The file that will be loaded: $QARNEVOL_LIBRARY, else the first candidate found."""
    path = _from_environment(ENV_VAR)
    if path:
        return path
    for path in candidates():
        # find_library may give a bare soname, which the dynamic loader resolves.
        if path.is_file() or (not path.is_absolute() and path.parent == Path(".")):
            return path
    raise LibraryNotFoundError(
        f"the native library {_file_names()[0]} was not found: set {ENV_VAR} to its path, "
        f"install it, or build it with 'cmake --preset native && cmake --build --preset native'")


def _bind(dll, prototypes: dict = PROTOTYPES) -> dict:
    functions = {}
    for name, (restype, argtypes, _) in prototypes.items():
        symbol = export_name(name, prototypes)
        try:
            fn = getattr(dll, symbol)
        except AttributeError:
            raise LibraryNotFoundError(f"the native library has no export {symbol}") from None
        fn.restype = restype
        fn.argtypes = argtypes
        functions[name] = fn
    return functions


_lock = threading.Lock()
_functions: dict | None = None
_loaded_from: Path | None = None


def library() -> dict:
    """The bound exports, by name without the prefix, loading the library once."""
    global _functions, _loaded_from
    if _functions is not None:
        return _functions
    with _lock:
        if _functions is None:
            path = library_path()
            try:
                dll = ctypes.WinDLL(str(path)) if _stdcall() else ctypes.CDLL(str(path))
            except OSError as exc:
                hint = ""
                if _is_windows() and path.name != windows_dll():
                    hint = f" (a {_bits()}-bit Python loads {windows_dll()})"
                raise LibraryNotFoundError(f"cannot load {path}: {exc}{hint}") from None
            _functions = _bind(dll)
            _loaded_from = path
    return _functions


def loaded_from() -> Path | None:
    return _loaded_from


def check_library_path() -> Path:
    """$QARNEVOL_CHECK_LIBRARY, else the check library beside the calibration library:
    the two are built and installed together, and must be of one version."""
    path = _from_environment(CHECK_ENV_VAR)
    if path:
        return path
    library()
    # Beside the calibration library as it was named, or where it really lies (an
    # installed package reaches it through a link).
    for folder in dict.fromkeys((_loaded_from.parent, _loaded_from.resolve().parent)):
        for name in _file_names(CHECK_BASE_NAME):
            path = folder / name
            if path.is_file():
                return path
    raise LibraryNotFoundError(
        f"the check library {_file_names(CHECK_BASE_NAME)[0]} is not beside "
        f"{_loaded_from}: build or install the two together, or set {CHECK_ENV_VAR}")


_check: dict | None = None


def check_library() -> dict:
    """The check library's bound exports, loaded once; refused when its version is not
    the calibration library's."""
    global _check
    if _check is not None:
        return _check
    library()  # before the lock, which loading it takes too
    path = check_library_path()
    with _lock:
        if _check is None:
            try:
                dll = ctypes.WinDLL(str(path)) if _stdcall() else ctypes.CDLL(str(path))
            except OSError as exc:
                raise LibraryNotFoundError(f"cannot load {path}: {exc}") from None
            functions = _bind(dll, CHECK_PROTOTYPES)
            ours, theirs = functions["CheckGetVersion"](), _functions["GetDllVersion"]()
            if ours != theirs:
                raise LibraryNotFoundError(
                    f"the check library {path} is version {ours:g}, the calibration library "
                    f"{_loaded_from} version {theirs:g}: use the two of one build")
            _check = functions
    return _check
