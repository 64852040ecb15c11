#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "calibration/pipeline.h"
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

#if defined(__SSE2__)
// Two samples at a time for the driver, lane by lane the same operations as the
// scalar forms below, each branch turned into a mask or a max/min.
// The floor converts through int32, exact below 2^31 in magnitude: with samples in
// range every product it gets is far below (|gainFactor| < 4, |offsetCounts| below
// 600000), and a sample out of range fails the call anyway.
using Lanes = __m128d;

Lanes floorLanes(Lanes x) {
    const Lanes t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
    const Lanes down = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, x), _mm_set1_pd(1.0)));
    const Lanes sign = _mm_set1_pd(-0.0);
    return _mm_or_pd(_mm_andnot_pd(sign, down), _mm_and_pd(sign, x));
}

// maxpd(a, b) is a > b ? a : b and minpd(a, b) is a < b ? a : b, lane by lane:
// the second operand is kept for equal values and for NaN, so max(+0.0, v) is
// exactly "v < 0 ? +0.0 : v", -0.0 and NaN passing through, as in clampRaw.
Lanes zeroIfNegative(Lanes v) { return _mm_max_pd(_mm_setzero_pd(), v); }

Lanes clampRaw(Lanes v) { return _mm_min_pd(_mm_set1_pd(65535.0), zeroIfNegative(v)); }
#endif

// Outside 360-degree mode: the clamped output of a sample in range. kHold says
// how the difference to the offset is limited: a negative one to zero (below half
// a turn), all of them (bit 13 agreeing with the gain sign), or none.
enum class Hold { kNegative, kAll, kNone };

// The functors copy what they use from the Simulation, so that the compiler keeps
// it in registers instead of reloading it after every store to pos0.
template <Hold kHold>
struct HeldValue {
    double offsetCounts, gainFactor;
    explicit HeldValue(const Simulation &sim)
        : offsetCounts(sim.offsetCounts), gainFactor(sim.gainFactor) {}

    double operator()(double s) const {
        double d = s - offsetCounts;
        if (kHold == Hold::kNegative) {
            if (d < 0.0) d = 0.0;
        } else if (kHold == Hold::kAll) {
            d = 0.0;
        }
        return clampRaw(floorFast(gainFactor * d));
    }

#if defined(__SSE2__)
    // Not yet clamped: pos0Range clamps.
    Lanes operator()(Lanes s) const {
        Lanes d = _mm_sub_pd(s, _mm_set1_pd(offsetCounts));
        if (kHold == Hold::kNegative) d = zeroIfNegative(d);
        if (kHold == Hold::kAll) d = _mm_setzero_pd();
        return floorLanes(_mm_mul_pd(_mm_set1_pd(gainFactor), d));
    }
#endif
};

// In 360-degree mode: the output of a sample in range before the end fix-ups, at
// least 0 and below 4 x 65535.
struct WrappedValue {
    bool mirror;
    double offsetCounts, wrapScale;
    explicit WrappedValue(const Simulation &sim)
        : mirror(sim.mirror), offsetCounts(sim.offsetCounts), wrapScale(sim.wrapScale) {}

    double operator()(double s) const {
        const double d = mirror ? (65535.0 - s) - offsetCounts : s - offsetCounts;
        double w = 0.0;
        if (d != 0.0) {
            const double r = remainder65535(d);
            if (r != 0.0) w = d < 0.0 ? r + 65535.0 : r;
        }
        return floorFast(wrapScale * w);
    }

#if defined(__SSE2__)
    // With samples in range d lies in -65535..65535, where the remainder is d itself
    // except at +-65535, where it is zero; both zero cases leave w at +0.0.
    Lanes operator()(Lanes s) const {
        const Lanes top = _mm_set1_pd(65535.0);
        const Lanes zero = _mm_setzero_pd();
        const Lanes oc = _mm_set1_pd(offsetCounts);
        const Lanes d = mirror ? _mm_sub_pd(_mm_sub_pd(top, s), oc) : _mm_sub_pd(s, oc);
        const Lanes magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), d);
        const Lanes keep = _mm_and_pd(_mm_cmpneq_pd(d, zero), _mm_cmplt_pd(magnitude, top));
        // d + 0.0 is d itself for every d that is kept.
        const Lanes w = _mm_add_pd(d, _mm_and_pd(_mm_cmplt_pd(d, zero), top));
        return floorLanes(_mm_mul_pd(_mm_set1_pd(wrapScale), _mm_and_pd(keep, w)));
    }
