// The check library's contracts as a host meets them: a result code for every bad
// argument with nothing written, the warning capacity, the points and the noise
// as the check itself computed them, the texts, the version, and cases whose
// truth is known without the library: a noise-free ramp, a glitch put in at a
// known sample, and flags that do not fit the sweep.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "QARNEVOL_Check.h"
#include "support/check_call.h"
#include "support/unit_test.h"

namespace {

using qtest::CheckArgs;
using qtest::kUntouched;
// Quiet NaN and infinity stand in for non-finite samples, supplies, levels, codes, limits and
// positions in the bad-argument table below.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A small deterministic noise in -1..1, the same on every platform.
double jitter(std::uint32_t &state) {
    // One step of a 32-bit linear congruential generator; unsigned arithmetic wraps modulo 2^32,
    // so the sequence from a given seed is the same on every platform.
    state = state * 1664525u + 1013904223u;
    // The top 24 bits, 0..16777215, divided by 2^23 give 0..just under 2, so the result lies in -1
    // up to but not including 1; for example, 8388608 >> 0 maps to 0.0 and 0 maps to -1.0.
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
}

// An analog sweep of n samples at 5 V: a bowed travel with about 0.5 mV of noise,
// calibrated with the default levels.
CheckArgs analogSweep(int n) {
    // Only the kind is set here; the levels, flags and codes keep the CheckArgs defaults until
    // calibrate() fills the codes.
    CheckArgs a;
    a.kind = QARNEVOL_INPUT_ANALOG;
    std::vector<double> v;
    // The fixed seed makes every sweep of the same length identical, so a case built on
    // analogSweep(201) always edits the same samples.
    std::uint32_t state = 7;
    for (int i = 0; i < n; ++i) {
        // x runs from 0 at the first sample to 1 at the last, so n must be at least 2.
        const double x = static_cast<double>(i) / (n - 1);
        // A line from 0.03 to 0.97 bowed upward by a half sine: at x = 0.5 it gives 0.03 + 0.47 +
        // 0.02 = 0.52 instead of 0.50.
        const double u = 0.03 + 0.94 * x + 0.02 * std::sin(3.141592653589793 * x);
        // Volts at a 5 V supply: u = 0.03 gives 0.385 V (7.7 %) and u = 0.97 gives 4.615 V (92.3
        // %), inside the 5..95 % band the bad cases probe, plus up to 0.5 mV of jitter.
        v.push_back(5.0 * (0.05 + 0.9 * u) + 0.0005 * jitter(state));
    }
    // setSamples also sizes the workspace and points capacity for this count, so each case starts
    // with exactly enough room.
    a.setSamples(v);
    return a;
}

// A raw ramp from `from` to `to`, rounded to whole codes, with `noise` codes of jitter.
CheckArgs rawRamp(int n, double from, double to, double noise) {
    // The kind stays the default raw input, so these samples are codes in 0..65535.
    CheckArgs a;
    std::vector<double> v;
    std::uint32_t state = 11;
    for (int i = 0; i < n; ++i)
        v.push_back(std::round(from + (to - from) * i / (n - 1) + noise * jitter(state)));
    a.setSamples(v);
    return a;
}

// --- bad arguments ------------------------------------------------------------

enum : unsigned { kCheck = 1, kPoints = 2, kNoise = 4, kAll = 7 };

// One bad argument: how to spoil a good call, the result code expected, and which of the three
// exports (a mask of kCheck, kPoints, kNoise) are called with it.
struct BadCase {
    const char *why;
    std::function<void(CheckArgs &)> edit;
    int rc;
    unsigned exports;  // QARNEVOL_CheckNoise takes no levels, flags, codes or limit
};

// The index must be inside the 201 samples of the good sweep the table edits.
void sample(CheckArgs &a, std::size_t i, double v) { a.samples[i] = v; }
// Strictly ascending positions 0, 0.25, ..., 0.25*(n-1); for 201 positions the last is 50.
std::vector<double> ascending(int n) {
    std::vector<double> p;
    for (int i = 0; i < n; ++i) p.push_back(0.25 * i);
    return p;
}

// Every edit is applied to a copy of the same good 201-sample analog sweep, so each row differs
// from a passing call in one argument only. With that sweep, supply 4.0 puts the top sample of
// 4.615 V above 3.8 V, and a last sample of 0.2 V is below 0.25 V. Rows that replace samples with
// assign() keep count 201 and the workspace sizes already set.
const BadCase kBad[] = {
    {"kind below raw", [](CheckArgs &a) { a.kind = -1; }, -1, kAll},
    {"kind above SENT", [](CheckArgs &a) { a.kind = 4; }, -1, kAll},
    {"one sample", [](CheckArgs &a) { a.count = 1; }, -1, kAll},
    {"no samples", [](CheckArgs &a) { a.count = 0; }, -1, kAll},
    {"negative count", [](CheckArgs &a) { a.count = -201; }, -1, kAll},
    {"more than the most", [](CheckArgs &a) { a.count = QARNEVOL_CHECK_MAX_SAMPLES + 1; }, -1,
     kAll},
    {"supply 0", [](CheckArgs &a) { a.supply = 0.0; }, -1, kAll},
    {"supply negative", [](CheckArgs &a) { a.supply = -5.0; }, -1, kAll},
    {"supply NaN", [](CheckArgs &a) { a.supply = kNaN; }, -1, kAll},
    {"supply infinite", [](CheckArgs &a) { a.supply = kInf; }, -1, kAll},
    {"a sample above 95 % of a smaller supply", [](CheckArgs &a) { a.supply = 4.0; }, -1, kAll},
    {"a NaN sample", [](CheckArgs &a) { sample(a, 77, kNaN); }, -1, kAll},
    {"an infinite sample", [](CheckArgs &a) { sample(a, 77, kInf); }, -1, kAll},
    {"the last sample below 5 % of the supply", [](CheckArgs &a) { sample(a, 200, 0.2); }, -1,
     kAll},
    {"volts read as PWM duty: below 5 %", [](CheckArgs &a) { a.kind = QARNEVOL_INPUT_PWM; }, -1,
     kAll},
    {"raw code 65536", [](CheckArgs &a) { a.kind = 0; a.samples.assign(201, 65536.0); }, -1,
     kAll},
    {"raw code -1", [](CheckArgs &a) { a.kind = 0; a.samples.assign(201, -1.0); }, -1, kAll},
    {"SENT 4096", [](CheckArgs &a) { a.kind = 3; a.samples.assign(201, 4096.0); }, -1, kAll},
    {"low NaN", [](CheckArgs &a) { a.low = kNaN; }, -1, kCheck | kPoints},
    {"low below 0", [](CheckArgs &a) { a.low = -1.0; }, -1, kCheck | kPoints},
    {"low above 43000", [](CheckArgs &a) { a.low = 43000.5; }, -1, kCheck | kPoints},
    {"high below 22000", [](CheckArgs &a) { a.high = 21999.0; }, -1, kCheck | kPoints},
    {"high above 65535", [](CheckArgs &a) { a.high = 65536.0; }, -1, kCheck | kPoints},
    {"offset code -1", [](CheckArgs &a) { a.offset = -1.0; }, -1, kCheck | kPoints},
    {"offset code 16384", [](CheckArgs &a) { a.offset = 16384.0; }, -1, kCheck | kPoints},
    {"offset code NaN", [](CheckArgs &a) { a.offset = kNaN; }, -1, kCheck | kPoints},
    {"gain code 8192", [](CheckArgs &a) { a.gain = 8192.0; }, -1, kCheck | kPoints},
    {"gain code NaN", [](CheckArgs &a) { a.gain = kNaN; }, -1, kCheck | kPoints},
    {"linearization code 256", [](CheckArgs &a) { a.lin[4] = 256.0; }, -1, kCheck | kPoints},
    {"linearization code -1", [](CheckArgs &a) { a.lin[8] = -1.0; }, -1, kCheck | kPoints},
    {"linearization code NaN", [](CheckArgs &a) { a.lin[0] = kNaN; }, -1, kCheck | kPoints},
    {"warning capacity -1", [](CheckArgs &a) { a.warningCapacity = -1; }, -1, kCheck},
    {"limit NaN", [](CheckArgs &a) { a.maxError = kNaN; }, -1, kCheck},
    {"limit negative", [](CheckArgs &a) { a.maxError = -0.5; }, -1, kCheck},
    {"limit infinite", [](CheckArgs &a) { a.maxError = kInf; }, -1, kCheck},
    {"points capacity one short",
     [](CheckArgs &a) { a.pointsCapacity = QARNEVOL_CHECK_POINTS(201) - 1; }, -1, kPoints},
    {"positions one fewer than samples",
     [](CheckArgs &a) { a.setPositions(ascending(201)); a.positionCount = 200; }, -1, kAll},
    {"a position NaN",
     [](CheckArgs &a) { a.setPositions(ascending(201)); a.positions[50] = kNaN; }, -1, kAll},
    {"a position infinite",
     [](CheckArgs &a) { a.setPositions(ascending(201)); a.positions[200] = kInf; }, -1, kAll},
    {"positions farther apart than a double holds",
     [](CheckArgs &a) {
         // Both ends are finite, but their span of 2e308 exceeds the largest double, so the travel
         // itself is not representable.
         a.setPositions(ascending(201));
         a.positions[0] = -1e308;
         a.positions[200] = 1e308;
     },
     -1, kAll},
    {"positions ending where they start",
     [](CheckArgs &a) { a.setPositions(ascending(201)); a.positions[200] = 0.0; }, -11, kAll},
    {"positions going back once",
     [](CheckArgs &a) { a.setPositions(ascending(201)); a.positions[100] = 24.0; }, -11, kAll},
    {"positions going back after a first one so far that the travel hides it",
     [](CheckArgs &a) {
         // With a first position of -1e163 the travel is about 1e163, against which the backward
         // step of 1 at index 100 is far below a double's resolution; the test still expects -11.
         a.setPositions(ascending(201));
         a.positions[0] = -1e163;
         a.positions[100] = a.positions[99] - 1.0;
     },
     -11, kAll},
    {"workspace one double short",
     [](CheckArgs &a) { a.workspaceSize = QARNEVOL_CHECK_WORKSPACE(201) - 1; }, -10, kAll},
    {"no workspace", [](CheckArgs &a) { a.workspaceSize = 0; }, -10, kAll},
    {"negative workspace size", [](CheckArgs &a) { a.workspaceSize = -1; }, -10, kAll},
};

// Before any edit, the good arguments must pass all three exports, so that any rc in the loop
// comes from the edit alone. Buffer::untouched checks the guards as well, so a bad call must leave
// every cell, including those past the end, at the sentinel.
TEST(Check, EveryBadArgumentHasItsCodeAndNothingIsWritten) {
    CheckArgs good = analogSweep(201);
    // calibrate() fills offset, gain and the linearization codes that the check then judges.
    ASSERT_EQ(good.calibrate(), 0);
    ASSERT_EQ(qtest::runCheck(good).rc, 0);
    ASSERT_EQ(qtest::runPoints(good).rc, 0);
    ASSERT_EQ(qtest::runNoise(good).rc, 0);
    for (const BadCase &c : kBad) {
        SCOPED_TRACE(c.why);
        CheckArgs a = good;
        c.edit(a);
        if (c.exports & kCheck) {
            const qtest::CheckOut o = qtest::runCheck(a);
            EXPECT_EQ(o.rc, c.rc) << "QARNEVOL_Check";
            EXPECT_TRUE(o.figures.untouched() && o.warnings.untouched() &&
                        o.workspace.untouched());
        }
        if (c.exports & kPoints) {
            const qtest::PointsOut o = qtest::runPoints(a);
            EXPECT_EQ(o.rc, c.rc) << "QARNEVOL_CheckPoints";
            EXPECT_TRUE(o.untouched());
        }
        if (c.exports & kNoise) {
            const qtest::NoiseOut o = qtest::runNoise(a);
            EXPECT_EQ(o.rc, c.rc) << "QARNEVOL_CheckNoise";
            EXPECT_TRUE(o.noise.untouched() && o.workspace.untouched());
        }
    }
}

// What is accepted at the edges of the rules above.
TEST(Check, AcceptedEdges) {
    // The same good sweep as above; its check result is kept to compare the oversized-workspace
    // run against.
    CheckArgs good = analogSweep(201);
    ASSERT_EQ(good.calibrate(), 0);
    const qtest::CheckOut judged = qtest::runCheck(good);
    ASSERT_EQ(judged.rc, 0);
    // Each edit is indexed by k below: 0 turns off the limit, 1 and 2 give positions, 3 enlarges
    // the workspace.
    const std::function<void(CheckArgs &)> edits[] = {
        // Without a limit, maxError is not read and there is no verdict.
        [](CheckArgs &a) { a.limitGiven = 0; a.maxError = kNaN; },
        // Positions that run down, and equal neighbours where the travel stands still.
        [](CheckArgs &a) {
            a.setPositions(ascending(201));
            for (double &p : a.positions) p = -p;
        },
        [](CheckArgs &a) {
            a.setPositions(ascending(201));
            for (int i = 0; i < 5; ++i) a.positions[static_cast<std::size_t>(i)] = 1.25;
        },
        // A larger workspace than needed.
        [](CheckArgs &a) { a.workspaceSize += 100; },
    };
    // An accepted call must write all figures, stay inside every buffer, and for k = 0 report no
    // verdict; for k = 3 its figures must equal the default run bit for bit.
    for (std::size_t k = 0; k < std::size(edits); ++k) {
        SCOPED_TRACE(k);
        CheckArgs a = good;
        edits[k](a);
        const qtest::CheckOut o = qtest::runCheck(a);
        EXPECT_EQ(o.rc, 0);
        EXPECT_TRUE(o.figures.written(QARNEVOL_CHECK_FIGURES) && o.figures.guarded());
        EXPECT_TRUE(o.warnings.guarded() && o.workspace.guarded());
        if (k == 0) {
            EXPECT_EQ(o.verdict(), QARNEVOL_VERDICT_NONE);
        }
        if (k == 3) {
            for (int f = 0; f < QARNEVOL_CHECK_FIGURES; ++f)
                EXPECT_BITS(o.figures[static_cast<std::size_t>(f)],
                            judged.figures[static_cast<std::size_t>(f)]);
        }
    }
}

// --- the warning capacity -------------------------------------------------------

TEST(Check, WarningsBeyondTheCapacityAreCountedNotWritten) {
    // Three glitches between nodes, each its own record.
    CheckArgs a = rawRamp(201, 5000, 60000, 3);
    // Glitches of +3000 codes at samples 60, 90 and 150 of a 275-code-per-sample ramp.
    for (std::size_t i : {60u, 90u, 150u}) a.samples[i] += 3000.0;
    ASSERT_EQ(a.calibrate(), 0);
    const qtest::CheckOut all = qtest::runCheck(a);
    ASSERT_EQ(all.rc, 0);
    // found() is the figure that counts the warnings, which the loop requires to stay the same
    // whatever the capacity.
    const int total = all.found();
    ASSERT_GE(total, 3);
    // Capacities from none to more than enough, including the boundary on each side of the total.
    for (int capacity : {0, 1, total - 1, total, total + 3}) {
        SCOPED_TRACE(capacity);
        CheckArgs b = a;
        b.warningCapacity = capacity;
        const qtest::CheckOut o = qtest::runCheck(b);
        ASSERT_EQ(o.rc, 0);
        // The figures, including the warning count, must not depend on how many records fit.
        for (int f = 0; f < QARNEVOL_CHECK_FIGURES; ++f)
            EXPECT_BITS(o.figures[static_cast<std::size_t>(f)],
                        all.figures[static_cast<std::size_t>(f)]);
        // Only min(capacity, total) records are written, each of QARNEVOL_WARNING_FIELDS cells,
        // and they must match the full run's first records.
        const int written = capacity < total ? capacity : total;
        const std::size_t cells = static_cast<std::size_t>(written * QARNEVOL_WARNING_FIELDS);
        for (std::size_t i = 0; i < cells; ++i) EXPECT_BITS(o.warnings[i], all.warnings[i]);
        // Everything after the written records, guards included, must still hold the sentinel;
        // with capacity total + 3 the three spare records stay unwritten.
        for (std::size_t i = cells; i < o.warnings.cells.size(); ++i)
            EXPECT_BITS(o.warnings[i], kUntouched);
    }
}

// --- the points and the noise, against the figures of the same check -------------

TEST(CheckPoints, ArraysAreThePointsTheFiguresCameFrom) {
    // A label and the arguments of one sweep; the args are edited in place by calibrate().
    struct Case {
        const char *what;
        CheckArgs args;
    };
    // Reverse and invert both set, so the travel runs from 100 down to 0.
    CheckArgs reversed = analogSweep(201);
    reversed.reverse = 1;
    reversed.invert = 1;
    // One sample more than the calibration accepts, so the points fall at the samples only.
    CheckArgs dense = rawRamp(QARNEVOL_MAX_SAMPLES + 1, 2000, 63000, 20);
    Case cases[] = {{"two samples", rawRamp(2, 5000, 60000, 0)},
                    {"analog", analogSweep(201)},
                    {"reversed and inverted", reversed},
                    {"5001 samples: at the samples only", dense}};
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        CheckArgs &a = c.args;
        // The calibration takes at most QARNEVOL_MAX_SAMPLES, so the codes come from the first
        // QARNEVOL_MAX_SAMPLES samples and are then checked against all of them.
        if (a.count > QARNEVOL_MAX_SAMPLES) {
            CheckArgs first = a;
            first.setSamples({a.samples.begin(), a.samples.begin() + QARNEVOL_MAX_SAMPLES});
            ASSERT_EQ(first.calibrate(), 0);
            a.offset = first.offset, a.gain = first.gain, a.lin = first.lin;
        } else {
            ASSERT_EQ(a.calibrate(), 0);
        }
        const qtest::CheckOut check = qtest::runCheck(a);
        const qtest::PointsOut pts = qtest::runPoints(a);
        ASSERT_EQ(check.rc, 0);
        ASSERT_EQ(pts.rc, 0);
        const std::size_t count = static_cast<std::size_t>(QARNEVOL_CHECK_POINTS(a.count));
        // Below the limit, 8 points per interval plus the last: 201 samples give 1601 points and 2
        // samples give 9. Above it, one point per sample.
        EXPECT_EQ(count, a.count > QARNEVOL_MAX_SAMPLES ? static_cast<std::size_t>(a.count)
                                                         : static_cast<std::size_t>(a.count - 1) * 8 + 1);
        for (const qtest::Buffer *b : {&pts.travel, &pts.input, &pts.ideal, &pts.pos0, &pts.pos1})
            EXPECT_TRUE(b->written(count) && b->guarded());
        const bool reverse = a.reverse != 0.0;
        // The travel axis is in percent, 0 at the start and 100 at the end, or the other way round
        // when reversed.
        EXPECT_BITS(pts.travel[0], reverse ? 100.0 : 0.0);
        EXPECT_BITS(pts.travel[count - 1], reverse ? 0.0 : 100.0);
        // The figures, taken from the arrays: largest |deviation| in percent of full
        // scale, the first along the travel on a tie, and the RMS in index order.
        for (int after : {0, 1}) {
            const qtest::Buffer &out = after ? pts.pos1 : pts.pos0;
            // Deviation of a point from the ideal in percent of the 16-bit full scale: 655.35
            // codes is 1 %.
            const auto pct = [&](std::size_t q) {
                return (out[q] - pts.ideal[q]) * (100.0 / 65535.0);
            };
            // best starts at -1 so the first point's deviation, never negative, is always taken;
            // squares starts with point 0 and adds the rest in index order, the order the RMS must
            // be summed in to match bit for bit.
            double best = -1.0, at = 0.0, squares = pct(0) * pct(0);
            for (std::size_t p = 0; p < count; ++p) {
                // The maximum is searched along the travel, backwards in index when reversed, and
                // the strict > keeps the first point on a tie.
                const std::size_t q = reverse ? count - 1 - p : p;
                if (std::fabs(pct(q)) > best) best = std::fabs(pct(q)), at = pts.travel[q];
                if (p > 0) squares += pct(p) * pct(p);
            }
            // Each block of figures holds the largest deviation, then the RMS, then where along
            // the travel the largest lies.
            const int base = after ? QARNEVOL_FIG_AFTER_MAX : QARNEVOL_FIG_BEFORE_MAX;
            EXPECT_BITS(check.figures[static_cast<std::size_t>(base)], best);
            EXPECT_BITS(check.figures[static_cast<std::size_t>(base + 1)],
                        std::sqrt(squares / static_cast<double>(count)));
            EXPECT_BITS(check.figures[static_cast<std::size_t>(base + 2)], at);
        }
    }
}

