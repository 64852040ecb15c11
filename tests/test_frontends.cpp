#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::callDriver;
using qtest::callFrontEnd;
using qtest::expectSameResults;
using qtest::FrontEnd;
using qtest::kAnalog;
using qtest::kPwm;
using qtest::kSent;
using qtest::kUntouched;
using qtest::Results;
using qtest::Settings;
const double U = kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

const Settings kSettings360{0, 0, 2000, 63000, 1};
const Settings kSettingsLinear{0, 0, 2000, 63000, 0};

struct ConversionCase {
    FrontEnd fe;
    double sample, raw;
    const char *why;
};

// Supply 5 V for the analog rows.
const ConversionCase kConversions[] = {
    {kAnalog, 0.25, 0, "5 % of the supply"},
    {kAnalog, 4.75, 65535, "95 % of the supply"},
    {kAnalog, 2.5, 32768, "32767.5, half away from zero"},
    {kAnalog, 1.0, 10923, "10922.5"},
    {kAnalog, 4.3, 58982, "58981.5 when multiplied before dividing; 58981 the other way"},
    {kPwm, 50.0, 32768, "32767.5"},
    {kPwm, 5.0, 0, "bottom of the band"},
    {kPwm, 95.0, 65535, "top of the band"},
    {kPwm, 2.0, -2185, "-2184.5: passed on below the scale"},
    {kPwm, 100.0, 69176, "69175.83: passed on above the scale"},
    {kPwm, -0.0, -3641, "negative zero is not below 0"},
    {kSent, 4095.0, 65535, "full scale"},
    {kSent, 2048.0, 32776, "32775.50018"},
    {kSent, 1.0, 16, "16.0037"},
    {kSent, 0.5, 8, "fractions are accepted"},
    {kSent, -0.0, -0.0, "negative zero passes and stays negative"},
};

TEST(FrontEnds, ConvertToRawCodes) {
    for (const auto &c : kConversions) {
        SCOPED_TRACE(testing::Message() << name(c.fe) << " " << c.sample << ": " << c.why);
        EXPECT_BITS(qtest::rawCodes(c.fe, &c.sample, 1, 5.0)[0], c.raw);
    }
}

// Through the exports, every series of three of the example samples calibrates
// exactly like the driver on the codes above, with the front end's output type:
// the clamp stage for analog (1) and PWM (2), none for SENT (3).
TEST(FrontEnds, CalibrateTheConvertedCodesWithTheirOutputType) {
    for (FrontEnd fe : {kAnalog, kPwm, kSent}) {
        std::vector<ConversionCase> rows;
        for (const auto &c : kConversions)
            if (c.fe == fe) rows.push_back(c);
        const int outputType = fe == kAnalog ? 1 : fe == kPwm ? 2 : 3;
        int successes = 0;
        for (const auto &a : rows)
            for (const auto &b : rows)
                for (const auto &c : rows)
                    for (const Settings &s : {kSettings360, kSettingsLinear}) {
                        SCOPED_TRACE(testing::Message() << name(fe) << " " << a.sample << ", "
                                                        << b.sample << ", " << c.sample
                                                        << " mode360 " << s.mode360);
                        const double samples[3] = {a.sample, b.sample, c.sample};
                        const double raw[3] = {a.raw, b.raw, c.raw};
                        Results got, want;
                        const int rc = callFrontEnd(fe, samples, 3, 5.0, s, got);
                        EXPECT_EQ(rc, callDriver(outputType, raw, 3, s, want));
                        expectSameResults(got, want);
                        if (rc == 0) {
                            ++successes;
                            // 2000 is 7.75 % (3.05 low steps), 63000 is 91.52 % (3.87
                            // high steps): code 3 x 256 + 3.
                            EXPECT_BITS(got.clampCode, fe == kSent ? 0.0 : 771.0);
                        }
                    }
        EXPECT_GT(successes, 20) << name(fe);
    }
}

struct RejectionCase {
    FrontEnd fe;
    double supply;
    std::vector<double> samples;
    int rc;
    const char *why;
};

