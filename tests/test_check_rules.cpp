// The check's small rules on hand-made values: which value an output is held at,
// which of equal largest deviations is reported, and the fit's shortcuts for
// equally spaced samples against its general form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "check/check.h"

namespace {

using qarnevol::check::heldShare;
using qarnevol::check::Input;
using qarnevol::check::Largest;
using qarnevol::check::localFit;
using qarnevol::check::Work;

TEST(CheckRules, TheHeldShareIsThatOfTheValueHeldAtMostSamples) {
    struct Case {
        std::vector<double> values;
        double share;  // more than a half: flat
    };
    const Case cases[] = {
        {{5, 1, 5, 2, 5}, 0.6},        // never two alike in a row
        {{5, 5, 1, 5, 2}, 0.6},        // not in the middle one
        {{9, 9, 9, 1, 2}, 0.6},        // the largest value
        {{1, 1, 1, 7, 9}, 0.6},        // the smallest
        {{-0.0, 0.0, 4, 0.0}, 0.75},   // zeros of both signs are one value
        {{6, 6}, 1.0},
        {{NAN, NAN, NAN, 1}, 0.75},    // NaN sorts last and is counted as itself
    };
    for (const Case &c : cases) {
        std::vector<double> v = c.values;
        EXPECT_EQ(heldShare(v.data(), static_cast<std::uint32_t>(v.size())), c.share)
            << ::testing::PrintToString(c.values);
    }
    // Half is not more than half: whatever the middle value, not flat.
    for (std::vector<double> v : {std::vector<double>{3, 3, 1, 2}, std::vector<double>{6, 7}})
        EXPECT_LE(heldShare(v.data(), static_cast<std::uint32_t>(v.size())), 0.5);
}

TEST(CheckRules, TheLargestDeviationIsTheFirstAlongTheTravel) {
    // 100 and the next double above it are one value in percent of full scale: the first
    // along the travel is reported, which runs from the array's end when it is reversed.
    struct Case {
        std::vector<double> deviation;
        bool backwards;
        std::uint64_t at;
    };
    const double up = std::nextafter(100.0, 200.0);
    const Case cases[] = {{{100.0, up, 50.0}, false, 0}, {{-100.0, up, 50.0}, false, 0},
                          {{100.0, up, 50.0}, true, 1}, {{50.0, up, 100.0}, true, 2}};
    // Point by point, and all three points as one sample step.
    const auto largest = [](const Case &c, auto one, auto step) {
        const double line[3] = {0.0, 0.0, 0.0};
        for (std::uint64_t p = 0; p < c.deviation.size(); ++p)
            one.template add<1>(p, &c.deviation[p], line);
        step.template add<3>(0, c.deviation.data(), line);
        const auto &d = c.deviation;
        for (const auto &summary : {one.summary(1, &d[one.start()], line),
                                    step.summary(3, d.data(), line)}) {
            EXPECT_EQ(summary.at, c.at);
            EXPECT_EQ(summary.best, 100.0 / 65535.0 * 100.0);
        }
    };
    for (const Case &c : cases) {
        if (c.backwards) {
            largest(c, Largest<true>{}, Largest<true>{});
        } else {
            largest(c, Largest<false>{}, Largest<false>{});
        }
    }
}

TEST(CheckRules, TheFitOfEquallySpacedSamplesIsTheGeneralFit) {
    // Equally spaced samples take the carried window sums in the middle and one
    // window's sums near each end; positions 0..n-1 take every sample's own weights.
    // Both must give the same curve and spread, with whole and fractional codes, in
    // runs longer than the sums are carried, and with glitches near an end and inside.
    struct Case {
        std::uint32_t n, half;
        bool whole;
        std::vector<std::uint32_t> glitches;
    };
    const Case cases[] = {{1000, 50, true, {}},       {5000, 64, false, {}},
                          {1000, 2, true, {0, 500}},  {400, 20, false, {3, 200, 201, 398}},
                          {9, 4, true, {}},           {300, 64, true, {150}}};
    for (const Case &c : cases) {
        const std::uint32_t n = c.n;
        std::vector<double> y(n), keep(n, 1.0), positions(n), u(n), plain(2 * n), general(2 * n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i) / static_cast<double>(n - 1);
            const double v = 3000.0 + 50000.0 * x + 900.0 * std::sin(5.0 * x) + ((i * 7919) % 23);
            y[i] = c.whole ? std::round(v) : v + 0.37;
            positions[i] = static_cast<double>(i);
            u[i] = static_cast<double>(i);
        }
        for (std::uint32_t g : c.glitches) keep[g] = 0.0;
        Input in{};
        in.n = n;
        const Work w{u.data(), y.data(), keep.data(), nullptr, nullptr, nullptr};
        localFit(in, w, c.half, plain.data(), plain.data() + n);
        in.positions = positions.data();
        localFit(in, w, c.half, general.data(), general.data() + n);
        for (std::uint32_t i = 0; i < n; ++i) {
            ASSERT_NEAR(plain[i], general[i], 1e-7)
                << "n " << n << " half " << c.half << " sample " << i;
            ASSERT_NEAR(plain[n + i], general[n + i], 1e-9) << "spread, n " << n << " sample " << i;
        }
    }
}

}  // namespace
