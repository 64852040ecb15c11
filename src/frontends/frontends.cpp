#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

// Each conversion tests its samples in index order and returns at the first
// failure, so the lowest failing index decides the code.

int convertAnalog(const double *voltages, int sampleCount, double supplyVoltage, double *raw) {
    if (!countOk(sampleCount)) return -1;
    if (!(supplyVoltage > 0.0)) return -1;
    const double v5 = supplyVoltage * 0.05;
    const double v95 = supplyVoltage * 0.95;
    const double span = supplyVoltage * 0.9;
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = voltages[i];
        if (!(v >= 0.0)) return -1;  // a negative voltage is -1, not -8
        if (v < v5) return -8;
        if (v > v95) return -9;
        raw[i] = std::round(((v - v5) * 65535.0) / span);
    }
    return 0;
}

int convertPwm(const double *dutyCycles, int sampleCount, double *raw) {
    if (!countOk(sampleCount)) return -1;
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = dutyCycles[i];
        if (outside(v, 0.0, 100.0)) return -1;
        // Equal to the percent-to-raw line of output type 2 before rounding. Values
        // outside 5..95 % pass here and are rejected by the driver's range tests.
        raw[i] = std::round(((v - 5.0) * 65535.0) / 90.0);
    }
    return 0;
}

int convertSent(const double *sentValues, int sampleCount, double *raw) {
    if (!countOk(sampleCount)) return -1;
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = sentValues[i];
        if (outside(v, 0.0, 4095.0)) return -1;
        raw[i] = std::round((v * 65535.0) / 4095.0);
    }
    return 0;
}

int calibrateAnalog(const double *voltages, int sampleCount, double supplyVoltage,
                    const Settings &settings, const Results &results) {
    double raw[kMaxSamples];
    const int rc = convertAnalog(voltages, sampleCount, supplyVoltage, raw);
    if (rc != 0) return rc;
    return oneStepCalibration(1, raw, sampleCount, settings, results);
}

int calibratePwm(const double *dutyCycles, int sampleCount, const Settings &settings,
                 const Results &results) {
    double raw[kMaxSamples];
    const int rc = convertPwm(dutyCycles, sampleCount, raw);
    if (rc != 0) return rc;
    return oneStepCalibration(2, raw, sampleCount, settings, results);
}

int calibrateSent(const double *sentValues, int sampleCount, const Settings &settings,
                  const Results &results) {
    double raw[kMaxSamples];
    const int rc = convertSent(sentValues, sampleCount, raw);
    if (rc != 0) return rc;
    return oneStepCalibration(3, raw, sampleCount, settings, results);
}

}  // namespace qarnevol
