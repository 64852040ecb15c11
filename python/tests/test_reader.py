"""Reading measurement files as labs have them: shapes, encodings, refusals, limits."""

import io
import sys

import numpy as np
import pytest
from conftest import REPO, bits

from qarnevol import reader
from qarnevol.reader import InputError, parse_number, parse_rows, read_measurement

LAB = REPO / "examples" / "data" / "lab"


@pytest.mark.parametrize("text,options,values,lines,label", [
    ("1\n2.5\n-3e2\n", {}, [1, 2.5, -300], (1, 2, 3), "1"),
    ("# sweep 1\n\n  1.0  \n2\n", {}, [1, 2], (3, 4), "1"),
    ("pos,volts\n0,1.5\n1,2.5\n", {}, [1.5, 2.5], (2, 3), "volts"),
    ("pos,volts\n0,1.5\n1,2.5\n", {"column": "POS"}, [0, 1], (2, 3), "pos"),
    ("pos,volts\n0,1.5\n1,2.5\n", {"column": "1"}, [0, 1], (2, 3), "pos"),
    ("0,1.5\n1,2.5\n", {"column": "2"}, [1.5, 2.5], (1, 2), "2"),
    ("pos\tvolts\n0\t1.5\n1\t2.5\n", {}, [1.5, 2.5], (2, 3), "volts"),
    ("pos volts\n0   1.5\n1 2.5\n", {}, [1.5, 2.5], (2, 3), "volts"),
    ("output voltage\n1\n2\n", {}, [1, 2], (2, 3), "output voltage"),
    ('"pos","volts (V)"\n0,"1.5"\n1,2.5\r\n', {"column": "volts (V)"}, [1.5, 2.5], (2, 3),
     "volts (V)"),
    ("volts\n.5\n+7.\n", {}, [0.5, 7.0], (2, 3), "volts"),
    ("1\r2\r", {}, [1, 2], (1, 2), "1"),                       # old Mac line ends
    ("a;b;\n0;1,5;\n1;2,5;\n", {}, [1.5, 2.5], (2, 3), "b"),  # a separator ending each line
    ("a;b\n0;1.5\n1;2\n", {}, [1.5, 2], (2, 3), "b"),         # points in a semicolon file
    ("0 1,5\n1 2,5\n", {"decimal": ","}, [1.5, 2.5], (1, 2), "2"),
    # The unit in the header picks the column for the output, wherever it stands.
    ("V,deg\n1.5,0\n2.5,9\n", {"output": "analog"}, [1.5, 2.5], (2, 3), "V"),
    ("duty_%,angle\n50,0\n60,9\n", {"output": "pwm"}, [50, 60], (2, 3), "duty_%"),
    ("SENT value;angle\n500;0\n900;9\n", {"output": "sent"}, [500, 900], (2, 3),
     "SENT value"),
    ("t,x,y\ns,V,deg\n0,1.5,0\n1,2.5,9\n", {"output": "analog"}, [1.5, 2.5], (3, 4), "x"),
    ("t;T;U\n[s];[°C];[V]\n0;20;1,5\n1;21;2,5\n", {}, [1.5, 2.5], (3, 4), "U"),
    # A timestamp column is read as text: only the used cells must be numbers.
    ("time;U\n2026-12-14 10:31:07;1,5\n2026-12-14 10:31:08;2,5\n", {}, [1.5, 2.5], (2, 3),
     "U"),
    ("pos,volts\n0,1.5\n1,2.5\n", {"skip_rows": 1}, [1.5, 2.5], (2, 3), "2"),
    # Quoted decimal commas in a comma-separated file.
    ('"a","b"\n"0,5","1,5"\n"1,5","2,5"\n', {"decimal": ","}, [1.5, 2.5], (2, 3), "b"),
    # A note beside the first sample: the sample is used, not skipped with the header.
    ("pos;raw\n0;3000.0;start\n" + "".join(f"{k};{3000 + k}\n" for k in range(1, 7)), {},
     [3000.0 + k for k in range(7)], tuple(range(2, 9)), "raw"),
])
def test_shapes(text, options, values, lines, label):
    m = parse_rows(text, "f", **options)
    assert m.values.tolist() == values
    assert (m.lines, m.column) == (lines, label)


