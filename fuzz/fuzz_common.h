// What the fuzz targets share: values that hit the edges often, arrays fenced
// by guard elements, the contract checks common to the calibration exports, and
// a hostile host floating-point environment to call the library under.
//
// Every check ends in __builtin_trap(), which libFuzzer reports as a crash and
// keeps the input for.
#ifndef QARNEVOL_FUZZ_COMMON_H
#define QARNEVOL_FUZZ_COMMON_H

#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "support/host_fpenv.h"
#include "support/values.h"

namespace qfuzz {

[[noreturn]] inline void fail(const char *what, int line) {
    std::fprintf(stderr, "contract violated: %s (line %d)\n", what, line);
    __builtin_trap();
}
#define QFUZZ_CHECK(cond) ((cond) ? (void)0 : ::qfuzz::fail(#cond, __LINE__))

using qtest::bits;
using qtest::fromBits;
using qtest::kGuard;
using qtest::kUntouched;
using qtest::same;

inline bool whole(double v) { return std::floor(v) == v; }
inline bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// --- values -----------------------------------------------------------------

// Picked so that range bounds, their neighbours and the IEEE special values come
// up in most inputs. Entry 0 and 1 are the bounds of the typical range, so an
// exhausted input (which reads as zeros) still gives ordinary values.
inline double pickValue(FuzzedDataProvider &p, double lo, double hi) {
    const double specials[] = {
        lo, hi, std::nextafter(lo, -INFINITY), std::nextafter(hi, INFINITY),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(), INFINITY, -INFINITY, 0.0, -0.0,
        4.9e-324, -4.9e-324, 2.2250738585072009e-308, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX,
        1e-15, -1e-15, 0.5, -0.5, 1.0, -1.0, 5.0, 95.0, 100.0, 100.5, 127.0, 128.0, 255.0,
        255.5, 4095.0, 4095.5, 4096.0, 8191.0, 8192.0, 16383.0, 16384.0, 21999.5, 22000.0,
        24576.0, 43000.0, 43000.5, 49152.0, 57344.0, 65535.0, 65535.5, 65536.0, 1e308,
    };
    constexpr unsigned kCount = sizeof specials / sizeof specials[0];
    const unsigned sel = p.ConsumeIntegral<std::uint8_t>();
    if (sel < 64) return specials[sel % kCount];
    if (sel < 160) return p.ConsumeFloatingPointInRange<double>(lo, hi);
    if (sel < 224 && std::fabs(lo) < 0x1p52 && std::fabs(hi) < 0x1p52) {
        const auto a = static_cast<std::int64_t>(std::ceil(lo));
        const auto b = static_cast<std::int64_t>(std::floor(hi));
        return a <= b ? static_cast<double>(p.ConsumeIntegralInRange<std::int64_t>(a, b)) : lo;
    }
    return fromBits(p.ConsumeIntegral<std::uint64_t>());
}

// A flag: off (0.0, -0.0) or on (1.0, NaN, any other value).
inline double pickFlag(FuzzedDataProvider &p) {
    switch (p.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return 1.0;
        case 3: return std::numeric_limits<double>::quiet_NaN();
        case 4: return 4.9e-324;
        default: return pickValue(p, -1.0, 1.0);
    }
}

// Counts around and inside 2..5000, and the ints that break naive tests.
inline int pickCount(FuzzedDataProvider &p) {
    const int specials[] = {2, 3, 1, 0, -1, -2, 4999, 5000, 5001, 5002, INT_MIN, INT_MAX,
                            INT_MIN + 1, -5000, 65538, 9};
    const unsigned sel = p.ConsumeIntegral<std::uint8_t>();
    if (sel < 32) return specials[sel % 16];
    if (sel < 200) return p.ConsumeIntegralInRange<int>(-10, 64);
    return p.ConsumeIntegralInRange<int>(-10, 5100);
}

inline bool countOk(int n) { return n >= 2 && n <= 5000; }

// A travel from a to b with a bow, whole-numbered or not, then a few samples
// (the ends more often than the rest) replaced by picked values.
inline std::vector<double> pickSeries(FuzzedDataProvider &p, int n, double lo, double hi) {
    std::vector<double> s(static_cast<std::size_t>(n));
    if (n <= 0) return s;
    const double a = pickValue(p, lo, hi);
    const double b = pickValue(p, lo, hi);
    const double bow = p.ConsumeFloatingPointInRange<double>(-0.1, 0.1) * (hi - lo);
    const bool round = p.ConsumeBool();
    for (int i = 0; i < n; ++i) {
        const double x = n == 1 ? 0.0 : static_cast<double>(i) / (n - 1);
        const double v = a + (b - a) * x + bow * 4.0 * x * (1.0 - x);
        s[static_cast<std::size_t>(i)] = round ? std::round(v) : v;
    }
    const int overrides = p.ConsumeIntegralInRange<int>(0, 6);
    for (int k = 0; k < overrides; ++k) {
        const int which = p.ConsumeIntegralInRange<int>(0, 3);
        const int i = which == 0 ? 0 : which == 1 ? n - 1 : p.ConsumeIntegralInRange<int>(0, n - 1);
        s[static_cast<std::size_t>(i)] = pickValue(p, lo, hi);
    }
    return s;
}

// --- fenced arrays ----------------------------------------------------------

// `n` doubles between guard elements, on the heap so that ASan's redzones lie
// beyond the guards. While sealed, the guards are poisoned: ASan then reports a
// read of them as well as a write.
class Fenced {
public:
    static constexpr std::size_t kFence = 4;

