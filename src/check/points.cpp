// The evaluated points: the samples and the points between them, computed one at a
// time from the noise-free curve, the travel and the ideal line, and simulated.
#include <cmath>
#include <cstdint>

#include "check/check.h"

namespace qarnevol {
namespace check {

double Points::travel(std::uint64_t p) const {
    // Linear between the samples' travels.
    const std::uint32_t i = static_cast<std::uint32_t>(p / sub);
    const std::uint32_t j = static_cast<std::uint32_t>(p % sub);
    double u = w->u[i];
    if (j != 0) u = u + (w->u[i + 1u] - u) * kFractions[j];
    const double t = u / static_cast<double>(in->n - 1u) * 100.0;
    return flagOn(in->settings.reverseSamples) ? 100.0 - t : t;
}

void samplesPos0(const Points &pts, const Codes &codes, double *pos0) {
    double unused;
    for (std::uint32_t i = 0; i < pts.in->n; ++i)
        simulateAt(pts, codes, static_cast<std::uint64_t>(i) * pts.sub,
                   pts.inputOf(pts.w->curve[i]), &pos0[i], &unused);
}

}  // namespace check
}  // namespace qarnevol
