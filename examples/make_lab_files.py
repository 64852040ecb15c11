#!/usr/bin/env python3
"""Writes examples/data/lab/: one sweep of an analog sensor, in each of the shapes that
lab equipment and spreadsheets give a measurement file.

Every file holds the same 101 voltages (5 V supply), so each calibrates to exactly the
codes of plain.csv:

    qarnevol calibrate examples/data/lab/plain.csv --output analog
    qarnevol calibrate examples/data/lab/data_logger.csv --output analog
    qarnevol calibrate examples/data/lab/needs_skip_rows.txt --output analog --skip-rows 1
    qarnevol calibrate examples/data/lab/one_column_decimal_comma.txt --output analog --decimal ,

The seed is fixed, so running this again writes the same files.

    /usr/bin/python3 examples/make_lab_files.py [OUTDIR]
"""

import sys
from pathlib import Path

import numpy as np

SEED = 1913
SAMPLES = 101


def sweep():
    """Angles in degrees and the sensor's voltages: an S-shaped characteristic with a
    little noise, written with 3 and 5 decimals."""
    rng = np.random.default_rng(SEED)
    t = np.linspace(0.0, 1.0, SAMPLES)
    shape = t + 0.12 * np.sin(2 * np.pi * t) / (2 * np.pi)
    volts = 5.0 * (0.05 + 0.9 * (0.06 + 0.88 * shape)) + rng.normal(0.0, 0.0005, SAMPLES)
    return [f"{a:.3f}" for a in 90.0 * t], [f"{v:.5f}" for v in volts]


def comma(cell):
    return cell.replace(".", ",")


def write(path, text, encoding="utf-8"):
    # newline="" keeps each file's own line ends.
    with open(path, "w", encoding=encoding, newline="") as f:
        f.write(text)


def main(outdir):
    out = Path(outdir)
    out.mkdir(parents=True, exist_ok=True)
    angles, volts = sweep()
    rows = list(zip(angles, volts))

    def table(head, sep, fmt=lambda c: c, end="\n"):
        lines = [sep.join(h) for h in head] + [sep.join(fmt(c) for c in r) for r in rows]
        return end.join(lines) + end

    write(out / "plain.csv", table([("angle_deg", "voltage_V")], ","))
    # European spreadsheets: semicolons and decimal commas.
    write(out / "semicolon_decimal_comma.csv",
          table([("angle_deg", "voltage_V")], ";", comma))
    # A units row under the header.
    write(out / "units_row.csv", table([("angle", "output"), ("deg", "V")], ";", comma))
    # Excel's first line naming the separator.
    write(out / "excel_sep_line.csv", "sep=;\n" + table([("angle", "voltage")], ";", comma))
    # Tabs, decimal commas, CRLF line ends.
    write(out / "tabs_crlf.txt", table([("angle", "voltage")], "\t", comma, "\r\n"))
    # "Unicode text" from a spreadsheet: UTF-16 with its BOM, tab-separated.
    write(out / "utf16.txt", "\ufeff" + table([("Winkel [°]", "Spannung [V]")], "\t", comma),
          "utf-16-le")
    # An older Windows program: Windows-1252, with a degree sign in the header.
    write(out / "windows1252.csv", table([("Winkel [°]", "Spannung [V]")], ";", comma),
          "cp1252")
    # UTF-8 with a BOM, quoted cells, comments, CRLF.
    write(out / "bom_quoted_comments.csv",
          "\ufeff# bench 3, sensor 17\r\n\"angle (deg)\",\"output (V)\"\r\n" +
          "".join(f"\"{a}\",\"{v}\"\r\n" for a, v in rows) + "# end of sweep\r\n")
    # An oscilloscope export: metadata, then the columns with their units in the names.
    write(out / "oscilloscope.csv",
          "Model,Scope 1104\nFirmware,00.04.05\nRecord Length,101\nSample Interval,0.01\n"
          "Trigger Time,2026-12-14 10:31:07\nVertical Units,V\n\n"
          + table([("Time (s)", "CH1 (V)")], ",",
                  lambda c: c if c in volts else f"{float(c) / 90:.6f}"))
    # A data logger: metadata, a header, a units row, timestamps before the voltage
    # and the angle after it (so the voltage is not the last column).
    write(out / "data_logger.csv",
          "Logger;DL-8\nChannels;2\nStart;2026-12-14 10:31:07\n"
          "time;output;angle\n;V;deg\n"
          + "".join(f"2026-12-14 10:31:{7 + k // 10:02d}.{k % 10}00;{comma(v)};{comma(a)}\n"
                    for k, (a, v) in enumerate(rows)))
    # A leading line the reader cannot tell from a mistyped sample: --skip-rows 1.
    write(out / "needs_skip_rows.txt", "2026-12-14 run 3\n" + "".join(v + "\n" for v in volts))
    # One column with decimal commas: read right only with --decimal , (with commas
    # separating columns, it would be two columns of whole numbers).
    write(out / "one_column_decimal_comma.txt", "".join(comma(v) + "\n" for v in volts))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else
         Path(__file__).resolve().parent / "data" / "lab")
