// The library's plain C++ core: one function per export, called by the exported
// wrappers and by the tests, and the small pieces that the stages and the driver
// share. No floating-point environment handling here.
#ifndef QARNEVOL_INTERNAL_CORE_H
#define QARNEVOL_INTERNAL_CORE_H

#include <cmath>
#include <cstdint>

#include "internal/numeric.h"

namespace qarnevol {

struct Settings {
    double reverseSamples, invertOutput, outputLow, outputHigh, mode360;
};

struct Results {
    double *offsetAngle, *offsetCode, *slope, *gainCode;
    double *linearizationValues, *linearizationCodes;
    double *clampLowPercent, *clampHighPercent, *clampCode;
};

// A front end's measurement to a raw output code: round(((v - zero) x 65535) / span).
// Every operation is monotone in v, so the smallest and largest measurement give
// the smallest and largest code.
struct Scale {
    double zero, span;
    double rawCode(double v) const { return std::round(((v - zero) * kFullScale) / span); }
};

// The raw codes of a calibration's samples: the driver's own argument as it is,
// or a front end's measurements, converted one at a time where a result depends
// on one. A calibration reads only a dozen codes but range-tests all of them:
// the raw codes one by one, or the codes of two bounds of the measurements, which
// bound the rest (the front end's own tests have failed any NaN). The bounds are
// the smallest and largest measurement, or any two values that lie around every
// measurement and whose codes are in range.
struct Samples {
    const double *values;
    const Scale *scale = nullptr;  // none: the values are raw codes
    double low = 0.0, high = 0.0;  // bounds of the measurements, with a scale

    double at(std::uint32_t i) const { return scale ? scale->rawCode(values[i]) : values[i]; }
    bool anyOutside(std::uint32_t n) const {
        if (!scale) return qarnevol::anyOutside(values, n, kRawMin, kRawMax);
        return outside(scale->rawCode(low), kRawMin, kRawMax) ||
               outside(scale->rawCode(high), kRawMin, kRawMax);
    }
};

// --- Output simulation pieces --------------------------------------------------

// The codes of one simulation, tested and decoded once.
struct Codes {
    bool wrap;          // 360-degree mode
    bool ascending;     // the first sample is the low end
    bool mirror;        // negative gain code in 360-degree mode
    bool holdNegative;  // outside 360-degree mode, below half a turn
    bool holdAll;       // outside 360-degree mode, bit 13 agreeing with the gain sign
    double gainFactor, offsetCounts;
    double node[kNodes];  // corrections in raw output codes
};

// Tests the offset, gain and linearization codes (not the count) and decodes them:
// QARNEVOL_OK, or QARNEVOL_ERR_RANGE.
int decodeCodes(double mode360, double reverseSamples, double invertOutput,
                const double *linearizationCodes, double offsetCode, double gainCode,
                Codes &codes);

// The simulated output of sample j (of 0..last), in range, before linearization
// and before the final clamp. Inline with the next, as both run at every point the
// check library evaluates.
inline double simulatedValue(const Codes &c, double s, std::uint32_t j, std::uint32_t last) {
    // 65535 / 3 and 2 x 65535 / 3.
    constexpr double kOneThird = 21845.0;
    constexpr double kTwoThirds = 43690.0;
    if (!c.wrap) {
        double d = s - c.offsetCounts;
        if (c.holdAll || (c.holdNegative && d < 0.0)) d = 0.0;
        return clampRaw(std::floor(c.gainFactor * d));
    }
    // The sign of the gain code, not invertOutput, mirrors the sample here.
    const double d = c.mirror ? (kFullScale - s) - c.offsetCounts : s - c.offsetCounts;
    double w = 0.0;
    if (d != 0.0) {
        const double r = remainderOfTurn(d);
        if (r != 0.0) w = d < 0.0 ? r + kFullScale : r;
    }
    double value = std::floor((c.mirror ? std::fabs(c.gainFactor) : c.gainFactor) * w);
    // A first or last sample that wrapped to the wrong end of the scale.
    if (j == 0u) {
        if (c.ascending ? value > kTwoThirds : value < kOneThird)
            value = c.ascending ? 0.0 : kFullScale;
    } else if (j == last) {
        if (c.ascending ? value < kOneThird : value > kTwoThirds)
            value = c.ascending ? kFullScale : 0.0;
    }
    return value;
}

// That value with the linearization added, before the final clamp: the correction
// interpolated within the segment that holds the value; a value
// that is an exact multiple of the node spacing takes the upper end of the lower
// segment, and one beyond node 8 (360-degree mode only) none.
inline double linearizedValue(const Codes &c, double value) {
    double rem = value;
    int seg = 0;
    for (int k = 0; k < kNodes - 1; ++k) {
        if (rem > kNodeSpacing) {
            rem = rem - kNodeSpacing;
            ++seg;
        }
    }
    double correction = 0.0;
    if (seg < kNodes - 1)
        correction = c.node[seg] + ((c.node[seg + 1] - c.node[seg]) / kNodeSpacing) * rem;
    return std::floor(value + correction);
}

// --- Linearization correction pieces ---------------------------------------------

// The ideal output of every sample: the straight line from outputLow to
// outputHigh over n >= 2 samples, rising or falling along the index.
class IdealLine {
public:
    IdealLine(std::uint32_t n, bool ascending, double outputLow, double outputHigh)
        : n_(n), ascending_(ascending), low_(outputLow), high_(outputHigh),
          step_((outputHigh - outputLow) / static_cast<double>(n - 1u)) {}

