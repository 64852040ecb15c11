// Shared arithmetic rules of the library: range tests, flags, rounding, integer
// conversion. Every stage uses these so that a rule is written once.
#ifndef QARNEVOL_INTERNAL_NUMERIC_H
#define QARNEVOL_INTERNAL_NUMERIC_H

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qarnevol {

inline constexpr int kMaxSamples = 5000;
inline constexpr int kNodes = 9;
inline constexpr double kFullScale = 65535.0;
inline constexpr double kNodeSpacing = 8192.0;

// Off only when equal to 0.0: -0.0 is off, NaN is on.
inline bool flagOn(double flag) { return flag != 0.0; }

// 2..5000, tested as one unsigned comparison so that zero, negative counts and
// INT_MIN fail without signed overflow.
inline bool countOk(int sampleCount) {
    return static_cast<std::uint32_t>(sampleCount) - 2u <= 4998u;
}

// Both bounds inclusive. Written as the negation of "inside" so that NaN, for
// which every ordered comparison is false, fails the test too.
inline bool outside(double v, double lo, double hi) { return !(v >= lo && v <= hi); }

// Any of the first n values outside lo..hi (NaN included). No early exit, so that
// the loop runs two values at a time: for a test whose every failure gives the
// same result code with nothing written, which value failed first does not matter.
inline bool anyOutside(const double *v, std::uint32_t n, double lo, double hi) {
    std::uint32_t i = 0;
    bool bad = false;
#if defined(__SSE2__)
    const __m128d low = _mm_set1_pd(lo), high = _mm_set1_pd(hi);
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (; n - i >= 2u; i += 2u) {
        const __m128d x = _mm_loadu_pd(v + i);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(x, low), _mm_cmple_pd(x, high)));
    }
    bad = _mm_movemask_pd(ok) != 3;
#endif
    for (; i < n; ++i) bad |= outside(v[i], lo, hi);
    return bad;
}

// floor without the library call: below 2^31 in magnitude the truncating int
// conversion is exact, one step down corrects it for a negative fraction, and
// copying the sign of the argument restores -0.0, which the conversion turns into
// +0.0 (floor never changes the sign). Everything else, NaN and infinities
// included, goes to std::floor.
inline double floorFast(double x) {
    if (std::fabs(x) < 2147483648.0) {
        double t = static_cast<double>(static_cast<std::int32_t>(x));
        if (t > x) t -= 1.0;
        return std::copysign(t, x);
    }
    return std::floor(x);
}

// Halves away from zero, tie-exact for every double: |x| >= 2^52 is already whole,
// and below 0.5 in magnitude the product with 0.0 keeps the sign of x.
inline double roundHalfAway(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    if (x >= 0.5) return std::floor(x + 0.5);
    if (x <= -0.5) return std::ceil(x - 0.5);
    return x * 0.0;
}

// A double to a 32-bit int by truncation, where infinite, NaN and out-of-range
// values become INT32_MIN (the x86 "integer indefinite"); never a C++ cast of an
// out-of-range value, which would be undefined.
inline std::int32_t toInt32(double v) {
    if (v >= -2147483648.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
    return INT32_MIN;
}

// The remainder with the sign of the dividend (fmod). For |d| below one modulus
// the exact result is d itself, so the library call is skipped there.
inline double remainder65535(double d) {
    if (d > -kFullScale && d < kFullScale) return d;
    return std::fmod(d, kFullScale);
}

// Magnitude beyond 4064 (127 steps of 32 codes) saturates; 4064 itself does not.
inline double saturate4064(double c) {
    if (std::fabs(c) > 4064.0) return c < 0.0 ? -4064.0 : 4064.0;
    return c;
}

// Decodes a linearization code 0..255 into its correction in raw output codes:
// bit 7 by floor of a division, so that a fractional code keeps its fraction.
inline double decodeLinearization(double code) {
    const double sign = std::floor(code / 128.0);
    const double magnitude = code - 128.0 * sign;
    return sign == 0.0 ? magnitude * 32.0 : magnitude * -32.0;
}

}  // namespace qarnevol

#endif
