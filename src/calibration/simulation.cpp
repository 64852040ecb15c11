#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {
constexpr double kOneThird = 21845.0;   // 65535 / 3
constexpr double kTwoThirds = 43690.0;  // 2 * 65535 / 3

double clampRaw(double v) {
    if (v < 0.0) return 0.0;
    if (v > 65535.0) return 65535.0;
    return v;
}
}  // namespace

int simulate(double mode360, double reverseSamples, double invertOutput,
             const double *linearizationCodes, double offsetCode, double gainCode,
             const double *samples, int sampleCount, double *pos0, double *pos1) {
    if (!countOk(sampleCount)) return -1;
    if (outside(offsetCode, 0.0, 16383.0)) return -1;
    if (outside(gainCode, 0.0, 8191.0)) return -1;

    const bool wrap = flagOn(mode360);
    const bool invert = flagOn(invertOutput);
    const double offsetHighHalf = std::floor(offsetCode / 8192.0);
    const double gainNegative = std::floor(gainCode / 4096.0);
    const double gainFactor =
        gainNegative == 0.0 ? gainCode / 1024.0 : (4096.0 - gainCode) / 1024.0;

    double angle;
    if (wrap) {
        angle = (offsetCode / 16383.0) * 360.0;  // 16383, so the top code is a whole turn
    } else if (!invert) {
        angle = (1.0 - (offsetCode - 8192.0) / 1024.0) * 180.0;
    } else {
        angle = (offsetCode / 1024.0 + 1.0) * 180.0;
    }
    // On the input scale a turn is 65535 counts here, not 65536.
    const double offsetCounts = (angle / 360.0) * 65535.0;

    double node[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        const double c = linearizationCodes[k];
        if (outside(c, 0.0, 255.0)) return -1;
        node[k] = decodeLinearization(c);
    }
    // Segment n runs from node n-1 to node n; its slope per raw code.
    double segSlope[kNodes - 1];
    for (int n = 0; n < kNodes - 1; ++n) segSlope[n] = (node[n + 1] - node[n]) / kNodeSpacing;

    const bool ascending = flagOn(reverseSamples) == invert;
    const bool mirror = gainNegative != 0.0;
    const double g = std::fabs(gainFactor);
    // Outside 360-degree mode the output is held at zero on one side of the
    // offset; at 180 degrees or more bit 13 of the code must oppose the gain sign.
    const bool belowHalfTurn = std::fabs(angle) < 180.0;
    const bool zeroAll = !belowHalfTurn && gainNegative == offsetHighHalf;
    const std::uint32_t lastIndex = static_cast<std::uint32_t>(sampleCount) - 1u;

    for (std::uint32_t j = 0; j <= lastIndex; ++j) {
        const double s = samples[j];
        if (outside(s, 0.0, 65535.0)) return -1;

        double value;
        if (wrap) {
            const double d = mirror ? (65535.0 - s) - offsetCounts : s - offsetCounts;
            double w = 0.0;
            if (d != 0.0) {
                const double r = remainder65535(d);
                if (r != 0.0) w = d < 0.0 ? r + 65535.0 : r;
            }
            value = std::floor((mirror ? g : gainFactor) * w);
            // A first or last sample that wrapped to the wrong end of the scale.
            if (j == 0) {
                if (ascending ? value > kTwoThirds : value < kOneThird)
                    value = ascending ? 0.0 : 65535.0;
            } else if (j == lastIndex) {
                if (ascending ? value < kOneThird : value > kTwoThirds)
                    value = ascending ? 65535.0 : 0.0;
            }
        } else {
            double d = s - offsetCounts;
            if (belowHalfTurn) {
                if (d < 0.0) d = 0.0;
            } else if (zeroAll) {
                d = 0.0;
            }
            value = clampRaw(std::floor(gainFactor * d));
        }

        if (pos1 != nullptr) {
            // The linearization reads the value before the final clamp, so that
            // 65536 takes node 8 in full while pos0 shows 65535. A value that is
            // an exact multiple of 8192 belongs to the segment below it.
            double rem = value;
            int seg = 1;
            for (int i = 0; i < 8; ++i) {
                if (rem > 8192.0) {
                    rem = rem - 8192.0;
                    ++seg;
                }
            }
            const double corr = seg <= 8 ? node[seg - 1] + segSlope[seg - 1] * rem : 0.0;
            pos1[j] = clampRaw(std::floor(value + corr));
        }
        pos0[j] = clampRaw(value);
    }
    return 0;
}

}  // namespace qarnevol
