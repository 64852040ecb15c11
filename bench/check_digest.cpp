// One digest of every output of the check library's three judging exports
// (QARNEVOL_Check, QARNEVOL_CheckPoints, QARNEVOL_CheckNoise) over many random
// sweeps, from the libraries in DIR: two builds that print the same digest give the
// same bits on every one of them (bench/check_same.sh compares two builds). The
// libraries are opened by path, so that each run is held to the build it names.
//   qarnevol_check_digest DIR [CASES [SEED]]
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"

namespace {

struct Digest {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
    void add(const void *p, std::size_t n) {
        const unsigned char *c = static_cast<const unsigned char *>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
    void add(const std::vector<double> &v) { add(v.data(), v.size() * sizeof(double)); }
    // The int enters in host byte order, so digests compare only between machines of the same byte
    // order.
    void add(int v) { add(&v, sizeof v); }
};

// F is the export's pointer type, taken with decltype from the header, so each call is checked
// against the declarations this program was built with. A missing export ends the run with status
// 2 rather than hashing a partial set of outputs.
template <class F>
F symbol(void *lib, const char *name) {
    void *s = dlsym(lib, name);
    if (s == nullptr) {
        std::fprintf(stderr, "no %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(s);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qarnevol_check_digest DIR [CASES [SEED]]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // std::atoi gives 0 for text that is not a number, so a bad CASES runs no case and prints the
    // digest's starting value.
    const int cases = argc > 2 ? std::atoi(argv[2]) : 4000;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1u;
    // RTLD_NOW makes an unresolved symbol fail here rather than at its first call. RTLD_LOCAL
    // keeps each library's symbols out of the lookups for libraries opened later.
    void *calib = dlopen((dir + "/libQARNEVOL_OneStepCalibration.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void *checkLib = dlopen((dir + "/libQARNEVOL_Check.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (calib == nullptr || checkLib == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto calibrate = symbol<decltype(&QARNEVOL_OneStepCalibration)>(calib, "QARNEVOL_OneStepCalibration");
    const auto check = symbol<decltype(&QARNEVOL_Check)>(checkLib, "QARNEVOL_Check");
    const auto points = symbol<decltype(&QARNEVOL_CheckPoints)>(checkLib, "QARNEVOL_CheckPoints");
    const auto noise = symbol<decltype(&QARNEVOL_CheckNoise)>(checkLib, "QARNEVOL_CheckNoise");

    // The engine's sequence is fixed by the standard for a given seed, but the uniform
    // distributions' algorithms belong to the standard library. Every draw also moves the engine
    // on, so adding, removing or reordering a draw below changes every later case.
    std::mt19937_64 rng(seed);
    const auto real = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto whole = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
    Digest all;
    int judged = 0;
    for (int c = 0; c < cases; ++c) {
        // Mostly short and mid-sized sweeps, some at and above 5000 samples, where a
        // step has one point.
        const int size = whole(0, 9);
        // With size drawn from 0 to 9, one case in ten gets 2 to 12 samples, five get 13 to 600,
        // three get 600 to QARNEVOL_MAX_SAMPLES, and one gets more than QARNEVOL_MAX_SAMPLES, up
        // to 7000.
        const int n = size == 0 ? whole(2, 12) : size < 6 ? whole(13, 600)
                      : size < 9 ? whole(600, QARNEVOL_MAX_SAMPLES) : whole(QARNEVOL_MAX_SAMPLES + 1, 7000);
        // Every input kind from QARNEVOL_INPUT_RAW to QARNEVOL_INPUT_SENT is drawn, including any
        // values between the two.
        const int kind = whole(QARNEVOL_INPUT_RAW, QARNEVOL_INPUT_SENT);
        const double mode360 = whole(0, 5) == 0 ? 1.0 : 0.0;
        const double reverse = whole(0, 1), invert = whole(0, 1);
        double low = real(0, 30000), high = real(35000, 65535);
        if (whole(0, 3) == 0) {
            low = 3277.0;
            high = 62258.0;
        }
        // About one case in five ends up with low above high.
        if (whole(0, 4) == 0) std::swap(low, high);
        // A sensor: offset, gain of either sign, a bow, noise, glitches, rails, a
        // stretch standing still.
        std::vector<double> raw(static_cast<std::size_t>(n));
        const double offset = real(-5000, 20000), gain = real(20000, 70000) * (whole(0, 5) == 0 ? -1 : 1);
        const double bow = real(-2000, 2000), rms = whole(0, 3) == 0 ? 0.0 : real(0, 60);
        const bool rounded = whole(0, 1) != 0;
        for (int i = 0; i < n; ++i) {
            // n is at least 2, so the divisor is never zero and x runs from 0 to 1.
            const double x = static_cast<double>(i) / static_cast<double>(n - 1);
            double r = offset + gain * x + bow * std::sin(3.14159 * x) + rms * real(-1, 1);
            if (whole(0, 200) == 0) r += real(-8000, 8000);
            // The second fmod brings a negative remainder into 0..65536: r = -10 gives -10, then
            // 65526, then 65526.
            if (mode360 != 0.0) r = std::fmod(std::fmod(r, 65536.0) + 65536.0, 65536.0);
            r = std::min(std::max(r, 0.0), 65535.0);
            raw[static_cast<std::size_t>(i)] = rounded ? std::round(r) : r;
        }
        if (whole(0, 6) == 0) {
            // s lies in 0..n-1 and e is capped at n, so the flat stretch never runs past the end.
            const int s = whole(0, n - 1), e = std::min(n, s + whole(1, 50));
            for (int i = s; i < e; ++i) raw[static_cast<std::size_t>(i)] = raw[static_cast<std::size_t>(s)];
        }
        const double supply = real(3, 6);
        std::vector<double> samples(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const double share = raw[i] / 65535.0;
            // Each kind's sample is raw / 65535 placed in its own band: 5..95 % of the supply for
            // analog, 5..95 % duty for PWM, whole 0..4095 for SENT; raw input is passed through
            // unchanged.
            samples[i] = kind == QARNEVOL_INPUT_ANALOG ? supply * 0.05 + share * supply * 0.9
                         : kind == QARNEVOL_INPUT_PWM  ? 5.0 + share * 90.0
                         : kind == QARNEVOL_INPUT_SENT ? std::round(share * 4095.0)
                                                       : raw[i];
        }
        std::vector<double> positions;
        if (whole(0, 3) == 0) {
            positions.resize(raw.size());
            double p = real(-100, 100);
            const double direction = whole(0, 4) == 0 ? -1.0 : 1.0;
            for (double &q : positions) {
                q = p;
                p += direction * (whole(0, 10) == 0 ? 0.0 : real(0.1, 2.0));
            }
            // n is at least 2, so index 1 always exists; this repeats a position.
            if (whole(0, 5) == 0) positions[1] = positions[0];
        }
        // Codes from a calibration of the sweep (every so many samples above 5000),
        // else made up; some pushed towards the rails, some with no slope.
        double codes[9] = {}, offsetCode = 0.0, gainCode = 0.0;
        {
            // Above QARNEVOL_MAX_SAMPLES the calibration gets m samples at evenly spaced indices k
            // * (n - 1) / (m - 1), which include the first and the last; for shorter sweeps the
            // index is k itself.
            const int m = std::min(n, QARNEVOL_MAX_SAMPLES);
            std::vector<double> subset(static_cast<std::size_t>(m));
            for (int k = 0; k < m; ++k)
                subset[static_cast<std::size_t>(k)] =
                    std::round(raw[static_cast<std::size_t>(static_cast<long>(k) * (n - 1) / std::max(1, m - 1))]);
            double angle, slope, values[9], clampLow, clampHigh, clampCode;
            // The limits are put in order and held within 3277..62258 for the calibration only;
            // the check below gets low and high as drawn, swapped or not.
            const int rc = calibrate(QARNEVOL_OUTPUT_SENT, subset.data(), m, reverse, invert,
                                     std::max(std::min(low, high), 3277.0), std::min(std::max(low, high), 62258.0),
                                     mode360, &angle, &offsetCode, &slope, &gainCode, values, codes, &clampLow,
                                     &clampHigh, &clampCode);
            // When the calibration fails, and in about one other case in six, the codes are drawn
            // at random instead.
            if (rc != 0 || whole(0, 5) == 0) {
                offsetCode = whole(0, 16383);
                gainCode = whole(0, 8191);
                for (double &code : codes) code = whole(0, 255);
            }
            if (whole(0, 8) == 0) gainCode = 0.0;
            if (whole(0, 5) == 0) {
                gainCode = std::min(8191.0, std::round(gainCode * real(1.0, 1.5)));
                offsetCode = std::min(16383.0, std::max(0.0, offsetCode + whole(-300, 300)));
            }
            if (whole(0, 7) == 0) codes[whole(0, 8)] = whole(0, 255);
        }
        // With no positions the exports get a null pointer and a count of 0.
        const double *at = positions.empty() ? nullptr : positions.data();
        const int atCount = positions.empty() ? 0 : n;
        const int limitGiven = whole(0, 3) != 0 ? 1 : 0;
        const double maxError = real(0.05, 3.0);
        const int capacity = whole(0, 20);
        // Figures and warnings start at -7 so that any entry an export leaves unwritten hashes the
        // same in both builds. capacity is drawn from 0 to 20, and the buffer holds 20 warning
        // records.
        std::vector<double> work(static_cast<std::size_t>(QARNEVOL_CHECK_WORKSPACE(n))), figures(QARNEVOL_CHECK_FIGURES, -7.0),
            warnings(20 * QARNEVOL_WARNING_FIELDS, -7.0);
        Digest one;
        int rc = check(kind, samples.data(), n, supply, at, atCount, reverse, invert, low, high, mode360,
                       offsetCode, gainCode, codes, limitGiven, maxError, work.data(),
                       static_cast<int>(work.size()), figures.data(), warnings.data(), capacity);
        // judged counts the cases where the check returned 0 and is only printed.
        judged += rc == 0 ? 1 : 0;
        one.add(rc);
        one.add(figures);
        one.add(warnings);
        const std::size_t count = static_cast<std::size_t>(QARNEVOL_CHECK_POINTS(n));
        std::vector<double> travel(count, -7.0), input(count, -7.0), ideal(count, -7.0), pos0(count, -7.0),
            pos1(count, -7.0);
        rc = points(kind, samples.data(), n, supply, at, atCount, reverse, invert, low, high, mode360, offsetCode,
                    gainCode, codes, work.data(), static_cast<int>(work.size()), travel.data(), input.data(),
                    ideal.data(), pos0.data(), pos1.data(), static_cast<int>(count));
        one.add(rc);
        // The five point arrays are hashed in this fixed order.
        for (const auto *v : {&travel, &input, &ideal, &pos0, &pos1}) one.add(*v);
        std::vector<double> sigma(2, -7.0);
        rc = noise(kind, samples.data(), n, supply, at, atCount, mode360, work.data(), static_cast<int>(work.size()),
                   sigma.data());
        one.add(rc);
        one.add(sigma);
        // Each case's digest enters the total as a single value, so a case's position in the run
        // matters.
        all.add(&one.h, sizeof one.h);
    }
    std::printf("%016llx (%d cases, seed %u, %d checked)\n", static_cast<unsigned long long>(all.h), cases,
                seed, judged);
    return 0;
}
