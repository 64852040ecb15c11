#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;
const double U = kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using Codes = std::array<double, 9>;
const Codes kZero = {0, 0, 0, 0, 0, 0, 0, 0, 0};
const Codes kMinusZero = {128, 128, 128, 128, 128, 128, 128, 128, 128};   // sign bit, no magnitude

struct SimCase {
    const char *why;
    double mode360, reverse, invert;
    Codes codes;
    double offsetCode, gainCode;
    std::vector<double> samples;
    int rc;
    std::vector<double> pos0, pos1;   // U where the element must stay untouched
};

// Two guard elements after each output array catch a write past sampleCount.
void check(const SimCase &c) {
    SCOPED_TRACE(c.why);
    const size_t n = c.samples.size();
    ASSERT_EQ(c.pos0.size(), n);
    ASSERT_EQ(c.pos1.size(), n);
    std::vector<double> pos0(n + 2, U), pos1(n + 2, U);
    EXPECT_EQ(QARNEVOL_Pos0_Pos1(c.mode360, c.reverse, c.invert, c.codes.data(), c.offsetCode,
                                 c.gainCode, c.samples.data(), static_cast<int>(n), pos0.data(),
                                 pos1.data()),
              c.rc);
    for (size_t j = 0; j < n; ++j) {
        SCOPED_TRACE(j);
        EXPECT_BITS(pos0[j], c.pos0[j]);
        EXPECT_BITS(pos1[j], c.pos1[j]);
    }
    for (size_t j = n; j < n + 2; ++j) {
        EXPECT_BITS(pos0[j], U);
        EXPECT_BITS(pos1[j], U);
    }
}

// A code test fails before any sample is read, so nothing is written; a sample
// test fails at its index, after the elements before it are final.
const SimCase kRangeCases[] = {
    {"offset code 16383.5", 0, 0, 0, kZero, 16383.5, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"offset code -1", 0, 0, 0, kZero, -1, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"offset code NaN", 0, 0, 0, kZero, kNaN, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"gain code 8191.5", 0, 0, 0, kZero, 9216, 8191.5, {1, 2}, -1, {U, U}, {U, U}},
    {"gain code -1", 0, 0, 0, kZero, 9216, -1, {1, 2}, -1, {U, U}, {U, U}},
    {"gain code NaN", 0, 0, 0, kZero, 9216, kNaN, {1, 2}, -1, {U, U}, {U, U}},
    {"node 8 code 255.5", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 255.5}, 9216, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"node 8 code -1", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, -1}, 9216, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"node 8 code NaN", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, kNaN}, 9216, 1024, {1, 2}, -1, {U, U}, {U, U}},
    {"bad code wins over a bad first sample", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 256}, 9216, 1024, {-1, 2}, -1, {U, U}, {U, U}},
    {"sample 65536 at index 3", 0, 0, 0, kZero, 9216, 1024, {10, 20, 30, 65536, 50}, -1,
     {10, 20, 30, U, U}, {10, 20, 30, U, U}},
    {"sample -1 at index 3", 0, 0, 0, kZero, 9216, 1024, {10, 20, 30, -1, 50}, -1,
     {10, 20, 30, U, U}, {10, 20, 30, U, U}},
    {"sample NaN at index 3", 1, 0, 0, kZero, 0, 1024, {10, 20, 30, kNaN, 50}, -1,
     {10, 20, 30, U, U}, {10, 20, 30, U, U}},
    {"sample NaN last", 0, 0, 0, kZero, 9216, 1024, {10, kNaN}, -1, {10, U}, {10, U}},
    // At -1259.8 degrees with bit 13 set and a negative gain every d is held at 0,
    // and the negative factor turns it into -0.0; codes 0 add +0.0 back.
    {"top codes accepted", 0, 0, 0, kZero, 16383, 8191, {0, 100, 65535}, 0,
     {-0.0, -0.0, -0.0}, {0, 0, 0}},
    {"top codes, codes 128 keep -0.0", 0, 0, 0, kMinusZero, 16383, 8191, {0, 100, 65535}, 0,
     {-0.0, -0.0, -0.0}, {-0.0, -0.0, -0.0}},
    {"boundary samples and code 255", 0, 0, 0, {255, 0, 0, 0, 0, 0, 0, 0, 255}, 9216, 1024, {0, 65535}, 0,
     {0, 65535}, {0, 61471}},
};

