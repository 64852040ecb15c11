"""Reading measurement files as lab equipment and spreadsheets write them.

A file is read in one streaming pass and refused as soon as it passes MAX_BYTES,
MAX_LINES or MAX_LINE_CHARS, so an endless stream stops there. A read whose rows are
cut alike is cut in one split and its columns checked and converted whole; only when a
column is refused are its cells looked at one by one, for the first bad one's line.
What is read:

- text in UTF-8 (with or without a BOM), UTF-16 (by its BOM), or Windows-1252 when
  it is not UTF-8; CR, LF or CRLF line ends; `#` comment lines and blank lines;
- cells separated by semicolons, tabs, commas or spaces, quoted or not, or the
  separator an Excel `sep=` first line names; decimal commas in semicolon- and
  tab-separated files, and anywhere with decimal=",";
- a header row, a units row under it, and metadata lines before them, which
  instrument exports write: the data is the first run of DATA_RUN rows without a
  name in them (or the rows up to the end, when fewer).

A row is a header only when none of its cells could be a number or a mistyped one:
a name never starts with a digit, a sign or a point. A leading row that is neither a
header, nor data, nor part of a metadata block that a header follows is refused with
its line and cell, so a typo in the first sample is never taken for a column name.
"""

from __future__ import annotations

import codecs
import csv
import functools
import itertools
import math
import os
import re
import sys
from dataclasses import dataclass

import numpy as np

from .inputs import NUMBER, InputError, cut, parse_number, quote

# InputError and parse_number are at home in inputs; named here too, as the reader
# raises and uses them.
__all__ = ["InputError", "Measurement", "read_measurement", "parse_rows", "parse_number",
           "MAX_BYTES", "MAX_LINES", "MAX_LINE_CHARS"]

MAX_BYTES = 64 * 1024 * 1024   # of the file as stored
MAX_LINES = 1_000_000          # every line counts, comments and blank ones too
MAX_LINE_CHARS = 65536         # well under the csv module's field limit
MAX_LEADING = 1000             # lines searched for the start of the data
DATA_RUN = 5                   # rows without a name that start the data
_CHUNK = 1 << 16

# float() agrees with the rule on every string made of these characters alone.
_DIGITS = b"0123456789eE+-."
_SIGNED_DIGITS = b"0123456789+-"
_NUMERIC = _DIGITS + b"\n"
_NUMBER_START = frozenset("0123456789+-.,")
# What an ASCII row may not hold to be cut by a plain split: white space and quotes.
_CELL_DOUBT = ' \t\x0b\x0c\x1c\x1d\x1e\x1f"'
_CELL_DOUBT_BYTES = _CELL_DOUBT.encode("ascii")
_SEP_LINE = re.compile(r'"?sep=(.)"?', re.IGNORECASE)   # Excel's first line
_SEPARATORS = (";", "\t", ",", None)   # in this order of preference; None is white space
_UNITS = frozenset("""s sec ms us µs ns min h deg degree degrees ° rad mrad grad v volt volts mv
    µv uv a ma µa ua % percent hz khz rpm mm m cm µm um nm in lsb counts count code codes raw
    °c c k °f ohm ω kω bar mbar pa kpa n nm g""".split())


@dataclass(frozen=True)
class Measurement:
    values: np.ndarray      # float64, one per sample
    lines: tuple            # the 1-based line of each sample (the nearest one, if derived)
    source: str             # file name, or <stdin>
    column: str             # the column's header name, or its 1-based number
    notes: tuple = ()       # what the reader did that the user should know, one line each
    resampled_from: int | None = None
    # The position column as read, for the same rows as the samples as read (`as_read`),
    # and the step of its finest written digit.
    positions: np.ndarray | None = None
    position_column: str | None = None
    position_step: float | None = None
    derived: bool = False   # values were interpolated or averaged from the measured ones
    # The samples as read, before any shaping, with their lines: what a calibration of
    # `values` is judged against. None while they are `values` themselves.
    measured: np.ndarray | None = None
    measured_lines: tuple | None = None
    positions_used: bool = False   # the samples were put onto equally spaced positions

    @property
    def judging_positions(self):
        """The positions a check of this measurement needs: those the sweep was put
        onto equal steps from, else None (none recorded, or recorded equally spaced,
        when the samples are used as measured and judged so too)."""
        return self.positions if self.positions_used else None

    @property
    def as_read(self) -> tuple:
        """(samples, lines) as read from the file, whatever shaping made `values`."""
        if self.measured is None:
            return self.values, self.lines
        return self.measured, self.measured_lines

    def where(self, index: int) -> str:
        if self.derived:
            return f"{self.source}, sample {index + 1} as calibrated, near line " \
                   f"{self.lines[index]}"
        return f"{self.source} line {self.lines[index]}"


# --- bytes to lines ---------------------------------------------------------

def _decoder(head: bytes, is_ascii: bool):
    """The encoding of a file starting with `head` (`is_ascii` when it is ASCII), and
    how many bytes of BOM to drop."""
    if head.startswith(codecs.BOM_UTF8):
        return "UTF-8", 3
    if head.startswith(codecs.BOM_UTF16_LE):
        return "UTF-16", 2
    if head.startswith(codecs.BOM_UTF16_BE):
        return "UTF-16BE", 2
    if is_ascii:
        return "UTF-8", 0
    try:
        codecs.getincrementaldecoder("utf-8")().decode(head, final=False)
        return "UTF-8", 0
    except UnicodeDecodeError:
        return "Windows-1252", 0


_CODECS = {"UTF-8": "utf-8", "UTF-16": "utf-16-le", "UTF-16BE": "utf-16-be",
           "Windows-1252": "cp1252"}
# Looked up once: a lot opens thousands of files.
_DECODERS = {name: codecs.getincrementaldecoder(codec) for name, codec in _CODECS.items()}


