/*
 * Reference calibration written as plain double arithmetic. OneStepCalibration runs four stages in
 * a fixed order. Offset_Slope turns the sweep's end samples into an offset code and a gain code.
 * Pos0_Pos1 maps every sample through those codes to a position before linearization (pos0) and
 * after it (pos1). Correction fits nine node corrections to pos0, and Clamps turns the output
 * levels into clamp steps. The Analog, PWM and SENT entry points first scale their samples to
 * 0..65535 raw codes. A nonzero return stops the chain, and outputs written before the failing
 * check stay written.
 */
#include "reference/reference.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace ref {
namespace {

// 1/65536 is a power of two, so multiplying by it gives exactly the same result as dividing by
// 65536.
constexpr double kTwoToMinus16 = 1.0 / 65536.0;  // exact
// The nodes sit at k * 8192 for k = 0..8, so node 8 is at 65536, just past full scale.
constexpr int kNodes = 9;

// -0.0 is off; NaN is on, since it does not compare equal to 0.0.
bool on(double flag) { return !(flag == 0.0); }

// (unsigned)(count - 2) > 4998, done in unsigned arithmetic so INT_MIN does not
// overflow.
bool badCount(int sampleCount) {
    // Counts 2..5000 pass: 2 maps to 0 and 5000 to 4998. A count of 1 wraps to 4294967295 and 5001
    // gives 4999, so both fail.
    return static_cast<std::uint32_t>(sampleCount) - 2u > 4998u;
}

// A range test fails on a value below or above its bounds, and also on NaN.
bool outside(double v, double lo, double hi) {
    if (std::isnan(v)) return true;
    if (v < lo) return true;
    if (v > hi) return true;
    return false;
}

bool bandOneOrTwo(int outputType) { return outputType == 1 || outputType == 2; }

// floor, then to int32 by truncation; anything the int cannot hold becomes INT32_MIN.
std::int32_t floorToInt32(double u) {
    double n = std::floor(u);
    // NaN and infinities fail this comparison as well, so they also become INT32_MIN.
    if (!(n >= -2147483648.0 && n <= 2147483647.0)) return INT32_MIN;
    return static_cast<std::int32_t>(n);
}

// Clamp steps: round down, except that a value less than 1e-05 below a whole
// number counts as that number.
double stepCount(double v) {
    // For example, 3.999995 gives c = 4 and d = 5e-06, so the result is 4. 3.5 gives 3. A whole
    // number gives d = 0 and falls through to floor.
    double c = std::ceil(v);
    double d = std::fabs(c - v);
    if (d > 0.0 && d < 1e-05) return c;
    return std::floor(v);
}

}  // namespace

// Types 1 and 2 map 0..65535 onto 5..95 %, and every other type maps it onto 0..100 %. For
// example, 32767.5 with type 1 gives 50 %.
double RawToPercent(double raw, int outputType) {
    double x = raw / 65535.0;
    x = x * 100.0;
    if (bandOneOrTwo(outputType)) {
        x = x * 0.9;
        x = x + 5.0;
    }
    return x;
}

// This is the inverse of RawToPercent. With type 1, 10 % gives 65535 * 5 / 90 = 3640.83 and 90 %
// gives 61894.17.
double PercentToRaw(double percent, int outputType) {
    const double F = 65535.0;
    if (bandOneOrTwo(outputType)) {
        double diff = percent - 5.0;
        double product = F * diff;
        return product / 90.0;
    }
    double quotient = percent / 100.0;
    return F * quotient;
}

