#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {
// The offset angle's own turn: 65536 counts, where the input scale's is 65535.
constexpr double kCountsPerTurn = 65536.0;
constexpr double kDegreesPerCount = 360.0 / kCountsPerTurn;  // exact
constexpr double kTurnFraction = 1.0 / kCountsPerTurn;       // one count as a fraction of a turn
}  // namespace

// Only the first and the last sample are read.
int offsetSlope(const Samples &samples, int sampleCount, const Settings &st,
                double *offsetAngle, double *offsetCode, double *slope, double *gainCode) {
    if (!countOk(sampleCount)) return QARNEVOL_ERR_RANGE;
    const double L = st.outputLow, H = st.outputHigh;
    if (levelsOutside(L, H)) return QARNEVOL_ERR_RANGE;

    const bool reverse = flagOn(st.reverseSamples);
    const bool invert = flagOn(st.invertOutput);
    const double first = samples.at(0u);
    const double last = samples.at(static_cast<std::uint32_t>(sampleCount) - 1u);
    const double s = reverse ? last : first;
    const double e = reverse ? first : last;
    if (outside(s, kRawMin, kRawMax)) return QARNEVOL_ERR_RANGE;
    if (outside(e, kRawMin, kRawMax)) return QARNEVOL_ERR_RANGE;
    if (std::fabs(s - e) < 1e-15) return QARNEVOL_ERR_NO_SPAN;

    const bool mode360 = flagOn(st.mode360);
    double m, angle, code;
    if (!mode360) {
        m = invert ? -((H - L) / (e - s)) : (H - L) / (e - s);
        *slope = m;
        const double q = L / m;
        if (!invert) {
            angle = (s - q) * kDegreesPerCount;
        } else {
            const double a = (e - q) * kTurnFraction;
            angle = 360.0 - ((1.0 - a) * 360.0);
        }
        *offsetAngle = angle;
        const double t = angle / 180.0;
        // Sign-magnitude around 180 degrees: bit 13 marks the side below 180.
        code = angle < 180.0
                   ? std::floor(((1.0 - t) * kOffsetStepsPerHalfTurn) + kOffsetBelowHalfTurn)
                   : std::floor(kOffsetStepsPerHalfTurn * (t - 1.0));
        *offsetCode = code;
    } else {
        double f = s * kTurnFraction;
        *offsetAngle = f;  // a failure below leaves this fraction of a turn, not degrees
        const double s0 = std::floor(f * kCountsPerTurn);
        const double d = e - s0;
        if (d == 0.0) return QARNEVOL_ERR_GAIN;
        double r = remainderOfTurn(d);
        if (r == 0.0) return QARNEVOL_ERR_GAIN;
        if (d < 0.0) r = r + kFullScale;  // the turn is 65535 counts here, not 65536
        double v;
        if (!invert) {
            m = (H - L) / r;
            *slope = m;
            v = f - ((L / m) * kTurnFraction);
        } else {
            m = -((H - L) / r);
            *slope = m;
            f = (kFullScale - e) * kTurnFraction;
            *offsetAngle = f;
            v = ((L / m) * kTurnFraction) + f;
        }
        // Low 14 bits in two's complement: -1 wraps to the top code, INT32_MIN to 0.
        const std::int32_t n = toInt32(std::floor(v * kOffsetCodes));
        code = static_cast<double>(static_cast<std::uint32_t>(n) & kOffsetCodeMask);
        *offsetCode = code;
        angle = f * 360.0;
        *offsetAngle = angle;
    }

    const double g = m * kGainStepsPerUnit;
    const double gain = m < 0.0 ? std::floor(kGainNegative - g) : std::floor(g);
    *gainCode = gain;

    if (code < 0.0 || code > kOffsetCodeMax) return QARNEVOL_ERR_OFFSET;
    if (!mode360) {
        // Codes are whole numbers here: bit 13 set or clear.
        if (angle < 180.0 && code < kOffsetBelowHalfTurn) return QARNEVOL_ERR_OFFSET;
        if (angle > 180.0 && code >= kOffsetBelowHalfTurn) return QARNEVOL_ERR_OFFSET;
    }
    if (gain < 0.0 || gain > kGainCodeMax) return QARNEVOL_ERR_GAIN;
    if (m < 0.0 && gain < kGainNegative) return QARNEVOL_ERR_GAIN;
    if (m > 0.0 && gain >= kGainNegative) return QARNEVOL_ERR_GAIN;
    return QARNEVOL_OK;
}

}  // namespace qarnevol
