#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::callDriver;
using qtest::expectSameResults;
using qtest::kUntouched;
using qtest::Results;
using qtest::Settings;
const double U = kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The driver's contract written out as the host would do it: the exported stages
// one after the other, each fed through the caller's locations.
int calibrateByStages(int outputType, const std::vector<double> &samples, const Settings &s,
                      Results &r) {
    const int n = static_cast<int>(samples.size());
    for (double &c : r.codes) c = 0.0;
    int rc = QARNEVOL_Offset_Slope(samples.data(), n, s.reverse, s.invert, s.low, s.high,
                                   s.mode360, &r.angle, &r.code, &r.slope, &r.gain);
    if (rc != 0) return rc;
    std::vector<double> pos0(samples.size()), pos1(samples.size());
    rc = QARNEVOL_Pos0_Pos1(s.mode360, s.reverse, s.invert, r.codes, r.code, r.gain,
                            samples.data(), n, pos0.data(), pos1.data());
    if (rc != 0) return rc;
    rc = QARNEVOL_Correction(pos0.data(), n, s.reverse, s.invert, s.low, s.high, r.values,
                             r.codes);
    if (rc != 0) return rc;
    if (outputType == 1 || outputType == 2) {
        return QARNEVOL_Clamps(QARNEVOL_RawToPercent(s.low, outputType),
                               QARNEVOL_RawToPercent(s.high, outputType), &r.clampLow,
                               &r.clampHigh, &r.clampCode);
    }
    r.clampLow = 0.0;
    r.clampHigh = 100.0;
    r.clampCode = 0.0;
    return 0;
}

// Results of a run that stopped in the first stage or later, before the
// correction wrote anything: the codes hold the driver's zeros.
Results zeroCodes() {
    Results r;
    for (double &c : r.codes) c = 0.0;
    return r;
}

// A portable uniform source: the standard distributions differ between
// standard libraries, the engine does not.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int integer(int lo, int hi) {  // inclusive
        return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool chance(double p) { return uniform() < p; }

private:
    std::mt19937_64 engine_;
};

double randomFlag(Rng &rng) {
    static const double kOff[] = {0.0, -0.0};
    static const double kOn[] = {1.0, -1.0, 0.5, 1e300};
    return rng.chance(0.5) ? kOff[rng.integer(0, 1)] : kOn[rng.integer(0, 3)];
}

int randomCount(Rng &rng) {
    const double p = rng.uniform();
    if (p < 0.05) return 2;
    if (p < 0.08) return 5000;
    if (p < 0.65) return rng.integer(3, 64);
    if (p < 0.93) return rng.integer(65, 1000);
    return rng.integer(1001, 5000);
}

// A sensor's raw output over its travel: a straight run from start to end (wrapping
// past the top of the scale in 360-degree mode), an S-shaped and a bowed
// nonlinearity, noise, mostly whole codes. Now and then a defect that some stage
// must reject: equal ends, a middle sample off the scale or not a number.
std::vector<double> randomSeries(Rng &rng, int n, bool wrap) {
    const double start = std::floor(rng.uniform(0.0, 65535.0));
    const double run = wrap ? rng.uniform(-65000.0, 65000.0) : rng.uniform(0.0, 65535.0) - start;
    const double sShape = rng.uniform(-0.04, 0.04) * std::fabs(run);
    const double bow = rng.uniform(-0.03, 0.03) * std::fabs(run);
    const double noise = rng.chance(0.3) ? 0.0 : rng.uniform(0.0, 30.0);
    const bool whole = rng.chance(0.8);
    const double kPi = 3.14159265358979323846;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / (n - 1);
        double v = start + run * t + sShape * std::sin(2.0 * kPi * t) +
                   bow * std::sin(kPi * t) + noise * (rng.uniform() - 0.5);
        if (i == 0 || i == n - 1) v = start + run * t;  // the ends carry no error
        if (whole) v = std::round(v);
        if (wrap) {
            v = std::fmod(v, 65536.0);
            if (v < 0.0) v += 65536.0;
        }
        x[static_cast<std::size_t>(i)] = std::fmin(std::fmax(v, 0.0), 65535.0);
    }
    if (rng.chance(0.03)) x.back() = x.front();
    if (n > 2 && rng.chance(0.05)) {
        static const double kBad[] = {-1.0, 65536.0, 65535.5, -1e-300, kNaN};
        x[static_cast<std::size_t>(rng.integer(1, n - 2))] = kBad[rng.integer(0, 4)];
    }
    return x;
}