int Offset_Slope(const double *samples, int sampleCount, double reverseSamples,
                 double invertOutput, double outputLow, double outputHigh, double mode360,
                 double *offsetAngle, double *offsetCode, double *slope, double *gainCode) {
    if (badCount(sampleCount)) return -1;
    const double L = outputLow;
    const double H = outputHigh;
    // The low level must lie in 0..43000 and the high level in 22000..65535; NaN fails both tests.
    if (outside(L, 0.0, 43000.0)) return -1;
    if (outside(H, 22000.0, 65535.0)) return -1;

    double s, e;
    // Reversing only swaps which sample is treated as the start s and which as the end e.
    if (on(reverseSamples)) {
        s = samples[sampleCount - 1];
        e = samples[0];
    } else {
        s = samples[0];
        e = samples[sampleCount - 1];
    }
    if (outside(s, 0.0, 65535.0)) return -1;
    if (outside(e, 0.0, 65535.0)) return -1;
    // End samples closer than 1e-15 leave no span to fit, so -7 is returned before any output is
    // written.
    if (std::fabs(s - e) < 1e-15) return -7;

    const bool invert = on(invertOutput);
    const bool turn = on(mode360);

    if (!turn) {
        double m = (H - L) / (e - s);
        if (invert) m = -m;
        *slope = m;
        // q is the input count that maps to the low level. The factor 0.0054931640625 equals 360 /
        // 65536, so it turns raw counts into degrees.
        double q = L / m;
        double angle;
        if (!invert) {
            double z = s - q;
            angle = z * 0.0054931640625;
        } else {
            double z = e - q;
            double a = z * kTwoToMinus16;
            // This is algebraically a * 360, but the two forms need not give the same bits.
            angle = 360.0 - ((1.0 - a) * 360.0);
        }
        *offsetAngle = angle;
        double t = angle / 180.0;
        double code;
        // Angles below 180 give codes from 8192 upward, for example 90 degrees gives floor(512 +
        // 8192) = 8704. Angles of 180 or more give codes below 8192, for example 270 gives 512.
        // The checks further down rely on this split.
        if (angle < 180.0) {
            code = std::floor(((1.0 - t) * 1024.0) + 8192.0);
        } else {
            code = std::floor(1024.0 * (t - 1.0));
        }
        *offsetCode = code;
    } else {
        double f = s * kTwoToMinus16;
        *offsetAngle = f;
        // f * 65536 reproduces s exactly, so s0 is just floor(s).
        double s0 = std::floor(f * 65536.0);
        double d = e - s0;
        if (d == 0.0) return -2;
        // This wraps the travel into one turn. For example, s = 60000 and e = 5000 give d =
        // -55000, and adding 65535 gives 10535 counts forward through the wrap. A travel of zero,
        // or an exact multiple of 65535, leaves no slope and returns -2.
        double r = std::fmod(d, 65535.0);
        if (r == 0.0) return -2;
        if (d < 0.0) r = r + 65535.0;
        double m, v;
        if (!invert) {
            m = (H - L) / r;
            *slope = m;
            v = f - ((L / m) * kTwoToMinus16);
        } else {
            m = -((H - L) / r);
            *slope = m;
            // With inversion the start fraction is taken from the mirrored end sample instead.
            f = (65535.0 - e) * kTwoToMinus16;
            *offsetAngle = f;
            v = ((L / m) * kTwoToMinus16) + f;
        }
        double u = v * 16384.0;
        std::int32_t n = floorToInt32(u);
        // Keeping the low 14 bits wraps a negative v into range: v = -0.25 gives -4096, and -4096
        // & 16383 is 12288.
        std::uint32_t low14 = static_cast<std::uint32_t>(n) & 16383u;
        *offsetCode = static_cast<double>(low14);
        *offsetAngle = f * 360.0;
    }

    double m = *slope;
    // A positive slope gives floor(m * 1024), which must lie in 0..4095. A negative slope is
    // stored as 4096 - m * 1024, which must lie in 4096..8191; for example m = -0.5 gives 4608.
    double g = m * 1024.0;
    if (m < 0.0) {
        *gainCode = std::floor(4096.0 - g);
    } else {
        *gainCode = std::floor(g);
    }

    // The checks read back what was written, as a host would.
    const double code = *offsetCode;
    const double angle = *offsetAngle;
    const double gain = *gainCode;
    // A failed check returns with the offset, angle, slope and gain outputs already written.
    if (code < 0.0) return -3;
    if (code > 16383.0) return -3;
    if (!turn) {
        if (angle < 180.0 && code < 8192.0) return -3;
        if (angle > 180.0 && code > 8191.0) return -3;
    }
    if (gain < 0.0) return -2;
    if (gain > 8191.0) return -2;
    if (m < 0.0 && gain < 4096.0) return -2;
    if (m > 0.0 && gain > 4095.0) return -2;
    return 0;
}

