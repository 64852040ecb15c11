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
const double kInf = std::numeric_limits<double>::infinity();

using Nine = std::array<double, 9>;

// The ideal output of every sample, built the way the stage builds it, so that a
// pos0 derived from it lies exactly where the construction says.
std::vector<double> idealLine(int count, double reverse, double invert, double low, double high) {
    const double step = (high - low) / static_cast<double>(count - 1);
    const bool ascending = (reverse != 0.0) == (invert != 0.0);
    std::vector<double> ideal(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = static_cast<double>(i) * step;
        ideal[static_cast<size_t>(i)] = ascending ? x + low : high - x;
    }
    return ideal;
}

// Deviations of pos0 from the ideal line, as functions of the ideal output.
double straight(double x, double, double) { return x; }
double tilt(double x, double, double) { return x + 0.01 * (x - 30000.0); }
// Residual grows along the scale and stays inside 0..65535 at both ends.
double squash(double x, double, double) { return 0.99 * x + 100.0; }
double bow(double x, double low, double high) {
    const double u = (x - low) / (high - low);
    return x + 800.0 * 4.0 * u * (1.0 - u);
}
using Shape = double (*)(double, double, double);

std::vector<double> shaped(Shape f, int count, double reverse, double invert, double low, double high) {
    std::vector<double> pos0 = idealLine(count, reverse, invert, low, high);
    for (double &x : pos0) x = f(x, low, high);
    return pos0;
}

struct Outcome {
    int rc;
    Nine values, codes;
};

Outcome run(const std::vector<double> &pos0, double reverse, double invert, double low, double high) {
    Outcome o;
    o.values.fill(U);
    o.codes.fill(U);
    o.rc = QARNEVOL_Correction(pos0.data(), static_cast<int>(pos0.size()), reverse, invert, low, high,
                               o.values.data(), o.codes.data());
    return o;
}

// Values compared by bits, so that a -0.0 shows. A code must be the value
// itself when not negative (a -0.0 stays -0.0), 128 plus the magnitude otherwise.
void expectValues(const Outcome &o, const Nine &values) {
    ASSERT_EQ(o.rc, 0);
    for (size_t k = 0; k < 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_BITS(o.values[k], values[k]);
        if (values[k] < 0.0)
            EXPECT_BITS(o.codes[k], 128.0 - values[k]);
        else
            EXPECT_BITS(o.codes[k], values[k]);
    }
}

struct ShapedCase {
    const char *why;
    Shape shape;
    int count;
    double reverse, invert, low, high;
    Nine values;
};

