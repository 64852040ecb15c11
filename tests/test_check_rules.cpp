// The check's small rules on hand-made values: which value an output is held at,
// and which of equal largest deviations is reported.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "check/check.h"

namespace {

using qarnevol::check::heldShare;
using qarnevol::check::Largest;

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
    const auto largest = [](const Case &c, auto summary) {
        for (std::uint64_t p = 0; p < c.deviation.size(); ++p) summary.add(p, c.deviation[p]);
        EXPECT_EQ(summary.at, c.at);
        EXPECT_EQ(summary.best, 100.0 / 65535.0 * 100.0);
    };
    for (const Case &c : cases) {
        if (c.backwards) {
            largest(c, Largest<true>{});
        } else {
            largest(c, Largest<false>{});
        }
    }
}

}  // namespace