Settings randomSettings(Rng &rng) {
    Settings s{randomFlag(rng), randomFlag(rng), 0.0, 0.0, 0.0};
    const double p = rng.uniform();
    if (p < 0.6) {
        s.low = std::round(rng.uniform(0.0, 43000.0));
        s.high = std::round(rng.uniform(22000.0, 65535.0));
    } else if (p < 0.75) {  // near the clamp stage's limits of 63 steps
        s.low = std::round(rng.uniform(40000.0, 43000.0));
        s.high = std::round(rng.uniform(22000.0, 25000.0));
        if (rng.chance(0.5)) s.high = 65535.0; else s.low = 0.0;
    } else if (p < 0.9) {  // levels on linearization nodes and at the range limits
        static const double kLow[] = {0.0, 8192.0, 16384.0, 40960.0, 43000.0};
        static const double kHigh[] = {22000.0, 24576.0, 32768.0, 57344.0, 65535.0};
        s.low = kLow[rng.integer(0, 4)];
        s.high = kHigh[rng.integer(0, 4)];
    } else {
        static const double kBadLow[] = {-0.5, 43000.5, 10000.0, 10000.0};
        static const double kBadHigh[] = {50000.0, 50000.0, 21999.0, 65535.5};
        const int k = rng.integer(0, 3);
        s.low = kBadLow[k];
        s.high = kBadHigh[k];
    }
    return s;
}

// The driver equals the exported stages called one by one, bit for bit, on
// successes and on failures alike, for every flag combination and output type.
TEST(Driver, EqualsTheStagesCalledOneByOne) {
    const int kTypes[] = {1, 2, 3, 0, 4, 7};
    Rng rng(20240611);
    std::map<int, int> outcomes;
    int simulationFailures = 0, clampFailures = 0, largeSuccesses = 0;
    for (int iter = 0; iter < 2000; ++iter) {
        const int n = randomCount(rng);
        Settings s = randomSettings(rng);
        s.mode360 = randomFlag(rng);
        const std::vector<double> x = randomSeries(rng, n, s.mode360 != 0.0);
        const int type = kTypes[rng.integer(0, 5)];
        SCOPED_TRACE(testing::Message() << "case " << iter << ": n " << n << " type " << type
                                        << " flags " << s.reverse << "/" << s.invert << "/"
                                        << s.mode360 << " levels " << s.low << ".." << s.high);
        Results got, want;
        const int rc = callDriver(type, x.data(), n, s, got);
        ASSERT_EQ(rc, calibrateByStages(type, x, s, want));
        expectSameResults(got, want);

        ++outcomes[rc];
        const bool stage1Wrote = qtest::bits(want.gain) != qtest::bits(U);
        const bool stage3Wrote = qtest::bits(want.values[0]) != qtest::bits(U);
        if (rc == -1 && stage1Wrote && !stage3Wrote) ++simulationFailures;
        if (rc == -1 && stage3Wrote) ++clampFailures;
        if (rc == 0 && n > 1000) ++largeSuccesses;
    }
    // The series must reach every stage and every kind of outcome, or the
    // comparison above proves little.
    for (int code : {0, -1, -2, -3, -7}) {
        SCOPED_TRACE(code);
        EXPECT_GT(outcomes[code], 10);
    }
    EXPECT_GT(outcomes[0], 600);
    EXPECT_GT(simulationFailures, 30);
    EXPECT_GT(clampFailures, 50);
    EXPECT_GT(largeSuccesses, 50);
}

// The count is the first stage's first test: no sample is read, and only the
// driver's zeros reach the caller.
TEST(Driver, BadCountZeroesTheCodesAndNothingElse) {
    const Settings s{0, 0, 0, 65535, 0};
    for (int count : {5001, 1, 0, -1, INT_MIN}) {
        SCOPED_TRACE(count);
        Results r;
        EXPECT_EQ(callDriver(1, nullptr, count, s, r), -1);
        expectSameResults(r, zeroCodes());
    }
}

