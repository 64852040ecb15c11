// Fixed 5000-sample runs for bench/callgrind.sh, which counts only the
// instructions inside the named export, so the figures are the libraries' own and
// the same on every run: an analog calibration (no argument), or `check` and
// `points`, the check of a judged sensor and the calibration library's simulation
// of its evaluated points (qbench::CheckCase, as BM_Check times them).
#include <cstdio>
#include <cstring>

#include "QARNEVOL_OneStepCalibration.h"
#include "bench_inputs.h"

int main(int argc, char **argv) {
    const int n = 5000;
    if (argc > 1) {
        qbench::CheckCase c(n);
        const bool check = std::strcmp(argv[1], "check") == 0;
        const int rc = check ? c.check(n) : c.simulatePoints();
        std::printf("rc %d\n", rc);
        return rc == 0 ? 0 : 1;
    }
    const std::vector<double> voltages = qbench::analogVoltages(n);
    qtest::Results r;
    const int rc = QARNEVOL_OneStepCalibration_Analog(voltages.data(), n, qbench::kSupply, 0.0,
                                                      0.0, qbench::kOutputLow, qbench::kOutputHigh,
                                                      0.0, QTEST_RESULTS(r));
    std::printf("rc %d offsetCode %.17g gainCode %.17g codes", rc, r.code, r.gain);
    for (double c : r.codes) std::printf(" %g", c);
    std::printf("\n");
    return rc == 0 ? 0 : 1;
}
