// The noise-free curve through the measured samples, the noise, and the glitches.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "check/check.h"

namespace qarnevol {
namespace check {

Input withScale(const Input &in) {
    Input out = in;
    switch (in.kind) {
    case QARNEVOL_INPUT_ANALOG: out.scale = analogFrontEnd(in.supply).scale; break;
    case QARNEVOL_INPUT_PWM: out.scale = pwmFrontEnd().scale; break;
    case QARNEVOL_INPUT_SENT: out.scale = sentFrontEnd().scale; break;
    default: break;
    }
    return out;
}

std::uint32_t fitHalf(std::uint32_t n) {
    const double h = std::floor(kFitHalfShare * static_cast<double>(n) + 0.5);
    if (h < static_cast<double>(kFitHalfLeast)) return kFitHalfLeast;
    if (h > static_cast<double>(kFitHalfMost)) return kFitHalfMost;
    return static_cast<std::uint32_t>(h);
}

namespace {
// NaN sorts last, as in numpy, so that the order is strict and weak. A type of its
// own, so that the sort's comparisons are inlined rather than called.
struct Before {
    bool operator()(double a, double b) const { return a < b || (!std::isnan(a) && std::isnan(b)); }
};
}  // namespace

double median(double *values, std::uint32_t count) {
    if (count == 0) return kNaN;
    const std::uint32_t h = count / 2u;
    std::nth_element(values, values + h, values + count, Before{});
    const double upper = values[h];
    if (count % 2u) return upper;
    const double lower = *std::max_element(values, values + h, Before{});
    return (lower + upper) / 2.0;
}

namespace {

// The least-squares quadratic through the kept neighbours of one sample (else a line,
// else their mean) as weights: the fitted value is the sum over the window of
// weight[m] * y[lo + m] in order of m (0 for the sample itself and for glitches),
// and its variance per unit variance of a sample is `spread`.
struct Weights {
    double weight[2 * kFitHalfMost + 1];
    double spread;
    bool alone;  // no neighbour left: the sample stands for itself
};

void weightsOf(const Work &w, std::uint32_t i, std::uint32_t lo,
               std::uint32_t width, Weights &out) {
    // Offsets in half-widths of the window: one multiplication each.
    const double perStep = 2.0 / static_cast<double>(width);
    const double ui = w.u[i];
    bool use[2 * kFitHalfMost + 1];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (std::uint32_t m = 0; m <= width; ++m) {
        const std::uint32_t j = lo + m;
        use[m] = w.keep[j] != 0.0 && j != i;
        const double d = use[m] ? (w.u[j] - ui) * perStep : 0.0;
        const double d2 = d * d;
        out.weight[m] = d;
        s0 += use[m] ? 1.0 : 0.0;
        s1 += d;
        s2 += d2;
        s3 += d2 * d;
        s4 += d2 * d2;
    }
    const double c22 = s2 * s4 - s3 * s3;
    const double det3 = s0 * c22 - s1 * (s1 * s4 - s3 * s2) + s2 * (s1 * s3 - s2 * s2);
    const double det2 = s0 * s2 - s1 * s1;
    const bool quad = det3 > kFlat * s0 * s2 * s4;
    const bool line = !quad && det2 > kFlat * s0 * s2;
    for (std::uint32_t m = 0; m <= width; ++m) {
        const double d = out.weight[m], d2 = d * d;
        double c;
        if (quad) {
            c = (c22 - s1 * (d * s4 - s3 * d2) + s2 * (d * s3 - s2 * d2)) / det3;
        } else if (line) {
            c = (s2 - s1 * d) / det2;
        } else {
            c = 1.0 / s0;
        }
        out.weight[m] = use[m] ? c : 0.0;
    }
    out.spread = quad ? c22 / det3 : line ? s2 / det2 : 1.0 / s0;
    out.alone = !quad && !line && !(s0 > 0.0);
}

}  // namespace

namespace {

// Samples between fresh sums in a run that shares its weights: their sums are
// carried from sample to sample, exactly while the codes are whole numbers (every
// measured input kind), and made anew this often so that fractional raw codes
// cannot drift.
constexpr std::uint32_t kFreshSums = 512;

// Over a window of 2 * half + 1 equally spaced samples, the sums of k^j * y[centre + k]
// for k = -half..half and j = 0, 1, 2.
struct WindowSums {
    double t0, t1, t2;
};

WindowSums sumsAt(const double *y, std::uint32_t centre, std::uint32_t half) {
    WindowSums t{0.0, 0.0, 0.0};
    const double h = static_cast<double>(half);
    for (std::uint32_t m = 0; m <= 2u * half; ++m) {
        const double k = static_cast<double>(m) - h;
        const double v = y[centre - half + m];
        t.t0 += v;
        t.t1 += k * v;
        t.t2 += (k * k) * v;
    }
    return t;
}

// The sums of a whole window near an end of an equally spaced sweep, for the fits
// of the samples whose window it is: y and k y and k^2 y at offsets k = -half..half
// from its middle, and whether it holds a glitch.
struct EndWindow {
    std::uint32_t lo = 0;
    bool made = false, clean = false;
    WindowSums t{};
};

void makeEnd(const Work &w, std::uint32_t lo, std::uint32_t half, EndWindow &e) {
    e.lo = lo;
    e.made = true;
    e.clean = true;
    for (std::uint32_t m = 0; m <= 2u * half; ++m) e.clean = e.clean && w.keep[lo + m] != 0.0;
    e.t = sumsAt(w.y, lo + half, half);
}

// The quadratic through the window without sample i, at sample i, by the normal
// equations in the offsets k: M = [[K0 K1 K2] [K1 K2 K3] [K2 K3 K4]], the window's
// sums of k^j less sample i's (k2All and k4All: the whole window's sums of k^2 and
// k^4), against (T0 T1 T2) likewise; with e = (1 k k^2) at sample i, the value is
// e adj(M) T / det(M) and its spread e adj(M) e / det(M).
void endFit(const Work &w, const EndWindow &e, std::uint32_t i, std::uint32_t half,
            double k2All, double k4All, double *value, double *spread) {
    const double k = static_cast<double>(i - e.lo) - static_cast<double>(half);
    const double kk = k * k, y = w.y[i];
    const double a = static_cast<double>(2u * half), b = -k, c = k2All - kk, d = -(kk * k),
                 f = k4All - kk * kk;
    const double t0 = e.t.t0 - y, t1 = e.t.t1 - k * y, t2 = e.t.t2 - kk * y;
    const double a11 = c * f - d * d, a12 = c * d - b * f, a13 = b * d - c * c;
    const double a22 = a * f - c * c, a23 = b * c - a * d, a33 = a * c - b * b;
    const double det = a * a11 + b * a12 + c * a13;
    const double v1 = a11 + a12 * k + a13 * kk;
    const double v2 = a12 + a22 * k + a23 * kk;
    const double v3 = a13 + a23 * k + a33 * kk;
    value[i] = (v1 * t0 + v2 * t1 + v3 * t2) / det;
    spread[i] = (v1 + v2 * k + v3 * kk) / det;
}

}  // namespace

void localFit(const Input &in, const Work &w, std::uint32_t half, double *value,
              double *spread) {
    const std::uint32_t n = in.n;
    const std::uint32_t width = std::min(2u * half, n - 1u);
    // Without positions, every sample whose whole window lies inside the sweep and
    // holds no glitch has the same fit: the quadratic through its 2 * half
    // neighbours at offsets k = +-1..+-half, whose value at k = 0 is
    // (S4 (T0 - y) - S2 T2) / (N S4 - S2^2) with N, S2, S4 the count and the sums of
    // k^2 and k^4 (odd sums vanish by symmetry) and T0, T2 the window's sums of y and
    // k^2 y, which move along the run in a few operations a sample.
    const bool even = in.positions == nullptr && width == 2u * half;
    double sN = 0.0, s2 = 0.0, s4 = 0.0;
    for (std::uint32_t k = 1; k <= half; ++k) {
        const double kk = static_cast<double>(k) * static_cast<double>(k);
        sN += 2.0;
        s2 += 2.0 * kk;
        s4 += 2.0 * (kk * kk);
    }
    const double det = sN * s4 - s2 * s2;
    // The two weights of the sums, divided once rather than at every sample; the
    // first is also the fit's spread, the sum of its squared weights.
    const double ofRest = s4 / det, ofSquares = s2 / det;
    const double h = static_cast<double>(half);
    const double enter = h * h, leave = (h + 1.0) * (h + 1.0);
    Weights own;
    EndWindow first, last;
    std::uint32_t i = 0;
    while (i < n) {
        std::uint32_t end = i;
        if (even && i >= half && i + half < n) {
            // The run ends at the first sample whose window holds the next glitch, or
            // leaves the sweep.
            std::uint32_t glitch = i - half;
            while (glitch < n && w.keep[glitch] != 0.0) ++glitch;
            if (glitch >= i + half) end = std::min(glitch - half, n - half);
        }
        if (end > i) {
            const double *y = w.y;
            const auto put = [&](std::uint32_t q, const WindowSums &t) {
                value[q] = ofRest * (t.t0 - y[q]) - ofSquares * t.t2;
                spread[q] = ofRest;
            };
            for (std::uint32_t fresh = i; fresh < end; fresh += kFreshSums) {
                WindowSums t = sumsAt(y, fresh, half);
                put(fresh, t);
                const std::uint32_t stop = std::min(end, fresh + kFreshSums);
                for (std::uint32_t q = fresh + 1u; q < stop; ++q) {
                    // Each sum takes one addition of a term made from the samples
                    // and the other sums, so that the sums' chains stay short.
                    const double gone = y[q - half - 1u], come = y[q + half];
                    t = {t.t0 + (come - gone), t.t1 + (((h + 1.0) * gone + h * come) - t.t0),
                         t.t2 + ((t.t0 - 2.0 * t.t1) + (enter * come - leave * gone))};
                    put(q, t);
                }
            }
            i = end;
            continue;
        }
        const std::uint32_t lo = i < half ? 0u : std::min(i - half, n - 1u - width);
        // Near an end of an equally spaced sweep the samples share their window.
        if (even && (i < half || i + half >= n)) {
            EndWindow &e = i < half ? first : last;
            if (!e.made) makeEnd(w, lo, half, e);
            if (e.clean) {
                endFit(w, e, i, half, s2, s4, value, spread);
                ++i;
                continue;
            }
        }
        weightsOf(w, i, lo, width, own);
        double v = 0.0;
        for (std::uint32_t m = 0; m <= width; ++m) v += own.weight[m] * w.y[lo + m];
        value[i] = own.alone ? w.y[i] : v;
        spread[i] = own.spread;
        ++i;
    }
}

namespace {
// sqrt(1 + spread) and its inverse, remembered for the last spread asked.
class Root {
public:
    double operator()(double spread) {
        take(spread);
        return root_;
    }
    double inverse(double spread) {
        take(spread);
        return inverse_;
    }

private:
    void take(double spread) {
        if (spread == last_) return;
        last_ = spread;
        root_ = std::sqrt(1.0 + spread);
        inverse_ = 1.0 / root_;
    }
    double last_ = kNaN, root_ = kNaN, inverse_ = kNaN;
};

// np.maximum: NaN if either is NaN.
double maximum(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    return a > b ? a : b;
}
}  // namespace

double glitches(const Input &in, const Work &w, double meanStep, bool skip) {
    const std::uint32_t n = in.n;
    const std::uint32_t half = kTestHalfWindow;
    for (std::uint32_t i = 0; i < n; ++i) w.keep[i] = 1.0;
    if (n < 2u * half + 2u) return kNaN;
    const double steps = kOutlierSteps * meanStep;
    const double floorCodes = kOutlierFloorPercent / 100.0 * kFullScale;
    const double least = floorCodes > steps ? floorCodes : steps;
    double *fit = w.curve;
    double *spread = w.spread;
    double *peak = w.scratch;
    double sigma = kNaN;
    for (std::uint32_t round = 0; round < kGlitchRounds; ++round) {
        localFit(in, w, half, fit, spread);
        // How far a sample may lie off the fit, per unit of noise: most samples share
        // their fit's spread, so the root is taken again only where it changes.
        Root scale;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            if (w.keep[i] != 0.0)
                w.scratch[kept++] = std::fabs(w.y[i] - fit[i]) * scale.inverse(spread[i]);
        sigma = kMadToSigma * median(w.scratch, kept);
        if (skip) break;
        bool any = false;
        double limitOf = kNaN, limit = kNaN;  // the limit at the last spread
        for (std::uint32_t i = 0; i < n; ++i) {
            const double off = std::fabs(w.y[i] - fit[i]);
            if (!(spread[i] == limitOf)) {
                limitOf = spread[i];
                limit = maximum(kOutlierSigmas * sigma * scale(spread[i]), least);
            }
            peak[i] = (w.keep[i] != 0.0 && off > limit) ? 1.0 : 0.0;
            any = any || peak[i] != 0.0;
        }
        if (!any) break;
        // Only the largest near each: a glitch also throws its neighbours' fits off.
        // A neighbour already left out counts as 0; ties go to the later sample. The
        // last round takes every sample still over the limit, so that a run of
        // glitches costs a bounded number of rounds.
        if (round + 1u == kGlitchRounds) {
            for (std::uint32_t i = 0; i < n; ++i)
                if (peak[i] != 0.0) w.keep[i] = 0.0;
            break;
        }
        const auto near = [&](std::uint32_t j) {
            return w.keep[j] != 0.0 ? std::fabs(w.y[j] - fit[j]) : 0.0;
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            if (peak[i] == 0.0) continue;
            const double here = near(i);
            for (std::uint32_t k = 1; k <= 2u * half; ++k) {
                if ((i >= k && !(here >= near(i - k))) || (i + k < n && !(here > near(i + k)))) {
                    peak[i] = 0.0;
                    break;
                }
            }
        }
        for (std::uint32_t i = 0; i < n; ++i)
            if (peak[i] != 0.0) w.keep[i] = 0.0;
    }
    return sigma;
}

void joinSamples(const Input &in, const Work &w) {
    // Least squares gives a sample the share s / (1 + s) of its own value in the fit
    // with it, s being the variance of the fit without it per unit of noise, and that
    // share is the variance of the fit with it. The sample is the one measurement
    // right where the curve is asked for: it weighs most at the ends, where the window
    // leans on one side (a quarter at a short sweep's end), and the noise that moved
    // offset and slope there still counts but for that share. A glitch has no say in
    // its own curve, and a sample with no neighbour in reach already stands for itself.
    double last = kNaN, share = kNaN;
    for (std::uint32_t i = 0; i < in.n; ++i) {
        const double s = w.spread[i];
        if (w.keep[i] == 0.0 || !(s < HUGE_VAL)) continue;
        // Most samples share their fit's spread: the share is divided out once a run.
        if (s != last) {
            last = s;
            share = s / (1.0 + s);
        }
        w.curve[i] = w.curve[i] + share * (w.y[i] - w.curve[i]);
        w.spread[i] = share;
    }
}

}  // namespace check
}  // namespace qarnevol