TEST(CheckNoise, IsTheCheckNoiseAndNaNBelowSixSamples) {
    // 300 samples in volts, then scaled by 20 so that 0.385..4.615 V become 7.7..92.3 % duty.
    CheckArgs pwm = analogSweep(300);
    pwm.kind = QARNEVOL_INPUT_PWM;
    for (double &v : pwm.samples) v = v * 20.0;  // 0.25..4.75 V as 5..95 % duty
    // Raw ramps of 6 and 5 samples straddle the count below which the noise is NaN.
    const CheckArgs cases[] = {analogSweep(201), pwm, rawRamp(6, 5000, 60000, 40),
                               rawRamp(5, 5000, 60000, 40)};
    // A copy per case, since calibrate() writes the codes into its argument.
    for (CheckArgs a : cases) {
        SCOPED_TRACE(a.count);
        ASSERT_EQ(a.calibrate(), 0);
        const qtest::CheckOut check = qtest::runCheck(a);
        const qtest::NoiseOut noise = qtest::runNoise(a);
        ASSERT_EQ(check.rc, 0);
        ASSERT_EQ(noise.rc, 0);
        // Compared by bits, so NaN from both exports must also carry the same payload.
        EXPECT_BITS(noise.noise[0], check.figures[QARNEVOL_FIG_NOISE_PERCENT]);
        EXPECT_BITS(noise.noise[1], check.figures[QARNEVOL_FIG_NOISE]);
        EXPECT_TRUE(noise.noise.guarded() && noise.workspace.guarded());
        EXPECT_EQ(std::isnan(noise.noise[0]), a.count < 6);
        EXPECT_EQ(std::isnan(noise.noise[1]), a.count < 6);
    }
}