int Pos0_Pos1(double mode360, double reverseSamples, double invertOutput,
              const double *linearizationCodes, double offsetCode, double gainCode,
              const double *samples, int sampleCount, double *pos0, double *pos1) {
    if (badCount(sampleCount)) return -1;
    if (outside(offsetCode, 0.0, 16383.0)) return -1;
    if (outside(gainCode, 0.0, 8191.0)) return -1;

    // offsetHighHalf is 1 for offset codes of 8192 or more, and gainNegative is 1 for gain codes
    // of 4096 or more.
    const double offsetHighHalf = std::floor(offsetCode / 8192.0);
    const double gainNegative = std::floor(gainCode / 4096.0);
    double gainFactor;
    if (gainNegative == 0.0) {
        gainFactor = gainCode / 1024.0;
    } else {
        // This is negative for the upper half: gain code 4608 gives -0.5. The 360 branch below
        // uses its absolute value.
        gainFactor = (4096.0 - gainCode) / 1024.0;
    }

    const bool turn = on(mode360);
    const bool invert = on(invertOutput);
    double angle;
    // The angle is read back from the offset code. In linear mode, non-inverted code 8704 gives 90
    // degrees and inverted code 512 gives 270 degrees, matching Offset_Slope's examples.
    if (turn) {
        angle = (offsetCode / 16383.0) * 360.0;
    } else if (!invert) {
        angle = (1.0 - (offsetCode - 8192.0) / 1024.0) * 180.0;
    } else {
        angle = (offsetCode / 1024.0 + 1.0) * 180.0;
    }

    double nodeCorrection[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        double code = linearizationCodes[k];
        if (outside(code, 0.0, 255.0)) return -1;
        // Bit 7 holds the sign and the low seven bits the magnitude, in units of 32 counts. Code 5
        // gives +160 and code 130 gives -64.
        double sign = std::floor(code / 128.0);
        double magnitude = code - 128.0 * sign;
        if (sign == 0.0) {
            nodeCorrection[k] = magnitude * 32.0;
        } else {
            nodeCorrection[k] = magnitude * -32.0;
        }
    }

    // Samples run upward when reverse and invert are either both on or both off.
    const bool ascending = on(reverseSamples) == on(invertOutput);
    for (int j = 0; j < sampleCount; ++j) {
        double s = samples[j];
        if (outside(s, 0.0, 65535.0)) return -1;
        double offsetCounts = (angle / 360.0) * 65535.0;
        double value;
        if (turn) {
            double d, g;
            if (gainNegative == 0.0) {
                d = s - offsetCounts;
                g = gainFactor;
            } else {
                d = (65535.0 - s) - offsetCounts;
                g = std::fabs(gainFactor);
            }
            double w;
            // w is the sample's forward distance from the offset, wrapped into 0..65534.
            if (d == 0.0) {
                w = 0.0;
            } else {
                double r = std::fmod(d, 65535.0);
                if (r == 0.0) {
                    w = 0.0;
                } else if (d < 0.0) {
                    w = r + 65535.0;
                } else {
                    w = r;
                }
            }
            value = std::floor(g * w);
        } else {
            double d = s - offsetCounts;
            // Below 180 degrees, samples that lie before the offset are pinned to 0.
            if (std::fabs(angle) < 180.0) {
                if (d < 0.0) d = 0.0;
            } else {
                if (gainNegative == offsetHighHalf) d = 0.0;
            }
            value = std::floor(gainFactor * d);
            if (value < 0.0) value = 0.0;
            if (value > 65535.0) value = 65535.0;
        }

        // In 360 mode a first sample past two thirds of a turn (43690) is read as 0, and a last
        // sample under one third (21845) is read as full scale. This keeps the wrap from folding
        // the sweep's ends. The rule is mirrored when the sweep descends.
        if (turn) {
            const bool first = j == 0;
            const bool last = j == sampleCount - 1;
            if (ascending) {
                if (first && value > 43690.0) value = 0.0;
                if (last && value < 21845.0) value = 65535.0;
            } else {
                if (first && value < 21845.0) value = 65535.0;
                if (last && value > 43690.0) value = 0.0;
            }
        }

        double rem = value;
        int seg = 1;
        // This finds the 8192-wide segment that holds the value. For example, 20000 leaves rem =
        // 3616 and seg = 3, so the correction is interpolated between nodes 2 and 3. Exactly 8192
        // stays in segment 1 at its upper node. Only values above 65536 reach seg 9 and get no
        // correction.
        for (int t = 0; t < 8; ++t) {
            if (rem > 8192.0) {
                rem = rem - 8192.0;
                seg = seg + 1;
            }
        }
        double correction;
        if (seg <= 8) {
            double lower = nodeCorrection[seg - 1];
            double upper = nodeCorrection[seg];
            correction = lower + ((upper - lower) / 8192.0) * rem;
        } else {
            correction = 0.0;
        }
        double corrected = std::floor(value + correction);

        pos1[j] = corrected;
        pos0[j] = value;
        // Both outputs are clamped to 0..65535; pos0 never carries the linearization correction.
        if (pos0[j] < 0.0) pos0[j] = 0.0;
        if (pos0[j] > 65535.0) pos0[j] = 65535.0;
        if (pos1[j] < 0.0) pos1[j] = 0.0;
        if (pos1[j] > 65535.0) pos1[j] = 65535.0;
    }
    return 0;
}

