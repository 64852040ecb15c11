#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {
constexpr double kOneThird = 21845.0;   // 65535 / 3
constexpr double kTwoThirds = 43690.0;  // 2 x 65535 / 3
}  // namespace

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

double simulatedValue(const Codes &c, double s, std::uint32_t j, std::uint32_t last) {
    if (!c.wrap) {
        double d = s - c.offsetCounts;
        if (c.holdAll || (c.holdNegative && d < 0.0)) d = 0.0;
        return clampRaw(std::floor(c.gainFactor * d));
    }
    // The sign of the gain code, not invertOutput, mirrors the sample here.
    const double d = c.mirror ? (kFullScale - s) - c.offsetCounts : s - c.offsetCounts;
    double w = 0.0;
    if (d != 0.0) {
        const double r = remainderOfTurn(d);
        if (r != 0.0) w = d < 0.0 ? r + kFullScale : r;
    }
    double value = std::floor((c.mirror ? std::fabs(c.gainFactor) : c.gainFactor) * w);
    // A first or last sample that wrapped to the wrong end of the scale.
    if (j == 0u) {
        if (c.ascending ? value > kTwoThirds : value < kOneThird)
            value = c.ascending ? 0.0 : kFullScale;
    } else if (j == last) {
        if (c.ascending ? value < kOneThird : value > kTwoThirds)
            value = c.ascending ? kFullScale : 0.0;
    }
    return value;
}

// The correction interpolated within the segment that holds the value; a value
// that is an exact multiple of the node spacing takes the upper end of the lower
// segment, and one beyond node 8 (360-degree mode only) none.
double linearizedValue(const Codes &c, double value) {
    double rem = value;
    int seg = 0;
    for (int k = 0; k < kNodes - 1; ++k) {
        if (rem > kNodeSpacing) {
            rem = rem - kNodeSpacing;
            ++seg;
        }
    }
    double correction = 0.0;
    if (seg < kNodes - 1)
        correction = c.node[seg] + ((c.node[seg + 1] - c.node[seg]) / kNodeSpacing) * rem;
    return std::floor(value + correction);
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