// --- texts and version -------------------------------------------------------------

std::string text(int what, int id, int capacity = 512) {
    // One byte more than the capacity, all '#'; a negative capacity gives a one-byte buffer.
    std::vector<char> buf(static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 1, '#');
    const int n = QARNEVOL_CheckText(what, id, buf.data(), capacity);
    // A negative return becomes "<code>", so a failed lookup shows its code in the mismatch
    // instead of reading the buffer.
    if (n < 0) return "<" + std::to_string(n) + ">";
    return std::string(buf.data());
}

// what selects the text: 0 the id's name, 1 its template, 2 a result code's meaning, 3 whether the
// warning leaves a verdict.
TEST(CheckText, NamesTemplatesVerdictsAndMeanings) {
    // The header's list: each id's name, and whether it leaves no verdict (its *).
    struct Id {
        int id;
        const char *name;
        bool unjudged;
    };
    const Id ids[] = {
        {QARNEVOL_WARN_TOO_FEW_SAMPLES, "too_few_samples", true},
        {QARNEVOL_WARN_WRAPS_WITHOUT_MODE360, "wraps_without_mode360", true},
        {QARNEVOL_WARN_ZERO_GAIN, "zero_gain", true},
        {QARNEVOL_WARN_FLAT_OUTPUT, "flat_output", true},
        {QARNEVOL_WARN_DIRECTION_MISMATCH, "direction_mismatch", true},
        {QARNEVOL_WARN_OUTPUT_SATURATED, "output_saturated", false},
        {QARNEVOL_WARN_LINEARIZATION_SATURATED, "linearization_saturated", false},
        {QARNEVOL_WARN_STILL_AT_START, "still_at_start", false},
        {QARNEVOL_WARN_STILL_AT_END, "still_at_end", false},
        {QARNEVOL_WARN_OUTLIER_AT_END, "outlier_at_end", true},
        {QARNEVOL_WARN_OUTLIER_AT_NODE, "outlier_at_node", true},
        {QARNEVOL_WARN_OUTLIER_SAMPLE, "outlier_sample", false},
        {QARNEVOL_WARN_NEAR_LIMIT, "near_limit", true},
    };
    // The table must list every warning id the header counts.
    ASSERT_EQ(std::size(ids), static_cast<std::size_t>(QARNEVOL_WARN_IDS));
    const std::set<std::string> fields = {"{sample}", "{node}", "{flags}", "{figure}"};
    for (const Id &w : ids) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(text(0, w.id), w.name);
        EXPECT_EQ(text(3, w.id), w.unjudged ? "no verdict" : "judged");
        // Every brace in a template is one of the record's fields.
        const std::string t = text(1, w.id);
        EXPECT_GT(t.size(), 40u);
        // Each '{' must close with a '}' and enclose one of the four record fields.
        for (std::size_t b = t.find('{'); b != std::string::npos; b = t.find('{', b + 1)) {
            const std::size_t e = t.find('}', b);
            ASSERT_NE(e, std::string::npos);
            EXPECT_EQ(fields.count(t.substr(b, e - b + 1)), 1u) << t.substr(b);
        }
    }
    // Every result code the exports return has a meaning of more than five characters.
    for (int code : {0, -1, -2, -3, -4, -7, -8, -9, -10, -11}) {
        SCOPED_TRACE(code);
        EXPECT_GT(text(2, code).size(), 5u);
    }
    // Unknown what or id: -1 and nothing written.
    const int unknown[][2] = {{-1, 1}, {4, 1}, {0, 0}, {0, 14}, {1, 14}, {3, 0},
                              {2, 1},  {2, -5}, {2, -6}, {2, -12}};
    for (const auto &u : unknown) {
        SCOPED_TRACE(testing::Message() << u[0] << " " << u[1]);
        // Seven '#' and the terminator fill all eight bytes, so STREQ shows that no byte was
        // written.
        char buf[8] = "#######";
        EXPECT_EQ(QARNEVOL_CheckText(u[0], u[1], buf, sizeof buf), -1);
        EXPECT_STREQ(buf, "#######");
    }
}