TEST(Simulation, RangeChecks) {
    for (const auto &c : kRangeCases) check(c);
}

TEST(Simulation, BadCountsWriteNothing) {
    const double samples[2] = {1, 2};
    for (int count : {1, 0, -1, 5001, INT_MIN}) {
        SCOPED_TRACE(count);
        double pos0[2] = {U, U}, pos1[2] = {U, U};
        EXPECT_EQ(QARNEVOL_Pos0_Pos1(0, 0, 0, kZero.data(), 9216, 1024, samples, count, pos0, pos1), -1);
        for (double v : {pos0[0], pos0[1], pos1[0], pos1[1]}) EXPECT_BITS(v, U);
    }
}

TEST(Simulation, CountLimitsAreAccepted) {
    std::vector<double> samples(5000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i) * 13.0;
    for (int count : {2, 5000}) {
        SCOPED_TRACE(count);
        std::vector<double> pos0(5002, U), pos1(5002, U);
        ASSERT_EQ(QARNEVOL_Pos0_Pos1(0, 0, 0, kZero.data(), 9216, 1024, samples.data(), count,
                                     pos0.data(), pos1.data()),
                  0);
        const size_t last = static_cast<size_t>(count) - 1;
        EXPECT_BITS(pos0[last], samples[last]);   // 0 degrees, factor 1: the identity
        EXPECT_BITS(pos1[last], samples[last]);
        EXPECT_BITS(pos0[last + 1], U);
        EXPECT_BITS(pos1[last + 1], U);
    }
}

