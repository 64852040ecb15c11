#include <cstdint>

#include "calibration/pipeline.h"
#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {

// The simulation and the correction, with the results of the two exported stages
// run one after the other:
// - the simulation fails, with -1, only for a code or a sample out of range, and
//   writes nothing but pos0, which is the driver's own; so it may test every
//   sample before it reports, instead of stopping at the first;
// - the correction's own tests of the count and of outputLow and outputHigh are
//   the ones that the offset and slope stage has passed, and its test of pos0
//   cannot fail here: with codes and samples in range every simulated value is a
//   finite number clamped to 0..65535 (or -0.0).
// The linearized output of an all-zero code set would be discarded, so it is not
// computed.
int simulateAndCorrect(const double *samples, std::uint32_t n, const Settings &st,
                       const Results &out) {
    Simulation sim;
    int rc = setUpSimulation(st.mode360, st.reverseSamples, st.invertOutput,
                             out.linearizationCodes, *out.offsetCode, *out.gainCode, sim);
    if (rc != 0) return rc;
    double pos0[kMaxSamples];
    rc = simulatePos0(sim, samples, n, pos0);
    if (rc != 0) return rc;
    const bool ascending = flagOn(st.reverseSamples) == flagOn(st.invertOutput);
    return correctValidPos0(pos0, n, ascending, st.outputLow, st.outputHigh,
                            out.linearizationValues, out.linearizationCodes);
}

}  // namespace

int oneStepCalibration(int outputType, const double *samples, int sampleCount,
                       const Settings &st, const Results &out) {
    for (int k = 0; k < kNodes; ++k) out.linearizationCodes[k] = 0.0;

    int rc = offsetSlope(samples, sampleCount, st, out.offsetAngle, out.offsetCode, out.slope,
                         out.gainCode);
    if (rc != 0) return rc;

    rc = simulateAndCorrect(samples, static_cast<std::uint32_t>(sampleCount), st, out);
    if (rc != 0) return rc;

    if (outputType == 1 || outputType == 2) {
        return clamps(rawToPercent(st.outputLow, outputType),
                      rawToPercent(st.outputHigh, outputType), out.clampLowPercent,
                      out.clampHighPercent, out.clampCode);
    }
    *out.clampLowPercent = 0.0;
    *out.clampHighPercent = 100.0;
    *out.clampCode = 0.0;
    return 0;
}

}  // namespace qarnevol