const ShapedCase kShapedCases[] = {
    // Zeros at nodes 1 and 7 are negative: the end lines through the exact end
    // points run against the small positive residuals at nodes 2 and 6.
    {"straight, ascending", straight, 5000, 0, 0, 10000, 55000, {-127, -0.0, 0, 0, 0, 0, 0, -0.0, 127}},
    {"straight, reversed", straight, 5000, 1, 0, 10000, 55000, {-127, -0.0, 0, 0, 0, 0, 0, -0.0, 127}},
    {"straight, inverted", straight, 5000, 0, 1, 10000, 55000, {-127, -0.0, 0, 0, 0, 0, 0, -0.0, 127}},
    {"straight, both flags", straight, 5000, 1, 1, 10000, 55000, {-127, -0.0, 0, 0, 0, 0, 0, -0.0, 127}},
    {"symmetric bow", bow, 5000, 0, 0, 10240, 55296, {-127, 4, -12, -22, -25, -22, -12, 4, 127}},
    {"symmetric bow, reversed", bow, 5000, 1, 0, 10240, 55296, {-127, 4, -12, -22, -25, -22, -12, 4, 127}},
    {"low just below a node: steep low-end line", straight, 1000, 0, 0, 16000, 50000,
     {-127, -6, 0, -0.0, -0.0, 0, 0, -1, 127}},
    {"low just below a node, reversed", straight, 1000, 1, 0, 16000, 50000,
     {-127, -6, 0, -0.0, -0.0, 0, 0, -1, 127}},
    // Low on a node: that node gets eLow itself, 0.01 * low - 100, in units of 32.
    {"low on node 2", squash, 1000, 0, 0, 16384, 50000, {-127, -127, 2, 5, 7, 10, 12, 17, 127}},
    {"low on node 1, reversed", squash, 1000, 1, 0, 8192, 50000, {-127, -1, 2, 5, 7, 10, 12, 18, 127}},
    {"low 0", squash, 1000, 0, 0, 0, 50000, {-3, -1, 3, 5, 7, 10, 12, 14, 127}},
    {"low 0, reversed", squash, 1000, 1, 0, 0, 50000, {-3, -1, 3, 5, 7, 10, 12, 14, 127}},
    {"low -0.0", squash, 1000, 0, 0, -0.0, 50000, {-3, -1, 3, 5, 7, 10, 12, 14, 127}},
    {"low -0.0, reversed", squash, 1000, 1, 0, -0.0, 50000, {-3, -1, 3, 5, 7, 10, 12, 14, 127}},
    {"high 65535: node 8 extrapolated", squash, 1000, 0, 0, 12000, 65535, {-127, -0.0, 2, 4, 6, 10, 13, 15, 17}},
    {"high 65535, reversed", squash, 1000, 1, 0, 12000, 65535, {-127, -0.0, 2, 4, 6, 10, 13, 15, 17}},
    // Low above high: node kHigh + 1 is node kLow, and the high-end line writes it last.
    {"low above high, shared end node", tilt, 50, 0, 0, 30000, 23000, {-127, -127, -127, 33, 87, 127, 127, 127, 127}},
    {"levels at their limits, crossed", straight, 50, 0, 0, 43000, 22000, {-127, -127, -127, 58, 2, -42, 127, 127, 127}},
};

TEST(Correction, ShapedSeries) {
    for (const auto &c : kShapedCases) {
        SCOPED_TRACE(c.why);
        expectValues(run(shaped(c.shape, c.count, c.reverse, c.invert, c.low, c.high), c.reverse, c.invert,
                         c.low, c.high),
                     c.values);
    }
}

// A deviation given as a function of the ideal output gives the same result
// whichever way the line runs along the samples.
TEST(Correction, TiltInEveryDirection) {
    const Nine values = {-127, 7, 4, 1, -1, -4, -6, -9, 127};
    const Nine codes = {255, 7, 4, 1, 129, 132, 134, 137, 127};
    for (double reverse : {0.0, 1.0}) {
        for (double invert : {0.0, 1.0}) {
            SCOPED_TRACE(reverse * 2 + invert);
            const Outcome o = run(shaped(tilt, 3000, reverse, invert, 12000, 50000), reverse, invert, 12000, 50000);
            expectValues(o, values);
            for (size_t k = 0; k < 9; ++k) EXPECT_BITS(o.codes[k], codes[k]);
        }
    }
}