TEST(CheckText, CutToTheCapacityWithTheWholeLengthReturned) {
    // 15, the length of the name cut in each row below.
    const int whole = static_cast<int>(std::strlen("outlier_at_node"));
    struct Cut {
        int capacity, rc;
        const char *buffer;  // its first 10 bytes as left, from "#########"
    };
    // Like snprintf: the whole length comes back whatever the capacity; capacity 0 writes nothing,
    // 1 writes only the terminator, 5 writes four characters and the terminator, 16 fits the 15
    // characters and the terminator, and -1 returns -1 untouched.
    const Cut cuts[] = {{0, whole, "#########"},
                        {1, whole, "\0########"},
                        {5, whole, "outl\0####"},
                        {16, whole, "outlier_at_node"},
                        {-1, -1, "#########"}};
    for (const Cut &c : cuts) {
        SCOPED_TRACE(c.capacity);
        // The rest of the 24 bytes is zero, so comparing 10 bytes also compares the byte after the
        // nine '#'.
        char buf[24] = "#########";
        EXPECT_EQ(QARNEVOL_CheckText(0, QARNEVOL_WARN_OUTLIER_AT_NODE, buf, c.capacity), c.rc);
        EXPECT_EQ(std::string(buf, 10), std::string(c.buffer, 10));
    }
}