def _line_chunks(stream, source: str, binary: bool, notes: list):
    """(first line's number, the lines joined by "\n" without their ends, how many),
    in file order, read CHUNK by CHUNK; refused at the first NUL character or the first
    limit passed."""
    decoder = encoding = None
    ascii_so_far = True
    pending = ""       # an unfinished last line
    total = 0          # bytes (or characters, for a text stream) read so far
    count = 0          # lines handed out so far
    while True:
        data = stream.read(_CHUNK)
        total += len(data)
        if total > MAX_BYTES:
            raise InputError(f"{source}: larger than {MAX_BYTES // (1024 * 1024)} MB, "
                             f"the most a measurement may be")
        final = not data
        if binary:
            is_ascii = data.isascii()
            if decoder is None:
                encoding, bom = _decoder(data, is_ascii)
                decoder = _DECODERS[encoding]()
                if bom:
                    data = data[bom:]
                    is_ascii = data.isascii()
                if encoding != "UTF-8":
                    notes.append(encoding.replace("BE", ""))
            try:
                # After ASCII alone the decoder holds nothing back, and UTF-8 reads
                # ASCII as ASCII does, at a third of the cost.
                text = data.decode("ascii") if is_ascii and ascii_so_far and \
                    encoding == "UTF-8" else decoder.decode(data, final=final)
            except UnicodeDecodeError as exc:
                text = None
                if encoding == "UTF-8" and ascii_so_far:
                    # All before was ASCII, which Windows-1252 reads alike.
                    encoding = "Windows-1252"
                    notes.append(encoding)
                    decoder = _DECODERS[encoding]()
                    try:
                        text = decoder.decode(data, final=final)
                    except UnicodeDecodeError as again:
                        exc = again
                if text is None:
                    line = count + 1 + data[:exc.start].count(b"\n")
                    raise InputError(f"{source} line {line}: not a text file (bytes that "
                                     f"are not {encoding.replace('BE', '')})") from None
            ascii_so_far = ascii_so_far and is_ascii
        else:
            text = data
            if count == 0 and text.startswith("\ufeff"):
                text = text[1:]
        text = pending + text
        if "\x00" in text:
            line = count + text[:text.index("\x00")].count("\n") + 1
            raise InputError(f"{source} line {line}: not a text file (it holds NUL "
                             f"characters)")
        if "\r" in text:
            if not final and text.endswith("\r"):
                text, cr = text[:-1], "\r"
            else:
                cr = ""
            text = text.replace("\r\n", "\n").replace("\r", "\n") + cr
        # The last line, unless the stream ends, may go on in the next read.
        cut = text.rfind("\n") if not final else len(text) - text.endswith("\n")
        body, pending = (text[:cut], text[cut + 1:]) if cut >= 0 else ("", text)
        n = _line_ends(body) + 1 if cut >= 0 and text else 0
        if len(text) > MAX_LINE_CHARS:
            lengths = list(map(len, body.split("\n"))) if n else []
            if len(pending) > MAX_LINE_CHARS or max(lengths, default=0) > MAX_LINE_CHARS:
                long = next((i for i, x in enumerate(lengths) if x > MAX_LINE_CHARS), n)
                raise InputError(f"{source} line {count + long + 1}: longer than "
                                 f"{MAX_LINE_CHARS} characters, the most a line may be")
        if count + n > MAX_LINES:
            raise InputError(f"{source}: more than {MAX_LINES} lines, the most a measurement "
                             f"may have")
        if n:
            yield count + 1, body, n
            count += n
        if final:
            return


def _line_ends(text: str) -> int:
    """How many "\n" `text` holds: counted by numpy in ASCII text, which str.count()
    takes a character at a time."""
    if not text.isascii():
        return text.count("\n")
    return int(np.count_nonzero(np.frombuffer(text.encode("ascii"), np.uint8) == ord("\n")))


# --- cells ------------------------------------------------------------------

# A cell cut at white space: in double quotes as a quoted CSV cell, white space and
# doubled quotes inside, ending where white space or the line does; else a run of
# anything but white space, so that a quote left open stays in its cell and is refused.
_WHITE_CELL = re.compile(r'"((?:[^"]|"")*)"(?!\S)|\S+')
_QUOTE_TO_END = re.compile(r'"(?:[^"]|"")*')


def _unquoted(cell: str) -> str:
    """A run cut at white space without the double quotes around it, even where a quote
    inside stands alone ("0."5"): the cell is then refused for what it holds, never
    taken for a name because it starts with a quote."""
    if len(cell) >= 2 and cell[0] == cell[-1] == '"':
        return cell[1:-1].replace('""', '"')
    return cell


def _white_open(line: str) -> bool:
    """Whether a quote that opens a cell cut at white space is still open at the end."""
    return any(m[1] is None and m[0][0] == '"' and _QUOTE_TO_END.fullmatch(line, m.start())
               for m in _WHITE_CELL.finditer(line))


def _white_cells(line: str) -> list:
    if '"' not in line:
        return line.split()
    return [_unquoted(m[0]) if m[1] is None else m[1].replace('""', '"')
            for m in _WHITE_CELL.finditer(line)]


def _cells(line: str, sep) -> list:
    if sep is None:
        cells = _white_cells(line)
    elif '"' in line:
        cells = next(csv.reader([line], delimiter=sep))
    else:
        cells = line.split(sep)
    cells = list(map(str.strip, cells))
    while cells and cells[-1] == "":   # a separator at the end of every line
        cells.pop()
    return cells


_EMPTY, _NAME, _NUM, _OTHER = range(4)


_FLOAT_WORDS = frozenset({"nan", "inf", "infinity"})


def _named(cell: str) -> bool:
    """Whether a non-empty cell can be a name: not what a number starts with, nor a
    word or digits that float() would read as one ('nan', 'inf', Arabic-Indic digits)."""
    return cell[0] not in _NUMBER_START and not cell[0].isdigit() and \
        cell.lstrip("+-").casefold() not in _FLOAT_WORDS


def _float_like(cell: str) -> bool:
    """A non-empty cell that float() reads and the number rule does not: a sample."""
    return cell.lstrip("+-").casefold() in _FLOAT_WORDS or \
        (cell[0].isdigit() and not cell[0].isascii())


def _kind(cell: str, number) -> int:
    if cell == "":
        return _EMPTY
    if number.fullmatch(cell):
        return _NUM
    return _NAME if _named(cell) else _OTHER


class _Row:
    """A leading row as cut by one separator (`cells`, as _cells() cuts it)."""
    __slots__ = ("line", "cells", "kinds")

    def __init__(self, line, cells, number):
        self.line = line
        self.cells = cells
        self.kinds = [_kind(c, number) for c in cells]

    def is_data(self):
        return _NAME not in self.kinds and _NUM in self.kinds

    def is_names(self):
        return _NAME in self.kinds and all(k in (_NAME, _EMPTY) for k in self.kinds)


def _neither(source: str, row: _Row, hint: str) -> InputError:
    """A leading row that is neither a header nor data, named by its first telling cell."""
    for k, (cell, kind) in enumerate(zip(row.cells, row.kinds), start=1):
        if kind == _OTHER and "," in cell and NUMBER[","].fullmatch(cell):
            # A quoted cell keeps its comma whatever the separator: a decimal comma.
            return InputError(f"{source} line {row.line}, column {k}: {quote(cell)} has a "
                              f"decimal comma: give --decimal , if the file writes them; "
                              f"else {hint}")
        if kind == _OTHER and _float_like(cell):
            return InputError(f"{source} line {row.line}, column {k}: {quote(cell)} is not "
                              f"a number; {hint}")
        if kind == _OTHER:
            return InputError(f"{source} line {row.line}, column {k}: {quote(cell)} is neither "
                              f"a number nor a column name (a name does not start with a "
                              f"digit, sign or point); {hint}")
    num = next((k for k, kind in enumerate(row.kinds, start=1) if kind == _NUM), None)
    name = next((k for k, kind in enumerate(row.kinds, start=1) if kind != _NUM), None)
    if num is None:
        return InputError(f"{source} line {row.line}: neither a header nor data; {hint}")
    if name is None:
        return InputError(f"{source} line {row.line}: numbers before the data's header; "
                          f"{hint}")
    return InputError(f"{source} line {row.line}: neither a header (column {num}: "
                      f"{quote(row.cells[num - 1])} is a number) nor data (column {name}: "
                      f"{quote(row.cells[name - 1])} is not); {hint}")


def _is_unit(cell: str) -> bool:
    bare = cell.strip("[]()").strip()
    return bare.casefold() in _UNITS or (cell[0] in "[(" and cell[-1] in "])" and len(bare) <= 8)


def _is_units(row: _Row) -> bool:
    named = [c for c in row.cells if c not in ("", "-")]
    return bool(named) and all(_is_unit(c) for c in named)


# --- the shape of a file ----------------------------------------------------

