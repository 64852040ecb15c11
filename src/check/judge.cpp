// The check as a whole: the arguments' tests, the figures, the warnings in the
// order of their ids, and the verdict.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "check/check.h"

namespace qarnevol {
namespace check {

namespace {

constexpr double kTooFar = 32768.0;  // half a turn: a step beyond went the other way
// The flag search calibrates without the clamp stage, which the flags cannot change.
constexpr int kNoClamps = QARNEVOL_OUTPUT_SENT;

// A gain code of 0 or of the sign bit alone: a slope of 0.
bool zeroSlope(double gainCode) { return gainCode == 0.0 || gainCode == kGainNegative; }

double unitPerCode(const Input &in) {
    switch (in.kind) {
    case QARNEVOL_INPUT_ANALOG: return in.supply * kBandSpan / kFullScale * 1000.0;
    case QARNEVOL_INPUT_PWM: return kPercentSpan / kFullScale;
    case QARNEVOL_INPUT_SENT: return kSentMax / kFullScale;
    default: return 1.0;
    }
}

struct Direction {
    int id;  // 0: the output follows the line
    double figure;
};

// Whether the output before linearization, pos0 at every sample, is flat or runs
// against the ideal line.
Direction direction(const Points &pts, const double *pos0, double span) {
    if (span == 0.0) return {0, 0.0};
    const std::uint32_t n = pts.in->n;
    const double share = heldShare(pos0, n);
    if (share > kFlatShare) return {QARNEVOL_WARN_FLAT_OUTPUT, share * 100.0};
    // The slope of the output against the line, by sums in index order.
    double meanLine = pts.lineAt(0), meanPos = pos0[0];
    for (std::uint32_t i = 1; i < n; ++i) {
        meanLine += pts.lineAt(i);
        meanPos += pos0[i];
    }
    meanLine = meanLine / static_cast<double>(n);
    meanPos = meanPos / static_cast<double>(n);
    double num = 0.0, den = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double x = pts.lineAt(i) - meanLine;
        const double a = x * (pos0[i] - meanPos), b = x * x;
        num = i == 0 ? a : num + a;
        den = i == 0 ? b : den + b;
    }
    const double slope = num / den;
    if (!(slope >= kDirectionSlope)) return {QARNEVOL_WARN_DIRECTION_MISMATCH, slope};
    return {0, 0.0};
}

// The reverse and invert flags (bit 0, bit 1) with which a calibration of these
// samples follows its ideal line, the user's invert kept first; -1 if none does.
int fittingFlags(const Input &in, const Work &w, const Points &pts, double span, bool wraps) {
    if (wraps) return -1;  // a sweep that wraps fits no flags outside 360-degree mode
    const Settings &s = in.settings;
    const double rev = flagOn(s.reverseSamples) ? 1.0 : 0.0;
    const double inv = flagOn(s.invertOutput) ? 1.0 : 0.0;
    const double tries[3][2] = {{1.0 - rev, inv}, {rev, 1.0 - inv}, {1.0 - rev, 1.0 - inv}};
    // More samples than a calibration takes: every so many, as equally spaced as they lie.
    const std::uint32_t m = in.n < static_cast<std::uint32_t>(kMaxSamples)
                                ? in.n : static_cast<std::uint32_t>(kMaxSamples);
    double *subset = w.spread;
    for (const auto &t : tries) {
        for (std::uint32_t k = 0; k < m; ++k) {
            const std::uint32_t i =
                in.n <= static_cast<std::uint32_t>(kMaxSamples)
                    ? k
                    : static_cast<std::uint32_t>(std::floor(
                          static_cast<double>(k) * (static_cast<double>(in.n - 1u) /
                                                    static_cast<double>(kMaxSamples - 1)) +
                          0.5));
            subset[k] = rawAt(in, i);
        }
        const Settings other{t[0], t[1], s.outputLow, s.outputHigh, s.mode360};
        double angle, offset, slope, gain, values[kNodes], codes[kNodes], low, high, clamp;
        const int rc = oneStepCalibration(kNoClamps, Samples{subset},
                                          static_cast<int>(m), other,
                                          Results{&angle, &offset, &slope, &gain, values,
                                                  codes, &low, &high, &clamp});
        if (rc != QARNEVOL_OK) continue;
        if (zeroSlope(gain)) continue;
        Input nested = in;
        nested.settings = other;
        Codes decoded;
        if (decodeCodes(other.mode360, other.reverseSamples, other.invertOutput, codes, offset,
                        gain, decoded) != QARNEVOL_OK)
            continue;
        Points p = pts;
        p.in = &nested;
        p.ascending = flagOn(other.reverseSamples) == flagOn(other.invertOutput);
        samplesPos0(p, decoded, w.scratch);
        if (direction(p, w.scratch, span).id == 0)
            return static_cast<int>(t[0]) + 2 * static_cast<int>(t[1]);
    }
    return -1;
}

}  // namespace

double heldShare(const double *values, std::uint32_t n) {
    // A value held at more than half of the values outlasts pairing each value off
    // against a different one, so one pass finds the only candidate and a second
    // counts it. Zeros of both signs are one value, and NaN is one value.
    const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    double candidate = values[0];
    std::uint32_t lead = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (lead == 0) {
            candidate = values[i];
            lead = 1;
        } else {
            lead = same(values[i], candidate) ? lead + 1u : lead - 1u;
        }
    }
    std::uint32_t held = 0;
    for (std::uint32_t i = 0; i < n; ++i) held += same(values[i], candidate) ? 1u : 0u;
    return static_cast<double>(held) / static_cast<double>(n);
}

