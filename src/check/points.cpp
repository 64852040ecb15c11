// The evaluated points: the samples and the points between them, computed one at a
// time from the noise-free curve, the travel and the ideal line, and simulated.
#include <cmath>
#include <cstdint>

#include "check/check.h"

namespace qarnevol {
namespace check {

namespace {
// At point p, the value of a series given at the samples, linear between them.
template <class At>
double between(const Points &pts, std::uint64_t p, const At &at) {
    const std::uint32_t i = static_cast<std::uint32_t>(p / pts.sub);
    const std::uint32_t j = static_cast<std::uint32_t>(p % pts.sub);
    const double a = at(i);
    if (j == 0) return a;
    return a + (at(i + 1u) - a) * kFractions[j];
}
}  // namespace

double Points::travel(std::uint64_t p) const {
    const double t = between(*this, p, [this](std::uint32_t i) { return w->u[i]; }) /
                     static_cast<double>(in->n - 1u) * 100.0;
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
