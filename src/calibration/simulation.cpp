#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

int decodeCodes(double mode360, double reverseSamples, double invertOutput,
                const double *linearizationCodes, double offsetCode, double gainCode,
                Codes &codes) {
    if (outside(offsetCode, 0.0, kOffsetCodeMax)) return QARNEVOL_ERR_RANGE;
    if (outside(gainCode, 0.0, kGainCodeMax)) return QARNEVOL_ERR_RANGE;

    const bool wrap = flagOn(mode360);
    const bool invert = flagOn(invertOutput);
    // Bits 13 and 12 by the floor of a division, so that a fraction carries on.
    const double offsetHighHalf = std::floor(offsetCode / kOffsetBelowHalfTurn);
    const double gainNegative = std::floor(gainCode / kGainNegative);

    double angle;
    if (wrap) {
        angle = (offsetCode / kOffsetCodeMax) * 360.0;  // the top code is a whole turn
    } else if (!invert) {
        angle = (1.0 - (offsetCode - kOffsetBelowHalfTurn) / kOffsetStepsPerHalfTurn) * 180.0;
    } else {
        angle = (offsetCode / kOffsetStepsPerHalfTurn + 1.0) * 180.0;
    }

    for (int k = 0; k < kNodes; ++k) {
        const double c = linearizationCodes[k];
        if (outside(c, 0.0, kLinearizationCodeMax)) return QARNEVOL_ERR_RANGE;
        codes.node[k] = decodeLinearization(c);
    }

    codes.wrap = wrap;
    codes.ascending = flagOn(reverseSamples) == invert;
    codes.mirror = gainNegative != 0.0;
    codes.gainFactor = gainNegative == 0.0 ? gainCode / kGainStepsPerUnit
                                           : (kGainNegative - gainCode) / kGainStepsPerUnit;
    // On the input scale a turn is 65535 counts here, not 65536.
    codes.offsetCounts = (angle / 360.0) * kFullScale;
    // Outside 360-degree mode the output is held at zero on one side of the
    // offset; at 180 degrees or more bit 13 of the code must oppose the gain sign.
    codes.holdNegative = std::fabs(angle) < 180.0;
    codes.holdAll = !codes.holdNegative && gainNegative == offsetHighHalf;
    return QARNEVOL_OK;
}

// Samples in array order, stopping at the first one out of range with the
// earlier ones stored. pos1 is stored before pos0, and each sample is read before
// its index is written, as a host may pass overlapping arrays.
int simulate(double mode360, double reverseSamples, double invertOutput,
             const double *linearizationCodes, double offsetCode, double gainCode,
             const double *samples, int sampleCount, double *pos0, double *pos1) {
    if (!countOk(sampleCount)) return QARNEVOL_ERR_RANGE;
    Codes codes;
    const int rc = decodeCodes(mode360, reverseSamples, invertOutput, linearizationCodes,
                               offsetCode, gainCode, codes);
    if (rc != QARNEVOL_OK) return rc;
    const std::uint32_t last = static_cast<std::uint32_t>(sampleCount) - 1u;
    for (std::uint32_t j = 0; j <= last; ++j) {
        const double s = samples[j];
        if (outside(s, kRawMin, kRawMax)) return QARNEVOL_ERR_RANGE;
        // The linearization reads the value before the final clamp, so that 65536
        // takes node 8 in full while pos0 shows 65535.
        const double value = simulatedValue(codes, s, j, last);
        pos1[j] = clampRaw(linearizedValue(codes, value));
        pos0[j] = clampRaw(value);
    }
    return QARNEVOL_OK;
}

}  // namespace qarnevol