bool unjudged(int id) {
    switch (id) {
    case QARNEVOL_WARN_TOO_FEW_SAMPLES:
    case QARNEVOL_WARN_WRAPS_WITHOUT_MODE360:
    case QARNEVOL_WARN_ZERO_GAIN:
    case QARNEVOL_WARN_FLAT_OUTPUT:
    case QARNEVOL_WARN_DIRECTION_MISMATCH:
    case QARNEVOL_WARN_OUTLIER_AT_END:
    case QARNEVOL_WARN_OUTLIER_AT_NODE:
    case QARNEVOL_WARN_NEAR_LIMIT: return true;
    default: return false;
    }
}

void Findings::add(const Warning &w) {
    if (count_ < capacity_) {
        double *r = records_ + static_cast<std::size_t>(count_) * QARNEVOL_WARNING_FIELDS;
        r[0] = static_cast<double>(w.id);
        r[1] = w.sample;
        r[2] = w.node;
        r[3] = w.flags;
        r[4] = w.figure;
    }
    ++count_;
    unjudged_ = unjudged_ || unjudged(w.id);
}

int validate(const Input &in, int workspaceSize) {
    if (in.kind < QARNEVOL_INPUT_RAW || in.kind > QARNEVOL_INPUT_SENT) return QARNEVOL_ERR_RANGE;
    if (in.kind == QARNEVOL_INPUT_ANALOG && !(in.supply > 0.0 && in.supply < HUGE_VAL))
        return QARNEVOL_ERR_RANGE;
    if (levelsOutside(in.settings.outputLow, in.settings.outputHigh)) return QARNEVOL_ERR_RANGE;
    Codes codes;
    if (decodeCodes(in.settings.mode360, in.settings.reverseSamples, in.settings.invertOutput,
                    in.linearizationCodes, in.offsetCode, in.gainCode, codes) != QARNEVOL_OK)
        return QARNEVOL_ERR_RANGE;
    for (std::uint32_t i = 0; i < in.n; ++i)
        if (outside(rawAt(in, i), kRawMin, kRawMax)) return QARNEVOL_ERR_RANGE;
    if (in.positions != nullptr) {
        for (std::uint32_t i = 0; i < in.n; ++i)
            if (!std::isfinite(in.positions[i])) return QARNEVOL_ERR_RANGE;
        const double span = in.positions[in.n - 1u] - in.positions[0];
        // Finite positions farther apart than a double holds leave no travel to divide by.
        if (!std::isfinite(span)) return QARNEVOL_ERR_RANGE;
        if (!(span != 0.0)) return QARNEVOL_CHECK_ERR_POSITIONS;
        // The positions themselves, not their travel: a first position far from the
        // rest absorbs their differences in the travel's subtraction.
        for (std::uint32_t i = 1; i < in.n; ++i)
            if (span > 0.0 ? in.positions[i] < in.positions[i - 1u]
                           : in.positions[i] > in.positions[i - 1u])
                return QARNEVOL_CHECK_ERR_POSITIONS;
    }
    if (static_cast<std::int64_t>(workspaceSize) <
        static_cast<std::int64_t>(QARNEVOL_CHECK_WORKSPACE(static_cast<std::int64_t>(in.n))))
        return QARNEVOL_CHECK_ERR_WORKSPACE;
    return QARNEVOL_OK;
}

