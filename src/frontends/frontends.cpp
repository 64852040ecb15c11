#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

// The analog output maps 5..95 % of the supply onto the raw scale; PWM does the
// same on the duty cycle (its bounds are those of a percentage, so a duty cycle
// outside about 5..95 % passes here and fails the driver's tests of raw codes);
// SENT maps 0..4095 onto it, and (v - 0.0) is v, -0.0 included.
FrontEnd analogFrontEnd(double supplyVoltage) {
    const double v5 = supplyVoltage * kBandLow;
    return {QARNEVOL_OUTPUT_ANALOG, supplyVoltage > 0.0, v5, supplyVoltage * kBandHigh,
            QARNEVOL_ERR_BELOW_5PCT, QARNEVOL_ERR_ABOVE_95PCT,
            {v5, supplyVoltage * kBandSpan}};
}

FrontEnd pwmFrontEnd() {
    return {QARNEVOL_OUTPUT_PWM, true, 0.0, kDutyMax, QARNEVOL_ERR_RANGE, QARNEVOL_ERR_RANGE,
            {kPercentLow, kPercentSpan}};
}

FrontEnd sentFrontEnd() {
    return {QARNEVOL_OUTPUT_SENT, true, 0.0, kSentMax, QARNEVOL_ERR_RANGE, QARNEVOL_ERR_RANGE, {0.0, kSentMax}};
}

namespace {
// The front end's own code for one measurement: 0, or why it fails.
int test(const FrontEnd &fe, double v) {
    if (!(v >= 0.0)) return QARNEVOL_ERR_RANGE;  // a negative sample is -1, not -8
    if (v < fe.low) return fe.belowCode;
    if (v > fe.high) return fe.aboveCode;
    return QARNEVOL_OK;
}
}  // namespace

int calibrateMeasured(const FrontEnd &fe, const double *measured, int sampleCount,
                      const Settings &settings, const Results &results) {
    if (!countOk(sampleCount)) return QARNEVOL_ERR_RANGE;
    if (!fe.ready) return QARNEVOL_ERR_RANGE;
    // In index order, so that the lowest failing index decides the code. The
    // smallest and largest measurement are tracked only past the tests, where no
    // NaN is left for a comparison to skip; two at a time, for even and odd
    // indices, so that neither comparison waits for the other.
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    double low[2] = {measured[0], measured[0]}, high[2] = {measured[0], measured[0]};
    std::uint32_t i = 0;
    for (; i + 2u <= n; i += 2u) {
        for (std::uint32_t lane = 0; lane < 2u; ++lane) {
            const double v = measured[i + lane];
            const int rc = test(fe, v);
            if (rc != QARNEVOL_OK) return rc;
            low[lane] = v < low[lane] ? v : low[lane];
            high[lane] = v > high[lane] ? v : high[lane];
        }
    }
    if (i < n) {
        const int rc = test(fe, measured[i]);
        if (rc != QARNEVOL_OK) return rc;
        low[0] = measured[i] < low[0] ? measured[i] : low[0];
        high[0] = measured[i] > high[0] ? measured[i] : high[0];
    }
    const Samples samples{measured, &fe.scale, low[1] < low[0] ? low[1] : low[0],
                          high[1] > high[0] ? high[1] : high[0]};
    return oneStepCalibration(fe.outputType, samples, sampleCount, settings, results);
}

}  // namespace qarnevol
