// One measured travel, shared by the benchmarks, the instruction count and the
// stack measurement: a sensor that rises from raw code 2000 to 58000 with a bow
// of 400 codes and a small ripple, as an analog, PWM, SENT or raw series.
#ifndef QARNEVOL_BENCH_INPUTS_H
#define QARNEVOL_BENCH_INPUTS_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "support/results.h"

namespace qbench {

constexpr double kSupply = 5.0;
constexpr double kOutputLow = 3277.0;    // about 10 % of the analog band
constexpr double kOutputHigh = 62258.0;  // about 90 %

// The sensor's uncalibrated output at sample i of n, on the raw scale; not whole.
inline double sensorRaw(int i, int n) {
    const double pi = 3.141592653589793;
    const double x = static_cast<double>(i) / static_cast<double>(n - 1);
    return 2000.0 + 56000.0 * x + 400.0 * std::sin(pi * x) + 25.0 * std::sin(7.0 * pi * x);
}

inline std::vector<double> analogVoltages(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = kSupply * 0.05 + sensorRaw(i, n) / 65535.0 * (kSupply * 0.9);
    return v;
}

inline std::vector<double> pwmDutyCycles(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 5.0 + sensorRaw(i, n) / 65535.0 * 90.0;
    return v;
}

inline std::vector<double> sentValues(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = sensorRaw(i, n) / 65535.0 * 4095.0;
    return v;
}

// Whole raw codes, as a host that reads them from the IC would pass them.
inline std::vector<double> rawSamples(int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = std::round(sensorRaw(i, n));
    return v;
}

// The check of a judged sensor (raw samples with a little noise, equally spaced, no
// flag search, no near-limit hint) beside the work it cannot avoid: the library's own
// simulation of its QARNEVOL_CHECK_POINTS(n) evaluated points, in calls of at most
// QARNEVOL_MAX_SAMPLES.
struct CheckCase {
    std::vector<double> raw, points, pos0, pos1, work, figures, warnings;
    qtest::Results r;
    explicit CheckCase(int n)
        : raw(rawSamples(n)),
          points(static_cast<std::size_t>(QARNEVOL_CHECK_POINTS(n))),
          pos0(points.size()), pos1(points.size()),
          work(static_cast<std::size_t>(QARNEVOL_CHECK_WORKSPACE(n))), figures(QARNEVOL_CHECK_FIGURES),
          warnings(16 * QARNEVOL_WARNING_FIELDS) {
        for (int i = 0; i < n; ++i) raw[static_cast<std::size_t>(i)] += (i * 7919 % 13) - 6.0;
        QARNEVOL_OneStepCalibration(QARNEVOL_OUTPUT_SENT, raw.data(), n, 0.0, 0.0, kOutputLow, kOutputHigh, 0.0,
                                    QTEST_RESULTS(r));
        for (std::size_t p = 0; p < points.size(); ++p) {
            const std::size_t i = p / 8, j = p % 8;
            points[p] = j == 0 ? raw[i] : raw[i] + (raw[i + 1] - raw[i]) * (static_cast<double>(j) / 8.0);
        }
    }
    // The library's simulation of every evaluated point, in calls of at most
    // QARNEVOL_MAX_SAMPLES.
    int simulatePoints() {
        int rc = 0;
        const int m = static_cast<int>(points.size());
        for (int a = 0; a < m; a += QARNEVOL_MAX_SAMPLES) {
            const int k = m - a < QARNEVOL_MAX_SAMPLES ? m - a : QARNEVOL_MAX_SAMPLES;
            rc |= QARNEVOL_Pos0_Pos1(0.0, 0.0, 0.0, r.codes, r.code, r.gain, points.data() + a, k,
                                     pos0.data() + a, pos1.data() + a);
        }
        return rc;
    }
    int check(int n) {
        return QARNEVOL_Check(QARNEVOL_INPUT_RAW, raw.data(), n, 0.0, nullptr, 0, 0.0, 0.0,
                              kOutputLow, kOutputHigh, 0.0, r.code, r.gain, r.codes, 1, 5.0,
                              work.data(), static_cast<int>(work.size()), figures.data(),
                              warnings.data(), 16);
    }
};

}  // namespace qbench

#endif
