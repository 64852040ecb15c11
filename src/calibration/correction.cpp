#include <algorithm>
#include <cmath>
#include <cstdint>

#include "calibration/pipeline.h"
#include "internal/core.h"
#include "internal/numeric.h"

namespace qarnevol {

namespace {

// The distance of a sample to a node is |t(i)|, with t(i) the ideal output minus
// the node, in exactly the operations of the plain scan over every sample. Each
// of those operations rounds monotonically, so t(i) is monotone in i (rising or
// falling with the direction of the line and the sign of step), and |t(i)| falls
// (weakly) while t is on one side of zero and rises (weakly) on the other. The
// lowest index of the smallest distance is then either the first index on the
// rising side or the first index of the run of equal t values that ends the
// falling side; both are found by search instead of a scan.
class IdealLine {
public:
    IdealLine(std::uint32_t n, bool ascending, double L, double H)
        : n_(n), ascending_(ascending), L_(L), H_(H),
          step_((H - L) / static_cast<double>(n - 1u)),
          rising_(ascending ? !(step_ < 0.0) : !(step_ > 0.0)) {}

    std::uint32_t nearest(double node) const {
        // u(i) is t(i), negated when the line falls, so that u never falls.
        auto u = [&](std::uint32_t i) {
            const double t = ideal(i) - node;
            return rising_ ? t : -t;
        };
        // p: the first index with u >= 0, where the distance starts to rise.
        const std::uint32_t p = firstAtLeast(u, 0.0, 0u, n_, guess(node));
        if (p == 0u) return 0u;
        const std::uint32_t a = p - 1u;
        const double ua = u(a);
        // q: the first index of the run of equal distances that ends at a.
        const std::uint32_t q = a == 0u ? 0u : firstAtLeast(u, ua, 0u, a, a - 1u);
        if (p == n_) return q;
        // Equal distances keep the lower index.
        return std::fabs(ideal(p) - node) < std::fabs(ua) ? p : q;
    }

private:
    double ideal(std::uint32_t i) const {
        const double x = static_cast<double>(i) * step_;
        return ascending_ ? x + L_ : H_ - x;
    }

    // Where the exact line reaches the node; any index is correct, a close one fast.
    std::uint32_t guess(double node) const {
        const double r = ascending_ ? (node - L_) / step_ : (H_ - node) / step_;
        if (!(r > 0.0)) return 0u;  // also for step 0, where r is NaN or infinite
        if (!(r < static_cast<double>(n_ - 1u))) return n_ - 1u;
        return static_cast<std::uint32_t>(r);
    }

    // The first index in [lo, hi) whose u is at least `target`, or hi if there is
    // none; u never falls. Gallops from `start` (in [lo, hi)) towards the answer,
    // then halves the bracket.
    template <class U>
    static std::uint32_t firstAtLeast(const U &u, double target, std::uint32_t lo,
                                      std::uint32_t hi, std::uint32_t start) {
        std::uint32_t below = lo, atOrAbove = hi;  // the answer lies in [below, atOrAbove]
        std::uint32_t stride = 1u;
        if (u(start) >= target) {
            atOrAbove = start;
            while (atOrAbove > lo) {
                const std::uint32_t probe = atOrAbove - std::min(stride, atOrAbove - lo);
                if (!(u(probe) >= target)) {
                    below = probe + 1u;
                    break;
                }
                atOrAbove = probe;
                stride *= 2u;
            }
        } else {
            below = start + 1u;
            while (below < hi) {
                const std::uint32_t probe = below + std::min(stride - 1u, hi - 1u - below);
                if (u(probe) >= target) {
                    atOrAbove = probe;
                    break;
                }
                below = probe + 1u;
                stride *= 2u;
            }
        }
        while (below < atOrAbove) {
            const std::uint32_t mid = below + (atOrAbove - below) / 2u;
            if (u(mid) >= target) atOrAbove = mid;
            else below = mid + 1u;
        }
        return atOrAbove;
    }

    std::uint32_t n_;
    bool ascending_;
    double L_, H_, step_;
    bool rising_;
};

}  // namespace

void nearestSamples(std::uint32_t sampleCount, bool ascending, double outputLow,
                    double outputHigh, std::uint32_t nearest[kNodes]) {
    const IdealLine line(sampleCount, ascending, outputLow, outputHigh);
    for (int k = 0; k < kNodes; ++k) nearest[k] = line.nearest(static_cast<double>(k) * kNodeSpacing);
}

namespace {

// From pos0 at the nearest sample of each node and at the samples where the ideal
// line is at outputLow and at outputHigh on: the node corrections, the end nodes,
// scaling, rounding and codes.
int finishCorrection(const double nearestPos0[kNodes], double pos0AtLow, double pos0AtHigh,
                     double outputLow, double outputHigh, double *linearizationValues,
                     double *linearizationCodes) {
    const double L = outputLow, H = outputHigh;
    double v[kNodes];
    for (int k = 0; k < kNodes; ++k)
        v[k] = saturate4064(static_cast<double>(k) * kNodeSpacing - nearestPos0[k]);

    // The nodes that bound the used range are replaced by straight lines through
    // the exact end points (outputLow, eLow) and (outputHigh, eHigh).
    const double kLow = std::floor(L / kNodeSpacing);   // doubles: -0.0 stays -0.0
    const double kHigh = std::floor(H / kNodeSpacing);
    const int iLow = static_cast<int>(kLow);             // 0..5
    const int iHigh = static_cast<int>(kHigh);           // 2..7
    const double eLow = L - pos0AtLow;
    const double eHigh = H - pos0AtHigh;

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

}  // namespace

int correctValidPos0(const double *pos0, std::uint32_t n, bool ascending, double outputLow,
                     double outputHigh, double *linearizationValues,
                     double *linearizationCodes) {
    std::uint32_t nearest[kNodes];
    nearestSamples(n, ascending, outputLow, outputHigh, nearest);
    // Everything is read before anything is written: the result arrays may overlap pos0.
    double nearestPos0[kNodes];
    for (int k = 0; k < kNodes; ++k) nearestPos0[k] = pos0[nearest[k]];
    return finishCorrection(nearestPos0, pos0[ascending ? 0u : n - 1u],
                            pos0[ascending ? n - 1u : 0u], outputLow, outputHigh,
                            linearizationValues, linearizationCodes);
}

int correction(const double *pos0, int sampleCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh,
               double *linearizationValues, double *linearizationCodes) {
    if (!countOk(sampleCount)) return -1;
    const double L = outputLow, H = outputHigh;
    if (outside(L, 0.0, 43000.0)) return -1;
    if (outside(H, 22000.0, 65535.0)) return -1;

    const std::uint32_t n = static_cast<std::uint32_t>(sampleCount);
    // Every failing pos0 gives -1 with nothing written, so one test of them all
    // serves as well as a test that stops at the first.
    if (anyOutside(pos0, n, 0.0, 65535.0)) return -1;

    const bool ascending = flagOn(reverseSamples) == flagOn(invertOutput);
    return correctValidPos0(pos0, n, ascending, L, H, linearizationValues, linearizationCodes);
}

}  // namespace qarnevol