class _Layout:
    """What the leading lines say: separator, decimal mark, header, units, where the
    data starts, and what was skipped."""

    def __init__(self):
        self.sep = None
        self.mark = "."            # ".", "," or "either" (decided by the first cell)
        self.width = 0
        self.header = None         # _Row or None
        self.units = None
        self.start = 0             # index of the first data line among the leading ones
        self.skipped = []          # line numbers of metadata lines
        self.beside = None         # (first, last) line of data rows with other cells beside


def _mark_for(sep, decimal):
    if decimal is not None:
        return decimal
    return "either" if sep in (";", "\t") else "."


def _candidates(rows, sep_line, decimal):
    """The separators to try, in order of preference: those in the last rows read,
    which are the data's unless the file ends in a metadata block of its own."""
    if sep_line is not None:
        return (sep_line,)
    tail = rows.tail(2 * DATA_RUN)
    # With decimal commas a comma separates cells only where they are quoted ("0,5","1").
    return tuple(s for s in _SEPARATORS
                 if s is None or (s in tail and not (s == "," and decimal == ","
                                                     and '"' not in tail)))


def _is_data(cells, number) -> bool:
    """_Row(...).is_data() without the kind of every cell: a name is any cell that does
    not start as a number does, and one number is enough."""
    return not any(c and c[0] not in _NUMBER_START and _named(c) for c in cells) and \
        any(map(number.fullmatch, cells))


def _find_data(rows, candidates, decimal, final, seen=None):
    """(separator, index of the first data row) for the first separator, in order of
    preference, under which a run of DATA_RUN data rows starts; once all rows are in
    (`final`), and there is no such run, the first data row. None when the rows show
    neither yet. `seen` keeps, by separator, each row's cells and whether it is data,
    for the next call with more rows and for _shape(): each row is cut once, so the
    search stays linear in the input."""
    seen = {} if seen is None else seen
    for sep in candidates:
        number = NUMBER[_mark_for(sep, decimal)]
        cut, flags = seen.setdefault(sep, ([], []))
        run, first = 0, None
        # Rows are cut only up to the run: a file's data rows are the reading's work.
        for i in range(len(rows)):
            if i == len(flags):
                cells = _cells(rows[i][1], sep)
                cut.append(cells)
                flags.append(_is_data(cells, number))
            run = run + 1 if flags[i] else 0
            if run == 1 and first is None:
                first = i
            if run == DATA_RUN:
                start = i - run + 1
                break
        else:
            if not final or first is None:
                continue
            start = first
        if sep is None or sep in rows[start][1]:
            return sep, start, run == DATA_RUN
    return None


class _Rows:
    """Rows of one or more reads without their comments and blank lines, as the
    sequence of (line, text) pairs that the search for the data takes. The last read,
    when its lines are all rows as they stand, is kept as its text (`block`) and cut
    into lines only as far as the search looks: its first and last rows, unless it
    looks further."""
    __slots__ = ("lines", "texts", "block", "_head", "_tail")
    _ENDS = 64   # rows cut at either end of a block

    def __init__(self):
        self.lines, self.texts = [], []
        self.block = None   # (index of its first row, its first line, its text, rows)

    def add(self, first, body, n, skip_rows=0):
        """The `n` lines of a read, "\n"-joined in `body`, whose first is line `first`."""
        self._whole()
        if first > skip_rows and body[:1] not in ("", "\n") and body[-1] != "\n" and \
                "\n\n" not in body and _as_they_stand(body):
            self.block = (len(self.texts), first, body, n)
            self._head = self._tail = None
            return
        texts = list(map(str.strip, body.split("\n")))
        kept = [i for i, t in enumerate(texts) if t and t[0] != "#" and first + i > skip_rows]
        self.lines += [first + i for i in kept]
        self.texts += [texts[i] for i in kept]

    def _whole(self):
        """Every row cut: the block, if one, joins the lists."""
        if self.block is not None:
            _, first, body, n = self.block
            self.lines += range(first, first + n)
            self.texts += body.split("\n")
            self.block = None

    def __len__(self):
        return len(self.texts) + (self.block[3] if self.block is not None else 0)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return list(map(self.__getitem__, range(len(self))[i]))
        if i < 0:
            i += len(self)
        if self.block is not None and i >= self.block[0]:
            index0, first, body, n = self.block
            j = i - index0
            if j < self._ENDS:
                if self._head is None:
                    self._head = body.split("\n", self._ENDS)[:self._ENDS]
                if j < len(self._head):
                    return first + j, self._head[j]
            if j >= n - self._ENDS:
                return first + j, self._block_tail()[j - n]
            self._whole()
        return self.lines[i], self.texts[i]

    def line_of(self, i: int) -> int:
        """The line of row `i` (0 or more), without cutting a block."""
        if self.block is not None and i >= self.block[0]:
            return self.block[1] + i - self.block[0]
        return self.lines[i]

    def __iter__(self):
        self._whole()
        return zip(self.lines, self.texts)

    def tail(self, k: int) -> str:
        """The texts of the last `k` rows (or of all, when fewer), "\n"-joined."""
        if self.block is not None and k <= self.block[3]:
            body = self.block[2]
            at = len(body)
            for _ in range(k):   # to the line end before them, or -1
                at = body.rfind("\n", 0, at)
            return body[at + 1:]
        return "\n".join(text for _, text in self[-k:])

    def _block_tail(self) -> list:
        if self._tail is None:
            self._tail = self.block[2].rsplit("\n", self._ENDS)[-self._ENDS:]
        return self._tail


def _as_they_stand(body: str) -> bool:
    """Whether "\n"-joined lines, none of them blank, are rows as they stand: none a
    comment or with white space to strip from its ends (ASCII with no white space and
    no '#' at all)."""
    return body.isascii() and not any(c in body for c in "# \t\x0b\x0c\r\x1c\x1d\x1e\x1f")


def _layout(rows, sep_line, decimal, source, final, seen=None) -> _Layout | None:
    seen = {} if seen is None else seen
    found = _find_data(rows, _candidates(rows, sep_line, decimal), decimal, final, seen)
    return None if found is None else _shape(rows, found, decimal, source, seen)


