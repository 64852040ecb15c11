"""The verdict against sensors whose noise-free curve is known (bench/truth_set.py):
the command run as a user runs it, its codes simulated on the true curve. A fixed-seed
share of the truth set, its verdicts pinned, each held to what the truth allows."""

import contextlib
import io
import sys

from conftest import REPO

sys.path.insert(0, str(REPO / "bench"))
import truth_set  # noqa: E402

# P pass, F fail, N not judged, R refused (a 360-degree sweep whose positions are not
# equally spaced) for the first cases of seed 20.
PINNED = "FNNNFFNNFNNNPNFNPFNPFFNPNRRFNPPNNPPNNPNPNPPFPFPF"
LIMIT = truth_set.LIMIT


def test_a_share_of_the_truth_set():
    got = []
    for case in truth_set.generate(20, len(PINNED)):
        with contextlib.redirect_stderr(io.StringIO()):
            run = truth_set.run_case(case).plain
        got.append({"pass": "P", "fail": "F", "not judged": "N", "refused": "R"}[run.verdict])
        if case.motion == truth_set.UNSEEN:
            continue  # motion no column records is out of any tool's sight
        if run.verdict == "pass":
            assert run.true <= 1.1 * LIMIT, case
        if run.verdict == "fail":
            assert run.true > 0.9 * LIMIT, case
        if case.glitch == "at_end" and run.verdict != "refused" and \
                case.motion in ("even", "even+angle"):
            assert run.verdict == "not judged" and "outlier_at_end" in run.warnings, case
        if run.verdict in ("pass", "fail") and case.noise_mv <= 3:
            assert abs(run.predicted - run.true) <= max(0.05, 0.2 * run.true), case
    assert "".join(got) == PINNED
