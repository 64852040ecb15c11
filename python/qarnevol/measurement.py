"""Reading measurement files: CSV with or without a header, or one number per line."""

from __future__ import annotations

import csv
import re
import sys
from dataclasses import dataclass

import numpy as np

__all__ = ["InputError", "Measurement", "read_measurement", "parse_rows"]

# Plain decimal numbers only: float() would also take "nan", "inf" and "1_000",
# none of which is a measured value.
_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?")


class InputError(Exception):
    """Input that cannot be used; the message is one line for the user."""


@dataclass(frozen=True)
class Measurement:
    values: np.ndarray   # float64, one per data row
    lines: tuple         # the 1-based line number of each value
    source: str          # file name, or <stdin>
    column: str          # the column's header name, or its 1-based number

    def where(self, index: int) -> str:
        return f"{self.source} line {self.lines[index]}"


def _is_number(cell: str) -> bool:
    return _NUMBER.fullmatch(cell) is not None


def _split(line: str, delimiter: str | None) -> list[str]:
    if delimiter is None:
        return line.split()
    return [c.strip() for c in next(csv.reader([line], delimiter=delimiter))]


def _delimiter(line: str) -> str | None:
    # ';' first: a file with decimal commas separates its columns with semicolons.
    for d in (";", "\t", ","):
        if d in line:
            return d
    return None


def parse_rows(text: str, source: str, column: str | None = None) -> Measurement:
    """Parse measurement text. `column` is a header name or a 1-based column number;
    by default the last column."""
    rows = []
    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if stripped and not stripped.startswith("#"):
            rows.append((number, stripped))
    if not rows:
        raise InputError(f"{source}: no samples in the file")
    delimiter = _delimiter(rows[0][1])
    first = _split(rows[0][1], delimiter)
    header = None
    if not all(_is_number(c) for c in first):
        header = first
        rows = rows[1:]

    if column is None:
        width = len(header) if header else len(first)
        index = width - 1
        label = header[index] if header else str(width)
    elif column.isdigit():
        index = int(column) - 1
        if index < 0:
            raise InputError(f"--column: columns are numbered from 1, not {column}")
        if header is not None and index >= len(header):
            raise InputError(f"--column {column}: the header of {source} has only "
                             f"{len(header)} columns")
        label = header[index] if header else column
    else:
        if header is None:
            raise InputError(f"--column {column}: {source} has no header; give the column's "
                             f"number instead")
        if column not in header:
            raise InputError(f"--column {column}: no such column in {source}; the header has "
                             f"{', '.join(header)}")
        index = header.index(column)
        label = column

    values, lines = [], []
    for number, line in rows:
        cells = _split(line, delimiter)
        if index >= len(cells):
            raise InputError(f"{source} line {number}: no column {index + 1} "
                             f"(the line has {len(cells)})")
        cell = cells[index]
        if not _is_number(cell):
            what = "an empty cell" if cell == "" else f"{cell!r}"
            raise InputError(f"{source} line {number}, column {index + 1}: {what} is not a "
                             f"number")
        values.append(float(cell))
        lines.append(number)
    return Measurement(np.array(values, dtype=np.float64), tuple(lines), source, label)


def read_measurement(path: str, column: str | None = None) -> Measurement:
    """Read a measurement file, or standard input for '-'."""
    if path == "-":
        text, source = sys.stdin.read(), "<stdin>"
    else:
        source = path
        try:
            with open(path, encoding="utf-8-sig") as f:
                text = f.read()
        except FileNotFoundError:
            raise InputError(f"{path}: no such file") from None
        except IsADirectoryError:
            raise InputError(f"{path}: is a directory, not a measurement file") from None
        except UnicodeDecodeError:
            raise InputError(f"{path}: not a text file") from None
        except OSError as exc:
            raise InputError(f"{path}: cannot read: {exc.strerror}") from None
    return parse_rows(text.lstrip("\ufeff"), source, column)
