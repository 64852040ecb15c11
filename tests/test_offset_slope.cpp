/*
 * Checks QARNEVOL_Offset_Slope against a table of end samples, direction flags, level limits and
 * 360 mode, comparing the return code and each of its four outputs. Every output starts as the
 * marker U, so a row that expects U proves nothing was written on that path. Further tests pin the
 * accepted count range to 2 through 5000, show that a bad count is rejected before the array is
 * read, and show how flag values are read.
 */
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Marker that the tests put into each output beforehand; an output still equal to it was never
// written.
const double U = kUntouched;

struct OffsetSlopeCase {
    const char *why;
    std::vector<double> samples;
    // Flags and the level range passed straight through; low and high are the output levels for
    // the start and end samples.
    double reverse, invert, low, high, mode360;
    int rc;
    // Expected outputs, with U for one that must stay untouched. In the rows where the gain fits,
    // it is the floor of |slope| times 1024, plus 4096 when the slope is negative: 65535 / 30000 =
    // 2.1845, times 1024 is 2236.9, giving 2236, and the inverted ramp gives 2236 + 4096 = 6332.
    double angle, code, slope, gain;
};

// Only the end samples matter; the middle ones are there to be ignored.
const OffsetSlopeCase kCases[] = {
    {"ramp, line rises", {0, 15000, 30000}, 0, 0, 0, 65535, 0, 0, 0.0, 9216, 2.1845, 2236},
    {"ramp, inverted", {0, 15000, 30000}, 0, 1, 0, 65535, 0, 0, 164.794921875, 8278, -2.1845, 6332},
    {"ramp, reversed", {0, 15000, 30000}, 1, 0, 0, 65535, 0, 0, 164.794921875, 8278, -2.1845, 6332},
    {"ramp, 360", {0, 15000, 30000}, 0, 0, 0, 65535, 1, 0, 0.0, 0, 2.1845, 2236},
    {"ramp, 360 inverted", {0, 15000, 30000}, 0, 1, 0, 65535, 1, 0, 195.1995849609375, 8883, -2.1845, 6332},
    {"360 run wraps to 15535", {60000, 10000}, 0, 0, 4000, 60000, 1, 0, 329.58984375, 14722, 56000.0 / 15535.0, 3691},
    {"360 zero crossing below 0 wraps", {100, 30000}, 0, 0, 4000, 60000, 1, 0, 0.54931640625, 15875, 56000.0 / 29900.0, 1917},
    {"offset angle exactly 180", {32768, 50000}, 0, 0, 0, 30000, 0, 0, 180.0, 0, 30000.0 / 17232.0, 1782},
    {"gain 4096 is too steep", {0, 16383}, 0, 0, 0, 65535, 0, -2, 0.0, 9216, 65535.0 / 16383.0, 4096},
    {"gain 4095 fits", {0, 16384}, 0, 0, 0, 65535, 0, 0, 0.0, 9216, 65535.0 / 16384.0, 4095},
    {"negative gain 8192", {0, 16383}, 0, 1, 0, 65535, 0, -2, 89.9945068359375, 8704, -(65535.0 / 16383.0), 8192},
    {"negative gain 8191", {0, 16384}, 0, 1, 0, 65535, 0, 0, 90.0, 8704, -(65535.0 / 16384.0), 8191},
    {"flat line: infinite offset", {0, 30000}, 0, 0, 30000, 30000, 0, -3, -INFINITY, INFINITY, 0.0, 0},
    {"flat inverted line: the angle's other form is +inf", {0, 30000}, 0, 1, 30000, 30000, 0, -3, INFINITY, INFINITY, -0.0, -0.0},
    {"flat line in 360 mode", {0, 30000}, 0, 0, 30000, 30000, 1, 0, 0.0, 0, 0.0, 0},
    {"flat inverted line in 360 mode", {0, 30000}, 0, 1, 30000, 30000, 1, 0, 195.1995849609375, 0, -0.0, -0.0},
    {"low above high, angle far off", {0, 30000}, 0, 0, 43000, 42000, 0, -3, 7086.181640625, 39288, -1.0 / 30.0, 4130},
    {"levels at their limits", {0, 30000}, 0, 0, 43000, 22000, 0, 0, 337.4372209821429, 895, -0.7, 4812},
    {"e - s = 1e-15 has a span: too steep", {0, 1e-15}, 0, 0, 0, 65535, 0, -2, 0.0, 9216, 65535.0 / 1e-15, std::floor(65535.0 / 1e-15 * 1024.0)},
    {"middle sample out of range", {0, 70000, -5, 30000}, 0, 0, 0, 65535, 0, 0, 0.0, 9216, 2.1845, 2236},
    {"ends equal", {5, 9, 5}, 0, 0, 0, 65535, 0, -7, U, U, U, U},
    {"ends equal, 360", {5, 9, 5}, 0, 0, 0, 65535, 1, -7, U, U, U, U},
    {"360 end equals start rounded down", {100.5, 100}, 0, 0, 0, 65535, 1, -2, 100.5 * 0x1p-16, U, U, U},
    {"360 run of a whole turn", {0, 65535}, 0, 0, 0, 65535, 1, -2, 0.0, U, U, U},
    {"360 run of a whole turn back", {65535, 0}, 0, 0, 0, 65535, 1, -2, 65535.0 * 0x1p-16, U, U, U},
    {"low below 0", {0, 30000}, 0, 0, -0.5, 65535, 0, -1, U, U, U, U},
    {"low above 43000", {0, 30000}, 0, 0, 43000.5, 65535, 0, -1, U, U, U, U},
    {"high below 22000", {0, 30000}, 0, 0, 0, 21999.5, 0, -1, U, U, U, U},
    {"high above 65535", {0, 30000}, 0, 0, 0, 65535.5, 0, -1, U, U, U, U},
    {"low NaN", {0, 30000}, 0, 0, kNaN, 65535, 0, -1, U, U, U, U},
    {"high NaN", {0, 30000}, 0, 0, 0, kNaN, 0, -1, U, U, U, U},
    {"start sample negative", {-1, 30000}, 0, 0, 0, 65535, 0, -1, U, U, U, U},
    {"end sample above 65535", {0, 65536}, 0, 0, 0, 65535, 0, -1, U, U, U, U},
    {"end sample NaN", {0, kNaN}, 0, 0, 0, 65535, 0, -1, U, U, U, U},
    {"reversed: start is the NaN last sample", {0, kNaN}, 1, 0, 0, 65535, 1, -1, U, U, U, U},
};