    explicit Fenced(std::size_t n, double fill = kUntouched) : buf_(n + 2 * kFence, kGuard), n_(n) {
        for (std::size_t i = 0; i < n; ++i) buf_[kFence + i] = fill;
    }
    Fenced(const std::vector<double> &values) : Fenced(values.size()) {
        for (std::size_t i = 0; i < n_; ++i) buf_[kFence + i] = values[i];
    }
    double *data() { return buf_.data() + kFence; }
    const double *data() const { return buf_.data() + kFence; }
    double operator[](std::size_t i) const { return buf_[kFence + i]; }
    std::size_t size() const { return n_; }

    void seal() {
        ASAN_POISON_MEMORY_REGION(buf_.data(), kFence * sizeof(double));
        ASAN_POISON_MEMORY_REGION(buf_.data() + kFence + n_, kFence * sizeof(double));
    }
    // Unpoisons and checks that no guard was written.
    void unseal() {
        ASAN_UNPOISON_MEMORY_REGION(buf_.data(), buf_.size() * sizeof(double));
        for (std::size_t i = 0; i < kFence; ++i) {
            QFUZZ_CHECK(same(buf_[i], kGuard));
            QFUZZ_CHECK(same(buf_[kFence + n_ + i], kGuard));
        }
    }
    bool untouched() const {
        for (std::size_t i = 0; i < n_; ++i)
            if (!same((*this)[i], kUntouched)) return false;
        return true;
    }
    bool holds(const std::vector<double> &values) const {
        if (values.size() != n_) return false;
        for (std::size_t i = 0; i < n_; ++i)
            if (!same((*this)[i], values[i])) return false;
        return true;
    }

private:
    std::vector<double> buf_;
    std::size_t n_;
};

// A sample array for a count: exactly `count` elements for a good count; for a
// bad one either no array at all or a short one, which the library must not read.
inline Fenced samplesFor(FuzzedDataProvider &p, int count, double lo, double hi) {
    if (countOk(count)) return Fenced(pickSeries(p, count, lo, hi));
    return Fenced(p.ConsumeBool() ? 0u : 2u, 1000.0);
}
inline const double *arrayOrNull(const Fenced &f) { return f.size() == 0 ? nullptr : f.data(); }

// --- the calibration results ------------------------------------------------

struct Results {
    Results() = default;
    Results(const Results &) = delete;
    Results &operator=(const Results &) = delete;

    Fenced offsetAngle{1}, offsetCode{1}, slope{1}, gainCode{1}, values{9}, codes{9},
        clampLow{1}, clampHigh{1}, clampCode{1};