#endif
};

// A first or last sample that wrapped to the wrong end of the scale.
double fixFirst(const Simulation &sim, double value) {
    if (sim.ascending ? value > kTwoThirds : value < kOneThird)
        return sim.ascending ? 0.0 : 65535.0;
    return value;
}
double fixLast(const Simulation &sim, double value) {
    if (sim.ascending ? value < kOneThird : value > kTwoThirds)
        return sim.ascending ? 65535.0 : 0.0;
    return value;
}

// The linearized output of a value before its clamp. The value is whole (a floor,
// a clamp bound or a fix-up constant) and below 4 x 65535, so the number of nodes
// 8192, 16384, ... 65536 that it exceeds strictly is (value - 1) >> 13, capped at
// 8; rem is what that many exact subtractions of 8192 leave, the value itself (a
// -0.0 included) when there are none.
double linearizedValue(const Simulation &sim, double value) {
    const std::uint32_t whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    std::uint32_t m = whole == 0u ? 0u : (whole - 1u) >> 13;
    if (m > 8u) m = 8u;
    const double rem = value - kNodeSpacing * static_cast<double>(m);
    return floorFast(value + (sim.segBase[m] + sim.segSlope[m] * rem));
}

// The exported simulation: samples in array order, stopping at the first one out
// of range with the earlier ones stored. pos1 is stored before pos0, and each
// sample is read before its index is written, as a host may pass overlapping arrays.
template <class Value>
int simulateEach(const Simulation &sim, const double *samples, std::uint32_t last,
                 double *pos0, double *pos1, Value value) {
    for (std::uint32_t j = 0; j <= last; ++j) {
        const double s = samples[j];
        if (outside(s, 0.0, 65535.0)) return -1;
        const double v = value(s, j);
        // The linearization reads the value before the final clamp, so that 65536
        // takes node 8 in full while pos0 shows 65535.
        pos1[j] = clampRaw(linearizedValue(sim, v));
        pos0[j] = clampRaw(v);
    }
    return 0;
}

template <Hold kHold>
int simulateHeld(const Simulation &sim, const double *samples, std::uint32_t last,
                 double *pos0, double *pos1) {
    const HeldValue<kHold> value(sim);
    return simulateEach(sim, samples, last, pos0, pos1,
                        [&](double s, std::uint32_t) { return value(s); });
}

// The driver's pos0 of samples first..end-1, every one tested and none left out:
// whether any was out of range.
template <class Value>
bool pos0Range(const double *samples, std::uint32_t first, std::uint32_t end, double *pos0,
               const Value &value) {
    std::uint32_t j = first;
#if defined(__SSE2__)
    Lanes ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (; end - j >= 2u; j += 2u) {
        const Lanes s = _mm_loadu_pd(samples + j);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(s, _mm_setzero_pd()),
                                       _mm_cmple_pd(s, _mm_set1_pd(65535.0))));
        _mm_storeu_pd(pos0 + j, clampRaw(value(s)));
    }
    bool bad = _mm_movemask_pd(ok) != 3;
#else
    bool bad = false;
#endif
    for (; j < end; ++j) {
        const double s = samples[j];
        bad |= outside(s, 0.0, 65535.0);
        pos0[j] = clampRaw(value(s));
    }
    return bad;
}

}  // namespace

