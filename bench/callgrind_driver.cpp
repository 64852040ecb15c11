// One fixed 5000-sample analog calibration, for bench/callgrind.sh: callgrind
// counts only the instructions inside the exported call, so the figure is the
// library's own and the same on every run.
#include <cstdio>

#include "QARNEVOL_OneStepCalibration.h"
#include "bench_inputs.h"

int main() {
    const int n = 5000;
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
