#!/usr/bin/python3
"""Writes a production lot of measurement files for the lot benchmark: good analog
sensors (5 V supply) swept over their travel in equal steps, each with its own offset,
gain, bend and a little noise, as 'angle_deg,output_V' CSV.

    bench/make_lot.py DIR [--count 10000] [--samples 1000] [--seed 1]
"""

import argparse
import os
import sys

import numpy as np


def sweep(rng, samples: int) -> np.ndarray:
    """Output voltages of one sensor: 10..90 % of the band give or take a little, an
    S-shaped bend of a few percent, and noise of about 0.2 mV."""
    t = np.linspace(0.0, 1.0, samples)
    lo = 0.10 + rng.uniform(-0.03, 0.03)
    hi = 0.90 + rng.uniform(-0.03, 0.03)
    bend = rng.uniform(-0.04, 0.04)
    share = lo + (hi - lo) * (t + bend * np.sin(2 * np.pi * t) / (2 * np.pi))
    volts = 0.25 + 4.5 * share + rng.normal(0.0, 0.0002, samples)
    return volts


def main(argv=None) -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("dir")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--samples", type=int, default=1000)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args(argv)
    os.makedirs(a.dir, exist_ok=True)
    rng = np.random.default_rng(a.seed)
    angle = np.linspace(0.0, 90.0, a.samples)
    width = len(str(a.count - 1))
    for k in range(a.count):
        v = sweep(rng, a.samples)
        body = "".join(f"{x:.4f},{y:.6f}\n" for x, y in zip(angle.tolist(), v.tolist()))
        with open(os.path.join(a.dir, f"sensor_{k:0{width}d}.csv"), "w") as f:
            f.write("angle_deg,output_V\n" + body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