struct FailureCase {
    const char *why;
    std::vector<double> samples;
    Settings settings;
    int rc;
    double angle, code, slope, gain;  // written by the first stage, or U
};

// A failing stage stops the driver; what the stages before it wrote stays, the
// codes hold zeros, and nothing after it is written.
const FailureCase kFailures[] = {
    {"ends equal", {5, 9, 5}, {0, 0, 0, 65535, 0}, -7, U, U, U, U},
    {"ends equal, 360", {5, 9, 5}, {0, 0, 0, 65535, 1}, -7, U, U, U, U},
    {"ends equal, reversed", {300, 20000, 300}, {1, 1, 1000, 60000, 0}, -7, U, U, U, U},
    {"low level out of range", {0, 15000, 30000}, {0, 0, -0.5, 65535, 0}, -1, U, U, U, U},
    {"end sample out of range", {0, 15000, 65536}, {0, 0, 0, 65535, 0}, -1, U, U, U, U},
    {"middle sample above the scale", {0, 70000, 30000}, {0, 0, 0, 65535, 0}, -1,
     0.0, 9216, 2.1845, 2236},
    {"middle sample below the scale", {0, 10000, -0.5, 30000}, {0, 0, 0, 65535, 0}, -1,
     0.0, 9216, 2.1845, 2236},
    {"middle sample NaN", {0, kNaN, 30000}, {0, 0, 0, 65535, 0}, -1, 0.0, 9216, 2.1845, 2236},
    {"360: no forward run", {100.5, 50, 100}, {0, 0, 0, 65535, 1}, -2, 100.5 * 0x1p-16, U, U, U},
    {"flat line: infinite offset", {0, 30000}, {0, 0, 30000, 30000, 0}, -3,
     -INFINITY, INFINITY, 0.0, 0},
    {"too steep: gain 4096", {0, 8000, 16383}, {0, 0, 0, 65535, 0}, -2,
     0.0, 9216, 65535.0 / 16383.0, 4096},
};

TEST(Driver, FailureLeavesLaterResultsUntouched) {
    for (const auto &c : kFailures) {
        SCOPED_TRACE(c.why);
        Results want = zeroCodes();
        want.angle = c.angle;
        want.code = c.code;
        want.slope = c.slope;
        want.gain = c.gain;
        for (int type : {1, 3}) {
            Results got;
            EXPECT_EQ(callDriver(type, c.samples.data(), static_cast<int>(c.samples.size()),
                                 c.settings, got),
                      c.rc);
            expectSameResults(got, want);
        }
    }
}

// -4 is a guard on the code range that finite input never reaches: every
// correction saturates at 127 steps before it is encoded. No case here.

// 1001 whole-code samples over 50000 counts in 360-degree mode: steps 2 to 4
// succeed for every level used below.
std::vector<double> clampSeries() {
    std::vector<double> x(1001);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1000.0 + 50.0 * static_cast<double>(i);
    return x;
}

struct ClampCase {
    double low, high;
    int rc;
    double clampLow, clampHigh, clampCode;
};

// 41942 is 62.5995 % (63.9994 low steps, rounded down), 41943 is 62.6008 % (64.0009);
// 23593 is 37.4005 % (63.9994 high steps), 23592 is 37.3992 % (64.0009).
const ClampCase kClampCases[] = {
    {41942, 65535, 0, 61.7, 95.0, 63},
    {41943, 65535, -1, U, U, U},
    {0, 23593, 0, 5.0, 38.300000000000004, 16128},
    {0, 23592, -1, U, U, U},
};

TEST(Driver, ClampStageRunsLastForAnalogAndPwm) {
    const std::vector<double> x = clampSeries();
    for (const auto &c : kClampCases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        const Settings s{0, 0, c.low, c.high, 1};
        for (int type : {1, 2}) {
            Results got, want;
            EXPECT_EQ(callDriver(type, x.data(), static_cast<int>(x.size()), s, got), c.rc);
            EXPECT_EQ(calibrateByStages(type, x, s, want), c.rc);
            expectSameResults(got, want);
            // Everything before the clamps was written, whether or not they fail.
            for (double v : {got.angle, got.code, got.slope, got.gain})
                EXPECT_NE(qtest::bits(v), qtest::bits(U));
            for (int k = 0; k < 9; ++k) {
                EXPECT_NE(qtest::bits(got.values[k]), qtest::bits(U));
                EXPECT_NE(qtest::bits(got.codes[k]), qtest::bits(U));
            }
            EXPECT_BITS(got.clampLow, c.clampLow);
            EXPECT_BITS(got.clampHigh, c.clampHigh);
            EXPECT_BITS(got.clampCode, c.clampCode);
        }
    }
}