    // The sample whose ideal output is nearest to the node; the lowest index
    // among equally near ones.
    std::uint32_t nearest(double node) const;
    // The samples at which the line is at outputLow and at outputHigh.
    std::uint32_t lowEnd() const { return ascending_ ? 0u : n_ - 1u; }
    std::uint32_t highEnd() const { return ascending_ ? n_ - 1u : 0u; }

private:
    double ideal(std::uint32_t i) const {
        const double x = static_cast<double>(i) * step_;
        return ascending_ ? x + low_ : high_ - x;
    }
    std::uint32_t firstAtLeast(double node, double target, std::uint32_t lo,
                               std::uint32_t hi) const;
    double rising(std::uint32_t i, double node) const;

    std::uint32_t n_;
    bool ascending_;
    double low_, high_, step_;
};

// The nine values and codes from pos0 at the nearest sample of every node and at
// the two ends of the line: QARNEVOL_OK or QARNEVOL_ERR_LINEARIZATION.
int correctionFrom(const double atNode[kNodes], double atLow, double atHigh, double outputLow,
                   double outputHigh, double *linearizationValues, double *linearizationCodes);

// The correction of a pos0 series already range-tested, whatever holds it: `pos0(i)`
// gives sample i. Everything is read before anything is written, as the result
// arrays may overlap the series.
template <class Pos0>
int correctSeries(const IdealLine &line, const Pos0 &pos0, double outputLow, double outputHigh,
                  double *linearizationValues, double *linearizationCodes) {
    double atNode[kNodes];
    for (int k = 0; k < kNodes; ++k) atNode[k] = pos0(line.nearest(static_cast<double>(k) * kNodeSpacing));
    return correctionFrom(atNode, pos0(line.lowEnd()), pos0(line.highEnd()), outputLow,
                          outputHigh, linearizationValues, linearizationCodes);
}

// --- The exports' bodies -----------------------------------------------------

double rawToPercent(double raw, int outputType);
double percentToRaw(double percent, int outputType);

int offsetSlope(const Samples &samples, int sampleCount, const Settings &settings,
                double *offsetAngle, double *offsetCode, double *slope, double *gainCode);

int simulate(double mode360, double reverseSamples, double invertOutput,
             const double *linearizationCodes, double offsetCode, double gainCode,
             const double *samples, int sampleCount, double *pos0, double *pos1);

int correction(const double *pos0, int sampleCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh,
               double *linearizationValues, double *linearizationCodes);

int clamps(double lowPercent, double highPercent, double *clampLowPercent,
           double *clampHighPercent, double *clampCode);

int oneStepCalibration(int outputType, const Samples &samples, int sampleCount,
                       const Settings &settings, const Results &results);

// One of the three front ends: its test before the samples, its tests of each
// measurement in order (below 0 or NaN, below `low`, above `high`), and the
// conversion of the measurements that pass.
struct FrontEnd {
    int outputType;
    bool ready;  // the analog supply voltage is above 0
    double low, high;
    int belowCode, aboveCode;
    Scale scale;
};
FrontEnd analogFrontEnd(double supplyVoltage);
FrontEnd pwmFrontEnd();
FrontEnd sentFrontEnd();

// The count, then every measurement in index order, then the driver on the
// converted codes: the front end's own code for the first failure, or the driver's.
int calibrateMeasured(const FrontEnd &frontEnd, const double *measured, int sampleCount,
                      const Settings &settings, const Results &results);

}  // namespace qarnevol

#endif