namespace {

// What the samples say before any fit to the codes: where the sweep wraps, the
// glitches and the noise.
struct Curve {
    double sigma;
    std::int64_t wrap;  // the step that wraps outside 360-degree mode, or -1
};

Curve measure(const Input &in, const Work &w) {
    const std::uint32_t n = in.n;
    const bool m360 = flagOn(in.settings.mode360);
    Curve c{kNaN, -1};
    double sum = 0.0;
    double before = rawAt(in, 0);
    w.y[0] = before;
    for (std::uint32_t i = 0; i + 1u < n; ++i) {
        const double next = rawAt(in, i + 1u);
        double d = next - before;
        // The short way round the turn in 360-degree mode.
        if (m360) d = d - std::floor((d + kTooFar) / kTurn) * kTurn;
        sum = i == 0 ? d : sum + d;
        w.y[i + 1u] = m360 ? w.y[i] + d : next;
        if (!m360 && c.wrap < 0 && std::fabs(d) > kTooFar) c.wrap = i;
        before = next;
    }
    const double meanStep = std::fabs(sum) / static_cast<double>(n - 1u);
    c.sigma = glitches(in, w, meanStep, c.wrap >= 0);
    return c;
}

// That and the noise-free curve.
Curve prepare(const Input &in, const Work &w) {
    const Curve c = measure(in, w);
    localFit(in, w, fitHalf(in.n), w.curve, w.spread);
    joinSamples(in, w);
    return c;
}

Points pointsOf(const Input &in, const Work &w) {
    Points pts;
    pts.in = &in;
    pts.w = &w;
    pts.sub = in.n > static_cast<std::uint32_t>(kMaxSamples) ? 1u : kSub;
    pts.count = static_cast<std::uint64_t>(in.n - 1u) * pts.sub + 1u;
    pts.ascending = flagOn(in.settings.reverseSamples) == flagOn(in.settings.invertOutput);
    pts.wrap = flagOn(in.settings.mode360);
    pts.low = in.settings.outputLow;
    pts.high = in.settings.outputHigh;
    pts.step = (in.settings.outputHigh - in.settings.outputLow) / static_cast<double>(in.n - 1u);
    return pts;
}

// The last sample at the start of the travel and the first at its end.
void travelEnds(const Input &in, const Work &w, std::uint32_t *first, std::uint32_t *last) {
    const std::uint32_t n = in.n;
    const double end = w.u[n - 1u];
    std::uint32_t a = 0, b = n - 1u;
    while (a + 1u < n && w.u[a + 1u] <= 0.0) ++a;
    while (b > 0 && w.u[b - 1u] >= end) --b;
    *first = a;
    *last = b;
}

// The samples between the last one at the start of the travel and the first one at
// its end: where positions were recorded, samples taken standing still at an end
// are not the sensor standing still.
void stillEnds(const Input &in, const Work &w, Findings &found) {
    std::uint32_t a = 0, b = 0;
    travelEnds(in, w, &a, &b);
    if (b <= a) return;
    // Where the sensor moved: the samples with their glitches replaced by the curve.
    const auto clean = [&](std::uint32_t i) { return w.keep[i] != 0.0 ? w.y[i] : w.curve[i]; };
    const auto sum = [&](std::uint32_t from, std::uint32_t to) {
        double last = clean(from + 1u);
        double s = last - clean(from);
        for (std::uint32_t i = from + 1u; i < to; ++i) {
            const double next = clean(i + 1u);
            s += next - last;
            last = next;
        }
        return s;
    };
    const std::uint32_t m = b - a;
    const double meanStep = std::fabs(sum(a, b)) / static_cast<double>(m);
    const double share = std::ceil(kEndShare * static_cast<double>(m));
    const std::uint32_t k = share > 2.0 ? static_cast<std::uint32_t>(share) : 2u;
    if (4u * k > m) return;
    const double expected = kEndMovement * static_cast<double>(k) * meanStep;
    const double first = std::fabs(sum(a, a + k)), last = std::fabs(sum(b - k, b));
    const bool reverse = flagOn(in.settings.reverseSamples);
    const double atStart = reverse ? last : first, atEnd = reverse ? first : last;
    const double figure = static_cast<double>(k) / static_cast<double>(m) * 100.0;
    if (atStart < expected) found.add({QARNEVOL_WARN_STILL_AT_START, -1.0, -1.0, -2.0, figure});
    if (atEnd < expected) found.add({QARNEVOL_WARN_STILL_AT_END, -1.0, -1.0, -2.0, figure});
}

void interiorNodes(const Input &in, bool inside[kNodes]) {
    const double low = in.settings.outputLow, high = in.settings.outputHigh;
    const double lo = high < low ? high : low, hi = high > low ? high : low;
    for (int k = 0; k < kNodes; ++k) {
        const double node = static_cast<double>(k) * kNodeSpacing;
        inside[k] = lo < node && node <= hi;
    }
}

// With at least one glitch.
void outliers(const Input &in, const Work &w, const Points &pts, Findings &found) {
    const std::uint32_t n = in.n;
    // The sample each interior node's code rests on: the nearest to where the
    // ideal line crosses the node, the lowest index on a tie.
    bool inside[kNodes];
    interiorNodes(in, inside);
    std::int64_t rests[kNodes];
    for (int k = 0; k < kNodes; ++k) {
        rests[k] = -1;
        if (!inside[k]) continue;
        const double node = static_cast<double>(k) * kNodeSpacing;
        double best = 0.0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const double d = std::fabs(pts.lineAt(i) - node);
            if (i == 0 || d < best) {
                best = d;
                rests[k] = i;
            }
        }
    }
    // How far each glitch lies off the narrow curve through its kept neighbours.
    localFit(in, w, kTestHalfWindow, w.curve, w.spread);
    // Offset and slope rest on the samples where the travel starts and ends: with
    // positions, the last sample standing still at the start and the first at the end.
    std::uint32_t first = 0, last = n - 1u;
    travelEnds(in, w, &first, &last);
    for (int id : {QARNEVOL_WARN_OUTLIER_AT_END, QARNEVOL_WARN_OUTLIER_AT_NODE,
                   QARNEVOL_WARN_OUTLIER_SAMPLE}) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (w.keep[i] != 0.0) continue;
            int node = -1;
            for (int k = 0; k < kNodes && node < 0; ++k)
                if (rests[k] == static_cast<std::int64_t>(i)) node = k;
            const int kind = (i == first || i == last) ? QARNEVOL_WARN_OUTLIER_AT_END
                             : node >= 0           ? QARNEVOL_WARN_OUTLIER_AT_NODE
                                                   : QARNEVOL_WARN_OUTLIER_SAMPLE;
            if (kind != id) continue;
            found.add({id, static_cast<double>(i),
                       id == QARNEVOL_WARN_OUTLIER_AT_NODE ? static_cast<double>(node) : -1.0,
                       -2.0, std::fabs(w.y[i] - w.curve[i])});
        }
    }
}

