"""Writing output files so that a failure never leaves a damaged one.

Each file is written to a temporary file beside its target and renamed into place, so
that a reader sees either the earlier file or the complete new one, and a failed write
leaves the earlier file as it was. A target that is one of the inputs is refused.
"""

from __future__ import annotations

import contextlib
import os
import stat

from .inputs import InputError

__all__ = ["atomic_path", "write_atomic", "refuse_input", "shown", "mode_for"]


def shown(text: str) -> str:
    """Text as it can be printed and written anywhere: the bytes of a file name that are
    not UTF-8 (kept by the file system interface as lone surrogates) as \\x escapes."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        pass
    try:
        return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")
    except UnicodeEncodeError:  # a surrogate that stands for no byte
        return text.encode("utf-8", "backslashreplace").decode("utf-8")


def _same_file(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


def refuse_input(path, inputs, what: str) -> None:
    """InputError when `path` names one of the files in `inputs` ('-' is not a file)."""
    for source in inputs:
        if source not in (None, "-") and _same_file(os.fspath(path), os.fspath(source)):
            raise InputError(f"{what} {path}: that is the input file; writing there would "
                             f"destroy the measurement")


def _special(path: str) -> bool:
    # A device or pipe (/dev/stdout, a named pipe) is written in place: it cannot be
    # replaced by a rename, and holds no earlier contents to keep.
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False
    return not stat.S_ISREG(mode) and not stat.S_ISDIR(mode)


def mode_for(path: str) -> int:
    try:
        return stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        umask = os.umask(0)
        os.umask(umask)
        return 0o666 & ~umask


@contextlib.contextmanager
def atomic_path(path, what: str, inputs=()):
    """The name of a temporary file beside `path` for the caller to write; on leaving
    without an exception it replaces `path`, otherwise it is removed. Failures become
    InputError naming `what` (the option that gave the path)."""
    path = os.fspath(path)
    refuse_input(path, inputs, what)
    if os.path.isdir(path):
        raise InputError(f"{what} {path}: is a directory")
    if _special(path):
        try:
            yield path
        except OSError as exc:  # a full device or a closed pipe: the user's target
            raise InputError(f"{what} {path}: cannot write: {exc.strerror or exc}") from None
        return
    directory = os.path.dirname(path) or "."
    try:
        import tempfile  # here, not at start-up: a command that writes nothing skips it
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=f".{os.path.basename(path)}.",
                                   suffix=".tmp")
        os.close(fd)
    except OSError as exc:
        raise InputError(f"{what} {path}: cannot write there: {exc.strerror or exc}") from None
    try:
        yield tmp
        os.chmod(tmp, mode_for(path))
        with open(tmp, "rb+") as f:
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except OSError as exc:
        raise InputError(f"{what} {path}: cannot write: {exc.strerror or exc}") from None
    finally:
        with contextlib.suppress(OSError):
            os.unlink(tmp)


def write_atomic(path, data, what: str, inputs=()) -> None:
    """Write `data` to `path` through atomic_path(): bytes, a str, or a list of str
    pieces (as UTF-8). Pieces are written as they are: joining a lot's megabytes first
    only made the memory to hold them once more."""
    if isinstance(data, str):
        data = [data]
    with atomic_path(path, what, inputs) as tmp:
        if isinstance(data, bytes):
            with open(tmp, "wb") as f:
                f.write(data)
        else:
            with open(tmp, "w", encoding="utf-8", newline="") as f:
                f.writelines(data)