@pytest.mark.parametrize("name,options,note", [
    ("plain.csv", {}, "column voltage_V (2 of 2): its name says analog output"),
    ("semicolon_decimal_comma.csv", {}, "decimal commas"),
    ("units_row.csv", {}, "units row skipped (line 2)"),
    ("excel_sep_line.csv", {}, "separator from the line 'sep=;'"),
    ("tabs_crlf.txt", {}, "decimal commas"),
    ("utf16.txt", {}, "UTF-16"),
    ("windows1252.csv", {}, "Windows-1252"),
    ("bom_quoted_comments.csv", {}, "column output (V) (2 of 2): its name says analog output"),
    ("oscilloscope.csv", {}, "skipped 6 metadata lines (lines 1-6)"),
    ("data_logger.csv", {}, "column output (2 of 3): its name says analog output"),
    ("needs_skip_rows.txt", {"skip_rows": 1}, "column 1 (1 of 1): the last column"),
    ("one_column_decimal_comma.txt", {"decimal": ","}, "decimal commas"),
])
def test_lab_files_read_as_the_plain_csv(name, options, note):
    plain = read_measurement(str(LAB / "plain.csv"), output="analog")
    m = read_measurement(str(LAB / name), output="analog", **options)
    assert bits(m.values) == bits(plain.values)
    assert note in m.notes


def test_the_same_bytes_on_standard_input(monkeypatch):
    data = (LAB / "windows1252.csv").read_bytes()
    monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(data)))
    m = read_measurement("-", output="analog")
    f = read_measurement(str(LAB / "windows1252.csv"), output="analog")
    assert bits(m.values) == bits(f.values) and m.source == "<stdin>"
    assert m.notes == f.notes and "Windows-1252" in m.notes


def test_utf16_big_endian_and_a_bom_on_a_text_stream():
    text = "\ufeffV\n1,5\n2,5\n"
    m = reader._read(io.BytesIO(text.encode("utf-16-be")), "f", True, None, None, 0,
                          ",", "raw")
    assert m.values.tolist() == [1.5, 2.5] and "UTF-16" in m.notes
    assert parse_rows(text, "f", decimal=",").values.tolist() == [1.5, 2.5]


def test_windows_1252_after_a_chunk_of_ascii(tmp_path):
    # Decided on the first chunk, the encoding still follows a late degree sign.
    path = tmp_path / "late.csv"
    path.write_bytes(b"v\n" + b"1000\n" * 20000 + b"# 90\xb0\n2000\n")
    m = read_measurement(str(path))
    assert m.values.size == 20001 and m.values[-1] == 2000 and "Windows-1252" in m.notes