    Fenced *all[9] = {&offsetAngle, &offsetCode, &slope, &gainCode, &values,
                      &codes, &clampLow, &clampHigh, &clampCode};
    void seal() {
        for (Fenced *f : all) f->seal();
    }
    void unseal() {
        for (Fenced *f : all) f->unseal();
    }
    std::vector<double> flat() const {
        std::vector<double> v;
        for (const Fenced *f : all)
            for (std::size_t i = 0; i < f->size(); ++i) v.push_back((*f)[i]);
        return v;
    }
    bool untouched() const {
        for (const Fenced *f : all)
            if (!f->untouched()) return false;
        return true;
    }
    bool sameAs(const Results &o) const {
        const std::vector<double> a = flat(), b = o.flat();
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
};

// Bit 12 of the gain code is the sign of the slope, so a valid slope stays below 4.
inline bool gainValid(double gain, double slope) {
    if (!(whole(gain) && within(gain, 0.0, 8191.0))) return false;
    if (slope < 0.0) return gain >= 4096.0;
    if (slope > 0.0) return gain <= 4095.0;
    return true;
}

// What a calibration export promises about its results for the code it returned.
// Offset/slope failures are checked in their own target; here only what the
// driver and the front ends add.
inline void checkLinearization(const Fenced &values, const Fenced &codes) {
    for (std::size_t k = 0; k < 9; ++k) {
        const double v = values[k], c = codes[k];
        QFUZZ_CHECK(whole(v) && within(v, -127.0, 127.0));
        // Sign-magnitude, and a negative zero is stored as it is.
        QFUZZ_CHECK(same(c, v < 0.0 ? -v + 128.0 : v));
        QFUZZ_CHECK(within(c, 0.0, 127.0) || within(c, 129.0, 255.0));
    }
}

inline void checkClampCode(double lowOut, double highOut, double code) {
    QFUZZ_CHECK(whole(code) && within(code, 0.0, 16191.0));
    const int c = static_cast<int>(code);
    QFUZZ_CHECK((c & ~0x3F3F) == 0);  // bits 0..5 and 8..13 only
    QFUZZ_CHECK(same(lowOut, (c & 63) * 0.9 + 5.0));
    QFUZZ_CHECK(same(highOut, (100.0 - (c >> 8)) * 0.9 + 5.0));
}

inline void checkCalibrationSuccess(const Results &r, int outputType) {
    const double code = r.offsetCode[0], gain = r.gainCode[0];
    QFUZZ_CHECK(whole(code) && within(code, 0.0, 16383.0));
    QFUZZ_CHECK(gainValid(gain, r.slope[0]));
    checkLinearization(r.values, r.codes);
    if (outputType == 1 || outputType == 2) {
        checkClampCode(r.clampLow[0], r.clampHigh[0], r.clampCode[0]);
    } else {
        QFUZZ_CHECK(same(r.clampLow[0], 0.0) && same(r.clampHigh[0], 100.0) &&
                    same(r.clampCode[0], 0.0));
    }
}

// --- the host's floating-point environment -----------------------------------

using qtest::Host;

inline Host pickHost(FuzzedDataProvider &p) {
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const unsigned b = p.ConsumeIntegral<std::uint8_t>();
    return Host{"fuzzed", modes[b & 3u], (b & 4u) != 0, (b & 8u) != 0, (b & 16u) != 0};
}

// Runs `call` with the host's environment in force: its rounding mode, unmasked
// invalid, divide-by-zero and overflow (a trap is a SIGFPE, which libFuzzer
// reports), FTZ/DAZ, x87 single precision, and a sticky inexact flag in both
// units. The environment must come back exactly as it went in.
template <class F>
void underHost(const Host &h, F &&call) {
    qtest::enter(h);
    const qtest::EnvState before = qtest::observe();
    call();
    const qtest::EnvState after = qtest::observe();
    qtest::leave();
    QFUZZ_CHECK(before == after);
}

// One calibration call (driver or front end) with its samples and results sealed,
// so that any read or write outside them faults; the samples must come back as
// they went in, and a second call under the hostile host must give the same code
// and bits. Returns the code of the first call, whose results are in `out`.
template <class Call>
int callCalibration(Fenced &samples, const std::vector<double> &input, const Host &host,
                    Call call, Results &out) {
    samples.seal();
    out.seal();
    const int rc = call(out);
    samples.unseal();
    out.unseal();
    QFUZZ_CHECK(samples.holds(input));

    Results hostOut;
    int hostRc = 0;
    underHost(host, [&] { hostRc = call(hostOut); });
    QFUZZ_CHECK(hostRc == rc && hostOut.sameAs(out));
    return rc;
}

}  // namespace qfuzz

#endif