// Outside 360-degree mode: the offset decoding chosen by invertOutput, the
// one-sided zeroing, and fractions carried through the arithmetic decoding.
const SimCase kLineCases[] = {
    {"0 degrees, factor 1: identity", 0, 0, 0, kZero, 9216, 1024, {0, 1, 32768, 65535}, 0,
     {0, 1, 32768, 65535}, {0, 1, 32768, 65535}},
    {"offset code 8191, positive gain: all 0, pos1 the node-0 correction", 0, 0, 0,
     {5, 0, 0, 0, 0, 0, 0, 0, 0}, 8191, 1024, {0, 30000, 65535}, 0, {0, 0, 0}, {160, 160, 160}},
    {"offset code 0, negative node 0 clamps pos1 to 0", 0, 0, 0, {130, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1024,
     {0, 30000, 65535}, 0, {0, 0, 0}, {0, 0, 0}},
    // d = 0 times the factor -1 is -0.0, which the clamp does not touch; a
    // negative product is clamped to +0.0.
    {"negative gain at 0 degrees", 0, 0, 0, kZero, 9216, 5120, {0, 100, 65535}, 0,
     {-0.0, 0, 0}, {0, 0, 0}},
    {"negative gain just below 0 degrees", 0, 0, 0, kZero, 9217, 5120, {0, 100, 65535}, 0,
     {0, 0, 0}, {0, 0, 0}},
    // Just above 0 degrees the offset is 31.9995 counts: a d below it is held at
    // +0.0, which the factor 1 keeps and the factor -1 turns into -0.0.
    {"positive gain just above 0 degrees", 0, 0, 0, kZero, 9215, 1024, {0, 31, 32, 100}, 0,
     {0, 0, 0, 68}, {0, 0, 0, 68}},
    {"negative gain just above 0 degrees", 0, 0, 0, kZero, 9215, 5120, {0, 32, 100}, 0,
     {-0.0, 0, 0}, {0, 0, 0}},
    {"180 degrees with bit 13: line starts at 32767.5", 0, 0, 0, kZero, 8192, 1024,
     {100, 32767, 32768, 40000, 65535}, 0, {0, 0, 0, 7232, 32767}, {0, 0, 0, 7232, 32767}},
    {"inverted decoding, code 0 is 180 degrees, negative gain falls", 0, 0, 1, kZero, 0, 5120,
     {100, 32767, 32768, 40000}, 0, {32667, 0, 0, 0}, {32667, 0, 0, 0}},
    {"inverted decoding, positive gain without bit 13: all 0", 0, 0, 1, kZero, 0, 1024,
     {100, 32767, 40000}, 0, {0, 0, 0}, {0, 0, 0}},
    {"flag -0.0 is off", -0.0, 0, 0, kZero, 0, 1024, {100, 65535, 65535}, 0, {0, 0, 0}, {0, 0, 0}},
    {"fractional offset code shifts by 16 counts", 0, 0, 0, kZero, 9216.5, 1024, {0, 100, 30000}, 0,
     {15, 115, 30015}, {15, 115, 30015}},
    {"fractional gain code", 0, 0, 0, kZero, 9216, 1536.5, {0, 100, 30000}, 0,
     {0, 150, 45014}, {0, 150, 45014}},
    // 1.5 -> +48, 127.5 -> +4080 (beyond what a whole code carries), 128.5 -> -16.
    {"fractional linearization codes", 0, 0, 0, {1.5, 127.5, 128.5, 0, 0, 0, 0, 0, 0}, 9216, 1024,
     {0, 4096, 8192, 12288, 16384}, 0, {0, 4096, 8192, 12288, 16384}, {48, 6160, 12272, 14320, 16368}},
};

TEST(Simulation, LineOutside360Mode) {
    for (const auto &c : kLineCases) check(c);
}

// 360-degree mode: a turn of 65535 counts, the gain sign mirrors the sample,
// and the end samples are pulled back to their end of the scale.
const SimCase kTurnCases[] = {
    {"65535 is a whole turn; as last ascending sample it is fixed up", 1, 0, 0, kZero, 0, 1024,
     {100, 65535, 200, 65535}, 0, {100, 0, 200, 65535}, {100, 0, 200, 65535}},
    {"negative gain mirrors: 1 -> 65534, 0 -> 0", 1, 0, 0, kZero, 0, 5120, {65000, 1, 0, 100}, 0,
     {535, 65534, 0, 65435}, {535, 65534, 0, 65435}},
    // Offset 16384.75 counts: a sample below it wraps by 65535, not 65536.
    {"negative difference wraps", 1, 0, 0, kZero, 4096, 1024, {20000, 100, 16000, 60000}, 0,
     {3615, 49250, 65150, 43615}, {3615, 49250, 65150, 43615}},
    {"negative difference wraps, mirrored", 1, 0, 0, kZero, 4096, 5120, {20000, 60000, 16000, 60000}, 0,
     {29150, 54685, 33150, 54685}, {29150, 54685, 33150, 54685}},
    {"fractional offset code", 1, 0, 0, kZero, 0.5, 1024, {100, 30000, 65535}, 0,
     {97, 29997, 65532}, {97, 29997, 65532}},
    {"ascending: wrapped ends fixed up", 1, 0, 0, kZero, 0, 1024, {50000, 30000, 20000}, 0,
     {0, 30000, 65535}, {0, 30000, 65535}},
    {"ascending: thresholds themselves stay", 1, 0, 0, kZero, 0, 1024, {43690, 30000, 21845}, 0,
     {43690, 30000, 21845}, {43690, 30000, 21845}},
    {"ascending: one past the thresholds", 1, 0, 0, kZero, 0, 1024, {43691, 30000, 21844}, 0,
     {0, 30000, 65535}, {0, 30000, 65535}},
    {"both flags on is ascending", 1, 1, 1, kZero, 0, 1024, {50000, 30000, 20000}, 0,
     {0, 30000, 65535}, {0, 30000, 65535}},
    {"descending (reversed): wrapped ends fixed up", 1, 1, 0, kZero, 0, 1024, {20000, 30000, 50000}, 0,
     {65535, 30000, 0}, {65535, 30000, 0}},
    {"descending (inverted): thresholds themselves stay", 1, 0, 1, kZero, 0, 1024, {21845, 30000, 43690}, 0,
     {21845, 30000, 43690}, {21845, 30000, 43690}},
    {"descending (inverted): one past the thresholds", 1, 0, 1, kZero, 0, 1024, {21844, 30000, 43691}, 0,
     {65535, 30000, 0}, {65535, 30000, 0}},
    {"reverse flag NaN is on", 1, kNaN, 0, kZero, 0, 1024, {20000, 30000, 50000}, 0,
     {65535, 30000, 0}, {65535, 30000, 0}},
    {"mode flag NaN is on", kNaN, 0, 0, kZero, 0, 1024, {100, 65535, 65535}, 0,
     {100, 0, 65535}, {100, 0, 65535}},
};

TEST(Simulation, Mode360) {
    for (const auto &c : kTurnCases) check(c);
}

// Node corrections: 96, 4064, -4064, 224, -160, 640, 1280, 1920, -320.
const Codes kNodes = {3, 127, 255, 7, 133, 20, 40, 60, 138};

const SimCase kSegmentCases[] = {
    // 8193 read as segment 1 with rem 8193 would give 12257.
    {"0, 8192, 8193, 16384, mid segment 3, 65535 (segment 8, rem 8191)", 0, 0, 0, kNodes, 9216, 1024,
     {0, 8192, 8193, 16384, 20000.5, 65535}, 0,
     {0, 8192, 8193, 16384, 20000, 65535}, {96, 12256, 12256, 12320, 17828, 65215}},
    // Factor 2: 32768 becomes 65536, read with node 8 in full before the clamp;
    // 65537 and up lie beyond node 8 and get nothing.
    {"360 mode above the scale", 1, 0, 0, kNodes, 0, 2048, {100, 32768, 32768.5, 32769, 40000}, 0,
     {200, 65535, 65535, 65535, 65535}, {392, 65216, 65535, 65535, 65535}},
};

TEST(Simulation, SegmentSelection) {
    for (const auto &c : kSegmentCases) check(c);
}

// With no correction at any node pos1 is pos0, in every branch of the decoding.
// Numerically only: codes 0 add +0.0, which turns a -0.0 of pos0 into +0.0.
TEST(Simulation, ZeroCorrectionLeavesOutputAlone) {
    std::vector<double> samples;
    for (int i = 0; i <= 64; ++i) samples.push_back(i * 1023.984375);
    struct Setting { double mode360, reverse, invert, offsetCode, gainCode; };
    const Setting settings[] = {
        {0, 0, 0, 9216, 1024}, {0, 0, 0, 8192, 3000}, {0, 0, 1, 0, 5120},   {0, 0, 0, 9216, 5120},
        {1, 0, 0, 3000, 2048}, {1, 1, 0, 16383, 8191}, {1, 0, 1, 4000.25, 1500.5},
    };
    for (const Codes &codes : {kZero, kMinusZero}) {
        for (const auto &s : settings) {
            SCOPED_TRACE(s.offsetCode);
            std::vector<double> pos0(samples.size(), U), pos1(samples.size(), U);
            ASSERT_EQ(QARNEVOL_Pos0_Pos1(s.mode360, s.reverse, s.invert, codes.data(), s.offsetCode,
                                         s.gainCode, samples.data(), static_cast<int>(samples.size()),
                                         pos0.data(), pos1.data()),
                      0);
            for (size_t j = 0; j < samples.size(); ++j) {
                EXPECT_EQ(pos1[j], pos0[j]) << j;
                EXPECT_EQ(pos0[j], std::floor(pos0[j])) << j;
                EXPECT_TRUE(pos0[j] >= 0.0 && pos0[j] <= 65535.0) << j;
            }
        }
    }
}

}  // namespace