def _shape(rows, found, decimal, source, seen) -> _Layout:
    """The layout of the rows up to the data's start that _find_data() found, from the
    cells it cut (`seen`)."""
    sep, start, long_run = found
    lay = _Layout()
    lay.sep, lay.mark, lay.start = sep, _mark_for(sep, decimal), start
    number = NUMBER[lay.mark]
    cut = seen[sep][0]
    parsed = [_Row(rows.line_of(i), cut[i], number) for i in range(start + 1)]
    # The width most of the run's rows have: its first row alone may have lost a cell
    # ('9,') or carry a note beside ('9,1,5'), and its width would then pick the column.
    widths = [len(cut[i]) for i in range(start, start + DATA_RUN if long_run else start + 1)]
    lay.width = max(widths, key=widths.count)   # the first of the most common, on a tie
    k = start + widths.index(lay.width)
    model = parsed[start] if k == start else _Row(rows.line_of(k), cut[k], number)
    # The data's columns: a row above the run with numbers in all of them is data too,
    # whatever stands beside (an instrument's metadata in the first columns, a note
    # after a sample). Taking it for metadata would drop a sample without a word.
    data_cols = [k for k, kind in enumerate(model.kinds) if kind == _NUM]

    def beside(r):
        return len(r.kinds) > data_cols[-1] and all(r.kinds[k] == _NUM for k in data_cols)

    top = start
    while top > 0 and beside(parsed[top - 1]):
        top -= 1
    if top < start:
        lay.start, lay.beside = top, (parsed[top].line, parsed[start - 1].line)
    leading = parsed[:top]

    def samples(r):
        # 'nan' and other digits are values too, if not by this reader's rule; and a
        # row whose data cells all start as numbers do is a row of samples with a typo,
        # unless a cell is words (a date line of a one-column file, joined at spaces).
        cells = [r.cells[k] if k < len(r.kinds) else "" for k in data_cols]
        kinds = [r.kinds[k] if k < len(r.kinds) else _EMPTY for k in data_cols]
        return any(kind == _NUM or (kind == _OTHER and _float_like(cell))
                   for cell, kind in zip(cells, kinds)) or \
            all(kind == _NUM or (kind == _OTHER and " " not in cell)
                for cell, kind in zip(cells, kinds))

    def hint(line, what="it"):
        # Skipping lines that hold samples in the data's columns would drop them.
        if any(r.line <= line and samples(r) for r in parsed):
            return f"correct {what}"
        return f"correct {what}, or give --skip-rows {line} to skip the lines up to it"
    if sep is None and lay.width == 1:
        # One column split at spaces: a header like "output voltage" is one name.
        for r in leading:
            r.cells = [" ".join(r.cells)] if r.cells else []
            r.kinds = [_kind(c, number) for c in r.cells]

    def header_like(r):
        return r.is_names() and len(r.cells) == lay.width

    if len(leading) >= 2 and _is_units(leading[-1]) and header_like(leading[-2]):
        lay.header, lay.units = leading[-2], leading[-1]
        pre = leading[:-2]
    elif leading and header_like(leading[-1]):
        lay.header = leading[-1]
        pre = leading[:-1]
    else:
        pre = leading
        last = leading[-1] if leading else None
        if last is not None and _NAME in last.kinds and len(last.cells) == lay.width:
            raise _neither(source, last, hint(last.line, "the header"))
    # Metadata comes before a long run of data, and is told from data and from typos in
    # it by a header under it or by its width; in a short file only names may stand
    # above the header.
    metadata = any(len(r.cells) != lay.width for r in pre) or lay.header is not None
    for r in pre:
        if long_run:
            bad = not metadata or (_NAME not in r.kinds and len(r.cells) == lay.width)
        else:
            bad = lay.header is None or not r.is_names()
        if bad:
            # A mistyped sample first, by its cell; else the first row with a number.
            r = next((x for x in pre if any(k < len(x.kinds) and x.kinds[k] == _OTHER
                                            for k in data_cols)), None) or \
                next((x for x in pre if _OTHER in x.kinds or _NUM in x.kinds), r)
            raise _neither(source, r, hint(r.line))
    lay.skipped = [r.line for r in pre]
    return lay


def _no_data(rows, sep_line, decimal, source) -> InputError:
    """Why a file with no run of data rows has no samples."""
    sep = _candidates(rows, sep_line, decimal)[0]
    number = NUMBER[_mark_for(sep, decimal)]
    mixed = None
    for line, text in rows:
        r = _Row(line, _cells(text, sep), number)
        if _OTHER in r.kinds:
            return _neither(source, r, "correct it, or give --skip-rows to skip it")
        if mixed is None and _NUM in r.kinds:
            mixed = r
    if mixed is not None:   # numbers beside names on every row that holds numbers
        return _neither(source, mixed, "no row holds numbers alone")
    return InputError(f"{source}: no samples in the file")


# --- columns ----------------------------------------------------------------

_UNIT_WORDS = {
    "analog": {"v", "volt", "volts", "voltage", "vout"},
    "pwm": {"duty", "dutycycle", "pwm", "percent"},
    "sent": {"sent"},
    "raw": {"raw", "code", "codes", "lsb", "counts"},
}


@functools.lru_cache(maxsize=256)
def _tokens(pattern: str, cell: str) -> tuple:
    """The words of a header or unit cell, in any case: a lot's files repeat them."""
    return tuple(re.findall(pattern, cell.casefold()))


def _unit_of(lay: _Layout, index: int) -> str | None:
    """The output kind a column's header or unit names, if any."""
    words = set()
    for row in (lay.header, lay.units):
        if row is not None and index < len(row.cells):
            words.update(_tokens(r"[a-zµ]+|%", row.cells[index]))
    if "%" in words:
        words.add("percent")
    kinds = [k for k, w in _UNIT_WORDS.items() if words & w]
    return kinds[0] if len(kinds) == 1 else None


def _column(wanted, lay: _Layout, source: str, option: str) -> int:
    """The 0-based index of a column named by header name or 1-based number."""
    names = lay.header.cells if lay.header is not None else None
    t = wanted.strip()
    if t.isascii() and t.isdigit():
        # No file has a billion columns; int() refuses to read thousands of digits.
        index = int(t) - 1 if len(t.lstrip("0")) <= 9 else lay.width
        if index < 0:
            raise InputError(f"{option}: columns are numbered from 1, not {cut(wanted)}")
        if index >= lay.width:
            raise InputError(f"{option} {cut(t)}: the data of {source} has only {lay.width} "
                             f"column{'s' if lay.width != 1 else ''}")
        return index
    if names is None:
        raise InputError(f"{option} {cut(wanted)}: {source} has no header; give the "
                         f"column's number instead")
    hits = [k for k, n in enumerate(names) if n == t] or \
        [k for k, n in enumerate(names) if n.casefold() == t.casefold()]
    if not hits:
        shown = ", ".join(cut(n, 20) for n in names[:8]) + (", ..." if len(names) > 8 else "")
        raise InputError(f"{option} {cut(wanted)}: no such column in {source}; the header "
                         f"has {shown}")
    if len(hits) > 1:
        raise InputError(f"{option} {cut(wanted)}: columns {hits[0] + 1} and {hits[1] + 1} "
                         f"of {source} both have that name; give the column's number")
    return hits[0]


def _label(lay: _Layout, index: int) -> str:
    if lay.header is not None and lay.header.cells[index]:
        return lay.header.cells[index]
    return str(index + 1)


_POSITION_WORDS = frozenset({"angle", "position", "encoder", "deg", "°", "rad", "mrad", "mm",
                             "µm", "μm"})
# A speed (deg/s, mm per s, rpm) or a temperature (°C) is no position.
_NOT_POSITION = re.compile(r"°\s*[cf]\b|/\s*(?:s|sec|min|h)\b|\bper\s+(?:s|sec|second|min|"
                           r"minute|h|hour)\b|\b(?:rpm|dps)\b")


def _position_like(lay: _Layout, index: int) -> bool:
    """Whether a column's header or unit names a position, as a whole token."""
    for row in (lay.header, lay.units):
        if row is not None and index < len(row.cells):
            cell = row.cells[index]
            if _POSITION_WORDS.intersection(_tokens(r"[^\W_]+|°", cell)) and \
                    not _NOT_POSITION.search(cell.casefold()):
                return True
    return False


