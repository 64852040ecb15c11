#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

int oneStepCalibration(int outputType, const double *samples, int sampleCount,
                       const Settings &st, const Results &out) {
    for (int k = 0; k < kNodes; ++k) out.linearizationCodes[k] = 0.0;

    int rc = offsetSlope(samples, sampleCount, st, out.offsetAngle, out.offsetCode, out.slope,
                         out.gainCode);
    if (rc != 0) return rc;

    // Only pos0 feeds the next stage; the linearized output of an all-zero code
    // set would be discarded, so it is not computed.
    double pos0[kMaxSamples];
    rc = simulate(st.mode360, st.reverseSamples, st.invertOutput, out.linearizationCodes,
                  *out.offsetCode, *out.gainCode, samples, sampleCount, pos0, nullptr);
    if (rc != 0) return rc;

    rc = correction(pos0, sampleCount, st.reverseSamples, st.invertOutput, st.outputLow,
                    st.outputHigh, out.linearizationValues, out.linearizationCodes);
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
