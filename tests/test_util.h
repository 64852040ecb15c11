// The unit tests' side of the shared helpers (support/): exact comparison by
// bits as a GoogleTest assertion, with values shown to the bit.
#ifndef QARNEVOL_TEST_UTIL_H
#define QARNEVOL_TEST_UTIL_H

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/values.h"

namespace qtest {

inline std::string show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(bits(v)));
    return buf;
}

// Equal to the bit: -0.0 differs from 0.0, and NaNs compare by payload.
inline ::testing::AssertionResult SameBits(const char *ea, const char *eb, double a, double b) {
    if (same(a, b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ea << " = " << show(a) << "\n" << eb << " = " << show(b);
}

}  // namespace qtest

#define EXPECT_BITS(a, b) EXPECT_PRED_FORMAT2(::qtest::SameBits, a, b)

#endif