def _choose(lay, column, position, output, source, notes):
    """(value column, position column or None) as 0-based indexes."""
    asked = position is not None and position.strip().casefold() != "none"
    pos = _column(position, lay, source, "--position") if asked else None
    if position is None and lay.header is not None:
        taken = _column(column, lay, source, "--column") if column is not None else None
        found = [k for k in range(lay.width) if k != taken and _position_like(lay, k)]
        if len(found) > 1:
            a, b = found[:2]
            raise InputError(f"{source}: columns {a + 1} ({quote(_label(lay, a), 20)}) and "
                             f"{b + 1} ({quote(_label(lay, b), 20)}) both look like positions; "
                             f"choose one with --position, or give --position none")
        if found and lay.width > 1:   # never the only column
            pos = found[0]
    if column is not None:
        index = _column(column, lay, source, "--column")
        how = "as asked"
    else:
        free = [k for k in range(lay.width) if k != pos]
        if not free:
            raise InputError(f"--position {cut(position)}: {source} has no other column to "
                             f"calibrate")
        named = [k for k in free if _unit_of(lay, k) == output]
        if len(named) > 1:
            a, b = named[:2]
            raise InputError(f"{source}: columns {a + 1} ({quote(_label(lay, a), 20)}) and "
                             f"{b + 1} ({quote(_label(lay, b), 20)}) both look like {output} "
                             f"output; choose one with --column")
        if named:
            index, how = named[0], f"its name says {output} output"
        else:
            index, how = free[-1], "the last column"
    if index == pos:
        raise InputError(f"--column and --position name the same column {index + 1}")
    notes.append(f"column {_label(lay, index)} ({index + 1} of {lay.width}): {how}")
    if pos is not None:
        notes.append(f"positions from column {_label(lay, pos)} ({pos + 1} of {lay.width}): "
                     + ("as asked" if asked else "its name says positions; --position none "
                                                 "to calibrate without them"))
    return index, pos


# --- the data ---------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def _not_cutting(sep: str) -> bytes:
    """Every ASCII character that neither cuts a row at `sep` nor is in _CELL_DOUBT."""
    return bytes(c for c in range(128) if chr(c) not in sep + "\n" + _CELL_DOUBT)


class _Collector:
    """The chosen cells of the data rows, cut, checked and converted a batch at a time."""

    def __init__(self, source, sep, indexes, mark, digits_of=None):
        self.source = source
        self.digits_of = digits_of  # k of the column whose finest digit is wanted
        self.decimals = None
        self.sep = sep
        self.indexes = indexes
        self.most = max(indexes) + 1    # splits a row needs
        self.mark = mark            # "." or "," once a cell showed it; "either" until then
        self.lines = []
        self.values = [[] for _ in indexes]   # float64 arrays, a batch each
        self.line_parts = []        # the line numbers of each batch, in order

    def add_block(self, first, body, n, standing=False):
        """A read's `n` lines, "\n"-joined in `body`, the first of them line `first`;
        `standing` when they are known to be rows as they stand."""
        rows = None
        if not standing:
            rows = _Rows()
            rows.add(first, body, n)
            standing = rows.block is not None
        if standing:
            lines = range(first, first + n)
            # Plain cells need no test of the rows' widths first: their conversion holds
            # every row to the first one's.
            end = body.find("\n")
            width = 1 if self.sep is None else \
                body.count(self.sep, 0, end if end >= 0 else len(body)) + 1
            columns = self._fixed_point(body, width, n)
            if columns is not None:
                self.lines = lines
                self._keep(lines, columns)
                return
            width, numeric = self._uniform(body, n)
            if width:
                self._cut(lines, body, width, numeric, plain=False)
                return
            rows = _Rows()
            rows.block = (0, first, body, n)
        rows._whole()
        self.add(rows.lines, rows.texts, cut_alike=not standing)

    def add(self, lines, texts, cut_alike=True):
        """Rows of data: their line numbers and their text without the line end;
        `cut_alike` False when these rows are known not to be cut alike."""
        if not texts:
            return
        self.lines = lines
        sep, most = self.sep, self.most
        joined = "\n".join(texts)
        width, numeric = self._uniform(joined, len(texts)) if cut_alike else (0, False)
        if width:
            self._cut(lines, joined, width, numeric)
            return
        if '"' in joined and sep is not None:
            # The empty row after the batch is taken in by a quote still open on its
            # last line, as a row of the batch is by one open on any line before.
            rows = list(csv.reader(itertools.chain(texts, [""]), delimiter=sep))
            if len(rows) != len(texts) + 1:
                self._unbalanced(texts)
            rows.pop()
        elif '"' in joined:   # cut at white space, a cell may stand in quotes
            # Cut at each space first: where no quote is left in a cell, no quote held
            # white space or stayed open, and the cells are the ones _white_cells gives.
            rows = [list(map(_unquoted, t.split())) for t in texts]
            if '"' in "\n".join(itertools.chain.from_iterable(rows)):
                if any(map(_white_open, texts)):
                    self._unbalanced(texts)
                rows = list(map(_white_cells, texts))
        else:
            rows = [t.split(sep, most) for t in texts]
        for k, index in enumerate(self.indexes):
            try:
                cells = [r[index].strip() for r in rows]
            except IndexError:
                self._short(lines, texts, rows, index)
            self.values[k].append(self._convert(cells, k))
        self.line_parts.append(lines)

    def _cut(self, lines, joined, width, numeric, plain=True):
        """Rows cut alike, "\n"-joined: the whole batch in one split, each column a slice;
        `numeric` as _uniform() says; `plain` False when _fixed_point() found them not
        plain already."""
        self.lines = lines
        columns = self._fixed_point(joined, width, len(lines)) if plain else None
        if columns is None:
            cells = joined.split("\n") if width == 1 else \
                joined.replace("\n", self.sep).split(self.sep)
            columns = (self._convert(cells[index::width], k, numeric)
                       for k, index in enumerate(self.indexes))
        self._keep(lines, columns)

    def _keep(self, lines, columns):
        for k, values in enumerate(columns):
            self.values[k].append(values)
        self.line_parts.append(lines)

    def _fixed_point(self, joined, width, rows):
        """_cut()'s columns without cutting, when the "\n"-joined rows hold `width`
        cells each and every one of them is plain (_plain_cells); else None, and the
        cells are cut and converted one by one."""
        # Every cell of the block is converted here, the columns not read too: where
        # most are not read, cutting and float() of those read cost less (a file of 300
        # one-digit columns, one read, took 4.5 times as long).
        sep = self.sep or "\n"
        if width > 2 * len(self.indexes) or width < self.most or \
                not (sep.isascii() and joined.isascii()):
            return None
        data = joined.encode("ascii")
        mark = self.mark
        if mark == "either":   # the one a plain block can hold
            mark = "," if b"," in data and b"." not in data else "."
        # A separator that a number may hold cuts no plain cells.
        plain = mark != sep and sep not in "0123456789+-eE"
        found = _plain_cells(data, sep, mark, width, rows) if plain else None
        if found is None:
            return None
        values, decimals, marked = found
        # The file's mark is the first that a column read shows, and a mark shown by
        # a column not read decides nothing.
        if self.mark == "either" and (marked is None or
                                      any(np.any(marked[i::width]) for i in self.indexes)):
            self.mark = mark
        if self.digits_of is not None:
            d = int(decimals[self.indexes[self.digits_of]::width].max())
            self.decimals = d if self.decimals is None else max(self.decimals, d)
        return [values[index::width] for index in self.indexes]

    def _uniform(self, joined, rows) -> tuple:
        """(the number of cells of every one of the "\n"-joined rows, whether all cells
        are made of number characters alone), when each row holds the same number of
        separators and no quote or white space (nothing that cutting or stripping would
        treat apart), and that is enough cells; else (0, False)."""
        sep = self.sep
        if sep is None:
            return self._one_cell_each(joined)
        if not (sep.isascii() and joined.isascii()):
            return 0, False
        data, cut = joined.encode("ascii"), sep.encode()
        marks = None
        if cut not in _DIGITS:   # the separators stay with the marks
            marks = data.translate(None, _SIGNED_DIGITS) + b"\n"
        # What is left of the rows without their number characters, or else without all
        # but the separators and the doubtful characters: one row's worth of separators,
        # repeated, when every row is cut alike.
        for numeric, left in ((True, None if marks is None else marks.translate(None, b".eE")),
                              (False, None)):
            if left is None:
                left = data.translate(None, _DIGITS.replace(cut, b"") if numeric else
                                      _not_cutting(sep)) + b"\n"
            width = left.index(b"\n") + 1
            if left == (cut * (width - 1) + b"\n") * rows:
                return (width, numeric) if width >= self.most else (0, False)
        return 0, False

    def _one_cell_each(self, joined) -> tuple:
        """_uniform() for rows cut at white space: (1, numeric) when the first column is
        the one wanted and no row holds white space, a quote or nothing at all, as a file
        of one column of numbers is written; else (0, False)."""
        if self.most != 1 or not joined.isascii() or joined[:1] in ("", "\n") or \
                joined[-1] == "\n" or "\n\n" in joined:
            return 0, False
        data = joined.encode("ascii")
        if len(data.translate(None, _CELL_DOUBT_BYTES)) != len(data):
            return 0, False
        return 1, not data.translate(None, _NUMERIC)

    def _short(self, lines, texts, rows, index):
        n = next(i for i, r in enumerate(rows) if len(r) <= index)
        self.add(lines[:n], texts[:n])   # a bad cell before the short row comes first
        have = len(_cells(texts[n], self.sep))
        raise InputError(f"{self.source} line {lines[n]}: no column {index + 1} (the line "
                         f"has {have})")

    def _unbalanced(self, texts):
        for line, text in zip(self.lines, texts):
            # A quote that opens a cell and is still open at the line's end takes in the
            # next line; one inside a cell is a character, whatever the count.
            if _white_open(text) if self.sep is None else \
                    len(list(csv.reader([text, ""], delimiter=self.sep))) != 2:
                raise InputError(f"{self.source} line {line}: a quote is not closed on its "
                                 f"line")
        raise AssertionError("unbalanced quotes not found")

    def _convert(self, cells, k, numeric=False):
        """The values of one column's cells, or the refusal of the first bad one;
        `numeric` when every cell is known to be made of number characters alone."""
        numbers = cells
        if not numeric or self.mark != "." or k == self.digits_of:
            joined = "\n".join(cells)
            if k == self.digits_of:
                d = _decimals(joined)
                self.decimals = d if self.decimals is None else max(self.decimals, d)
            if self.mark == "either":
                comma, point = joined.find(","), joined.find(".")
                if comma >= 0 or point >= 0:
                    self.mark = "," if point < 0 or 0 <= comma < point else "."
            text = joined
            if self.mark == ",":
                if "." in joined:
                    self._fail(cells, k)
                text = joined.replace(",", ".")
            if not numeric and (not text.isascii() or text.encode().translate(None, _NUMERIC)):
                self._fail(cells, k)
            if text is not joined:
                numbers = text.split("\n")
        try:
            out = np.fromiter(map(float, numbers), np.float64, len(cells))
        except ValueError:
            self._fail(cells, k)
        if not np.isfinite(out).all():
            self._fail(cells, k)
        return out

    def _fail(self, cells, k):
        """Raise for the first cell of the batch that breaks the number rule."""
        mark = "," if self.mark == "," else "."
        for cell, line in zip(cells, self.lines):
            if NUMBER[mark].fullmatch(cell) and math.isfinite(float(cell.replace(",", "."))):
                continue
            if cell == "":
                what = "an empty cell is not a number"
            elif NUMBER[mark].fullmatch(cell):
                what = f"{quote(cell)} is too large"
            elif self.mark == "," and NUMBER["."].fullmatch(cell):
                what = f"{quote(cell)} has a decimal point, but the file writes decimal commas"
            elif self.mark == "." and "," in cell and NUMBER[","].fullmatch(cell):
                what = f"{quote(cell)} has a decimal comma, but the file writes decimal points"
            else:
                what = f"{quote(cell)} is not a number"
            raise InputError(f"{self.source} line {line}, column {self.indexes[k] + 1}: {what}")
        raise AssertionError("a batch failed with no bad cell")