// A front end's own failure comes from the first failing sample in index order,
// and within a sample -1 before -8 before -9.
const RejectionCase kRejections[] = {
    {kAnalog, 5.0, {0.2499, 2.5}, -8, "below 5 %"},
    {kAnalog, 5.0, {2.5, 4.7501}, -9, "above 95 %"},
    {kAnalog, 5.0, {-0.1, 2.5}, -1, "negative: -1, not -8"},
    {kAnalog, 5.0, {4.8, -1.0}, -9, "the lower index decides"},
    {kAnalog, 5.0, {2.5, 0.1, 4.9}, -8, "the lower index decides"},
    {kAnalog, 5.0, {2.5, 4.9, 0.1}, -9, "the lower index decides"},
    {kAnalog, 5.0, {2.5, -0.0}, -8, "negative zero is not below 0"},
    {kAnalog, 5.0, {kNaN, 0.1}, -1, "NaN is rejected as out of range"},
    {kAnalog, 5.0, {0.1, kNaN}, -8, "the lower index decides"},
    {kAnalog, 5.0, {2.5, kInf}, -9, "infinite voltage"},
    {kAnalog, 5.0, {2.5, -kInf}, -1, "negative infinite voltage"},
    // An infinite supply passes its test; 5 % of it is infinite too, so every
    // finite voltage that is not negative lies below it.
    {kAnalog, kInf, {1.0, 4.0}, -8, "infinite supply"},
    {kAnalog, kInf, {-1.0, 4.0}, -1, "infinite supply, negative voltage"},
    {kAnalog, 1e-300, {1.0, 4.0}, -9, "tiny supply"},
    {kPwm, 5.0, {100.5, 50.0}, -1, "duty cycle above 100"},
    {kPwm, 5.0, {50.0, 100.5}, -1, "duty cycle above 100 at the end"},
    {kPwm, 5.0, {50.0, 60.0, -0.1, 70.0}, -1, "negative duty cycle in the middle"},
    {kPwm, 5.0, {50.0, kNaN}, -1, "NaN"},
    {kPwm, 5.0, {50.0, kInf}, -1, "infinite"},
    {kSent, 5.0, {4095.5, 0.0}, -1, "above 4095"},
    {kSent, 5.0, {0.0, 2000.0, -0.5, 4095.0}, -1, "negative in the middle"},
    {kSent, 5.0, {kNaN, 100.0}, -1, "NaN"},
    {kSent, 5.0, {1.0, kInf}, -1, "infinite"},
};

TEST(FrontEnds, OwnRejectionsWriteNothing) {
    for (const auto &c : kRejections) {
        SCOPED_TRACE(testing::Message() << name(c.fe) << ": " << c.why);
        Results r;
        EXPECT_EQ(callFrontEnd(c.fe, c.samples.data(), static_cast<int>(c.samples.size()),
                               c.supply, kSettings360, r),
                  c.rc);
        expectSameResults(r, Results{});
    }
}

// Both tests come before the first sample: a null array is never read.
TEST(FrontEnds, BadCountOrSupplyFailsBeforeReadingSamples) {
    for (FrontEnd fe : {kAnalog, kPwm, kSent}) {
        for (int count : {1, 0, -1, 5001, INT_MIN}) {
            SCOPED_TRACE(testing::Message() << name(fe) << " count " << count);
            Results r;
            EXPECT_EQ(callFrontEnd(fe, nullptr, count, 5.0, kSettings360, r), -1);
            expectSameResults(r, Results{});
        }
    }
    for (double supply : {0.0, -0.0, -5.0, kNaN, -kInf}) {
        SCOPED_TRACE(testing::Message() << "supply " << supply);
        Results r;
        EXPECT_EQ(callFrontEnd(kAnalog, nullptr, 2, supply, kSettings360, r), -1);
        expectSameResults(r, Results{});
    }
}

// A travel of n measurements, rising from raw code 2000 to 58000 with a bow.
std::vector<double> travel(FrontEnd fe, int n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n - 1);
        const double raw = 2000.0 + 56000.0 * x + 400.0 * std::sin(3.141592653589793 * x);
        v[static_cast<std::size_t>(i)] = fe == kAnalog ? 0.25 + raw / 65535.0 * 4.5
                                       : fe == kPwm    ? 5.0 + raw / 65535.0 * 90.0
                                                       : raw / 65535.0 * 4095.0;
    }
    return v;
}