namespace {

double saturate(double c) {
    // 4064 is 127 * 32, the largest magnitude a code's seven bits can hold.
    if (std::fabs(c) > 4064.0) {
        if (c < 0.0) return -4064.0;
        return 4064.0;
    }
    return c;
}

double roundHalfAway(double v) {
    // Values of 2^52 or more are already whole, and NaN and infinities pass through unchanged.
    // Small values keep their sign: -0.4 gives -0.0, 2.5 gives 3 and -2.5 gives -3.
    if (!(std::fabs(v) < 4503599627370496.0)) return v;
    if (v >= 0.5) return std::floor(v + 0.5);
    if (v <= -0.5) return std::ceil(v - 0.5);
    return v * 0.0;
}

}  // namespace

int Correction(const double *pos0, int sampleCount, double reverseSamples, double invertOutput,
               double outputLow, double outputHigh, double *linearizationValues,
               double *linearizationCodes) {
    if (badCount(sampleCount)) return -1;
    if (outside(outputLow, 0.0, 43000.0)) return -1;
    if (outside(outputHigh, 22000.0, 65535.0)) return -1;

    const int n = sampleCount;
    // step spreads the ideal output evenly from the low level to the high level over the n
    // samples.
    const double step = (outputHigh - outputLow) / static_cast<double>(n - 1);
    const bool ascending = on(reverseSamples) == on(invertOutput);

    // One block for the ideal outputs and the nine distance series: a single large
    // allocation keeps the allocator from handing memory back to the system after
    // every call, which dominates the run time of the tests otherwise.
    std::vector<double> storage(static_cast<std::size_t>(n) * (1 + kNodes));
    // Row 0 holds the ideal outputs and rows 1..9 hold each node's distance series.
    double *ideal = storage.data();
    double *distance[kNodes];
    for (int k = 0; k < kNodes; ++k) distance[k] = storage.data() + static_cast<std::size_t>(n) * static_cast<std::size_t>(k + 1);

    for (int i = 0; i < n; ++i) {
        if (outside(pos0[i], 0.0, 65535.0)) return -1;
        double di = static_cast<double>(i);
        if (ascending) {
            ideal[i] = (di * step) + outputLow;
        } else {
            ideal[i] = outputHigh - (di * step);
        }
    }

    for (int k = 0; k < kNodes; ++k) {
        double node = static_cast<double>(k) * 8192.0;
        for (int i = 0; i < n; ++i) {
            distance[k][i] = std::fabs(ideal[i] - node);
        }
    }

    int nearest[kNodes];
    double best[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        nearest[k] = 0;
        best[k] = distance[k][0];
    }
    // Each node keeps the sample whose ideal output lies closest to it. The strict < keeps the
    // earliest sample on a tie.
    for (int i = 1; i < n; ++i) {
        for (int k = 0; k < kNodes; ++k) {
            double dist = distance[k][i];
            if (dist < best[k]) {
                best[k] = dist;
                nearest[k] = i;
            }
        }
    }

    double *value = linearizationValues;
    for (int k = 0; k < kNodes; ++k) {
        // A node's correction is the node position minus the measured pos0 at its nearest sample,
        // then saturated.
        double c = (static_cast<double>(k) * 8192.0) - pos0[nearest[k]];
        value[k] = saturate(c);
    }

    // These are the node indices just below each output level. For example, 3640.83 gives kLow = 0
    // and 61894.17 gives kHigh = 7. Because low <= 43000 and high <= 65535, iLow + 1 and iHigh + 1
    // stay within the nine nodes.
    const double kLow = std::floor(outputLow / 8192.0);
    const double kHigh = std::floor(outputHigh / 8192.0);
    const int iLow = static_cast<int>(kLow);
    const int iHigh = static_cast<int>(kHigh);
    const double eLow = outputLow - pos0[ascending ? 0 : n - 1];
    const double eHigh = outputHigh - pos0[ascending ? n - 1 : 0];

    // This draws a line through (low level, eLow) and (node kLow + 1, its value) and evaluates it
    // at node kLow. The end-point error then sets that node's correction.
    double slopeLow = (value[iLow + 1] - eLow) / (((kLow + 1.0) * 8192.0) - outputLow);
    value[iLow] = ((kLow * slopeLow) * 8192.0 - slopeLow * outputLow) + eLow;

    double divisorHigh = (kHigh * 8192.0) - outputHigh;
    if (divisorHigh == 0.0) {
        // outputHigh sits on node kHigh: the line has no run, so the node above
        // carries the end correction unchanged.
        value[iHigh + 1] = eHigh;
    } else {
        double slopeHigh = (value[iHigh] - eHigh) / divisorHigh;
        value[iHigh + 1] =
            (((kHigh + 1.0) * slopeHigh) * 8192.0 - slopeHigh * outputHigh) + eHigh;
    }

    value[iLow] = saturate(value[iLow]);
    value[iHigh + 1] = saturate(value[iHigh + 1]);

    // Multiplying by 0.03125 (exactly 1/32) turns counts into code units before rounding.
    for (int k = 0; k < kNodes; ++k) value[k] = value[k] * 0.03125;
    for (int k = 0; k < kNodes; ++k) value[k] = roundHalfAway(value[k]);

    for (int k = 0; k < kNodes; ++k) {
        double code;
        // A negative value sets bit 7 on its magnitude, so -2 becomes code 130.
        if (value[k] < 0.0) {
            code = std::fabs(value[k]) + 128.0;
        } else {
            code = value[k];
        }
        linearizationCodes[k] = code;
        if (code < 0.0 || code > 255.0) return -4;
    }
    return 0;
}