// Both summaries of the evaluated points and the count of points held at a rail
// the line does not reach, with pos0 at every sample kept for the direction's test.
struct Summary {
    Extreme before, after;
    std::uint64_t stuck;
};

template <bool Backwards, bool Wrap>
Summary summarize(const Points &pts, const Codes &codes, double *samplePos0) {
    const double low = kRailMarginPercent / 100.0 * kFullScale, high = kFullScale - low;
    Largest<Backwards> before, after;
    std::uint64_t stuck = 0;
    pts.steps([&](std::uint64_t p, auto size, const double *input, const double *ideal,
                  std::uint32_t sample) {
        constexpr std::uint32_t k = decltype(size)::value;
        double pos0[kSub], pos1[kSub];
        simulateAt<Wrap>(pts, codes, p, input[0], &pos0[0], &pos1[0]);
        samplePos0[sample] = pos0[0];
        for (std::uint32_t j = 1; j < k; ++j)
            simulateAt<Wrap>(pts, codes, p + j, input[j], &pos0[j], &pos1[j]);
        const double most0 = before.template add<k>(p, pos0, ideal);
        const double most1 = after.template add<k>(p, pos1, ideal);
        // A point held at a rail lies as far off the line as the line is from that
        // rail, and the line runs one way through a step: a step whose every point lies
        // nearer the line than its ends are to the rails holds none.
        const double first = ideal[0], last = ideal[k - 1u];
        const double lowest = first < last ? first : last, highest = first > last ? first : last;
        const double clear = lowest < kFullScale - highest ? lowest : kFullScale - highest;
        const double near = clear * kPercentPerCode;
        if (most0 >= near || most1 >= near) {
            for (std::uint32_t j = 0; j < k; ++j) {
                const bool atLow = pos0[j] == 0.0 || pos1[j] == 0.0;
                const bool atHigh = pos0[j] == kFullScale || pos1[j] == kFullScale;
                stuck += ((atLow && ideal[j] > low) || (atHigh && ideal[j] < high)) ? 1u : 0u;
            }
        }
    });
    // The steps that hold the largest deviations, again.
    const auto again = [&](const auto &largest, bool linearized) {
        const std::uint64_t p = largest.start();
        double input[kSub], ideal[kSub], pos0[kSub], pos1[kSub];
        const std::uint32_t k = pts.stepAt(static_cast<std::uint32_t>(p / pts.sub), input, ideal);
        for (std::uint32_t j = 0; j < k; ++j)
            simulateAt<Wrap>(pts, codes, p + j, input[j], &pos0[j], &pos1[j]);
        return largest.summary(k, linearized ? pos1 : pos0, ideal);
    };
    return {again(before, false), again(after, true), stuck};
}

