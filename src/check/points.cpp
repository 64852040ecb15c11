// The evaluated points: the samples and the points between them, computed one at a
// time from the noise-free curve, the travel and the ideal line, and simulated.
#include <cmath>
#include <cstdint>

#include "check/check.h"

namespace qarnevol {
namespace check {

namespace {
// Where point j of a sample step lies: exact eighths.
double fraction(std::uint32_t j) { return static_cast<double>(j) / static_cast<double>(kSub); }

// At point p, the value of a series given at the samples, linear between them.
template <class At>
double between(const Points &pts, std::uint64_t p, const At &at) {
    const std::uint32_t i = static_cast<std::uint32_t>(p / pts.sub);
    const std::uint32_t j = static_cast<std::uint32_t>(p % pts.sub);
    const double a = at(i);
    if (j == 0) return a;
    return a + (at(i + 1u) - a) * fraction(j);
}
}  // namespace

double Points::lineAt(std::uint32_t i) const {
    const double u = w->u[i];
    return ascending ? u * step + in->settings.outputLow : in->settings.outputHigh - u * step;
}

double Points::travel(std::uint64_t p) const {
    const double t = between(*this, p, [this](std::uint32_t i) { return w->u[i]; }) /
                     static_cast<double>(in->n - 1u) * 100.0;
    return flagOn(in->settings.reverseSamples) ? 100.0 - t : t;
}

double Points::inputOf(double r) const {
    if (!flagOn(in->settings.mode360)) {
        // The curve may overshoot where the sensor's input reached a rail.
        if (r < 0.0) return 0.0;
        if (r > kFullScale) return kFullScale;
        return r;
    }
    // The turn, as a floating remainder with the sign of the divisor.
    double m = std::fmod(r, kTurn);
    if (m != 0.0) {
        if (m < 0.0) m += kTurn;
    } else {
        m = 0.0;
    }
    // Between 65535 and 65536 the simulation's turn of 65535 counts has closed:
    // 65535 stands for the same angle as 0.
    if (std::isnan(m)) return m;
    return m < kFullScale ? m : kFullScale;
}

void simulateAt(const Points &pts, const Codes &codes, std::uint64_t p, double input,
                double *pos0, double *pos1) {
    // In 360-degree mode the simulation adjusts the first and last point of a call
    // that wrapped to the wrong end: only the first and last samples get that, as
    // a calibration's end samples do; every other point is simulated as a middle one.
    std::uint32_t j = 1u, last = 2u;
    if (p == 0) {
        j = 0u;
        last = 1u;
    } else if (p + 1u == pts.count) {
        last = 1u;
    }
    const double value = simulatedValue(codes, input, j, last);
    *pos1 = clampRaw(linearizedValue(codes, value));
    *pos0 = clampRaw(value);
}

void samplesPos0(const Points &pts, const Codes &codes, double *pos0) {
    double unused;
    for (std::uint32_t i = 0; i < pts.in->n; ++i)
        simulateAt(pts, codes, static_cast<std::uint64_t>(i) * pts.sub,
                   pts.inputOf(pts.w->curve[i]), &pos0[i], &unused);
}

}  // namespace check
}  // namespace qarnevol