int Clamps(double lowPercent, double highPercent, double *clampLowPercent,
           double *clampHighPercent, double *clampCode) {
    // The levels must be ordered and lie within 5..95 %; NaN is rejected first because it would
    // pass the comparisons.
    if (std::isnan(lowPercent) || std::isnan(highPercent)) return -1;
    if (lowPercent >= highPercent) return -1;
    if (lowPercent < 5.0) return -1;
    if (highPercent > 95.0) return -1;
    // Each step is 0.9 %. Low 10 % gives 5.56 steps, so L = 5 and the clamp low is 9.5 %. High 90
    // % gives H = 5 and a clamp high of 90.5 %. The clamp code is then (5 << 8) | 5 = 1285.
    double a = (lowPercent - 5.0) / 0.9;
    double stepsLow = stepCount(a);
    double b = (95.0 - highPercent) / 0.9;
    double stepsHigh = stepCount(b);
    int L = static_cast<int>(stepsLow);
    int H = static_cast<int>(stepsHigh);
    if (L > 63) return -1;
    if (H > 63) return -1;
    *clampCode = static_cast<double>((H << 8) | L);
    *clampLowPercent = static_cast<double>(L) * 0.9 + 5.0;
    *clampHighPercent = (100.0 - static_cast<double>(H)) * 0.9 + 5.0;
    return 0;
}

int OneStepCalibration(int outputType, const double *samples, int sampleCount,
                       double reverseSamples, double invertOutput, double outputLow,
                       double outputHigh, double mode360, double *offsetAngle,
                       double *offsetCode, double *slope, double *gainCode,
                       double *linearizationValues, double *linearizationCodes,
                       double *clampLowPercent, double *clampHighPercent, double *clampCode) {
    // Zeroing the linearization codes first makes the first Pos0_Pos1 pass uncorrected, so pre
    // holds true pos0 values. They also stay zero if an earlier stage fails.
    for (int k = 0; k < kNodes; ++k) linearizationCodes[k] = 0.0;

    int rc = Offset_Slope(samples, sampleCount, reverseSamples, invertOutput, outputLow,
                          outputHigh, mode360, offsetAngle, offsetCode, slope, gainCode);
    if (rc != 0) return rc;

    // 5000 is the largest count badCount lets through.
    std::vector<double> pre(5000), post(5000);
    rc = Pos0_Pos1(mode360, reverseSamples, invertOutput, linearizationCodes, *offsetCode,
                   *gainCode, samples, sampleCount, pre.data(), post.data());
    if (rc != 0) return rc;

    rc = Correction(pre.data(), sampleCount, reverseSamples, invertOutput, outputLow,
                    outputHigh, linearizationValues, linearizationCodes);
    if (rc != 0) return rc;

    // Only types 1 and 2 get clamps. Other types report the full 0..100 % with clamp code 0.
    if (bandOneOrTwo(outputType)) {
        double lowPercent = RawToPercent(outputLow, outputType);
        double highPercent = RawToPercent(outputHigh, outputType);
        rc = Clamps(lowPercent, highPercent, clampLowPercent, clampHighPercent, clampCode);
        if (rc != 0) return rc;
    } else {
        *clampLowPercent = 0.0;
        *clampHighPercent = 100.0;
        *clampCode = 0.0;
    }
    return 0;
}

