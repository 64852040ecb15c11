// Exact comparison by bits and the sentinels that show whether a location was
// written, for the unit tests, the fuzzers and the benchmarks alike (no test
// framework here).
#ifndef QARNEVOL_TEST_SUPPORT_VALUES_H
#define QARNEVOL_TEST_SUPPORT_VALUES_H

#include <cstdint>
#include <cstring>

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

// Equal to the bit: -0.0 differs from 0.0, and NaNs compare by payload.
inline bool same(double a, double b) { return bits(a) == bits(b); }

// Signalling NaNs with payloads no computation produces: a location still holding
// kUntouched was not written, a guard holding kGuard was not touched.
inline const double kUntouched = fromBits(0x7ff4dead5eed1234ull);
inline const double kGuard = fromBits(0x7ff4feedfacecafeull);

}  // namespace qtest

#endif