// outputHigh on a node: the end line would divide by zero; node kHigh + 1 holds
// eHigh = 0.01 * high - 100 flat, which node kHigh (nearest sample at
// outputHigh itself) shows too.
TEST(Correction, HighOnANodeIsHeldFlat) {
    const ShapedCase cases[] = {
        {"24576", squash, 1000, 0, 0, 10000, 24576, {-127, -1, 2, 5, 5, 127, 127, 127, 127}},
        {"32768", squash, 1000, 0, 0, 10000, 32768, {-127, -1, 2, 4, 7, 7, 127, 127, 127}},
        {"40960", squash, 1000, 0, 0, 10000, 40960, {-127, -1, 2, 5, 7, 10, 10, 127, 127}},
        {"49152", squash, 1000, 0, 0, 10000, 49152, {-127, -1, 2, 4, 7, 10, 12, 12, 127}},
        {"57344", squash, 1000, 0, 0, 10000, 57344, {-127, -0.0, 2, 4, 8, 10, 12, 15, 15}},
        {"57344 reversed", squash, 1000, 1, 0, 10000, 57344, {-127, -0.0, 2, 4, 8, 10, 12, 15, 15}},
        {"24576 inverted", squash, 1000, 0, 1, 10000, 24576, {-127, -1, 2, 5, 5, 127, 127, 127, 127}},
        {"32768 below low: the flat node is node kLow", squash, 1000, 0, 0, 43000, 32768,
         {-127, -127, -127, -127, 7, 7, 127, 127, 127}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome o = run(shaped(c.shape, c.count, c.reverse, c.invert, c.low, c.high), c.reverse, c.invert,
                              c.low, c.high);
        expectValues(o, c.values);
        for (double v : o.values) EXPECT_TRUE(v >= -127.0 && v <= 127.0);
    }
    // Any deviation at all stays finite: a pos0 far off the line saturates.
    for (double high : {24576.0, 32768.0, 40960.0, 49152.0, 57344.0}) {
        SCOPED_TRACE(high);
        std::vector<double> pos0(100, 0.0);
        const Outcome o = run(pos0, 0, 0, 0, high);
        ASSERT_EQ(o.rc, 0);
        const size_t flat = static_cast<size_t>(high / 8192.0) + 1;
        EXPECT_BITS(o.values[flat], 127.0);
        for (double v : o.values) EXPECT_TRUE(v >= -127.0 && v <= 127.0);
    }
}

struct ListedCase {
    const char *why;
    std::vector<double> pos0;
    double reverse, invert, low, high;
    Nine values;
};

const ListedCase kListedCases[] = {
    // Every node is midway between two ideal outputs 4096 + 8192 i: the lower
    // index wins, which is the sample below the node on an ascending line (+)
    // and the one above it on a descending line (-).
    {"ties, ascending", {4096, 12288, 20480, 28672, 36864, 45056, 53248, 61440}, 0, 0, 4096, 61440,
     {-127, 127, 127, 127, 127, 127, 127, 127, -127}},
    {"ties, descending", {61440, 53248, 45056, 36864, 28672, 20480, 12288, 4096}, 1, 0, 4096, 61440,
     {127, -127, -127, -127, -127, -127, -127, -127, 127}},
    // Two samples: node 4 lies midway and takes sample 0 in either direction.
    {"two samples, ascending", {20000, 45536}, 0, 0, 20000, 45536, {-127, -127, -100, 127, 127, -127, 100, 127, 127}},
    {"two samples, descending", {45536, 20000}, 1, 0, 20000, 45536, {-127, -127, -100, 127, -127, -127, 100, 127, 127}},
    // kLow == kHigh == 2: node 2 extrapolates to -6616, and node 3's line must
    // use that fresh value (1576 -> 49); the saturated -4064 would give 43.
    {"low and high in one node interval", {23000, 23000}, 0, 0, 23000, 24000, {-127, -127, -127, 49, 127, 127, 127, 127, 127}},
    {"low and high in one node interval, inverted", {23000, 23000}, 0, 1, 23000, 24000,
     {-127, -127, -127, 49, 127, 127, 127, 127, 127}},
    // A flat line: all samples share one ideal output and sample 0 is every node's
    // nearest; the ends read the first and the last sample.
    {"low equals high", {30000, 31000, 32000, 33000, 34000}, 0, 0, 30000, 30000,
     {-127, -127, -127, -127, -102, 127, 127, 127, 127}},
    {"low equals high, reversed", {30000, 31000, 32000, 33000, 34000}, 1, 0, 30000, 30000,
     {-127, -127, -127, -127, 127, 127, 127, 127, 127}},
};

TEST(Correction, NearestSampleAndEndNodes) {
    for (const auto &c : kListedCases) {
        SCOPED_TRACE(c.why);
        expectValues(run(c.pos0, c.reverse, c.invert, c.low, c.high), c.values);
    }
}

// Nine samples on 0..65535: sample k is nearest to node k, so pos0[k] sets node
// k's correction to 8192 k - pos0[k]; nodes 0 and 8 are the end nodes.
std::vector<double> perNode(double eLow, const std::array<double, 7> &corrections, double eHigh) {
    std::vector<double> pos0 = {0.0 - eLow};
    for (size_t k = 1; k <= 7; ++k) pos0.push_back(8192.0 * static_cast<double>(k) - corrections[k - 1]);
    pos0.push_back(65535.0 - eHigh);
    return pos0;
}

TEST(Correction, Saturation) {
    // Unsaturated, 4080 would scale to 127.5 and round to 128, and -4080 to -128
    // with the out-of-range code 256. Node 0 is eLow -4080, saturated at the end.
    const Outcome o = run(perNode(-4080, {4064, -4064, 4080, -4080, 4095, -4096, -8191}, 4200), 0, 0, 0, 65535);
    expectValues(o, {-127, 127, -127, 127, -127, 127, -127, -127, 127});

    // A saturated node feeds the low-end line: node 1 at 4080 enters as 4064,
    // giving node 0 = 4000 - 3 * (4064 - 4000) = 3808 (119); unsaturated, 118.
    for (double c1 : {4064.0, 4080.0}) {
        SCOPED_TRACE(c1);
        std::vector<double> pos0;
        for (int i = 0; i < 9; ++i) pos0.push_back(6144.0 + 2048.0 * i);
        pos0[0] = 6144.0 - 4000.0;
        pos0[1] = 8192.0 - c1;
        expectValues(run(pos0, 0, 0, 6144, 22528), {119, 127, 0, 0, 127, 127, 127, 127, 127});
    }
}

TEST(Correction, RoundingHalvesAwayAndSignedZero) {
    // Scaled: eLow -16 -> -0.5, 2.5, -2.5, -0.3, 1.5, -0.5, 0.4997, 0.3, and node 8
    // a tiny negative from the line through node 7 and eHigh 0.
    const Outcome o = run(perNode(-16, {80, -80, -9.6, 48, -16, 15.99, 9.6}, 0), 0, 0, 0, 65535);
    expectValues(o, {-1, 3, -3, -0.0, 2, -1, 0, 0, -0.0});
    EXPECT_BITS(o.codes[3], -0.0);
    EXPECT_BITS(o.codes[8], -0.0);
    EXPECT_BITS(o.codes[0], 129.0);
}

TEST(Correction, RangeChecksWriteNothing) {
    const std::vector<double> pos0 = {10000, 20000, 30000};
    struct Levels { double low, high; };
    for (const Levels &l : {Levels{-0.5, 50000}, Levels{43000.5, 50000}, Levels{kNaN, 50000},
                            Levels{-kInf, 50000}, Levels{10000, 21999.5}, Levels{10000, 65535.5},
                            Levels{10000, kNaN}}) {
        SCOPED_TRACE(l.low);
        SCOPED_TRACE(l.high);
        const Outcome o = run(pos0, 0, 0, l.low, l.high);
        EXPECT_EQ(o.rc, -1);
        for (size_t k = 0; k < 9; ++k) {
            EXPECT_BITS(o.values[k], U);
            EXPECT_BITS(o.codes[k], U);
        }
    }
    for (double last : {-0.5, 65535.5, kNaN, kInf}) {
        for (double reverse : {0.0, 1.0}) {
            SCOPED_TRACE(last);
            std::vector<double> bad = pos0;
            bad.back() = last;
            const Outcome o = run(bad, reverse, 0, 10000, 50000);
            EXPECT_EQ(o.rc, -1);
            for (size_t k = 0; k < 9; ++k) {
                EXPECT_BITS(o.values[k], U);
                EXPECT_BITS(o.codes[k], U);
            }
        }
    }
}

TEST(Correction, BadCountsWriteNothing) {
    const double pos0[2] = {10000, 50000};
    for (int count : {1, 0, -1, 5001, INT_MIN}) {
        SCOPED_TRACE(count);
        Nine values, codes;
        values.fill(U);
        codes.fill(U);
        EXPECT_EQ(QARNEVOL_Correction(pos0, count, 0, 0, 10000, 50000, values.data(), codes.data()), -1);
        for (size_t k = 0; k < 9; ++k) {
            EXPECT_BITS(values[k], U);
            EXPECT_BITS(codes[k], U);
        }
    }
}

}  // namespace