TEST(Check, VersionIsTheCalibrationLibrarys) {
    // Equal to the bit, not merely as numbers.
    EXPECT_BITS(QARNEVOL_CheckGetVersion(), QARNEVOL_GetDllVersion());
}

// --- truths the library does not compute -------------------------------------------

// A ramp with no noise: the curve is the samples, so the noise is nil and the
// prediction at each sample is the calibration library's own simulation of it.
TEST(CheckTruth, NoiseFreeRampPredictsTheCalibrationsSimulation) {
    // Whole steps, so that the samples lie on the line exactly.
    for (int n : {41, 1000}) {
        SCOPED_TRACE(n);
        // Whole steps end on whole codes: 5000 + 1375 * 40 = 60000 and 5000 + 55 * 999 = 59945.
        const double step = n == 41 ? 1375.0 : 55.0;
        // Noise 0 and integer steps make round() change nothing, so the samples are exactly on the
        // line.
        CheckArgs a = rawRamp(n, 5000, 5000 + step * (n - 1), 0);
        ASSERT_EQ(a.calibrate(), 0);
        const qtest::CheckOut o = qtest::runCheck(a);
        ASSERT_EQ(o.rc, 0);
        EXPECT_LT(o.figures[QARNEVOL_FIG_NOISE_PERCENT], 1e-9);
        EXPECT_LT(o.figures[QARNEVOL_FIG_UNCERTAINTY], 1e-9);
        EXPECT_EQ(o.figures[QARNEVOL_FIG_OUTLIERS], 0.0);
        EXPECT_EQ(o.found(), 0);
        // No uncertainty: the verdict is always decided.
        EXPECT_NE(o.verdict(), QARNEVOL_VERDICT_NOT_JUDGED);

        const qtest::PointsOut pts = qtest::runPoints(a);
        ASSERT_EQ(pts.rc, 0);
        std::vector<double> pos0(a.samples.size()), pos1(a.samples.size());
        // The calibration library's own positions for the same codes and samples, to compare the
        // check's points with.
        ASSERT_EQ(QARNEVOL_Pos0_Pos1(a.mode360, a.reverse, a.invert, a.lin.data(), a.offset,
                                     a.gain, a.samples.data(), a.count, pos0.data(),
                                     pos1.data()),
                  0);
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            SCOPED_TRACE(i);
            // With 8 points per interval, point 8*i falls on sample i; EXPECT_EQ treats -0.0 and
            // 0.0 as equal here.
            EXPECT_NEAR(pts.input[8 * i], a.samples[i], 1e-6);
            EXPECT_EQ(pts.pos0[8 * i], pos0[i]);
            EXPECT_EQ(pts.pos1[8 * i], pos1[i]);
        }
    }
}

