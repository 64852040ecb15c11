/*
 * Tests QARNEVOL_Clamps, which takes a wanted low and high percent. On success it returns 0 and
 * writes clamp levels on a 0.9-percent grid, plus a code that packs both step counts. On failure
 * it returns -1 and leaves all three outputs as they were.
 */
#include <cmath>
#include <limits>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;
// Every output is preset to U before the call, so a rejected case expecting U back bit for bit
// shows that nothing was written.
const double U = kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ClampCase {
    double low, high;
    int rc;
    // The code holds the high step count times 256 plus the low step count: L 10, H 20 gives
    // 20*256+10 = 5130.
    double lowOut, highOut, code;
    const char *why;
};

// Rounding widens the band outward: low 14.5 takes 10 steps, 10*0.9+5 = 14.0, and high 77.3 takes
// 19, (100-19)*0.9+5 = 77.9.
const ClampCase kCases[] = {
    {5.0, 95.0, 0, 5.0, 95.0, 0, "full band"},
    {14.0, 77.0, 0, 14.0, 77.0, 5130, "L 10, H 20"},
    {14.5, 77.3, 0, 14.0, 77.9, 4874, "rounded down: L 10, H 19"},
    {6.8, 95.0, 0, 6.8, 95.0, 2, "a is 1.9999999999999998: within the tolerance of 2"},
    {5.9, 95.0, 0, 5.9, 95.0, 1, "a just above 1"},
    {5.899995, 95.0, 0, 5.9, 95.0, 1, "a is 0.9999944, within 1e-05 of 1"},
    {5.89998, 95.0, 0, 5.0, 95.0, 0, "a is 0.9999778, not within 1e-05"},
    {62.5, 95.0, 0, 61.7, 95.0, 63, "63 low steps fit"},
    {5.0, 37.5, 0, 5.0, 38.300000000000004, 16128, "63 high steps fit"},
    {62.6, 95.0, -1, U, U, U, "64 low steps"},
    {5.0, 37.4, -1, U, U, U, "64 high steps"},
    {50.0, 50.0, -1, U, U, U, "not in order"},
    {60.0, 50.0, -1, U, U, U, "reversed"},
    {4.99, 50.0, -1, U, U, U, "low below 5"},
    {10.0, 95.01, -1, U, U, U, "high above 95"},
    {kNaN, 50.0, -1, U, U, U, "low NaN"},
    {10.0, kNaN, -1, U, U, U, "high NaN"},
    {-INFINITY, 50.0, -1, U, U, U, "low -inf"},
    {10.0, INFINITY, -1, U, U, U, "high +inf"},
};

TEST(Clamps, Table) {
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.why);
        double lowOut = U, highOut = U, code = U;
        EXPECT_EQ(QARNEVOL_Clamps(c.low, c.high, &lowOut, &highOut, &code), c.rc);
        EXPECT_BITS(lowOut, c.lowOut);
        EXPECT_BITS(highOut, c.highOut);
        EXPECT_BITS(code, c.code);
    }
}

// Every accepted pair lands on the grid: the code's layout and the levels agree,
// and the clamps lie outside the wanted band apart from the 1e-05 tolerance.
TEST(Clamps, GridAndLayoutOnASweep) {
    for (int i = 0; i <= 900; ++i) {
        for (int j = 0; j <= 900; j += 7) {
            const double low = 5.0 + i * 0.1, high = 5.0 + j * 0.1 + 0.05;
            double lo = U, hi = U, code = U;
            const int rc = QARNEVOL_Clamps(low, high, &lo, &hi, &code);
            if (rc != 0) continue;
            const int c = static_cast<int>(code);
            // The code must be a whole number before its bits are split.
            ASSERT_EQ(code, c);
            // Only two 6-bit fields may be set, low in bits 0-5 and high in bits 8-13.
            ASSERT_EQ(c & ~0x3F3F, 0);
            const int l = c & 63, h = c >> 8;
            EXPECT_BITS(lo, l * 0.9 + 5.0);
            EXPECT_BITS(hi, (100.0 - h) * 0.9 + 5.0);
            // A clamp may fall inside the wanted band by no more than 1e-5.
            EXPECT_LE(lo, low + 1e-5);
            EXPECT_GE(hi, high - 1e-5);
        }
    }
}

}  // namespace