// The pass compiled for the travel's direction and for 360-degree mode.
Summary summaryOf(const Points &pts, const Codes &codes, double *samplePos0) {
    if (flagOn(pts.in->settings.reverseSamples)) {
        return codes.wrap ? summarize<true, true>(pts, codes, samplePos0)
                          : summarize<true, false>(pts, codes, samplePos0);
    }
    return codes.wrap ? summarize<false, true>(pts, codes, samplePos0)
                      : summarize<false, false>(pts, codes, samplePos0);
}

}  // namespace

int run(const Input &in, const Work &w, int limitGiven, double maxError, double *figures,
        Findings &found) {
    const std::uint32_t n = in.n;
    const Settings &s = in.settings;
    const Curve curve = prepare(in, w);
    const Points pts = pointsOf(in, w);
    Codes codes;
    decodeCodes(s.mode360, s.reverseSamples, s.invertOutput, in.linearizationCodes,
                in.offsetCode, in.gainCode, codes);

    const Summary sum = summaryOf(pts, codes, w.scratch);
    const double *samplePos0 = w.scratch;
    const double count = static_cast<double>(pts.count);

    // The spread of the curve at the sample nearest the largest deviation, through
    // the IC's gain over the travel.
    const std::uint64_t nearest = (sum.after.at + pts.sub / 2u) / pts.sub;
    const std::uint32_t k = nearest < n - 1u ? static_cast<std::uint32_t>(nearest) : n - 1u;
    const double moved = std::fabs(w.curve[n - 1u] - w.curve[0]);
    const double gain = moved > 0.0 ? std::fabs(s.outputHigh - s.outputLow) / moved : HUGE_VAL;
    const double uncertainty =
        kUncertaintySigmas * gain * curve.sigma * std::sqrt(w.spread[k]) / kFullScale * 100.0;

    figures[QARNEVOL_FIG_BEFORE_MAX] = sum.before.best;
    figures[QARNEVOL_FIG_BEFORE_RMS] = std::sqrt(sum.before.squares / count);
    figures[QARNEVOL_FIG_BEFORE_AT] = pts.travel(sum.before.at);
    figures[QARNEVOL_FIG_AFTER_MAX] = sum.after.best;
    figures[QARNEVOL_FIG_AFTER_RMS] = std::sqrt(sum.after.squares / count);
    figures[QARNEVOL_FIG_AFTER_AT] = pts.travel(sum.after.at);
    figures[QARNEVOL_FIG_UNCERTAINTY] = uncertainty;
    figures[QARNEVOL_FIG_NOISE_PERCENT] = curve.sigma / kFullScale * 100.0;
    figures[QARNEVOL_FIG_NOISE] = curve.sigma * unitPerCode(in);
    std::uint32_t left = 0;
    for (std::uint32_t i = 0; i < n; ++i) left += w.keep[i] == 0.0 ? 1u : 0u;
    figures[QARNEVOL_FIG_OUTLIERS] = static_cast<double>(left);

    // The warnings, in the order of their ids.
    const double span = std::fabs(s.outputHigh - s.outputLow);
    const double perSegment = span > 0.0 ? static_cast<double>(n - 1u) * kNodeSpacing / span
                                         : HUGE_VAL;
    if (perSegment < kSamplesPerSegment)
        found.add({QARNEVOL_WARN_TOO_FEW_SAMPLES, -1.0, -1.0, -2.0,
                   std::ceil(kSamplesPerSegment * span / kNodeSpacing) + 1.0});
    bool cause = false;
    if (curve.wrap >= 0) {
        const std::uint32_t i = static_cast<std::uint32_t>(curve.wrap);
        found.add({QARNEVOL_WARN_WRAPS_WITHOUT_MODE360, static_cast<double>(i + 1u), -1.0, -2.0,
                   rawAt(in, i + 1u) - rawAt(in, i)});
        cause = true;
    }
    if (zeroSlope(in.gainCode)) {
        found.add({QARNEVOL_WARN_ZERO_GAIN, -1.0, -1.0, -2.0, in.gainCode});
        cause = true;
    } else {
        const Direction d = direction(pts, samplePos0, span);
        if (d.id != 0) {
            const int flags = fittingFlags(in, w, pts, span, curve.wrap >= 0);
            found.add({d.id, -1.0, -1.0, static_cast<double>(flags), d.figure});
            cause = true;
        }
    }
    if (!flagOn(s.mode360) && !cause && sum.stuck > 0)
        found.add({QARNEVOL_WARN_OUTPUT_SATURATED, -1.0, -1.0, -2.0,
                   static_cast<double>(sum.stuck) / count * 100.0});
    if (!cause) {
        bool inside[kNodes];
        interiorNodes(in, inside);
        for (int node = 0; node < kNodes; ++node)
            if (inside[node] && std::fabs(codes.node[node]) >= kMaxCorrection)
                found.add({QARNEVOL_WARN_LINEARIZATION_SATURATED, -1.0,
                           static_cast<double>(node), -2.0, 0.0});
    }
    stillEnds(in, w, found);
    if (curve.wrap < 0 && left > 0) outliers(in, w, pts, found);

    double verdict = QARNEVOL_VERDICT_NONE;
    if (limitGiven) {
        const double largest = figures[QARNEVOL_FIG_AFTER_MAX];
        if (found.any(true) || std::isnan(largest) || std::isnan(uncertainty)) {
            verdict = QARNEVOL_VERDICT_NOT_JUDGED;
        } else if (largest + uncertainty <= maxError) {
            verdict = QARNEVOL_VERDICT_PASS;
        } else if (largest - uncertainty > maxError) {
            verdict = QARNEVOL_VERDICT_FAIL;
        } else {
            verdict = QARNEVOL_VERDICT_NOT_JUDGED;
            found.add({QARNEVOL_WARN_NEAR_LIMIT, -1.0, -1.0, -2.0, uncertainty});
        }
    }
    figures[QARNEVOL_FIG_VERDICT] = verdict;
    figures[QARNEVOL_FIG_WARNINGS] = static_cast<double>(found.count());
    return QARNEVOL_OK;
}

void noise(const Input &in, const Work &w, double out[2]) {
    const double sigma = measure(in, w).sigma;
    out[0] = sigma / kFullScale * 100.0;
    out[1] = sigma * unitPerCode(in);
}

int points(const Input &in, const Work &w, double *travel, double *input, double *ideal,
           double *pos0, double *pos1) {
    prepare(in, w);
    const Points pts = pointsOf(in, w);
    Codes codes;
    decodeCodes(in.settings.mode360, in.settings.reverseSamples, in.settings.invertOutput,
                in.linearizationCodes, in.offsetCode, in.gainCode, codes);
    pts.steps([&](std::uint64_t p, auto size, const double *at, const double *line,
                  std::uint32_t) {
        constexpr std::uint32_t k = decltype(size)::value;
        for (std::uint32_t j = 0; j < k; ++j) {
            simulateAt(pts, codes, p + j, at[j], &pos0[p + j], &pos1[p + j]);
            travel[p + j] = pts.travel(p + j);
            input[p + j] = at[j];
            ideal[p + j] = line[j];
        }
    });
    return QARNEVOL_OK;
}

}  // namespace check
}  // namespace qarnevol
