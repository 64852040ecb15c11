// End to end: a synthetic sensor with a known smooth nonlinearity, measured through
// each front end, calibrated, and simulated with the codes found. The linearization
// must take most of the nonlinearity out of the output.
#include <cmath>
#include <cstdio>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::FrontEnd;
using qtest::kAnalog;
using qtest::kPwm;
using qtest::kSent;

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamples = 1500;
constexpr double kLow = 1000.0, kHigh = 64000.0;

// The sensor's uncalibrated output in 360-degree operation: the input angle in
// counts over a travel of 50000 counts from 20000, wrapping past the top of the
// 16-bit scale, with an S-shaped error of 700 counts.
double sensorRaw(int i) {
    const double t = static_cast<double>(i) / (kSamples - 1);
    const double angle = 20000.0 + 50000.0 * t + 700.0 * std::sin(2.0 * kPi * t);
    return std::fmod(angle, 65536.0);
}

// What the host measures of that output: volts on a 5 V supply to the millivolt,
// duty cycle to a hundredth of a percent, or the 12-bit SENT value.
double measure(FrontEnd fe, double raw) {
    switch (fe) {
    case kAnalog: return std::round((0.25 + raw * 4.5 / 65535.0) * 1000.0) / 1000.0;
    case kPwm: return std::round((5.0 + raw * 90.0 / 65535.0) * 100.0) / 100.0;
    case kSent: return std::round(raw * 4095.0 / 65535.0);
    }
    return 0.0;
}

struct Measurement {
    FrontEnd fe;
    double reverse, invert;
};

TEST(EndToEnd, LinearizationRemovesMostOfTheNonlinearity) {
    const Measurement setups[] = {
        {kAnalog, 0, 0}, {kPwm, 0, 0}, {kSent, 0, 0},
        {kAnalog, 0, 1}, {kPwm, 1, 0}, {kSent, 1, 1},
    };
    for (const Measurement &su : setups) {
        SCOPED_TRACE(testing::Message() << name(su.fe) << " reverse " << su.reverse
                                        << " invert " << su.invert);
        std::vector<double> measured(kSamples);
        // Reversed, the host recorded the same travel from its far end.
        for (int i = 0; i < kSamples; ++i)
            measured[i] = measure(su.fe, sensorRaw(su.reverse != 0.0 ? kSamples - 1 - i : i));

        qtest::Results r;
        const int rc = qtest::callFrontEnd(su.fe, measured.data(), kSamples, 5.0,
                                           {su.reverse, su.invert, kLow, kHigh, 1}, r);
        // The codes the front end calibrated on, for simulating the output below.
        const std::vector<double> raw = qtest::rawCodes(su.fe, measured.data(), kSamples, 5.0);
        ASSERT_EQ(rc, 0);

        std::vector<double> pos0(kSamples), pos1(kSamples);
        ASSERT_EQ(QARNEVOL_Pos0_Pos1(1, su.reverse, su.invert, r.codes, r.code, r.gain,
                                     raw.data(), kSamples, pos0.data(), pos1.data()),
                  0);

        // The wanted line: outputLow at the start of the travel and outputHigh at
        // its end, the travel starting at the last sample when reversed; inverted,
        // the line falls instead.
        const bool rises = (su.reverse != 0.0) == (su.invert != 0.0);
        const double step = (kHigh - kLow) / (kSamples - 1);
        double before = 0.0, after = 0.0;
        for (int i = 0; i < kSamples; ++i) {
            const double ideal = rises ? kLow + i * step : kHigh - i * step;
            before = std::fmax(before, std::fabs(pos0[i] - ideal));
            after = std::fmax(after, std::fabs(pos1[i] - ideal));
        }
        std::printf("[ e2e      ] %s, reverse %g, invert %g: largest deviation %.1f codes "
                    "before linearization, %.1f after\n",
                    name(su.fe), su.reverse, su.invert, before, after);
        // 700 counts of S-shape at a slope of 63000/50000 is about 880 output codes.
        EXPECT_GT(before, 700.0);
        EXPECT_LT(after * 3.0, before);
    }
}

}  // namespace