@pytest.mark.parametrize("text,options,pattern", [
    ("1\n2\ninf\n", {}, r"^f line 3, column 1: 'inf' is not a number$"),
    ("1\n1_000\n", {}, r"'1_000' is not a number"),
    ("1\n\u0661\n", {}, r"line 2, column 1: '\u0661' is not a number"),   # Arabic-Indic 1
    ("v\n1e999\n2\n", {}, r"^f line 2, column 1: '1e999' is too large$"),
    ("a,b\n1,2\n", {"column": "3"}, r"only 2 columns"),
    ("a,b\n1,2\n", {"column": "0"}, r"numbered from 1"),
    ("Volt,VOLT\n1,2\n", {"column": "volt"}, r"^--column volt: columns 1 and 2 of f both "
                                             r"have that name; give the column's number$"),
    ("a,b\n1,2\n", {"column": "c" * 500}, r"^--column c{32}\.\.\.: no such column"),
    ("\n\n", {}, r"no samples"),
    ("# only a comment\n", {}, r"no samples"),
    # A first row that is neither a header nor data names its line and cell.
    ("9OOO\n3000\n62000\n", {}, r"^f line 1, column 1: '9OOO' is neither a number nor a "
                                r"column name .*; correct it$"),   # 9000 mistyped
    ("pos,9olts\n0,1\n1,2\n", {}, r"^f line 1, column 2: '9olts' is neither"),
    ("a,1\n2,3\n4,5\n", {}, r"^f line 1: neither a header \(column 2: '1' is a number\) "
                            r"nor data \(column 1: 'a' is not\)"),
    ("9OOO\nvolts\n3000\n62000\n", {}, r"^f line 1, column 1: '9OOO' is neither"),
    # Rows before a header are metadata only when they are no data.
    ("1,2\n3,4\nt,v\n" + "5,6\n" * 5, {}, r"^f line 1: numbers before the data's header"),
    ("1,2\n3,4\nt,v\n5,6\n", {}, r"^f line 3, column 2: 'v' is not a number$"),
    ("a,b\n0,x\n1\n", {}, r"^f line 2, column 1: '0,x' is neither"),
    # Quoted cells keep a decimal comma in a comma-separated file.
    ('a,b\n"0,0","0,3"\n' + '"1,0","0,4"\n' * 5, {},
     r"^f line 2, column 1: '0,0' has a decimal comma: give --decimal , if the file writes"),
    ("a;b\n0;1,5\n1;2.5\n", {}, r"^f line 3, column 2: '2\.5' has a decimal point, but the "
                                r"file writes decimal commas$"),
    ("a;b\n0;1.5\n1;2,5\n", {}, r"^f line 3, column 2: '2,5' has a decimal comma"),
    ("a,b\n0,1\n1,\n", {}, r"^f line 3, column 2: an empty cell is not a number$"),
    ("a,b\n0,x\n" + "1,2\n" * 5, {}, r"^f line 2: neither a header \(column 1: '0' is a "
                                    r"number\) nor data \(column 2: 'x' is not\)"),
    ("a,b\n0,1\n0,1x\n1\n", {}, r"^f line 3, column 2: '1x' is not a number$"),  # in order
    ("a,b\n0,1\n1\n", {}, r"^f line 3: no column 2 \(the line has 1\)$"),
    ('a,b\n0,"1\n1,2\n', {}, r"^f line 2: a quote is not closed on its line$"),
    # A quote inside a cell is a character; one that opens the next cell is not closed.
    ('a,b\n0,1\n0x"y,"1\n1,2\n', {}, r"^f line 3: a quote is not closed on its line$"),
    # Cut at white space alike, also in a column not used.
    ('a b\n0 1\n"0 1\n1 2\n', {}, r"^f line 3: a quote is not closed on its line$"),
    ('a b\n0 1\n0x"y "1\n1 2\n', {}, r"^f line 3: a quote is not closed on its line$"),
    ('a b\n0 1\n0 "1""\n1 2\n', {}, r"^f line 3: a quote is not closed on its line$"),
    ('a b\n0 1\n"0 " x\n1 2\n', {}, r"^f line 3, column 2: 'x' is not a number$"),
    ("t,x [V],y [V]\n0,1,2\n1,2,3\n", {"output": "analog"},
     r"^f: columns 2 \('x \[V\]'\) and 3 \('y \[V\]'\) both look like analog output; "
     r"choose one with --column$"),
    ("1,2\n3,4\n", {"column": "x"}, r"has no header"),
    ("1\n2\n", {"skip_rows": 2}, r"no samples"),
    # What float() reads as a number is a bad cell, not a column name.
    *[(f"{cell}\n3000\n62000\n", {}, rf"^f line 1, column 1: '{cell}' is not a number; "
       rf"correct it$") for cell in ("nan", "inf", "-Infinity", "\u0663\u0660\u0660\u0660")],
    # --skip-rows is advised only where it drops no number in the data's columns.
    ("v\n1\n2\n3x\n" + "4\n" * 5, {}, r"^f line 4, column 1: '3x' is neither a number "
                                       r"nor a column name .*; correct it$"),
    ("v\n3x\n" + "4\n" * 5, {}, r"^f line 2, column 1: '3x' is neither a number nor a "
                                 r"column name .*; correct it$"),   # the first sample
    ("time,1st value\n" + "1,2\n" * 6, {}, r"^f line 1, column 2: .*; correct the header, or "
                                          r"give --skip-rows 1 to skip the lines up to it$"),
    ("2026-12-14 run 3\n" + "0.5\n" * 6, {}, r"^f line 1, column 1: .*; correct it, or give "
                                          r"--skip-rows 1 to skip the lines up to it$"),
    ("1,2\n3,4\nt,v\n" + "5,6\n" * 5, {}, r"numbers before the data's header; correct it$"),
])
def test_refusals_name_the_line_and_cell(text, options, pattern):
    with pytest.raises(InputError, match=pattern) as info:
        parse_rows(text, "f", **options)
    assert "\n" not in str(info.value)