// A glitch put in at a known sample of a slightly noisy ramp is found there, as
// what the samples' roles make it (levels 3641..61894 over 201 samples: the ideal
// line crosses node 2 at sample 43.75 and node 4 at 100.0).
TEST(CheckTruth, AGlitchIsFoundAtItsSample) {
    // Where the glitch goes, the record id and node expected for it (-1 when none), and the
    // verdict after it.
    struct Glitch {
        int index;
        int id;
        double node;
        double verdict;
    };
    const Glitch glitches[] = {
        {120, QARNEVOL_WARN_OUTLIER_SAMPLE, -1, QARNEVOL_VERDICT_PASS},
        {44, QARNEVOL_WARN_OUTLIER_AT_NODE, 2, QARNEVOL_VERDICT_NOT_JUDGED},
        {100, QARNEVOL_WARN_OUTLIER_AT_NODE, 4, QARNEVOL_VERDICT_NOT_JUDGED},
        {0, QARNEVOL_WARN_OUTLIER_AT_END, -1, QARNEVOL_VERDICT_NOT_JUDGED},
        {200, QARNEVOL_WARN_OUTLIER_AT_END, -1, QARNEVOL_VERDICT_NOT_JUDGED},
    };
    // The last sample is pushed down by this amount and every other one up.
    const double kBump = 2500.0;
    for (const Glitch &g : glitches) {
        SCOPED_TRACE(g.index);
        CheckArgs a = rawRamp(201, 5000, 60000, 3);
        const std::size_t i = static_cast<std::size_t>(g.index);
        a.samples[i] += g.index == 200 ? -kBump : kBump;
        ASSERT_EQ(a.calibrate(), 0);
        // Judged with a limit the calibration meets with room to spare.
        a.maxError = 5.0;
        const qtest::CheckOut o = qtest::runCheck(a);
        ASSERT_EQ(o.rc, 0);
        // The glitch's record; a glitch at an end may bring others (the codes fit it).
        int records = 0, r = 0;
        // Records are counted whose id lies from OUTLIER_AT_END to OUTLIER_SAMPLE, which the
        // header lists next to each other; exactly one must be found.
        for (int k = 0; k < o.found(); ++k) {
            const double id = o.field(k, 0);
            if (id >= QARNEVOL_WARN_OUTLIER_AT_END && id <= QARNEVOL_WARN_OUTLIER_SAMPLE)
                ++records, r = k;
        }
        ASSERT_EQ(records, 1);
        EXPECT_EQ(o.field(r, 0), g.id);
        // Field 1 is the sample index, field 2 the node, field 3 is expected as -2 for these
        // records, and field 4 the glitch size, within 30 codes of the bump.
        EXPECT_EQ(o.field(r, 1), g.index);
        EXPECT_EQ(o.field(r, 2), g.node);
        EXPECT_EQ(o.field(r, 3), -2.0);
        EXPECT_NEAR(o.field(r, 4), kBump, 30.0);
        EXPECT_EQ(o.figures[QARNEVOL_FIG_OUTLIERS], 1.0);
        EXPECT_EQ(o.verdict(), g.verdict);
    }
}

