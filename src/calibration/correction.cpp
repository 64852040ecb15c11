#include <cmath>
#include <cstdint>

#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

// The distance of sample i to a node is |ideal(i) - node|, in exactly the
// operations of a scan over every sample. Each operation rounds monotonically, so
// ideal(i) never falls along the index on a rising line and never rises on a
// falling one; rising(i) is ideal(i) - node turned so that it never falls. The
// nearest samples are then the first one at or past the node (p) and, just
// before it, the last one short of it (p - 1) with the run of equal values that
// ends there.
double IdealLine::rising(std::uint32_t i, double node) const {
    const double t = ideal(i) - node;
    const bool up = ascending_ ? !(step_ < 0.0) : !(step_ > 0.0);
    return up ? t : -t;
}

// The first index in [lo, hi) whose rising value is at least `target`, or hi.
std::uint32_t IdealLine::firstAtLeast(double node, double target, std::uint32_t lo,
                                      std::uint32_t hi) const {
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2u;
        if (rising(mid, node) >= target) hi = mid;
        else lo = mid + 1u;
    }
    return lo;
}

std::uint32_t IdealLine::nearest(double node) const {
    // Where the exact line crosses the node: p is that index or the next, unless
    // rounding makes runs of equal ideal values (a line nearly flat), which the
    // searches below then cover. A flat line gives no crossing at all.
    const double r = ascending_ ? (node - low_) / step_ : (high_ - node) / step_;
    std::uint32_t g = 0u;
    if (r >= static_cast<double>(n_ - 1u)) g = n_ - 1u;
    else if (r > 0.0) g = static_cast<std::uint32_t>(r);

    std::uint32_t p;
    if (rising(g, node) >= 0.0) {
        p = g == 0u || rising(g - 1u, node) < 0.0 ? g : firstAtLeast(node, 0.0, 0u, g);
    } else {
        p = g + 1u == n_ || rising(g + 1u, node) >= 0.0 ? g + 1u
                                                       : firstAtLeast(node, 0.0, g + 1u, n_);
    }
    if (p == 0u) return 0u;
    const std::uint32_t a = p - 1u;
    const double ua = rising(a, node);
    // The lowest index of the run of values equal to ua: where the tie rule holds.
    const std::uint32_t q =
        a == 0u || rising(a - 1u, node) < ua ? a : firstAtLeast(node, ua, 0u, a);
    if (p == n_) return q;
    // Equally near keeps the lower index.
    return std::fabs(ideal(p) - node) < std::fabs(ua) ? p : q;
}

int correctionFrom(const double atNode[kNodes], double atLow, double atHigh, double outputLow,
                   double outputHigh, double *linearizationValues, double *linearizationCodes) {
    const double L = outputLow, H = outputHigh;
    double v[kNodes];
    for (int k = 0; k < kNodes; ++k) v[k] = saturate(static_cast<double>(k) * kNodeSpacing - atNode[k]);

    // The nodes that bound the used range are replaced by straight lines through
    // the exact end points (outputLow, eLow) and (outputHigh, eHigh).
    const double kLow = std::floor(L / kNodeSpacing);   // doubles: -0.0 stays -0.0
    const double kHigh = std::floor(H / kNodeSpacing);
    const int iLow = static_cast<int>(kLow);             // 0..5
    const int iHigh = static_cast<int>(kHigh);           // 2..7
    const double eLow = L - atLow;
    const double eHigh = H - atHigh;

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
    v[iLow] = saturate(v[iLow]);
    v[iHigh + 1] = saturate(v[iHigh + 1]);

    for (int k = 0; k < kNodes; ++k) {
        v[k] = std::round(v[k] * (1.0 / kLinearizationStep));  // exact: a power of two
        linearizationValues[k] = v[k];
    }
    for (int k = 0; k < kNodes; ++k) {
        // Sign-magnitude; a negative zero is not negative and is stored as it is.
        const double code = v[k] < 0.0 ? std::fabs(v[k]) + kLinearizationNegative : v[k];
        linearizationCodes[k] = code;
        if (outside(code, 0.0, kLinearizationCodeMax)) return QARNEVOL_ERR_LINEARIZATION;
    }
    return QARNEVOL_OK;
}

int correction(const double *pos0, int sampleCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh,
               double *linearizationValues, double *linearizationCodes) {
    if (!countOk(sampleCount)) return QARNEVOL_ERR_RANGE;
    const double L = outputLow, H = outputHigh;
    if (levelsOutside(L, H)) return QARNEVOL_ERR_RANGE;
    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    if (anyOutside(pos0, n, kRawMin, kRawMax)) return QARNEVOL_ERR_RANGE;

    const bool ascending = flagOn(reverseSamples) == flagOn(invertOutput);
    return correctSeries(IdealLine(n, ascending, L, H), [&](std::uint32_t i) { return pos0[i]; },
                         L, H, linearizationValues, linearizationCodes);
}

}  // namespace qarnevol
