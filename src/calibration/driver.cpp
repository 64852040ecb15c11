#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

// The four stages in order, on the same pieces as their exports, computing only
// what the results depend on: the simulation's test of every sample, and pos0 at
// the dozen samples that the correction reads, simulated where they are needed.
// - The simulation writes nothing the caller sees but pos0, which is the
//   driver's own; its -1 for a bad sample does not depend on which one.
// - The correction's tests of the count, outputLow and outputHigh are those the
//   offset and slope stage has passed, and its test of pos0 cannot fail here:
//   with codes and samples in range every simulated value is clamped to 0..65535.
// - The linearized output of the all-zero codes would be discarded.
int oneStepCalibration(int outputType, const Samples &samples, int sampleCount,
                       const Settings &st, const Results &out) {
    for (int k = 0; k < kNodes; ++k) out.linearizationCodes[k] = 0.0;

    int rc = offsetSlope(samples, sampleCount, st, out.offsetAngle, out.offsetCode, out.slope,
                         out.gainCode);
    if (rc != QARNEVOL_OK) return rc;

    Codes codes;
    rc = decodeCodes(st.mode360, st.reverseSamples, st.invertOutput, out.linearizationCodes,
                     *out.offsetCode, *out.gainCode, codes);
    if (rc != QARNEVOL_OK) return rc;
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    if (samples.anyOutside(n)) return QARNEVOL_ERR_RANGE;

    const std::uint32_t last = n - 1u;
    // Called at a dozen samples: kept out of line, so that this frame stays small
    // where the simulation's steps are inline.
    const auto pos0 = [&](std::uint32_t j) __attribute__((noinline)) {
        return clampRaw(simulatedValue(codes, samples.at(j), j, last));
    };
    rc = correctSeries(IdealLine(n, codes.ascending, st.outputLow, st.outputHigh), pos0,
                       st.outputLow, st.outputHigh, out.linearizationValues,
                       out.linearizationCodes);
    if (rc != QARNEVOL_OK) return rc;

    if (percentBand(outputType)) {
        return clamps(rawToPercent(st.outputLow, outputType),
                      rawToPercent(st.outputHigh, outputType), out.clampLowPercent,
                      out.clampHighPercent, out.clampCode);
    }
    *out.clampLowPercent = 0.0;
    *out.clampHighPercent = 100.0;
    *out.clampCode = 0.0;
    return QARNEVOL_OK;
}

}  // namespace qarnevol