// Flags that do not fit the sweep leave no verdict and name the flags that do; a
// calibration with those flags then follows the sweep.
TEST(CheckTruth, FlagsThatDoNotFitNameTheOnesThatDo) {
    // A sweep whose flags or levels do not fit it, and the warning id expected first.
    struct Case {
        const char *what;
        CheckArgs args;
        int id;
    };
    CheckArgs rising = rawRamp(41, 5000, 60000, 0);
    // A rising ramp over the full 0..65535 range with reverse set.
    rising.low = 0, rising.high = 65535, rising.reverse = 1;
    CheckArgs falling = rawRamp(400, 60000, 5000, 2);
    falling.invert = 1;
    CheckArgs turned = rawRamp(41, 5000, 60000, 0);
    // mode360 with the low level above the high level.
    turned.mode360 = 1, turned.low = 40000, turned.high = 25000;
    Case cases[] = {{"rising, reverse given", rising, QARNEVOL_WARN_FLAT_OUTPUT},
                    {"falling, invert given", falling, QARNEVOL_WARN_FLAT_OUTPUT},
                    {"360 degrees, line from 40000 down to 25000", turned,
                     QARNEVOL_WARN_DIRECTION_MISMATCH}};
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        CheckArgs &a = c.args;
        ASSERT_EQ(a.calibrate(), 0);
        const qtest::CheckOut o = qtest::runCheck(a);
        ASSERT_EQ(o.rc, 0);
        ASSERT_GE(o.found(), 1);
        EXPECT_EQ(o.field(0, 0), c.id);
        EXPECT_EQ(o.verdict(), QARNEVOL_VERDICT_NOT_JUDGED);
        // The first record's field 3 holds the flags that fit, negative when none does.
        const double flags = o.field(0, 3);
        ASSERT_GE(flags, 0.0) << "no flags fit";
        CheckArgs refit = a;
        // Bit 0 of the flags is reverse and a value of 2 or more means invert: flags 3 give
        // reverse 1 and invert 1, flags 2 give reverse 0 and invert 1.
        refit.reverse = std::fmod(flags, 2.0);
        refit.invert = flags >= 2.0 ? 1.0 : 0.0;
        // The named flags must differ from the ones given, or the refit would repeat the same
        // calibration.
        EXPECT_FALSE(refit.reverse == a.reverse && refit.invert == a.invert);
        ASSERT_EQ(refit.calibrate(), 0);
        const qtest::CheckOut fits = qtest::runCheck(refit);
        ASSERT_EQ(fits.rc, 0);
        // Only records within the capacity were written, so the loop reads no further than either
        // bound.
        for (int k = 0; k < fits.found() && k < refit.warningCapacity; ++k) {
            EXPECT_NE(fits.field(k, 0), QARNEVOL_WARN_FLAT_OUTPUT);
            EXPECT_NE(fits.field(k, 0), QARNEVOL_WARN_DIRECTION_MISMATCH);
        }
    }
}

}  // namespace

