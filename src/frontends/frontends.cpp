#include <algorithm>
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
    return {QARNEVOL_OUTPUT_SENT, true, 0.0, kSentMax, QARNEVOL_ERR_RANGE, QARNEVOL_ERR_RANGE,
            {0.0, kSentMax}};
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
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);

    // A measurement between `low` and `high` below passes the front end's tests,
    // and its raw code lies between theirs, as the conversion is monotone. When
    // those two codes are in range (a supply too large or too small for the
    // scale may leave them out), one test of every measurement against the two
    // bounds, with no early exit, settles both the front end's tests and the
    // driver's test of the codes. PWM's bounds narrow to the ends of its scale,
    // 5 and 95 %.
    const double low = std::max({0.0, fe.low, fe.scale.zero});
    const double high = std::min(fe.high, fe.scale.zero + fe.scale.span);
    const Samples within{measured, &fe.scale, low, high};
    if (!within.anyOutside(n) && !anyOutside(measured, n, low, high))
        return oneStepCalibration(fe.outputType, within, sampleCount, settings, results);

    // Some measurement lies outside: the front end's tests in index order, so that
    // the lowest failing index decides the code; then the smallest and largest
    // measurement, which decide the driver's test of the codes. They are tracked
    // only past the tests, where no NaN is left for a comparison to skip.
    double smallest = measured[0], largest = measured[0];
    for (std::uint32_t i = 0; i < n; ++i) {
        const double v = measured[i];
        const int rc = test(fe, v);
        if (rc != QARNEVOL_OK) return rc;
        smallest = v < smallest ? v : smallest;
        largest = v > largest ? v : largest;
    }
    return oneStepCalibration(fe.outputType, Samples{measured, &fe.scale, smallest, largest},
                              sampleCount, settings, results);
}

}  // namespace qarnevol
