// One measured travel, shared by the benchmarks, the instruction count and the
// stack measurement: a sensor that rises from raw code 2000 to 58000 with a bow
// of 400 codes and a small ripple, as an analog, PWM, SENT or raw series.
#ifndef QARNEVOL_BENCH_INPUTS_H
#define QARNEVOL_BENCH_INPUTS_H

#include <cmath>
#include <cstddef>
#include <vector>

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

}  // namespace qbench

#endif
