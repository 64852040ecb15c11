#!/usr/bin/env python3
"""Writes the example measurements in examples/data/ from a synthetic sensor.

The sensor's output follows its input over the travel with a smooth S-shaped
nonlinearity (about 2 % of full scale at its worst) and a little measurement
noise, which is what the linearization is for. The seed is fixed, so running this
again writes the same files.

    /usr/bin/python3 examples/make_examples.py [OUTDIR]

Each file calibrates with the qarnevol command (PYTHONPATH=python):

    qarnevol calibrate examples/data/analog_sweep.csv --output analog --supply 5
    qarnevol calibrate examples/data/pwm_sweep.csv --output pwm
    qarnevol calibrate examples/data/sent_sweep.csv --output sent
    qarnevol calibrate examples/data/mode360_sweep.csv --mode360
"""

import sys
from pathlib import Path

import numpy as np

SEED = 1910
SAMPLES = 1000
NONLINEARITY = 0.12  # amplitude of the S-shape, as a share of the travel's slope


def s_curve(t):
    """0 at 0, 1 at 1, bending above the straight line in the first half of the travel
    and below it in the second; the derivative stays positive (1 +- NONLINEARITY)."""
    return t + NONLINEARITY * np.sin(2 * np.pi * t) / (2 * np.pi)


def write(path, header, position, values, fmt):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(",".join(header) + "\n")
        for p, v in zip(position, values):
            f.write(f"{p:.3f},{fmt % v}\n")


def main(outdir):
    outdir = Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    rng = np.random.default_rng(SEED)
    t = np.linspace(0.0, 1.0, SAMPLES)
    shape = s_curve(t)

    # Analog, 5 V supply: 6 % to 94 % of the 5..95 % output band over 90 degrees,
    # read by a meter with 10 uV resolution and 0.5 mV noise.
    supply = 5.0
    band = 0.06 + 0.88 * shape
    volts = supply * (0.05 + 0.9 * band) + rng.normal(0.0, 0.0005, SAMPLES)
    write(outdir / "analog_sweep.csv", ("position_deg", "voltage_V"), 90.0 * t,
          np.round(volts, 5), "%.5f")

    # PWM: the same band as duty cycle in percent, 0.001 % resolution.
    duty = 5.0 + 90.0 * band + rng.normal(0.0, 0.01, SAMPLES)
    write(outdir / "pwm_sweep.csv", ("position_deg", "duty_cycle_percent"), 90.0 * t,
          np.round(duty, 3), "%.3f")

    # SENT: 12-bit data values from 5 % to 95 % of 4095, whole numbers.
    sent = 4095.0 * (0.05 + 0.9 * shape) + rng.normal(0.0, 0.5, SAMPLES)
    write(outdir / "sent_sweep.csv", ("position_deg", "sent_value"), 90.0 * t,
          np.round(sent), "%.0f")

    # 360-degree mode: raw 16-bit angle codes over 270 degrees of a turn, starting at
    # code 40000 and wrapping past 65535 to 0 a little after 140 degrees. The travel
    # leaves room in the turn for the output line below the low level, which a 10..90 %
    # characteristic needs.
    start = 40000.0
    counts = start + (270.0 / 360.0) * 65536.0 * shape + rng.normal(0.0, 2.0, SAMPLES)
    raw = np.mod(np.round(counts), 65536.0)
    write(outdir / "mode360_sweep.csv", ("angle_deg", "raw_code"), 270.0 * t, raw, "%.0f")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent / "data")
