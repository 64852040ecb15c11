// The core's shortcuts against the plain forms they replace, bit for bit: the
// remainder shortcut against std::fmod, the range test of a whole series (no
// early exit) against a test of each value, and the nearest sample found from the
// crossing of the line against the scan over every sample.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "internal/core.h"
#include "internal/numeric.h"
#include "support/unit_test.h"

namespace {

using qtest::bits;
using qtest::fromBits;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Values where a remainder goes wrong if it goes wrong anywhere: signed zeros,
// the edges of a whole number, of a turn, of the int32 range and of 2^52, and the
// non-numbers.
std::vector<double> edgeValues() {
    std::vector<double> v = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -1.5, 0.3, -0.3,
                             std::nextafter(1.0, 0.0), -std::nextafter(1.0, 0.0),
                             std::nextafter(0.0, 1.0), -std::nextafter(0.0, 1.0),
                             std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
                             2147483647.0, 2147483647.5, 2147483648.0, 2147483648.5,
                             -2147483647.5, -2147483648.0, -2147483648.5, -2147483649.0,
                             std::nextafter(2147483648.0, 0.0), -std::nextafter(2147483648.0, 0.0),
                             4503599627370495.5, 4503599627370496.0, -4503599627370495.5,
                             -4503599627370496.0, 9007199254740993.0, 1e300, -1e300,
                             65535.0, -65535.0, 65534.5, -65534.5, 65535.5, -65535.5,
                             131070.0, -131070.0, 8192.0, 262139.0,
                             kInf, -kInf, kNaN, -kNaN};
    return v;
}

// Random doubles spread over every magnitude that matters here, and some bit patterns.
std::vector<double> randomValues(std::size_t count) {
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 60);
    std::vector<double> v;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 4 == 3) v.push_back(fromBits(rng()));
        else v.push_back(std::ldexp(unit(rng), exponent(rng)));
    }
    return v;
}

TEST(FastPaths, RemainderMatchesFmod) {
    std::vector<double> values = edgeValues();
    for (double x : randomValues(200000)) values.push_back(x);
    for (double d = -70000.0; d <= 70000.0; d += 0.25) values.push_back(d);
    for (double x : values) {
        const double want = std::fmod(x, 65535.0);
        const double got = qarnevol::remainderOfTurn(x);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << qtest::show(x);
        } else {
            EXPECT_BITS(got, want) << "d = " << qtest::show(x);
        }
    }
}

// One bad value at every position of arrays of odd and even length, the first and
// the last included: with no early exit, a later good value must not clear it, and
// with several values tested at once, neither the lane nor the tail it falls in.
TEST(FastPaths, RangeTestOfAllValuesFindsEveryBadOne) {
    const double bad[] = {-1e-300, -1.0, 65535.0000000001, 1e300, kNaN, -kNaN, kInf, -kInf};
    const double good[] = {0.0, -0.0, 65535.0, 32767.5};
    for (std::uint32_t n = 1; n <= 35; ++n) {
        std::vector<double> v(n);
        for (std::uint32_t i = 0; i < n; ++i) v[i] = good[i % 4];
        EXPECT_FALSE(qarnevol::anyOutside(v.data(), n, 0.0, 65535.0)) << "n " << n;
        for (std::uint32_t at = 0; at < n; ++at) {
            for (double b : bad) {
                std::vector<double> w = v;
                w[at] = b;
                EXPECT_TRUE(qarnevol::anyOutside(w.data(), n, 0.0, 65535.0))
                    << "n " << n << " at " << at << " value " << qtest::show(b);
            }
        }
    }
}

// The scan that the search replaces: distances in index order, a later sample
// replacing the choice only when strictly nearer.
void scanNearest(std::uint32_t n, bool ascending, double L, double H, std::uint32_t out[9]) {
    const double step = (H - L) / static_cast<double>(n - 1u);
    double best[9];
    for (std::uint32_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) * step;
        const double ideal = ascending ? x + L : H - x;
        for (int k = 0; k < 9; ++k) {
            const double dist = std::fabs(ideal - static_cast<double>(k) * 8192.0);
            if (i == 0 || dist < best[k]) {
                best[k] = dist;
                out[k] = i;
            }
        }
    }
}

void expectNearestAsScan(std::uint32_t n, bool ascending, double L, double H) {
    std::uint32_t want[9];
    scanNearest(n, ascending, L, H, want);
    const qarnevol::IdealLine line(n, ascending, L, H);
    for (int k = 0; k < 9; ++k) {
        const std::uint32_t got = line.nearest(static_cast<double>(k) * 8192.0);
        ASSERT_EQ(got, want[k]) << "node " << k << ", n " << n << (ascending ? " ascending" : " descending")
                                   << ", L " << qtest::show(L) << ", H " << qtest::show(H);
    }
}

struct LineCase { std::uint32_t n; double L, H; };
const LineCase kLineCases[] = {
    {2, 0.0, 65535.0},
    {2, 43000.0, 22000.0},                 // L above H: the line runs the other way
    {3, 30000.0, 30000.0},                 // step 0: every node takes sample 0
    {5000, 30000.0, 30000.0},
    {5000, 22000.0, 22000.000000001},      // long runs of equal ideal outputs
    {5000, 30000.0, 30000.0 + 1e-11},      // nodes 4-8 take 4166, the line's crossing says 4999
    {5000, 40000.0, std::nextafter(40000.0, 0.0)},
    {4097, 0.0, 65536.0 - 16.0},           // step 16: nodes exactly on samples
    {9, 0.0, 65536.0},                     // nodes exactly on samples
    {8, 4096.0, 61440.0},                  // every node midway between two samples: ties
    {5000, 22001.0, 31999.0},              // node 24576 midway between two samples
    {5000, 40960.0 - 1e-9, 40960.0 + 1e-9},  // runs of equal ideal outputs around a node
    {5000, 24576.0 - 3e-10, 24576.0 + 1e-10},
    {5000, 32768.0 + 1e-9, 32768.0 - 2e-9},
    {5000, 0.0, 65535.0},
    {5000, 10000.0, 55000.0},
    {1000, 16000.0, 50000.0},
    {5000, 43000.0, 65535.0},
    {4999, 12345.678, 54321.0123},
};

TEST(FastPaths, NearestSampleAsTheScanFindsIt) {
    for (const LineCase &c : kLineCases) {
        for (bool ascending : {true, false}) expectNearestAsScan(c.n, ascending, c.L, c.H);
    }
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<std::uint32_t> count(2, 5000);
    std::uniform_real_distribution<double> low(0.0, 43000.0), high(22000.0, 65535.0);
    std::uniform_int_distribution<int> shape(0, 4);
    std::uniform_real_distribution<double> tiny(0.0, 1e-8);
    for (int t = 0; t < 3000; ++t) {
        const std::uint32_t n = t % 3 == 0 ? count(rng) % 20 + 2 : count(rng);
        double L = low(rng), H = high(rng);
        switch (shape(rng)) {
        case 0: L = std::round(L); H = std::round(H); break;
        case 1: H = L + (H - L) * 1e-9; break;  // nearly flat
        case 2: if (L < 22000.0) L += 21000.0; H = L; break;
        case 3:  // a nearly flat line across a node: runs of equal distances on both sides
            L = 8192.0 * static_cast<double>(3 + t % 3) - tiny(rng);
            H = 8192.0 * static_cast<double>(3 + t % 3) + tiny(rng);
            break;
        default: break;
        }
        expectNearestAsScan(n, rng() & 1u, L, H);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