int OneStepCalibration_Analog(const double *voltages, int sampleCount, double supplyVoltage,
                              double reverseSamples, double invertOutput, double outputLow,
                              double outputHigh, double mode360, double *offsetAngle,
                              double *offsetCode, double *slope, double *gainCode,
                              double *linearizationValues, double *linearizationCodes,
                              double *clampLowPercent, double *clampHighPercent,
                              double *clampCode) {
    if (badCount(sampleCount)) return -1;
    if (std::isnan(supplyVoltage) || supplyVoltage <= 0.0) return -1;
    // raw = round((v - 5 % of supply) * 65535 / (90 % of supply)). For example, supply 5 and v =
    // 2.5 give 32767.5, which std::round takes away from zero to 32768.
    const double V5 = supplyVoltage * 0.05;
    std::vector<double> raw(5000);
    for (int i = 0; i < sampleCount; ++i) {
        double v = voltages[i];
        // A negative or NaN voltage returns -1, one below 5 % of supply returns -8, and one above
        // 95 % returns -9. The first such sample stops the loop.
        if (std::isnan(v) || v < 0.0) return -1;
        if (v < V5) return -8;
        if (v > supplyVoltage * 0.95) return -9;
        double diff = v - V5;
        double scaled = diff * 65535.0;
        double span = supplyVoltage * 0.9;
        raw[static_cast<std::size_t>(i)] = std::round(scaled / span);
    }
    return OneStepCalibration(1, raw.data(), sampleCount, reverseSamples, invertOutput,
                              outputLow, outputHigh, mode360, offsetAngle, offsetCode, slope,
                              gainCode, linearizationValues, linearizationCodes,
                              clampLowPercent, clampHighPercent, clampCode);
}

int OneStepCalibration_PWM(const double *dutyCycles, int sampleCount, double reverseSamples,
                           double invertOutput, double outputLow, double outputHigh,
                           double mode360, double *offsetAngle, double *offsetCode,
                           double *slope, double *gainCode, double *linearizationValues,
                           double *linearizationCodes, double *clampLowPercent,
                           double *clampHighPercent, double *clampCode) {
    if (badCount(sampleCount)) return -1;
    std::vector<double> raw(5000);
    for (int i = 0; i < sampleCount; ++i) {
        double v = dutyCycles[i];
        // Duty cycles under 5 % or over 95 % pass this test but give raw values outside 0..65535.
        // The sample range checks in Offset_Slope or Pos0_Pos1 then return -1.
        if (outside(v, 0.0, 100.0)) return -1;
        double diff = v - 5.0;
        double scaled = diff * 65535.0;
        raw[static_cast<std::size_t>(i)] = std::round(scaled / 90.0);
    }
    return OneStepCalibration(2, raw.data(), sampleCount, reverseSamples, invertOutput,
                              outputLow, outputHigh, mode360, offsetAngle, offsetCode, slope,
                              gainCode, linearizationValues, linearizationCodes,
                              clampLowPercent, clampHighPercent, clampCode);
}

int OneStepCalibration_SENT(const double *sentValues, int sampleCount, double reverseSamples,
                            double invertOutput, double outputLow, double outputHigh,
                            double mode360, double *offsetAngle, double *offsetCode,
                            double *slope, double *gainCode, double *linearizationValues,
                            double *linearizationCodes, double *clampLowPercent,
                            double *clampHighPercent, double *clampCode) {
    if (badCount(sampleCount)) return -1;
    std::vector<double> raw(5000);
    for (int i = 0; i < sampleCount; ++i) {
        double v = sentValues[i];
        // SENT values 0..4095 scale onto 0..65535, so 4095 maps to 65535 exactly.
        if (outside(v, 0.0, 4095.0)) return -1;
        double scaled = v * 65535.0;
        raw[static_cast<std::size_t>(i)] = std::round(scaled / 4095.0);
    }
    return OneStepCalibration(3, raw.data(), sampleCount, reverseSamples, invertOutput,
                              outputLow, outputHigh, mode360, offsetAngle, offsetCode, slope,
                              gainCode, linearizationValues, linearizationCodes,
                              clampLowPercent, clampHighPercent, clampCode);
}

}  // namespace ref