TEST(OffsetSlope, Table) {
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.why);
        // All four outputs start as U, so a failing row can show exactly which outputs were
        // written before the failure.
        double angle = U, code = U, slope = U, gain = U;
        const int rc = QARNEVOL_Offset_Slope(c.samples.data(), static_cast<int>(c.samples.size()),
                                             c.reverse, c.invert, c.low, c.high, c.mode360,
                                             &angle, &code, &slope, &gain);
        EXPECT_EQ(rc, c.rc);
        // Rows tell -0.0 from 0.0 and expect infinities, so each output is checked with
        // EXPECT_BITS rather than a numeric tolerance.
        EXPECT_BITS(angle, c.angle);
        EXPECT_BITS(code, c.code);
        EXPECT_BITS(slope, c.slope);
        EXPECT_BITS(gain, c.gain);
    }
}

// Counts are tested before the array is touched: a null array must not be read.
TEST(OffsetSlope, BadCountsReadNothingAndWriteNothing) {
    // The array has 5001 elements with the ends 0 and 30000, so the call with a real array differs
    // from the null call only in the pointer.
    const double samples[5001] = {0.0, 30000.0};
    for (int count : {1, 0, -1, 5001, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(count);
        double angle = U, code = U, slope = U, gain = U;
        // The null and non-null calls must both return -1 for the same count, which shows the
        // count is rejected before the array is dereferenced.
        EXPECT_EQ(QARNEVOL_Offset_Slope(nullptr, count, 0, 0, 0, 65535, 0, &angle, &code, &slope, &gain), -1);
        EXPECT_EQ(QARNEVOL_Offset_Slope(samples, count, 0, 0, 0, 65535, 0, &angle, &code, &slope, &gain), -1);
        for (double v : {angle, code, slope, gain}) EXPECT_BITS(v, U);
    }
}

TEST(OffsetSlope, CountLimitsAreAccepted) {
    std::vector<double> samples(5000, 20000.0);
    samples.front() = 0.0;
    samples.back() = 30000.0;
    for (int count : {2, 5000}) {
        // Puts the end value at the last counted index, so count 2 and count 5000 both see ends 0
        // and 30000 and ignore the 20000 middle.
        samples[static_cast<size_t>(count) - 1] = 30000.0;
        double angle = U, code = U, slope = U, gain = U;
        EXPECT_EQ(QARNEVOL_Offset_Slope(samples.data(), count, 0, 0, 0, 65535, 0, &angle, &code, &slope, &gain), 0);
        // floor(65535 / 30000 * 1024) = floor(2236.9) = 2236, the same as the plain ramp row.
        EXPECT_BITS(gain, 2236.0);
    }
}

// A flag is on unless it equals 0.0: -0.0 is off, NaN is on.
TEST(OffsetSlope, FlagValues) {
    const double samples[] = {0, 30000};
    double a = U, c = U, s = U, g = U;
    // Every flag set to -0.0 gives code 9216, the plain ramp result, so -0.0 reads as off.
    ASSERT_EQ(QARNEVOL_Offset_Slope(samples, 2, -0.0, -0.0, 0, 65535, -0.0, &a, &c, &s, &g), 0);
    EXPECT_BITS(c, 9216.0);
    // A NaN invert flag gives 8278, the inverted ramp's code, so NaN reads as on.
    ASSERT_EQ(QARNEVOL_Offset_Slope(samples, 2, 0, kNaN, 0, 65535, 0, &a, &c, &s, &g), 0);
    EXPECT_BITS(c, 8278.0);
    // Invert 0.5 with a NaN mode360 gives 8883, the code of the 360 inverted ramp row.
    ASSERT_EQ(QARNEVOL_Offset_Slope(samples, 2, 0, 0.5, 0, 65535, kNaN, &a, &c, &s, &g), 0);
    EXPECT_BITS(c, 8883.0);
}

}  // namespace
