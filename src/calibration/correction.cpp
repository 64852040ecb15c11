#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

int correction(const double *pos0, int sampleCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh,
               double *linearizationValues, double *linearizationCodes) {
    if (!countOk(sampleCount)) return -1;
    const double L = outputLow, H = outputHigh;
    if (outside(L, 0.0, 43000.0)) return -1;
    if (outside(H, 22000.0, 65535.0)) return -1;

    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    const double step = (H - L) / static_cast<double>(n - 1u);
    const bool ascending = flagOn(reverseSamples) == flagOn(invertOutput);

    // The nearest sample of every node, found in the pass that checks pos0: the
    // distances are the same operations on the same ideal outputs as a separate
    // distance table would hold, and the strict comparison in index order keeps
    // the lowest index among equal distances.
    std::uint32_t nearest[kNodes] = {};
    double best[kNodes];
    for (std::uint32_t i = 0; i < n; ++i) {
        if (outside(pos0[i], 0.0, 65535.0)) return -1;
        const double x = static_cast<double>(i) * step;
        const double ideal = ascending ? x + L : H - x;
        for (int k = 0; k < kNodes; ++k) {
            const double dist = std::fabs(ideal - static_cast<double>(k) * kNodeSpacing);
            if (i == 0 || dist < best[k]) {
                best[k] = dist;
                nearest[k] = i;
            }
        }
    }

    double v[kNodes];
    for (int k = 0; k < kNodes; ++k)
        v[k] = saturate4064(static_cast<double>(k) * kNodeSpacing - pos0[nearest[k]]);

    // The nodes that bound the used range are replaced by straight lines through
    // the exact end points (outputLow, eLow) and (outputHigh, eHigh).
    const double kLow = std::floor(L / kNodeSpacing);   // doubles: -0.0 stays -0.0
    const double kHigh = std::floor(H / kNodeSpacing);
    const int iLow = static_cast<int>(kLow);             // 0..5
    const int iHigh = static_cast<int>(kHigh);           // 2..7
    const double eLow = L - pos0[ascending ? 0u : n - 1u];
    const double eHigh = H - pos0[ascending ? n - 1u : 0u];

    const double slopeLow = (v[iLow + 1] - eLow) / (((kLow + 1.0) * kNodeSpacing) - L);
    v[iLow] = ((kLow * slopeLow) * kNodeSpacing - slopeLow * L) + eLow;
    const double spanHigh = (kHigh * kNodeSpacing) - H;
    if (spanHigh == 0.0) {
        // outputHigh lies on node kHigh: no line through two distinct points, so
        // the correction at outputHigh is held flat to the next node.
        v[iHigh + 1] = eHigh;
    } else {
        const double slopeHigh = (v[iHigh] - eHigh) / spanHigh;
        v[iHigh + 1] = (((kHigh + 1.0) * slopeHigh) * kNodeSpacing - slopeHigh * H) + eHigh;
    }
    v[iLow] = saturate4064(v[iLow]);
    v[iHigh + 1] = saturate4064(v[iHigh + 1]);

    for (int k = 0; k < kNodes; ++k) {
        v[k] = roundHalfAway(v[k] * 0.03125);
        linearizationValues[k] = v[k];
    }
    for (int k = 0; k < kNodes; ++k) {
        // Sign-magnitude; a negative zero is not negative and is stored as it is.
        const double code = v[k] < 0.0 ? std::fabs(v[k]) + 128.0 : v[k];
        linearizationCodes[k] = code;
        if (outside(code, 0.0, 255.0)) return -4;
    }
    return 0;
}

}  // namespace qarnevol
