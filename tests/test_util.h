// Helpers shared by the tests: exact comparison by bits, and a sentinel that
// shows whether a result location was written.
#ifndef QARNEVOL_TEST_UTIL_H
#define QARNEVOL_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <cstdio>

#include <gtest/gtest.h>

namespace qtest {

inline std::uint64_t bits(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline double fromBits(std::uint64_t u) {
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// A NaN with a payload no computation produces: a location still holding it was
// not written.
inline const double kUntouched = fromBits(0x7ff4dead5eed1234ull);

inline std::string show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(bits(v)));
    return buf;
}

// Equal to the bit: -0.0 differs from 0.0, and NaNs compare by payload.
inline ::testing::AssertionResult SameBits(const char *ea, const char *eb, double a, double b) {
    if (bits(a) == bits(b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ea << " = " << show(a) << "\n" << eb << " = " << show(b);
}

}  // namespace qtest

#define EXPECT_BITS(a, b) EXPECT_PRED_FORMAT2(::qtest::SameBits, a, b)

#endif
