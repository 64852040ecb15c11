"""Reading measurement files in their usual shapes."""

import pytest

from qarnevol.measurement import InputError, parse_rows


@pytest.mark.parametrize("text,column,values,lines,label", [
    ("1\n2.5\n-3e2\n", None, [1, 2.5, -300], (1, 2, 3), "1"),
    ("# sweep 1\n\n  1.0  \n2\n", None, [1, 2], (3, 4), "1"),
    ("pos,volts\n0,1.5\n1,2.5\n", None, [1.5, 2.5], (2, 3), "volts"),
    ("pos,volts\n0,1.5\n1,2.5\n", "pos", [0, 1], (2, 3), "pos"),
    ("pos,volts\n0,1.5\n1,2.5\n", "1", [0, 1], (2, 3), "pos"),
    ("0,1.5\n1,2.5\n", "2", [1.5, 2.5], (1, 2), "2"),
    ("pos;volts\n0;1.5\n1;2.5\n", None, [1.5, 2.5], (2, 3), "volts"),
    ("pos\tvolts\n0\t1.5\n1\t2.5\n", None, [1.5, 2.5], (2, 3), "volts"),
    ("pos volts\n0   1.5\n1 2.5\n", None, [1.5, 2.5], (2, 3), "volts"),
    ('"pos","volts (V)"\n0,"1.5"\n1,2.5\r\n', "volts (V)", [1.5, 2.5], (2, 3), "volts (V)"),
    ("volts\n.5\n+7.\n", None, [0.5, 7.0], (2, 3), "volts"),
])
def test_shapes(text, column, values, lines, label):
    m = parse_rows(text, "f", column)
    assert m.values.tolist() == values
    assert (m.lines, m.column) == (lines, label)


@pytest.mark.parametrize("text,column,pattern", [
    ("1\n2\ninf\n", None, r"^f line 3, column 1: 'inf' is not a number$"),
    ("1\n1_000\n", None, r"'1_000' is not a number"),
    ("a,b\n1,2\n", "3", r"only 2 columns"),
    ("a,b\n1,2\n", "0", r"numbered from 1"),
    ("\n\n", None, r"no samples"),
])
def test_rejects(text, column, pattern):
    with pytest.raises(InputError, match=pattern):
        parse_rows(text, "f", column)