int setUpSimulation(double mode360, double reverseSamples, double invertOutput,
                    const double *linearizationCodes, double offsetCode, double gainCode,
                    Simulation &sim) {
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

    double node[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        const double c = linearizationCodes[k];
        if (outside(c, 0.0, 255.0)) return -1;
        node[k] = decodeLinearization(c);
    }
    // Segment m + 1 runs from node m to node m + 1.
    for (int m = 0; m < kNodes - 1; ++m) {
        sim.segBase[m] = node[m];
        sim.segSlope[m] = (node[m + 1] - node[m]) / kNodeSpacing;
    }
    // Beyond node 8 the correction is 0.0 + 0.0 x rem with rem positive: +0.0, the
    // same as none.
    sim.segBase[kNodes - 1] = 0.0;
    sim.segSlope[kNodes - 1] = 0.0;

    sim.wrap = wrap;
    sim.ascending = flagOn(reverseSamples) == invert;
    sim.mirror = gainNegative != 0.0;
    sim.gainFactor = gainFactor;
    sim.wrapScale = sim.mirror ? std::fabs(gainFactor) : gainFactor;
    // On the input scale a turn is 65535 counts here, not 65536.
    sim.offsetCounts = (angle / 360.0) * 65535.0;
    // Outside 360-degree mode the output is held at zero on one side of the
    // offset; at 180 degrees or more bit 13 of the code must oppose the gain sign.
    sim.belowHalfTurn = std::fabs(angle) < 180.0;
    sim.zeroAll = !sim.belowHalfTurn && gainNegative == offsetHighHalf;
    return 0;
}

int simulate(double mode360, double reverseSamples, double invertOutput,
             const double *linearizationCodes, double offsetCode, double gainCode,
             const double *samples, int sampleCount, double *pos0, double *pos1) {
    if (!countOk(sampleCount)) return -1;
    Simulation sim;
    const int rc = setUpSimulation(mode360, reverseSamples, invertOutput, linearizationCodes,
                                   offsetCode, gainCode, sim);
    if (rc != 0) return rc;
    const std::uint32_t last = static_cast<std::uint32_t>(sampleCount) - 1u;

    if (sim.wrap) {
        const WrappedValue value(sim);
        return simulateEach(sim, samples, last, pos0, pos1, [&](double s, std::uint32_t j) {
            const double v = value(s);
            return j == 0u ? fixFirst(sim, v) : j == last ? fixLast(sim, v) : v;
        });
    }
    if (sim.belowHalfTurn) return simulateHeld<Hold::kNegative>(sim, samples, last, pos0, pos1);
    if (sim.zeroAll) return simulateHeld<Hold::kAll>(sim, samples, last, pos0, pos1);
    return simulateHeld<Hold::kNone>(sim, samples, last, pos0, pos1);
}

int simulatePos0(const Simulation &sim, const double *samples, std::uint32_t n, double *pos0) {
    bool bad;
    if (sim.wrap) {
        // The two ends apart, no sample is fixed up.
        const WrappedValue value(sim);
        const std::uint32_t last = n - 1u;
        bad = pos0Range(samples, 1u, last, pos0, value);
        const double first = samples[0], end = samples[last];
        bad |= outside(first, 0.0, 65535.0) || outside(end, 0.0, 65535.0);
        pos0[0] = clampRaw(fixFirst(sim, value(first)));
        pos0[last] = clampRaw(fixLast(sim, value(end)));
    } else if (sim.belowHalfTurn) {
        bad = pos0Range(samples, 0u, n, pos0, HeldValue<Hold::kNegative>(sim));
    } else if (sim.zeroAll) {
        bad = pos0Range(samples, 0u, n, pos0, HeldValue<Hold::kAll>(sim));
    } else {
        bad = pos0Range(samples, 0u, n, pos0, HeldValue<Hold::kNone>(sim));
    }
    return bad ? -1 : 0;
}

}  // namespace qarnevol