// A long run of glitches, one every other sample: the rounds end (they took minutes
// before they were bounded) with every one of them left out.
TEST(CheckGlitches, ARunOfGlitchesEndsInBoundedRounds) {
    // 6000 glitches starting at index 5000, alternating up and down and growing from 1000 codes by
    // 0.1 per glitch, on a ramp rising about 2.75 codes per sample.
    const int n = 20000, run = 6000;
    std::vector<double> raw(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) raw[static_cast<std::size_t>(i)] = 5000.0 + 55000.0 * i / (n - 1);
    for (int k = 0; k < run; ++k)
        raw[static_cast<std::size_t>(n / 4 + k)] += (k % 2 ? -1.0 : 1.0) * (1000.0 + 0.1 * k);
    // A workspace of exactly the size the check asks for and two cells for the noise.
    std::vector<double> work(static_cast<std::size_t>(QARNEVOL_CHECK_WORKSPACE(n))), noise(2);
    // Raw input with supply 0.0 and no positions is expected to return 0; the samples are not
    // rounded, so they are fractional codes.
    ASSERT_EQ(QARNEVOL_CheckNoise(QARNEVOL_INPUT_RAW, raw.data(), n, 0.0, nullptr, 0, 0.0,
                                  work.data(), static_cast<int>(work.size()), noise.data()), 0);
    // Below 0.01 % of full scale only if every glitch is left out of the noise estimate.
    EXPECT_LT(noise[0], 0.01);  // the noise of the straight part, the glitches left out
}
