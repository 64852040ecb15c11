"""`cmake --install` gives a qarnevol command that works as a user meets it: from another
directory, with no environment variables, whatever python3 is first on PATH."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest
from conftest import REPO

from qarnevol import _native


def build_tree():
    lib = os.environ.get(_native.ENV_VAR)
    for d in ([Path(lib).parent] if lib else []) + [REPO / "build" / "native"]:
        if (d / "CMakeCache.txt").is_file():
            return d
    return None


BUILD = build_tree()


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    if BUILD is None or shutil.which("cmake") is None:
        pytest.skip("no CMake build tree of the library")
    # The build brings the install rules up to date if they changed since it was made.
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "QARNEVOL_OneStepCalibration"],
                   check=True, capture_output=True)
    p = tmp_path_factory.mktemp("prefix")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(p)], check=True,
                   capture_output=True)
    return p


def test_installed_command_needs_no_environment(prefix, tmp_path):
    # A python3 first on PATH that is not Debian's must not be the one that runs.
    fake = tmp_path / "fakebin"
    fake.mkdir()
    (fake / "python3").write_text("#!/bin/sh\necho wrong python >&2; exit 99\n")
    (fake / "python3").chmod(0o755)
    env = {"PATH": f"{fake}:/usr/bin:/bin", "HOME": str(tmp_path)}
    measurement = REPO / "examples" / "data" / "analog_sweep.csv"
    r = subprocess.run([str(prefix / "bin" / "qarnevol"), "--version"], cwd=tmp_path,
                       env=env, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    # The library under the prefix, not the build tree's.
    assert str(prefix) in r.stdout and str(BUILD) not in r.stdout
    installed = subprocess.run([str(prefix / "bin" / "qarnevol"), "calibrate", str(measurement),
                                "--output", "analog", "--json"], cwd=tmp_path, env=env, capture_output=True,
                               text=True)
    here = subprocess.run([str(prefix / "bin" / "qarnevol"), "calibrate", str(measurement),
                           "--output", "analog", "--json"], cwd="/", env=env, capture_output=True, text=True)
    assert installed.returncode in (0, 4), installed.stderr
    assert installed.stdout == here.stdout and '"offset_code"' in installed.stdout
    # Compiled at install: a user who cannot write there would compile on every start.
    assert list(prefix.rglob("qarnevol/__pycache__/cli.*.pyc"))