// Long series, whose measurements are tested several at a time: one changed
// measurement at the ends, next to them and in the middle gives the front end's
// own code with nothing written, or, where the front end passes it, the driver's
// result on the converted codes; of two failing ones the lower index decides.
TEST(FrontEnds, LongSeriesTakeTheFirstBadMeasurementWhereverItLies) {
    struct Case {
        FrontEnd fe;
        double value;
        int ownRc;  // the front end's own code, or 0 where it passes the value on
        const char *why;
    };
    const Case cases[] = {
        {kAnalog, 0.2499, -8, "below 5 %"},
        {kAnalog, 4.7501, -9, "above 95 %"},
        {kAnalog, -0.0, -8, "negative zero is below 5 %, not below 0"},
        {kAnalog, -1.0, -1, "negative"},
        {kAnalog, kNaN, -1, "NaN"},
        {kAnalog, 0.25, 0, "exactly 5 %"},
        {kAnalog, 4.75, 0, "exactly 95 %"},
        {kPwm, 100.5, -1, "above 100"},
        {kPwm, -0.5, -1, "negative"},
        {kPwm, kInf, -1, "infinite"},
        {kPwm, 4.9999, 0, "below 5 %, converts to -0.0: in range"},
        {kPwm, 95.0001, 0, "above 95 %, converts to 65535: in range"},
        {kPwm, 2.0, 0, "converts below the scale: the driver's -1"},
        {kPwm, 100.0, 0, "converts above the scale: the driver's -1"},
        {kPwm, -0.0, 0, "negative zero is not below 0: the driver's -1"},
        {kSent, 4095.5, -1, "above 4095"},
        {kSent, -kInf, -1, "negative infinite"},
        {kSent, -0.0, 0, "negative zero"},
        {kSent, 4095.0, 0, "full scale"},
    };
    const int outputType[] = {1, 2, 3};
    for (int n : {5000, 4999, 37}) {
        for (const Case &c : cases) {
            const std::vector<double> base = travel(c.fe, n);
            for (int at : {0, 1, 2, n / 2, n - 3, n - 2, n - 1}) {
                SCOPED_TRACE(testing::Message() << name(c.fe) << " " << c.value << " at " << at
                                                << " of " << n << ": " << c.why);
                std::vector<double> v = base;
                v[static_cast<std::size_t>(at)] = c.value;
                Results got, want;
                const int rc = callFrontEnd(c.fe, v.data(), n, 5.0, kSettingsLinear, got);
                if (c.ownRc != 0) {
                    EXPECT_EQ(rc, c.ownRc);
                    expectSameResults(got, Results{});
                } else {
                    const std::vector<double> raw = qtest::rawCodes(c.fe, v.data(), n, 5.0);
                    EXPECT_EQ(rc, callDriver(outputType[c.fe], raw.data(), n, kSettingsLinear,
                                             want));
                    expectSameResults(got, want);
                }
            }
        }
        // Two failing measurements of different codes, in either order.
        for (int at : {0, 1, n / 2, n - 2}) {
            for (bool belowFirst : {true, false}) {
                SCOPED_TRACE(testing::Message() << "analog, bad at " << at << " and " << at + 1
                                                << " of " << n);
                std::vector<double> v = travel(kAnalog, n);
                v[static_cast<std::size_t>(at)] = belowFirst ? 0.1 : 4.9;
                v[static_cast<std::size_t>(at) + 1u] = belowFirst ? 4.9 : 0.1;
                Results r;
                EXPECT_EQ(callFrontEnd(kAnalog, v.data(), n, 5.0, kSettingsLinear, r),
                          belowFirst ? -8 : -9);
                expectSameResults(r, Results{});
            }
        }
    }
}

// Codes outside the scale that a PWM front end passes on fail in the driver, which
// has zeroed the linearization codes first; that tells its -1 from the front
// end's own.
TEST(FrontEnds, DriverFailuresComeBackUnchanged) {
    struct Case {
        FrontEnd fe;
        std::vector<double> samples;
        int rc;
        bool firstStageWrote;
        const char *why;
    };
    const Case cases[] = {
        {kPwm, {2.0, 50.0, 90.0}, -1, false, "first sample converts to -2185"},
        {kPwm, {10.0, 50.0, 100.0}, -1, false, "last sample converts to 69176"},
        {kPwm, {10.0, 2.0, 90.0}, -1, true, "middle sample: the simulation rejects it"},
        {kAnalog, {1.0, 3.0, 1.0}, -7, false, "equal ends"},
        {kSent, {100.0, 3000.0, 100.0}, -7, false, "equal ends"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Results got;
        EXPECT_EQ(callFrontEnd(c.fe, c.samples.data(), static_cast<int>(c.samples.size()), 5.0,
                               kSettingsLinear, got),
                  c.rc);
        for (double code : got.codes) EXPECT_BITS(code, 0.0);
        for (double v : got.values) EXPECT_BITS(v, U);
        EXPECT_BITS(got.clampCode, U);
        EXPECT_EQ(qtest::bits(got.gain) != qtest::bits(U), c.firstStageWrote);
    }
}

}  // namespace
