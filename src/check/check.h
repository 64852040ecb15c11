// The verdict's plain C++ core, called by the exported wrappers and the tests.
// Every figure is sequential double arithmetic in a fixed order (sums in index
// order, no fused or reordered operations), so that each build gives the same bits.
#ifndef QARNEVOL_CHECK_CHECK_H
#define QARNEVOL_CHECK_CHECK_H

#include <cstdint>
#include <limits>
#include <type_traits>

#include "QARNEVOL_Check.h"
#include "internal/core.h"

namespace qarnevol {
namespace check {

// Every threshold of the checks, by name; python/README.md gives the reasons.
inline constexpr double kSamplesPerSegment = 2.0;
inline constexpr double kEndShare = 0.05;
inline constexpr double kEndMovement = 0.25;
inline constexpr double kOutlierSigmas = 8.0;
inline constexpr double kOutlierSteps = 1.5;
inline constexpr double kOutlierFloorPercent = 0.2;
inline constexpr std::uint32_t kTestHalfWindow = 2;
inline constexpr std::uint32_t kGlitchRounds = 16;
inline constexpr double kFitHalfShare = 0.05;
inline constexpr std::uint32_t kFitHalfLeast = 4;
inline constexpr std::uint32_t kFitHalfMost = 64;
inline constexpr double kUncertaintySigmas = 2.0;
inline constexpr double kDirectionSlope = 0.5;
inline constexpr double kFlatShare = 0.5;
inline constexpr double kRailMarginPercent = 0.5;
// A median absolute deviation to a normal standard deviation.
inline constexpr double kMadToSigma = 1.4826;
// Normal equations this near singular drop a degree.
inline constexpr double kFlat = 1e-9;
inline constexpr double kTurn = 65536.0;
// Evaluated points per sample step, up to QARNEVOL_MAX_SAMPLES samples, and where
// they lie within the step.
inline constexpr std::uint32_t kSub = 8;
inline constexpr double kFractions[kSub] = {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875};
// One multiplication a point: the percent of full scale per code, made once.
inline constexpr double kPercentPerCode = 100.0 / kFullScale;
// Not the C macro NAN, a float that clang's -Wdouble-promotion refuses to widen.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Input {
    int kind;
    const double *samples;
    std::uint32_t n;
    double supply;
    const double *positions;  // null: equally spaced
    Settings settings;
    double offsetCode, gainCode;
    const double *linearizationCodes;
    Scale scale{0.0, 0.0};  // the input kind's conversion to raw codes: see withScale()
};

// The input with its kind's conversion made once, for every sample's rawAt().
Input withScale(const Input &in);

// The working arrays, each n long, carved from the caller's workspace.
struct Work {
    double *u;       // where each sample lies along the travel, in mean sample steps
    double *y;       // raw codes, unwrapped in 360-degree mode
    double *keep;    // 1.0, or 0.0 for a glitch
    double *curve;   // noise-free value at each sample
    double *spread;  // its variance per unit variance of a sample
    double *scratch;
};

// Tests every argument: QARNEVOL_OK or the result code.
int validate(const Input &in, int workspaceSize);

// The raw code of sample i, as the front end of the input's kind converts it.
inline double rawAt(const Input &in, std::uint32_t i) {
    const double v = in.samples[i];
    return in.kind == QARNEVOL_INPUT_RAW ? v : in.scale.rawCode(v);
}
// Where sample i lies along the travel, in mean sample steps (0 .. n - 1), from the
// input; Work::u holds them all once a check has begun.
inline double travelAt(const Input &in, std::uint32_t i) {
    if (in.positions == nullptr) return static_cast<double>(i);
    const double p0 = in.positions[0];
    const double span = in.positions[in.n - 1u] - p0;
    return ((in.positions[i] - p0) / span) * static_cast<double>(in.n - 1u);
}

// The least-squares quadratic (else line, else mean) through the kept samples among
// the 2 * half nearest neighbours of each sample, itself left out, at its position.
void localFit(const Input &in, const Work &w, std::uint32_t half, double *value,
              double *spread);
// The curve at each kept sample from its fit without it (localFit's value and spread)
// to the fit with it: the best estimate of the curve there from every sample in reach.
void joinSamples(const Input &in, const Work &w);
// Marks glitches in w.keep and returns the noise's standard deviation in raw codes.
double glitches(const Input &in, const Work &w, double meanStep, bool skip);
std::uint32_t fitHalf(std::uint32_t n);
double median(double *values, std::uint32_t count);

// The largest |deviation| in percent of full scale along the travel (the first on
// a tie: the last in array order when the travel runs backwards), and the sum of
// squares, over points added in array order a sample step at a time. Deviations are
// never NaN (the curve and the line are finite), so the first step always takes the
// place of -1. Only a step's largest is compared, and only the step that holds the
// largest is kept: its point is found when summary() is given that step again.
struct Extreme {
    double best = -1.0, squares = 0.0;
    std::uint64_t at = 0;
};
template <bool Backwards>
class Largest {
public:
    // The K points from point p on, their outputs and ideal outputs in codes; K is
    // known when the loop is compiled, so that it unrolls. Returns the step's largest
    // magnitude.
    template <std::uint32_t K>
    double add(std::uint64_t p, const double *output, const double *ideal) {
        double most = -1.0;
        for (std::uint32_t j = 0; j < K; ++j) {
            const double pct = percent(output[j], ideal[j]);
            const double mag = std::fabs(pct);
            most = mag > most ? mag : most;
            squares_ = squares_ + pct * pct;
        }
        if (Backwards ? !(most < best_) : most > best_) {
            best_ = most;
            start_ = p;
        }
        return most;
    }
    // The first point of the step that holds the largest.
    std::uint64_t start() const { return start_; }
    // With that step's k outputs and ideal outputs as add() was given them.
    Extreme summary(std::uint32_t k, const double *output, const double *ideal) const {
        std::uint32_t at = 0;
        for (std::uint32_t j = 0; j < k; ++j) {
            const std::uint32_t q = Backwards ? k - 1u - j : j;
            if (std::fabs(percent(output[q], ideal[q])) == best_) {
                at = q;
                break;
            }
        }
        return {best_, squares_, start_ + at};
    }

private:
    // The deviation in percent of full scale, signed.
    static double percent(double output, double ideal) {
        return (output - ideal) * kPercentPerCode;
    }
    double best_ = -1.0, squares_ = 0.0;
    std::uint64_t start_ = 0;
};

// The share of the values equal to the one held at most of them, when that is more
// than half (else at most a half).
double heldShare(const double *values, std::uint32_t n);

// The evaluated points, a sample step at a time.
struct Points {
    const Input *in;
    const Work *w;
    std::uint32_t sub;
    std::uint64_t count;
    bool ascending;  // the ideal line rises along the array
    // 360-degree mode and the output levels: kept here, not read from the settings at
    // every point, where a store of a double might have changed them.
    bool wrap;
    double low, high;
    double step;     // of the ideal line per sample step
    double travel(std::uint64_t p) const;
    double lineAt(std::uint32_t i) const {
        const double u = w->u[i];
        return ascending ? u * step + low : high - u * step;
    }
    // A value of the curve as the simulation takes it: held within the scale, or
    // taken round the turn in 360-degree mode. Inline, as it runs at every point.
    double inputOf(double curve) const;