// Only 1 and 2 select the clamp stage; every other type writes 0, 100 and 0 even
// where the clamp stage would fail, and changes nothing else.
TEST(Driver, OutputTypesOtherThanAnalogAndPwmSkipTheClamps) {
    const std::vector<double> x = clampSeries();
    const int n = static_cast<int>(x.size());
    for (double low : {0.0, 41943.0}) {
        SCOPED_TRACE(low);
        const Settings s{0, 0, low, 65535, 1};
        Results analog, pwm;
        const int rcAnalog = callDriver(1, x.data(), n, s, analog);
        EXPECT_EQ(callDriver(2, x.data(), n, s, pwm), rcAnalog);
        expectSameResults(pwm, analog);

        Results want = analog;
        want.clampLow = 0.0;
        want.clampHigh = 100.0;
        want.clampCode = 0.0;
        for (int type : {3, 0, 4, 7, -1, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(type);
            Results got;
            EXPECT_EQ(callDriver(type, x.data(), n, s, got), 0);
            expectSameResults(got, want);
        }
    }
}

// Outside 360-degree mode the offset code is written by the side of 180 degrees
// the offset angle lies on, but decoded by invertOutput: an even ramp 0..30000
// with either flag on simulates to all zeros, and the driver still succeeds.
TEST(Driver, FlagsOutside360ModeCanSimulateToZero) {
    std::vector<double> x(3001);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 10.0 * static_cast<double>(i);
    const int n = static_cast<int>(x.size());
    const double zero[9] = {};
    std::vector<double> pos0(x.size()), pos1(x.size());

    {
        SCOPED_TRACE("both flags off");
        Results r;
        ASSERT_EQ(callDriver(3, x.data(), n, {0, 0, 0, 65535, 0}, r), 0);
        EXPECT_BITS(r.code, 9216.0);
        EXPECT_BITS(r.gain, 2236.0);
        // Offset 0 degrees, gain 2236/1024: pos0 = floor(2.18359375 s).
        ASSERT_EQ(QARNEVOL_Pos0_Pos1(0, 0, 0, zero, r.code, r.gain, x.data(), n, pos0.data(),
                                     pos1.data()),
                  0);
        for (std::size_t i = 0; i < x.size(); i += 250)
            EXPECT_BITS(pos0[i], std::floor(2.18359375 * x[i]));
        EXPECT_BITS(pos0.back(), 65507.0);
    }
    const Settings flagged[] = {{0, 1, 0, 65535, 0}, {1, 0, 0, 65535, 0}};
    for (const Settings &s : flagged) {
        SCOPED_TRACE(testing::Message() << "reverse " << s.reverse << " invert " << s.invert);
        Results r;
        ASSERT_EQ(callDriver(3, x.data(), n, s, r), 0);
        EXPECT_BITS(r.code, 8278.0);
        EXPECT_BITS(r.gain, 6332.0);
        ASSERT_EQ(QARNEVOL_Pos0_Pos1(0, s.reverse, s.invert, zero, r.code, r.gain, x.data(), n,
                                     pos0.data(), pos1.data()),
                  0);
        // The negative gain times a zero difference is a negative zero, which the
        // clamp keeps, since it is not below 0.
        int notNegativeZero = 0;
        for (double p : pos0) notNegativeZero += qtest::bits(p) != qtest::bits(-0.0);
        EXPECT_EQ(notNegativeZero, 0);
        // Against all zeros every node from 1 up saturates at +127; node 0 sits at
        // outputLow, where the zeros are exact.
        EXPECT_BITS(r.values[0], 0.0);
        EXPECT_BITS(r.codes[0], 0.0);
        for (int k = 1; k < 9; ++k) {
            EXPECT_BITS(r.values[k], 127.0);
            EXPECT_BITS(r.codes[k], 127.0);
        }
    }
}

}  // namespace
