/*
 * Checks the version export and the two scale conversions between raw codes 0..65535 and percent,
 * comparing each result bit for bit so that a -0.0 or a last-bit drift counts as a failure.
 */
#include <cmath>
#include <limits>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

TEST(Version, IsTheDoubleNearest191) { EXPECT_BITS(QARNEVOL_GetDllVersion(), 1.91); }

// One table row: the input, the output type passed, and the exact expected result.
struct ConversionCase {
    double in;
    int outputType;
    double out;
};

TEST(RawToPercent, Table) {
    // Types 1 and 2 map 0..65535 onto 5..95 percent and every other type listed onto 0..100; for
    // example, 70000 at type 1 gives 5 + 70000 * 90 / 65535.
    const ConversionCase cases[] = {
        {0.0, 1, 5.0}, {0.0, 2, 5.0}, {0.0, 3, 0.0}, {0.0, 0, 0.0},
        {65535.0, 1, 95.0}, {65535.0, 2, 95.0}, {65535.0, 3, 100.0}, {65535.0, -1, 100.0},
        {32767.5, 1, 50.0}, {32767.5, 3, 50.0}, {32767.5, 7, 50.0},
        {-655.35, 3, -1.0},                       // extrapolated, not clamped
        {70000.0, 1, 101.13183794918746},         // about 101.13
        {-0.0, 3, -0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " type " << c.outputType);
        EXPECT_BITS(QARNEVOL_RawToPercent(c.in, c.outputType), c.out);
    }
}

TEST(PercentToRaw, Table) {
    // The inverse of the same bands: 0 percent at type 1 gives (0 - 5) * 65535 / 90 = -3640.83.
    const ConversionCase cases[] = {
        {5.0, 1, 0.0}, {5.0, 2, 0.0}, {0.0, 3, 0.0}, {0.0, 4, 0.0},
        {95.0, 1, 65535.0}, {95.0, 2, 65535.0}, {100.0, 3, 65535.0}, {100.0, 0, 65535.0},
        {50.0, 1, 32767.5}, {50.0, 3, 32767.5},
        {0.0, 1, -3640.8333333333335},            // below the band: extrapolated
        {100.0, 1, 69175.833333333328},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " type " << c.outputType);
        EXPECT_BITS(QARNEVOL_PercentToRaw(c.in, c.outputType), c.out);
    }
}

// The two directions are not exact inverses; hosts that round-trip see this.
TEST(Conversions, RoundTripIsNotExact) {
    EXPECT_BITS(QARNEVOL_PercentToRaw(QARNEVOL_RawToPercent(1.0, 1), 1), 0.9999999999999966);
    EXPECT_BITS(QARNEVOL_PercentToRaw(QARNEVOL_RawToPercent(15.0, 3), 3), 14.999999999999998);
}

// NaN is checked with isnan rather than by bits; infinities keep their sign.
TEST(Conversions, NaNAndInfinityPassThrough) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(QARNEVOL_RawToPercent(nan, 1)));
    EXPECT_TRUE(std::isnan(QARNEVOL_PercentToRaw(nan, 3)));
    EXPECT_BITS(QARNEVOL_RawToPercent(INFINITY, 2), INFINITY);
    EXPECT_BITS(QARNEVOL_PercentToRaw(-INFINITY, 3), -INFINITY);
}

}  // namespace