_FRACTION = re.compile(r"[.,]([0-9]*)")
_EXPONENT = re.compile(r"^[^eE\n]*?(?:[.,]([0-9]*))?[eE]([+-]?[0-9]+)$", re.M)


def _decimals(joined: str) -> int:
    """The finest written digit of "\n"-joined number cells, as a count of decimals
    (negative for 1e3): positions are as exact as they are written."""
    if "e" in joined or "E" in joined:
        best = max(map(len, _FRACTION.findall(joined)), default=0)
        return max([best] + [len(f) - int(e) for f, e in _EXPONENT.findall(joined)])
    # Without exponents a number's fraction runs from its mark to its cell's end.
    text = np.frombuffer(joined.encode(), np.uint8)
    marks = np.flatnonzero((text == ord(".")) | (text == ord(",")))
    if not marks.size:
        return 0
    ends = np.append(np.flatnonzero(text == ord("\n")), text.size)
    return int((ends[np.searchsorted(ends, marks)] - marks).max()) - 1


_POWERS = 10.0 ** np.arange(16)   # each exact
_WORD_DIGITS = 8
# The low four bits of a word's last n characters, the high bytes as read little-end:
# the digits of a cell that ends the word, and zeros before them.
_KEEP = np.array([0x0F0F0F0F0F0F0F0F << (8 * (_WORD_DIGITS - n)) & 0x0F0F0F0F0F0F0F0F
                  for n in range(_WORD_DIGITS + 1)], np.uint64)
# Neighbouring digits, then pairs joined, each step a multiply that adds a lane times
# its scale to the next and a shift that drops the lower: (factor, shift, lanes kept);
# then fours, into the word's low half.
_JOINS = [(np.uint64(f), np.uint64(s), np.uint64(m)) for f, s, m in
          ((10 * 2 ** 8 + 1, 8, 0x00FF00FF00FF00FF), (100 * 2 ** 16 + 1, 16, 0x0000FFFF0000FFFF))]
_FOURS = (np.uint64(10000 * 2 ** 32 + 1), np.uint64(32))


def _word_values(padded: bytes, starts: np.ndarray, counts: np.ndarray) -> np.ndarray:
    """The whole numbers (uint64) written by the last `counts` (0 to 8) of the 8
    characters from each of `starts` in `padded`: each word read at once, the characters
    before its digits made zeros, and pairs, fours and eights of digits joined."""
    w = np.ndarray(len(padded) - 7, "<u8", padded, 0, (1,))[starts]
    w &= _KEEP[counts]
    for factor, shift, lanes in _JOINS:
        w *= factor
        w >>= shift
        w &= lanes
    w *= _FOURS[0]
    w >>= _FOURS[1]
    return w


