"""The command's name, its version and its exit statuses: what every command says the
same way. Loads nothing, so that the command can report a missing numpy with them."""

from __future__ import annotations

import enum

__all__ = ["PROG", "PACKAGE_VERSION", "Exit"]

PROG = "qarnevol"
PACKAGE_VERSION = "1.91"


class Exit(enum.IntEnum):
    """The command's exit statuses (python/README.md, "Exit status")."""
    OK = 0
    LIBRARY_FAILED = 1   # the library returned a failure code
    OUTPUT_CLOSED = 1    # the reader of standard output went away (… | head), as a shell's
    UNUSABLE = 2         # unusable input or environment: the user's to fix
    FAULT = 3            # a fault of this program, or a lot's worker that died
    NOT_PASSED = 4       # --max-error: the verdict is fail or not judged
    INTERRUPTED = 130