    // f(p, k, input, ideal, sample) for every sample step in order: its k points from
    // point p on (the sample's own first, then those up to the next sample), their
    // inputs and ideal outputs as inputOf() and lineAt() give them. k is a
    // std::integral_constant, so that f's loops over a step's points have a count
    // known when they are compiled.
    template <class F>
    void steps(F f) const {
        if (sub == kSub) {
            stepsOf<kSub>(f);
        } else {
            stepsOf<1u>(f);
        }
    }
    // Sample step i again, as steps() gave it: its inputs and ideal outputs, and
    // their count.
    std::uint32_t stepAt(std::uint32_t i, double *input, double *ideal) const {
        const double curveA = w->curve[i], lineA = lineAt(i);
        if (i + 1u == in->n) {
            input[0] = inputOf(curveA);
            ideal[0] = lineA;
            return 1u;
        }
        const double curveB = w->curve[i + 1u], lineB = lineAt(i + 1u);
        if (sub == kSub) {
            fill<kSub>(curveA, lineA, curveB, lineB, input, ideal);
        } else {
            fill<1u>(curveA, lineA, curveB, lineB, input, ideal);
        }
        return sub;
    }

private:
    template <std::uint32_t Sub>
    void fill(double curveA, double lineA, double curveB, double lineB, double *input,
              double *ideal) const {
        const double curveStep = curveB - curveA, lineStep = lineB - lineA;
        input[0] = inputOf(curveA);
        ideal[0] = lineA;
        for (std::uint32_t j = 1; j < Sub; ++j) {
            // Exact eighths.
            input[j] = inputOf(curveA + curveStep * kFractions[j]);
            ideal[j] = lineA + lineStep * kFractions[j];
        }
    }
    template <std::uint32_t Sub, class F>
    void stepsOf(F f) const {
        const std::uint32_t n = in->n;
        double input[Sub], ideal[Sub];
        std::uint64_t p = 0;
        double curveA = w->curve[0], lineA = lineAt(0);
        for (std::uint32_t i = 0; i + 1u < n; ++i) {
            const double curveB = w->curve[i + 1u], lineB = lineAt(i + 1u);
            fill<Sub>(curveA, lineA, curveB, lineB, input, ideal);
            f(p, std::integral_constant<std::uint32_t, Sub>{}, input, ideal, i);
            p += Sub;
            curveA = curveB;
            lineA = lineB;
        }
        input[0] = inputOf(curveA);
        ideal[0] = lineA;
        f(p, std::integral_constant<std::uint32_t, 1u>{}, input, ideal, n - 1u);
    }
};

inline double Points::inputOf(double r) const {
    if (!wrap) {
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

// pos0 and pos1 at point p of the given input, from codes decoded once; Wrap is
// codes.wrap, known when the pass over the points is compiled.
template <bool Wrap>
inline void simulateAt(const Points &pts, const Codes &codes, std::uint64_t p, double input,
                       double *pos0, double *pos1) {
    // In 360-degree mode the simulation adjusts the first and last point of a call
    // that wrapped to the wrong end: only the first and last samples get that, as
    // a calibration's end samples do; every other point is simulated as a middle one.
    std::uint32_t j = 1u, last = 2u;
    if (Wrap) {
        if (p == 0) {
            j = 0u;
            last = 1u;
        } else if (p + 1u == pts.count) {
            last = 1u;
        }
    }
    const double value = simulatedValue(codes, input, j, last);
    *pos1 = clampRaw(linearizedValue(codes, value));
    // Outside 360-degree mode the value is already within the scale.
    *pos0 = Wrap ? clampRaw(value) : value;
}
inline void simulateAt(const Points &pts, const Codes &codes, std::uint64_t p, double input,
                       double *pos0, double *pos1) {
    if (codes.wrap) {
        simulateAt<true>(pts, codes, p, input, pos0, pos1);
    } else {
        simulateAt<false>(pts, codes, p, input, pos0, pos1);
    }
}

// pos0 at every sample.
void samplesPos0(const Points &pts, const Codes &codes, double *pos0);

struct Warning {
    int id;
    double sample, node, flags, figure;
};

// Collects warning records up to the caller's capacity, counting them all.
class Findings {
public:
    Findings(double *records, int capacity) : records_(records), capacity_(capacity) {}
    void add(const Warning &w);
    bool any(bool unjudgedOnly) const { return unjudgedOnly ? unjudged_ : count_ > 0; }
    int count() const { return count_; }

private:
    double *records_;
    int capacity_;
    int count_ = 0;
    bool unjudged_ = false;
};

bool unjudged(int id);

// The whole check into `figures` and warning records: QARNEVOL_OK or a result code.
// The records go to a buffer the caller copies out only on success.
int run(const Input &in, const Work &w, int limitGiven, double maxError, double *figures,
        Findings &findings);

// The noise alone: percent of full scale and the input's unit.
void noise(const Input &in, const Work &w, double out[2]);

// The evaluated points' arrays for plots.
int points(const Input &in, const Work &w, double *travel, double *input, double *ideal,
           double *pos0, double *pos1);

const char *warningName(int id);
const char *warningTemplate(int id);
const char *resultMeaning(int code);

}  // namespace check
}  // namespace qarnevol

#endif