def _plain_cells(data: bytes, sep: str, mark: str, width: int, rows: int):
    """(every cell's value, its count of decimals, 1 where it has a mark else 0 or None
    when every cell has one), in row order, of `rows` rows of `width` cells cut at `sep`
    and "\n" in ASCII `data`, when every row holds `width` cells, each a sign or none,
    then digits with at most one `mark` among them, at most 15 digits in all; else None.
    A cell's digits make a whole number below 2**53, exact in a double, and its power
    of ten is exact too: their quotient, rounded once, is what float() gives."""
    cut, dot = sep.encode(), mark.encode()
    # Cells end at a character below "0", as marks are and digits are not: a separator
    # from "0" up is made a NUL, which no text holds.
    end = cut if cut < b"0" else b"\0"
    text = data if end == cut else data.translate(bytes.maketrans(cut, end))
    signed = b"-" in text or b"+" in text
    if signed:
        for sign in (b"-", b"+"):   # only first in a cell
            if text.count(sign) != text.count(b"\n" + sign) + text.startswith(sign) + \
                    (text.count(end + sign) if end != b"\n" else 0):
                return None
        text = text.translate(None, b"+-")
    # A line end before the first cell, and 7 more before it that pad its word.
    text = b"\n" * _WORD_DIGITS + text + b"\n"
    chars = np.frombuffer(text, np.uint8, offset=_WORD_DIGITS - 1)
    if chars.max() > ord("9"):   # a letter, or a character that no number holds
        return None
    # Every character below "0" is a mark or ends a cell, and the ends must cut each
    # row as `width` cells do.
    at = (chars < ord("0")).nonzero()[0]
    found = chars[at]
    ends = b"\n" + (end * (width - 1) + b"\n") * rows
    cells = width * rows
    if at.size == 2 * cells + 1 and found.tobytes() == \
            b"\n" + ((dot + end) * (width - 1) + dot + b"\n") * rows:
        # A mark in every cell: marks and ends alternate.
        stops, marked = at[0::2], None
        decimals = stops[1:] - at[1::2] - 1
        digits = stops[1:] - stops[:-1] - 2
        shift = np.arange(2, cells + 2)   # marks up to each cell's end, and one
    else:
        line_ends = (found != ord(mark)).nonzero()[0]
        if found[line_ends].tobytes() != ends:
            return None
        stops = at[line_ends]
        marked = line_ends[1:] - line_ends[:-1] - 1   # 1 where a mark comes before the end
        if marked.max(initial=0) > 1:   # two marks in a cell
            return None
        # A cell without a mark has the line end before its own for "mark": no decimals.
        decimals = (stops[1:] - at[line_ends[1:] - 1] - 1) * marked
        digits = stops[1:] - stops[:-1] - 1 - marked
        shift = line_ends[1:] - np.arange(cells)
    most = digits.max()
    if most > 15 or digits.min() < 1:
        return None
    # Where each cell's last word starts among its digits: its line end less the marks
    # before it and one (`shift`); the padding's 7 characters make up for the word's 7
    # others.
    starts = stops[1:] - shift
    padded = text.translate(None, dot)
    if most <= _WORD_DIGITS:
        whole = _word_values(padded, starts, digits)
    else:
        whole = _word_values(padded, starts, np.minimum(digits, _WORD_DIGITS))
        # The words before: all zeros in a cell of 8 digits or fewer, which may start
        # before the padding's end.
        high = _word_values(padded, np.maximum(starts - _WORD_DIGITS, 0),
                            np.maximum(digits - _WORD_DIGITS, 0))
        high *= np.uint64(10 ** _WORD_DIGITS)
        whole += high
    # Converted to double in the division, exactly: below 2**53.
    values = whole / _POWERS[decimals]
    if signed:
        to_end = bytes.maketrans(cut, b"\n")
        signs = np.frombuffer(data.translate(to_end, b"0123456789" + dot) + b"\n", np.uint8)
        np.negative(values, out=values, where=signs[np.flatnonzero(signs == 10) - 1] == 45)
    return values, decimals, marked


def _whole(values: np.ndarray) -> bool:
    return bool(np.all(values == np.floor(values)))


_PLANS = {}   # _plan()'s results by all they depend on: a lot's files share a few


def _plan(lay, column, position, output, decimal, source, notes):
    """(value column, position column or None, whether to look for decimal commas read
    as two columns, the columns to read) as 0-based indexes, with the notes so far."""
    key = (tuple(lay.skipped), lay.beside, lay.mark, lay.sep, lay.width,
           None if lay.header is None else tuple(lay.header.cells),
           None if lay.units is None else (lay.units.line, tuple(lay.units.cells)),
           column, position, output, decimal)
    planned = _PLANS.get(key)
    if planned is None:
        said = []
        planned = _plan_anew(lay, column, position, output, decimal, source, said)
        if len(_PLANS) >= 64:
            _PLANS.clear()
        _PLANS[key] = planned = planned + (tuple(said),)
    notes += planned[4]
    return planned[:4]


def _plan_anew(lay, column, position, output, decimal, source, notes):
    """_plan() from the layout: the notes go to `notes`, and a refusal names `source`."""
    if lay.skipped:
        n = len(lay.skipped)
        notes.append(f"skipped {n} metadata line{'s' if n != 1 else ''} "
                     f"(line{'s' if n != 1 else ''} {lay.skipped[0]}"
                     f"{'-' + str(lay.skipped[-1]) if n != 1 else ''})")
    if lay.units is not None:
        notes.append(f"units row skipped (line {lay.units.line})")
    if lay.beside is not None:
        a, b = lay.beside
        notes.append(f"line{f's {a}-{b}' if b != a else f' {a}'}: samples read from the "
                     f"data's columns, the cells beside them ignored")
    if lay.mark == "," or decimal == ",":
        notes.append("decimal commas")
    index, pos = _choose(lay, column, position, output, source, notes)
    # A headerless file of two whole numbers a row may be one number with a decimal comma.
    hint = lay.header is None and lay.sep == "," and lay.width == 2 and decimal is None
    wanted = (index,) + ((pos,) if pos is not None else ()) + ((1 - index,) if hint else ())
    return index, pos, hint, wanted


# The units each output's samples may be written in: name -> (how the name is written in
# the notes, the factor to the unit the library takes, or its divisor when exact).
UNITS = {
    "analog": {"v": ("V", 1.0, None), "volt": ("V", 1.0, None), "volts": ("V", 1.0, None),
               "mv": ("mV", None, 1000.0)},
    "pwm": {"%": ("%", 1.0, None), "percent": ("%", 1.0, None),
            "fraction": ("fraction", 100.0, None)},
}
_NEEDED = {"analog": "volts", "pwm": "a duty cycle in percent"}


def _header_unit(lay: _Layout, index: int, output: str):
    """The unit the column's header or units row names for `output`, if one."""
    for row in (lay.units, lay.header):
        if row is not None and index < len(row.cells):
            found = [t for t in _tokens(r"[^\W_]+|%", row.cells[index]) if t in UNITS[output]]
            if found:
                return found[-1]
    return None


