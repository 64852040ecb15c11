"""What refuses input, and the one rule for numbers that the reader's cells, the
command's options and the functions' text arguments share."""

from __future__ import annotations

import math
import re

__all__ = ["InputError", "NUMBER", "parse_number", "cut", "quote"]

# Plain decimals, never "nan", "inf", "1_000" or other digits than 0-9, all of which
# float() would take; with a decimal point, a decimal comma, or either.
_POINT = r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"
NUMBER = {".": re.compile(_POINT), ",": re.compile(_POINT.replace(r"\.", ",")),
          "either": re.compile(_POINT.replace(r"\.", "[.,]"))}


class InputError(Exception):
    """Input that cannot be used; the message is one line for the user."""


def cut(text: str, width: int = 32) -> str:
    """At most a few dozen characters of what the user wrote, for a message."""
    return text if len(text) <= width else text[:width] + "..."


def quote(cell: str, width: int = 32) -> str:
    """A cell as messages show it: quoted, and cut to a few dozen characters."""
    return repr(cut(cell, width))


def parse_number(text: str, what: str) -> float:
    """An option value by the cells' number rule, finite; InputError naming `what`."""
    t = text.strip()
    if NUMBER["."].fullmatch(t) is None:
        raise InputError(f"{what}: {quote(text)} is not a number")
    value = float(t)
    if not math.isfinite(value):
        raise InputError(f"{what}: {quote(text)} is too large")
    return value
