// The library's bounds and shared arithmetic rules: every range a test enforces,
// with where it comes from, the range test itself, flags, and code decoding.
// Each is written once here and used by name.
#ifndef QARNEVOL_INTERNAL_NUMERIC_H
#define QARNEVOL_INTERNAL_NUMERIC_H

#include <cmath>
#include <cstdint>

#include "QARNEVOL_OneStepCalibration.h"

namespace qarnevol {

// --- Bounds (all inclusive) --------------------------------------------------

// Sample counts: a travel needs two ends; 5000 is the largest series a host may pass.
inline constexpr int kMinSamples = 2;
inline constexpr int kMaxSamples = QARNEVOL_MAX_SAMPLES;

// The IC's 16-bit raw output scale, for samples and simulated outputs alike.
inline constexpr double kRawMin = 0.0;
inline constexpr double kRawMax = 65535.0;
inline constexpr double kFullScale = kRawMax;

// The wanted output levels. The two ranges overlap, so a low level above the
// high level is accepted: it only turns the sign of the slope.
inline constexpr double kOutputLowMin = 0.0;
inline constexpr double kOutputLowMax = 43000.0;
inline constexpr double kOutputHighMin = 22000.0;
inline constexpr double kOutputHighMax = 65535.0;

// The IC's code words.
// Offset: 14 bits. Outside 360-degree mode, sign-magnitude around half a turn:
// bit 13 marks an angle below 180 degrees and the bits below it count steps of
// 180/1024 degrees; in 360-degree mode the 14 bits divide a whole turn.
inline constexpr double kOffsetCodes = 16384.0;
inline constexpr double kOffsetCodeMax = kOffsetCodes - 1.0;
inline constexpr std::uint32_t kOffsetCodeMask = static_cast<std::uint32_t>(kOffsetCodeMax);
inline constexpr double kOffsetBelowHalfTurn = 8192.0;  // bit 13
inline constexpr double kOffsetStepsPerHalfTurn = 1024.0;
// Gain: bit 12 is the sign (set for a negative slope) over a 12-bit magnitude in
// steps of 1/1024.
inline constexpr double kGainNegative = 4096.0;  // bit 12
inline constexpr double kGainCodeMax = 2.0 * kGainNegative - 1.0;
inline constexpr double kGainStepsPerUnit = 1024.0;
// Linearization: 8-bit sign-magnitude, bit 7 the sign, the magnitude in steps of
// 32 raw codes.
inline constexpr double kLinearizationCodeMax = 255.0;
inline constexpr double kLinearizationNegative = 128.0;  // bit 7
inline constexpr double kLinearizationStep = 32.0;

// Nine linearization nodes 8192 raw codes apart (a fact of the raw scale, not of
// a code word); node 8 lies one code above the top of the raw scale.
inline constexpr int kNodes = QARNEVOL_NODES;
inline constexpr double kNodeSpacing = 8192.0;
// The largest correction a code carries: 127 steps of 32 raw codes.
inline constexpr double kMaxCorrection = (kLinearizationNegative - 1.0) * kLinearizationStep;

// Measurements: duty cycles are percent; SENT carries 12-bit data values.
inline constexpr double kDutyMax = 100.0;
inline constexpr double kSentMax = 4095.0;
// Analog and PWM outputs cover the raw scale with 5..95 % of their range: in
// output percent, and as fractions of the analog supply voltage.
inline constexpr double kPercentLow = 5.0;
inline constexpr double kPercentHigh = 95.0;
inline constexpr double kPercentSpan = 90.0;
inline constexpr double kBandLow = 0.05;
inline constexpr double kBandHigh = 0.95;
inline constexpr double kBandSpan = 0.9;

// Clamp levels: steps of 0.9 % (a hundredth of the band) from 5 % up and from
// 95 % down, six bits each.
inline constexpr double kClampStep = 0.9;
inline constexpr int kMaxClampSteps = 63;

// --- Rules -----------------------------------------------------------------

// Off only when equal to 0.0: -0.0 is off, NaN is on.
inline bool flagOn(double flag) { return flag != 0.0; }

// One unsigned comparison, so that zero, negative counts and INT_MIN fail without
// signed overflow.
inline bool countOk(int sampleCount) {
    return static_cast<std::uint32_t>(sampleCount) - static_cast<std::uint32_t>(kMinSamples) <=
           static_cast<std::uint32_t>(kMaxSamples - kMinSamples);
}

// Both bounds inclusive. Written as the negation of "inside" so that NaN, for
// which every ordered comparison is false, fails the test too.
inline bool outside(double v, double lo, double hi) { return !(v >= lo && v <= hi); }

// The wanted output levels, each within its own range.
inline bool levelsOutside(double outputLow, double outputHigh) {
    return outside(outputLow, kOutputLowMin, kOutputLowMax) ||
           outside(outputHigh, kOutputHighMin, kOutputHighMax);
}

// Any of the first n values outside lo..hi (NaN included). For a test whose every
// failure gives the same code with nothing written, which value failed first does
// not matter, so the loop has no early exit. It has no branch either, and nothing
// but doubles, so that a compiler tests several values at once: `&` where `&&`
// would be a branch (a comparison may trap, so it is not evaluated unasked), and
// the verdict a double, as a flag of another width would need a conversion.
inline bool anyOutside(const double *v, std::uint32_t n, double lo, double hi) {
    double bad = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) bad = ((v[i] >= lo) & (v[i] <= hi)) ? bad : 1.0;
    return bad != 0.0;
}

inline double clampRaw(double v) {
    if (v < kRawMin) return kRawMin;
    if (v > kRawMax) return kRawMax;
    return v;
}

// A double to a 32-bit int by truncation, where infinite, NaN and out-of-range
// values become INT32_MIN (the x86 "integer indefinite"); never a C++ cast of an
// out-of-range value, which would be undefined.
inline std::int32_t toInt32(double v) {
    if (v >= -2147483648.0 && v < 2147483648.0) return static_cast<std::int32_t>(v);
    return INT32_MIN;
}

// The remainder with the sign of the dividend (fmod) by the 65535-count turn.
// Below one turn in magnitude it is the dividend itself, so the call is skipped.
inline double remainderOfTurn(double d) {
    if (d > -kFullScale && d < kFullScale) return d;
    return std::fmod(d, kFullScale);
}

// Magnitude beyond the largest correction saturates; that value itself does not.
inline double saturate(double c) {
    if (std::fabs(c) > kMaxCorrection) return c < 0.0 ? -kMaxCorrection : kMaxCorrection;
    return c;
}

// A linearization code 0..255 to its correction in raw output codes: bit 7 by the
// floor of a division, so that a fractional code keeps its fraction.
inline double decodeLinearization(double code) {
    const double sign = std::floor(code / kLinearizationNegative);
    const double magnitude = code - kLinearizationNegative * sign;
    return sign == 0.0 ? magnitude * kLinearizationStep : magnitude * -kLinearizationStep;
}

// Analog and PWM outputs use the 5..95 % band and get clamps; every other output
// type is treated like SENT.
inline bool percentBand(int outputType) {
    return outputType == QARNEVOL_OUTPUT_ANALOG || outputType == QARNEVOL_OUTPUT_PWM;
}

}  // namespace qarnevol

#endif