def _in_unit(values, lay, index, output, unit, source, notes, advice=None):
    """The samples in the unit that `output` needs: scaled from the unit that --unit or
    the column's header names, and refused when they cannot be in it."""
    if output not in UNITS:
        if unit is not None:
            raise InputError(f"--unit {cut(unit)}: applies to --output analog (V, mV) and "
                             f"pwm (%, fraction) only")
        return values
    if unit is not None:
        key, how = unit.strip().casefold(), "as given by --unit"
        if key not in UNITS[output]:
            names = ", ".join(dict.fromkeys(v[0] for v in UNITS[output].values()))
            raise InputError(f"--unit {cut(unit)}: {output} samples are in {names}")
    else:
        key, how = _header_unit(lay, index, output), "from the column's header"
    name, factor, divisor = UNITS[output].get(key, (None, 1.0, None))
    if divisor is not None:
        values = values / divisor
    elif factor != 1.0:
        values = values * factor
    if name is not None and (factor, divisor) != (1.0, None):
        notes.append(f"unit {name} {how}: "
                     + (f"divided by {divisor:g}" if divisor else f"multiplied by {factor:g}")
                     + f" to {'V' if output == 'analog' else '%'}")
    if values.size:
        lo, hi = float(values.min()), float(values.max())
        label = _label(lay, index)
        if output == "analog" and max(-lo, hi) > 100.0:
            raise InputError(f"{source}: column {label} holds values up to {hi:g}, which "
                             f"cannot be volts" + (advice or "; if they are millivolts, give "
                                                             "--unit mV"))
        if output == "pwm" and (lo < 0.0 or hi > 100.0 or hi <= 1.0):
            fraction = 0.0 <= lo and hi <= 1.0
            raise InputError(f"{source}: column {label} holds values from {lo:g} to {hi:g}, "
                             f"which cannot be a PWM duty cycle in percent (5 to 95 %)"
                             + (advice or ("; if they are fractions of 1, give --unit "
                                           "fraction" if fraction else "; give --unit for "
                                           "the unit they are in")))
    return values


# Said wherever two whole numbers a row may be one number with a decimal comma.
COMMA_HINT = ": if each is one number with a decimal comma, give --decimal ,"


def _measure(lay, index, pos, hint, columns, lines, commas, notes, source, output, unit,
             decimals):
    """The Measurement of the columns _plan() wanted, with the notes the values call for."""
    comma_hint = hint and _whole(columns[0]) and _whole(columns[-1])
    values = _in_unit(columns[0], lay, index, output, unit, source, notes,
                      COMMA_HINT.replace(":", ";", 1) if comma_hint else None)
    if commas and "decimal commas" not in notes:
        notes.append("decimal commas")
    positions = columns[1] if pos is not None else None
    if comma_hint:
        notes.append("every row is two whole numbers separated by a comma" + COMMA_HINT)
    if output == "raw" and values.size and (_unit_of(lay, index) == "analog" or (
            0.0 <= values.min() and values.max() <= 30.0 and not _whole(values))):
        notes.append(f"column {_label(lay, index)} looks like volts: for an analog sensor "
                     f"give --output analog")
    return Measurement(values, lines, source, _label(lay, index), tuple(notes),
                       positions=positions,
                       position_column=None if pos is None else _label(lay, pos),
                       position_step=None if decimals is None else float(f"1e{-decimals}"))


def _joined_lines(parts) -> tuple:
    """The line numbers of the batches in order."""
    if len(parts) == 1 and type(parts[0]) is range and len(parts[0]) <= _RUN_KEPT:
        return _line_run(parts[0].start, parts[0].stop)
    return tuple(itertools.chain.from_iterable(parts))


_RUN_KEPT = 20000   # a run of this many lines kept takes under 1 MB


@functools.lru_cache(maxsize=4)
def _line_run(first: int, stop: int) -> tuple:
    """tuple(range(first, stop)), made once for the many files of a lot that have their
    data on the same lines."""
    return tuple(range(first, stop))


def _read(stream, source, binary, column, position, skip_rows, decimal, output, unit=None):
    notes = []
    chunks = _line_chunks(stream, source, binary, notes)
    rows = _Rows()       # the leading rows, until the data is found
    seen = {}            # whether each of them is data, by separator
    sep_line = None
    lay = None
    rest = iter(())
    for first, body, n in chunks:
        if first == 1:
            end = body.find("\n")   # the first line, without copying the others
            head = body if end < 0 else body[:end]
            m = _SEP_LINE.fullmatch(head.strip(" "))
            if m:
                sep_line = None if m.group(1) == " " else m.group(1)
                notes.append(f"separator from the line {quote(head.strip())}")
                skip_rows = max(skip_rows, 1)
        rows.add(first, body, n, skip_rows)
        full = len(rows) > MAX_LEADING
        lay = _layout(rows, sep_line, decimal, source, full, seen)
        if lay is not None or full:
            rest = chunks
            break
    else:
        lay = _layout(rows, sep_line, decimal, source, True, seen)
    if lay is None:
        if len(rows) > MAX_LEADING:
            raise InputError(f"{source}: no rows of numbers in the first {MAX_LEADING} "
                             f"lines that are not comments; give --skip-rows N to skip a "
                             f"longer preamble")
        raise _no_data(rows, sep_line, decimal, source)

    index, pos, hint, wanted = _plan(lay, column, position, output, decimal, source, notes)
    col = _Collector(source, lay.sep, wanted, lay.mark, 1 if pos is not None else None)
    if rows.block is not None and rows.block[0] <= lay.start:
        # The data starts in the last read, taken as it stands: its text from there on.
        index0, first, body, n = rows.block
        skip = lay.start - index0
        offset = sum(len(rows[k][1]) for k in range(index0, lay.start)) + skip
        col.add_block(first + skip, body[offset:], n - skip, True)
    else:
        rows._whole()
        col.add(rows.lines[lay.start:], rows.texts[lay.start:])
    for first, body, n in rest:
        col.add_block(first, body, n)
    lines = _joined_lines(col.line_parts)
    # One column's values may be a view of the block.
    columns = [np.ascontiguousarray(p[0]) if len(p) == 1 else np.concatenate(p)
               for p in col.values]
    return _measure(lay, index, pos, hint, columns, lines, col.mark == ",", notes, source,
                    output, unit, col.decimals)


_READ_ONLY = os.O_RDONLY | getattr(os, "O_BINARY", 0)


class _Descriptor:
    """A file opened by os.open(), read a chunk at a time as a stream is: opened and
    closed for about 60 % of what a file object costs, which a lot pays for each of its
    files."""
    __slots__ = ("read",)

    def __init__(self, fd: int):
        self.read = functools.partial(os.read, fd)


def read_measurement(path: str, column: str | None = None, *, position: str | None = None,
                     skip_rows: int = 0, decimal: str | None = None,
                     output: str = "raw", unit: str | None = None) -> Measurement:
    """Read a measurement file, or standard input for '-'. `column` and `position` are a
    header name (any case) or a 1-based number; by default the column whose header
    names the unit of `output`, else the last. `decimal` is None (commas in semicolon-
    and tab-separated files, points elsewhere), "." or ","."""
    options = (column, position, skip_rows, decimal, output, unit)
    if path == "-":
        stdin = sys.stdin
        if stdin is None or stdin.closed:
            raise InputError("standard input is closed")
        binary = hasattr(stdin, "buffer")
        return _read(stdin.buffer if binary else stdin, "<stdin>", binary, *options)
    try:
        fd = os.open(path, _READ_ONLY)
        try:
            return _read(_Descriptor(fd), path, True, *options)
        finally:
            os.close(fd)
    except FileNotFoundError:
        raise InputError(f"{path}: no such file") from None
    except OSError as exc:
        # Some systems refuse to open a directory as being denied.
        if isinstance(exc, IsADirectoryError) or os.path.isdir(path):
            raise InputError(f"{path}: is a directory, not a measurement file") from None
        raise InputError(f"{path}: cannot read: {exc.strerror or exc}") from None


def parse_rows(text: str, source: str, column: str | None = None, **options) -> Measurement:
    """Parse measurement text as read_measurement() reads a file."""
    import io
    return _read(io.StringIO(text), source, False, column, options.get("position"),
                 options.get("skip_rows", 0), options.get("decimal"),
                 options.get("output", "raw"), options.get("unit"))