@pytest.mark.parametrize("content,pattern", [
    (b"", r"no samples"),
    (b"\x00" * 100, r"line 1: not a text file \(it holds NUL characters\)"),
    (b"v\n1\n2\n\x00\x01\x02", r"line 4: not a text file"),
    (b"v\n1\n\x81\x8d\n", r"line 3: not a text file \(bytes that are not Windows-1252\)"),
    (b"1" * 70000 + b"\n", r"line 1: longer than 65536 characters"),
    (b"\xff\xfe", r"no samples"),
])
def test_hostile_files(tmp_path, content, pattern):
    path = tmp_path / "m.csv"
    path.write_bytes(content)
    with pytest.raises(InputError, match=pattern):
        read_measurement(str(path))


@pytest.mark.parametrize("path,pattern", [
    ("/dev/zero", r"^/dev/zero line 1: not a text file"),
    ("/", r"is a directory"),
    ("/no/such/file", r"no such file"),
])
def test_devices_and_directories(path, pattern):
    with pytest.raises(InputError, match=pattern):
        read_measurement(path)


class Endless(io.RawIOBase):
    """A stream that never ends, counting what was read from it."""

    def __init__(self, line=b"1000\n"):
        self.line, self.served = line, 0

    def readable(self):
        return True

    def readinto(self, buf):
        n = len(buf) - len(buf) % len(self.line)
        buf[:n] = self.line * (n // len(self.line))
        self.served += n
        return n


@pytest.mark.parametrize("limit,value,line,pattern", [
    ("MAX_LINES", 10000, b"1000\n", r"more than 10000 lines, the most a measurement may have"),
    ("MAX_BYTES", 200000, b"1000\n", r"larger than 0 MB"),
    ("MAX_BYTES", 200000, b"#" * 99 + b"\n", r"larger than 0 MB"),
])
def test_an_endless_stream_stops_at_the_limit(monkeypatch, limit, value, line, pattern):
    monkeypatch.setattr(reader, limit, value)
    stream = Endless(line)
    with pytest.raises(InputError, match=pattern):
        reader._read(io.BufferedReader(stream), "f", True, None, None, 0, None, "raw")
    assert stream.served < 6 * value + 2 * 65536 + 8192   # read as it goes, never whole


@pytest.mark.parametrize("text,ok", [
    ("5000", 5000.0), (" -1.5e3 ", -1500.0), ("+.5", 0.5), ("7.", 7.0),
    ("5_000", None), ("nan", None), ("inf", None), ("1e999", None), ("0x10", None),
    ("\u0665", None), ("1,5", None), ("", None),
])
def test_option_values_follow_the_cells_rule(text, ok):
    if ok is None:
        with pytest.raises(InputError, match=r"^--low: "):
            parse_number(text, "--low")
    else:
        assert parse_number(text, "--low") == ok


@pytest.mark.parametrize("text,output,note,present", [
    # A headerless file of two whole numbers a row may be one decimal-comma number.
    ("0,55319\n0,6\n1,2\n", "raw", "give --decimal ,", True),
    ("0,5.5\n1,6.5\n", "raw", "give --decimal ,", False),
    ("t,v\n0,5\n1,6\n", "raw", "give --decimal ,", False),
    # Volts calibrated as raw codes: the note names the option.
    ("t,U [V]\n0,1\n1,4\n", "raw", "looks like volts: for an analog sensor give --output "
                                   "analog", True),
    ("0.52\n4.4\n", "raw", "looks like volts", True),
    ("0.52\n4.4\n", "analog", "looks like volts", False),
    ("6000\n60000\n", "raw", "looks like volts", False),
])
def test_notes_that_point_to_an_option(text, output, note, present):
    m = parse_rows(text, "f", output=output)
    assert any(note in n for n in m.notes) == present


def test_a_long_file_reads_in_order_across_chunks():
    # More lines than one chunk holds, with comments and blank lines between.
    rows = [f"{k},{k * 0.5}" if k % 7 else "# c" if k % 2 else "" for k in range(1, 40001)]
    m = parse_rows("a,b\n" + "\n".join(rows) + "\n", "f")
    kept = [k for k in range(1, 40001) if k % 7]
    assert m.values.tolist() == [k * 0.5 for k in kept]
    assert list(m.lines) == [k + 1 for k in kept]
    assert isinstance(m.values, np.ndarray) and m.values.dtype == np.float64


# A read whose rows are cut alike is cut in one split; a bad cell, wherever it falls,
# is still named by its line and column.
_SWEEP = [f"{k * 0.9:.1f},{0.5 + k / 64}" for k in range(60)]
_TABS = [r.replace(",", "\t") for r in _SWEEP]


def _sweep(rows=_SWEEP, head="angle,volts", nl="\n", end="\n"):
    return (nl.join(([head] if head is not None else []) + rows) + end).encode()


def _sweep_with(row, at, rows=_SWEEP):
    rows = list(rows)
    rows[at] = row
    return _sweep(rows)


_BAD_CELLS = [("9,nan", 2, "'nan' is not a number"), ("9,inf", 2, "'inf' is not a number"),
              ("9,1_000", 2, "'1_000' is not a number"), ("9,\u0661", 2, "'\u0661' is not a number"),
              ("9,", 2, "an empty cell is not a number"), (",9", 1, "an empty cell is not a number"),
              ("9,1e999", 2, "'1e999' is too large"), ("9,1e", 2, "'1e' is not a number"),
              ("9,1.2.3", 2, "'1.2.3' is not a number"), ("9,+-1", 2, "'+-1' is not a number"),
              ("9,1#", 2, "'1#' is not a number"), ("9,1;2", 2, "'1;2' is not a number"),
              ("9,0x1", 2, "'0x1' is not a number"), ("9,1,5", 2, None),
              # A sign or a mark without digits, a sign after them: no number.
              ("9,-", 2, "'-' is not a number"), ("9,.", 2, "'.' is not a number"),
              ("9,-.", 2, "'-.' is not a number"), ("9,5-", 2, "'5-' is not a number")]
_LONG = [f"{k},{k / 8}" for k in range(20000)]   # more than one read
_ONE = [r.split(",")[1] for r in _SWEEP]          # one column, cut at white space
_LONG_ONE = [r.split(",")[1] for r in _LONG]


@pytest.mark.parametrize("row,column,what", _BAD_CELLS, ids=lambda x: repr(x))
@pytest.mark.parametrize("rows,at", [(_SWEEP, 0), (_SWEEP, 30), (_SWEEP, -1), (_LONG, 0),
                                     (_LONG, 7000), (_LONG, -1)],
                         ids=["first", "middle", "last", "first of many", "second read",
                              "last of many"])
def test_a_bad_cell_is_named_wherever_it_falls(tmp_path, rows, at, row, column, what):
    path = tmp_path / "m.csv"
    path.write_bytes(_sweep_with(row, at, rows))
    line = (at if at >= 0 else len(rows) + at) + 2
    if what is None:
        assert read_measurement(str(path)).values[line - 2] == 1.0   # a cell beside is ignored
        return
    with pytest.raises(InputError) as info:
        read_measurement(str(path))
    assert str(info.value) == f"{path} line {line}, column {column}: {what}"


@pytest.mark.parametrize("cell,what", [(c[2:], what) for c, column, what in _BAD_CELLS
                                       if column == 2 and what and c[2:] and ";" not in c])
@pytest.mark.parametrize("rows,at", [(_ONE, 30), (_ONE, -1), (_LONG_ONE, 7000),
                                     (_LONG_ONE, -1)],
                         ids=["middle", "last", "second read", "last of many"])
def test_a_bad_cell_of_one_column_is_named_wherever_it_falls(tmp_path, rows, at, cell, what):
    path = tmp_path / "m.csv"
    path.write_bytes(_sweep_with(cell, at, rows).replace(b"angle,volts", b"volts"))
    line = (at if at >= 0 else len(rows) + at) + 2
    with pytest.raises(InputError) as info:
        read_measurement(str(path))
    assert str(info.value) == f"{path} line {line}, column 1: {what}"


@pytest.mark.parametrize("row,value", [
    ('9,"1"', 1.0), ("9, 1", 1.0), ("9,1\t", 1.0), ("9,1,", 1.0), ("9,1\x0b", 1.0),
    ("9,1\xa0", 1.0), ("9,-0.0", -0.0), ("# 9,1", None), ("", None), (" ", None),
])
@pytest.mark.parametrize("rows,at", [(_SWEEP, 30), (_SWEEP, -1), (_LONG, 7000), (_LONG, -1)],
                         ids=["middle", "last", "second read", "last of many"])
def test_rows_with_room_for_doubt_read_as_their_cells_say(rows, at, row, value):
    # Quotes, white space, a separator at the end, comments and blank lines: the rows
    # are cut one by one, and read as the rows around them.
    m = parse_rows(_sweep_with(row, at, rows).decode(), "f")
    want = parse_rows(_sweep(rows).decode(), "f")
    k = at if at >= 0 else len(rows) + at
    if value is None:
        assert m.values.tolist() == want.values[np.arange(len(rows)) != k].tolist()
        assert m.lines == want.lines[:k] + want.lines[k + 1:]
    else:
        assert bits(m.values[k:k + 1]) == bits(np.array([value]))
        assert m.values.size == len(rows) and m.lines == want.lines


@pytest.mark.parametrize("data,first", [
    (_sweep(nl="\r\n", end="\r\n"), 2), (_sweep(nl="\r", end="\r"), 2), (_sweep(end=""), 2),
    (_sweep(end="\r"), 2), (_sweep(end="\n\n"), 2), (_sweep(end="\n# end\n"), 2),
    (b"\xef\xbb\xbf" + _sweep(), 2), (_sweep().decode().encode("utf-16"), 2),
    (b"sep=,\n" + _sweep(), 3), (_sweep(head=None), 1), (_sweep(head="t,U\ns,V"), 3),
    (_sweep(head="Model,X1\nRate,10 Hz\n\nangle,volts"), 5),
    (_sweep(head="\n".join(f"note {k}" for k in range(40)) + "\nangle,volts"), 42),
    (_sweep(head="angle,volts\n# run 3"), 3),
    (_sweep([r.replace(",", ";").replace(".", ",") for r in _SWEEP], head="a;b"), 2),
    (_sweep(_TABS, head="a\tb"), 2), (_sweep([r.replace(",", " ") for r in _SWEEP], head="a b"), 2),
    (_sweep([r + ";" for r in _SWEEP], head="a;b;").replace(b",", b";"), 2),
    (_sweep(head="\n".join("x" * 100 for _ in range(700)) + "\nangle,volts"), 702),  # two reads
    (_sweep(_ONE, head="volts"), 2), (_sweep(_ONE, head=None, nl="\r\n"), 1),
    (_sweep(_ONE, head="volts\n# run 3", end="\n\n# end\n"), 3),
    (_sweep(_ONE[:30] + [" " + _ONE[30] + "\t"] + _ONE[31:], head="output voltage"), 2),
    (_sweep([f'"{r}"' for r in _ONE], head='"volts"'), 2),
    (_sweep([f'"{a}" "{b}"' for a, b in (r.split(",") for r in _SWEEP)], head="a b"), 2),
    (_sweep(_ONE, head="\n".join("x" * 100 for _ in range(700)) + "\nvolts"), 702),
])
def test_a_sweep_reads_alike_in_every_layout(tmp_path, data, first):
    path = tmp_path / "m.csv"
    path.write_bytes(data)
    m = read_measurement(str(path))
    assert bits(m.values) == bits(np.array([0.5 + k / 64 for k in range(60)]))
    assert m.lines == tuple(range(first, first + 60))


# Plain cells are converted from their digits, many at once: the bits must be float()'s
# (ties, -0, the 15 digits that stay exact), and a block with one cell that is not
# plain (16 digits, an exponent) is read as float() reads it too.
_PLAIN = ["0.5", "12", "-3.25", "+7", "-0", "-0.000", ".5", "5.", "-.5", "0.1", "2.675",
          "1.005", "123456789012345", "1234567.89012345", "99999999", "100000000.5",
          "0.000000000000001", "000000000000001", "8.00000000000001", "-0.30000000000000",
          "999999999999999", "-.999999999999999", "+.5"]


@pytest.mark.parametrize("cells", [_PLAIN, _PLAIN + ["9007199254740993"], _PLAIN + ["1e-3"],
                                   ["1", "2", "3"], ["0.25"] * 3],
                         ids=["plain", "16 digits", "exponent", "whole", "alike"])
@pytest.mark.parametrize("sep,mark", [(",", "."), (";", "."), ("\t", "."), (" ", "."),
                                      ("|", "."), (":", "."), ("/", "."), (";", ","),
                                      ("\t", ",")])
def test_cells_read_as_float_reads_them(cells, sep, mark):
    rows = [c if sep == " " else f"{c}{sep}{v}" for c, v in zip(cells, reversed(cells))]
    rows = [r.replace(".", mark) for r in rows]
    head = ["volts" if sep == " " else f"angle_deg{sep}volts"]
    if sep not in ",; \t":
        head.insert(0, f"sep={sep}")
    m = parse_rows("\n".join(head + rows), "f")
    want = [float(c) for c in cells]
    if sep == " ":
        assert bits(m.values) == bits(np.array(want))
        return
    assert bits(m.values) == bits(np.array(want[::-1]))
    assert bits(m.positions) == bits(np.array(want))
    decimals = max(len(c.partition(".")[2]) for c in cells if "e" not in c)
    assert m.position_step == float(f"1e-{max(decimals, 3 if '1e-3' in cells else 0)}")


@pytest.mark.parametrize("sign", ["", "-"])
@pytest.mark.parametrize("sep", [",", ";", "\t", "|", ":"])
def test_plain_rows_cut_unlike_are_no_block(sep, sign):
    # As many plain cells as whole rows, but one row long and a later one short: read as
    # a block that lost where its rows end, the cells would shift without a word. In a
    # later read, as the rows after a sep= line are taken as a block there only.
    rows = [f"{sign}{k}.5{sep}{sign}{k}.25" for k in range(8000)]
    rows[6000] += f"{sep}{sign}1.0"
    rows[6500] = f"{sign}6500.5"
    head = ([f"sep={sep}"] if sep in "|:" else []) + [f"a{sep}b"]
    with pytest.raises(InputError, match=rf"^f line {len(head) + 6501}: no column 2 "):
        parse_rows("\n".join(head + rows), "f")


@pytest.mark.parametrize("head,row", [("a;b", "{k}{m};{k}{m}5"), ("t;a;b", "0.5;{k}{m};{k}{m}5")])
def test_decimal_commas_after_a_read_of_whole_numbers(head, row):
    # The mark is the first that a column read shows, in whatever read it comes.
    rows = [row.format(k=k, m="") for k in range(12000)] + \
        [row.format(k=k, m=",2") for k in range(12000, 12010)]
    m = parse_rows("\n".join([head] + rows), "f")
    assert m.values[-1] == 12009.25 and m.values[0] == 5.0 and "decimal commas" in m.notes


@pytest.mark.parametrize("head,cell,position", [
    ('"position deg" "output V"', '"{}"', "position deg"),
    ('"a ""b"" deg"  "output V"', "{}", 'a "b" deg'),
    ('"position deg"\t"output V"', '"{}"', "position deg")])
def test_a_quoted_name_cut_at_white_space_keeps_its_spaces(tmp_path, head, cell, position):
    # Cut at each space, the header would be four cells over two columns: skipped as
    # metadata, and the position column with it.
    path = tmp_path / "m.txt"
    rows = [" ".join(cell.format(c) for c in r.split(",")) for r in _SWEEP]
    path.write_bytes(_sweep(rows, head=head))
    m = read_measurement(str(path), output="analog")
    assert (m.column, m.position_column, m.lines[0]) == ("output V", position, 2)


@pytest.mark.parametrize("cell", ['"0."5"', '"-"'])
def test_a_first_sample_in_quotes_is_never_a_name(tmp_path, cell):
    # A quote is no letter: a first line cut at white space that holds no name is a
    # mistyped sample, not a header that silently drops it.
    path = tmp_path / "m.txt"
    path.write_bytes(_sweep(_ONE, head=cell))
    with pytest.raises(InputError, match=r"line 1, column 1: .* is neither a number nor"):
        read_measurement(str(path))


def test_a_stream_that_ends_later_is_read_whole(monkeypatch):
    # A short first read is not the end of every stream: the rest is read, as it comes.
    class Pieces:
        def __init__(self, *pieces):
            self.pieces = list(pieces)

        def read(self, size):
            return self.pieces.pop(0) if self.pieces else b""

    first, rest = _sweep(), _sweep(_SWEEP[:3], head=None)
    m = reader._read(Pieces(first, rest), "f", True, None, None, 0, None, "raw")
    assert m.values.size == len(_SWEEP) + 3 and m.lines[-1] == len(_SWEEP) + 4
    assert bits(m.values) == bits(parse_rows((first + rest).decode(), "f").values)


def test_a_file_of_wide_rows_that_are_never_data_reads_in_linear_time(tmp_path):
    # 300 lines of 30,000 cells, each row ending in a name: the search for the data
    # cut every leading row again after each 64 KB read (103 s before).
    import time
    path = tmp_path / "wide.csv"
    path.write_text(("1," * 29999 + "x\n") * 300)
    start = time.perf_counter()
    with pytest.raises(InputError, match=r"line 1: neither a header \(column 1: '1' is a number\) "
                                         r"nor data \(column 30000: 'x' is not\)"):
        read_measurement(str(path))
    assert time.perf_counter() - start < 10.0


def test_data_beside_an_instruments_metadata_is_read_whole():
    # Samples in the last columns of the metadata lines, as some oscilloscopes write.
    meta = ["Record Length,40,Points", "Sample Interval,0.01,s", "Trigger Point,0,Samples",
            "Source,CH1,", "Vertical Units,V,", "Horizontal Units,s,", "Probe,10,"]
    volts = [round(0.5 + 0.1 * k, 5) for k in range(40)]
    text = "".join(f"{meta[k] if k < len(meta) else ',,'},{k / 100:.2f},{v}\n"
                   for k, v in enumerate(volts))
    m = parse_rows(text, "f")
    assert m.values.tolist() == volts and m.lines == tuple(range(1, 41))
    assert m.notes[0] == ("lines 1-7: samples read from the data's columns, the cells "
                          "beside them ignored")


@pytest.mark.parametrize("line", [3, 6662, 6664, 6665, 6666, 20001])
def test_an_unclosed_quote_is_refused_wherever_it_falls(line):
    # 6665 is the last whole line of the first 64 KB read: its quote ran to the end of
    # the read and was accepted.
    rows = ["a,b"] + [f"{k},{1000 + k}" for k in range(20000)]
    rows[line - 1] = rows[line - 1].replace(",", ',"')
    data = ("\n".join(rows) + "\n").encode()
    assert data[:data.rfind(b"\n", 0, 1 << 16)].count(b"\n") == 6665 - 1
    with pytest.raises(InputError, match=rf"^f line {line}: a quote is not closed on its "
                                         rf"line$"):
        reader._read(io.BytesIO(data), "f", True, None, None, 0, None, "raw")
