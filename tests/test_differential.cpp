// Randomized differential tests: every export, called through the public header,
// against the literal reference in tests/reference, bit for bit. Each result
// location starts out as the kUntouched sentinel, so a location written on one side
// and not on the other shows up as a difference too; sample-sized output arrays
// carry a sentinel guard on each side.
//
// The generators aim at the success paths (monotone sample series, codes taken from
// a real offset/slope result, pos0 near the ideal line) as much as at the failure
// paths, and each suite checks that it actually reached every result code it is
// meant to reach, so a generator that drifts cannot make the comparison vacuous.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "reference/reference.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;
using qtest::show;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

bool on(double flag) { return !(flag == 0.0); }

// ---------------------------------------------------------------------------
// Comparison bookkeeping

class Tally {
public:
    explicit Tally(const char *name) : name_(name) {}

    // Compares one case; `describe` is only called when the two sides differ.
    void compare(int libRc, int refRc, const std::vector<double> &lib,
                 const std::vector<double> &expected,
                 const std::function<std::string()> &describe) {
        ++cases_;
        ++codes_[refRc];
        std::ptrdiff_t cell = -1;
        if (lib.size() != expected.size()) {
            cell = static_cast<std::ptrdiff_t>(std::min(lib.size(), expected.size()));
        } else {
            for (std::size_t i = 0; i < lib.size(); ++i) {
                if (qtest::bits(lib[i]) != qtest::bits(expected[i])) {
                    cell = static_cast<std::ptrdiff_t>(i);
                    break;
                }
            }
        }
        if (libRc == refRc && cell < 0) return;
        if (++mismatches_ > kReported) return;
        std::ostringstream msg;
        msg << name_ << " differs from the reference: rc " << libRc << " vs " << refRc;
        if (cell >= 0) {
            std::size_t c = static_cast<std::size_t>(cell);
            msg << "; first differing output cell " << cell << ": library "
                << (c < lib.size() ? show(lib[c]) : "-") << ", reference "
                << (c < expected.size() ? show(expected[c]) : "-");
        }
        msg << "\n  case: " << describe();
        ADD_FAILURE() << msg.str();
    }

    // Prints the statistics and checks that the generators reached every code in
    // `mustSee` (the success path included).
    void finish(std::initializer_list<int> mustSee, double minSuccess) {
        std::ostringstream codes;
        for (const auto &kv : codes_) codes << " " << kv.first << ":" << kv.second;
        double success = cases_ ? static_cast<double>(codes_[0]) / static_cast<double>(cases_) : 0.0;
        std::printf("[ differential ] %-28s %6d cases, %5.1f%% success, mismatches %d, codes%s\n",
                    name_, cases_, 100.0 * success, mismatches_, codes.str().c_str());
        EXPECT_EQ(mismatches_, 0) << name_;
        for (int rc : mustSee) {
            EXPECT_GT(codes_[rc], 0) << name_ << ": no case reached result code " << rc;
        }
        EXPECT_GE(success, minSuccess) << name_ << ": too few cases reach the success path";
    }

private:
    static constexpr int kReported = 5;
    const char *name_;
    int cases_ = 0;
    int mismatches_ = 0;
    std::map<int, int> codes_;
};

std::string showArray(const double *a, int n) {
    std::ostringstream s;
    s << "[";
    for (int i = 0; i < n; ++i) s << (i ? ", " : "") << show(a[i]);
    s << "]";
    return s.str();
}

// Long series are summarized: their ends and any element a range test may trip on.
std::string showSeries(const std::vector<double> &v, int n) {
    std::ostringstream s;
    int len = std::max(0, std::min<int>(n, static_cast<int>(v.size())));
    s << "n=" << n << " {";
    if (len <= 12) {
        for (int i = 0; i < len; ++i) s << (i ? ", " : "") << show(v[static_cast<std::size_t>(i)]);
    } else {
        for (int i = 0; i < 3; ++i) s << show(v[static_cast<std::size_t>(i)]) << ", ";
        s << "..., ";
        for (int i = len - 3; i < len; ++i) s << show(v[static_cast<std::size_t>(i)]) << (i + 1 < len ? ", " : "");
        for (int i = 3; i < len - 3; ++i) {
            double x = v[static_cast<std::size_t>(i)];
            if (!(x >= 0.0 && x <= 65535.0)) s << " [" << i << "]=" << show(x);
        }
    }
    s << "}";
    return s.str();
}

std::string showSettings(double rev, double inv, double low, double high, double m360) {
    std::ostringstream s;
    s << "reverse " << show(rev) << ", invert " << show(inv) << ", low " << show(low)
      << ", high " << show(high) << ", mode360 " << show(m360);
    return s.str();
}

// ---------------------------------------------------------------------------
// Input generators

class Gen {
public:
    explicit Gen(std::uint64_t seed) : rng_(seed) {}

    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    std::uint64_t bits() { return rng_(); }
    template <class T> T pick(std::initializer_list<T> items) {
        return items.begin()[integer(0, static_cast<int>(items.size()) - 1)];
    }

    // Mostly plain 0/1, with every other spelling of off and on now and then.
    double flag() {
        if (chance(0.8)) return pick({0.0, 1.0});
        return pick({-0.0, -1.0, 0.5, kNaN, 1e-300, -kInf});
    }

    int goodCount() {
        switch (integer(0, 9)) {
        case 0: return 2;
        case 1: return integer(3, 12);
        case 2: return 5000;
        case 3:
        case 4: return integer(13, 200);
        case 5:
        case 6: return integer(201, 1500);
        default: return integer(2, 5000);
        }
    }
    int count(double badShare) {
        if (chance(badShare)) return pick({0, 1, -1, -2, 5001, 5002, -4998, INT_MIN, INT_MAX});
        return goodCount();
    }

    // A value for a range [lo, hi]: mostly inside, often on or just past a bound,
    // sometimes not a number.
    double level(double lo, double hi) {
        switch (integer(0, 19)) {
        case 0: return lo;
        case 1: return hi;
        case 2: return pick({std::nextafter(lo, -kInf), lo - 0.5, std::nextafter(hi, kInf), hi + 0.5});
        case 3: return chance(0.5) ? kNaN : pick({-kInf, kInf});
        case 4:
        case 5: {  // on a linearization node
            int k0 = static_cast<int>(std::ceil(lo / 8192.0));
            int k1 = static_cast<int>(std::floor(hi / 8192.0));
            return 8192.0 * integer(k0, k1);
        }
        case 6: {  // just beside a node
            int k0 = static_cast<int>(std::ceil(lo / 8192.0));
            int k1 = static_cast<int>(std::floor(hi / 8192.0));
            double v = 8192.0 * integer(k0, k1) + pick({-1.0, 1.0, -0.5, 0.25, -1e-9});
            return std::min(hi, std::max(lo, v));
        }
        case 7:
        case 8:
        case 9:
        case 10: return std::floor(uniform(lo, hi + 1.0) > hi ? hi : uniform(lo, hi));
        default: return uniform(lo, hi);
        }
    }
    double outputLow() { return chance(0.05) ? -0.0 : level(0.0, 43000.0); }
    double outputHigh() { return level(22000.0, 65535.0); }

    // An element of a series that must fail a 0..65535 range test.
    double badSample() {
        return pick({-0.5, -1e-300, 65535.5, std::nextafter(65535.0, kInf), 65536.0, kNaN, -kInf,
                     kInf, -1.0});
    }

    // A sensor trace over the travel: a straight run plus some bow and noise.
    // With `wrap` the run may pass through the top of the scale and come back
    // in at 0, as a full-turn sensor does.
    std::vector<double> series(int n, bool wrap) {
        std::vector<double> v(static_cast<std::size_t>(std::max(n, 2)));
        double a = chance(0.1) ? pick({0.0, 65535.0, 32768.0}) : uniform(0.0, 65535.0);
        double span;
        if (wrap && chance(0.5)) {
            span = uniform(-65000.0, 65000.0);
        } else {
            double b = chance(0.1) ? pick({0.0, 65535.0}) : uniform(0.0, 65535.0);
            span = b - a;
        }
        double bow = chance(0.5) ? uniform(-800.0, 800.0) : 0.0;
        double noise = chance(0.5) ? uniform(0.0, 30.0) : 0.0;
        bool whole = chance(0.6);
        int m = static_cast<int>(v.size());
        for (int i = 0; i < m; ++i) {
            double u = m > 1 ? static_cast<double>(i) / (m - 1) : 0.0;
            double x = a + span * u + bow * 4.0 * u * (1.0 - u) + uniform(-noise, noise);
            if (wrap) {
                x = std::fmod(x, 65536.0);
                if (x < 0.0) x += 65536.0;
            }
            if (whole) x = std::floor(x);
            v[static_cast<std::size_t>(i)] = std::min(65535.0, std::max(0.0, x));
        }
        return v;
    }

    // An index to spoil: often an end, since the ends are tested separately.
    int spoilIndex(int n) {
        switch (integer(0, 3)) {
        case 0: return 0;
        case 1: return n - 1;
        default: return integer(0, n - 1);
        }
    }

private:
    std::mt19937_64 rng_;
};

using qtest::Results;

// A sample-sized output array with one sentinel guard on each side. Reused across
// cases: freeing and reallocating blocks this size every case makes the allocator
// return memory to the system each time, which costs more than the comparison.
struct Guarded {
    double *reset(int n) {
        cell.assign(static_cast<std::size_t>(std::max(n, 0) + 2), kUntouched);
        return cell.data() + 1;
    }
    std::vector<double> cell;
};

// Storage for a series of a possibly bad count: never less than two elements, and
// never more than a count the export could legitimately read.
int storageFor(int n) { return std::min(std::max(n, 2), 5001); }

// ---------------------------------------------------------------------------

TEST(Differential, ScaleConversions) {
    Gen g(0x5ca1ec0de);
    Tally raw("RawToPercent"), pct("PercentToRaw");
    for (int c = 0; c < 20000; ++c) {
        double x;
        switch (g.integer(0, 7)) {
        case 0: x = g.pick({0.0, -0.0, 65535.0, 32767.5, 5.0, 95.0, 100.0, 50.0, 1.0, 15.0}); break;
        case 1: x = g.pick({kNaN, kInf, -kInf, 1e308, -1e308, 5e-324, -5e-324, 2.2250738585072014e-308}); break;
        case 2: x = std::floor(g.uniform(-70000.0, 140000.0)); break;
        case 3: x = qtest::fromBits(g.bits()); break;
        case 4: x = g.uniform(-5.0, 105.0); break;
        default: x = g.uniform(-70000.0, 140000.0); break;
        }
        int type = g.pick({1, 2, 3, 0, 4, 7, -1, INT_MIN, INT_MAX});
        auto describe = [&] { return "x " + show(x) + ", outputType " + std::to_string(type); };
        raw.compare(0, 0, {QARNEVOL_RawToPercent(x, type)}, {ref::RawToPercent(x, type)}, describe);
        pct.compare(0, 0, {QARNEVOL_PercentToRaw(x, type)}, {ref::PercentToRaw(x, type)}, describe);
    }
    raw.finish({0}, 1.0);
    pct.finish({0}, 1.0);
}

TEST(Differential, OffsetSlope) {
    Gen g(0x0ff5e7);
    Tally t("Offset_Slope");
    for (int c = 0; c < 6000; ++c) {
        int n = g.count(0.05);
        double rev = g.flag(), inv = g.flag(), m360 = g.flag();
        double low = g.outputLow(), high = g.outputHigh();
        if (g.chance(0.03)) low = high = g.pick({22000.0, 30000.0, 43000.0});

        // Only the ends are read: the middle holds values that would fail any test.
        std::vector<double> samples(static_cast<std::size_t>(storageFor(n)), kNaN);
        double s = g.chance(0.85) ? (g.chance(0.5) ? std::floor(g.uniform(0.0, 65536.0)) : g.uniform(0.0, 65535.0))
                                  : (g.chance(0.5) ? g.pick({0.0, -0.0, 65535.0, 100.5, 32768.0}) : g.badSample());
        double e;
        switch (g.integer(0, 11)) {
        case 0: e = s; break;
        case 1: e = s + g.pick({1e-15, -1e-15, 1e-16, 2e-15}); break;
        case 2: e = std::floor(s) + g.pick({0.0, 65535.0, -65535.0, 1.0, -1.0}); break;
        case 3: e = s + g.pick({16383.0, 16384.0, -16383.0, -16384.0, 8192.0}); break;
        case 4: e = g.chance(0.5) ? g.pick({0.0, -0.0, 65535.0}) : g.badSample(); break;
        default: e = g.chance(0.5) ? std::floor(g.uniform(0.0, 65536.0)) : g.uniform(0.0, 65535.0); break;
        }
        if (g.chance(0.04)) {
            // A zero crossing at exactly 180 degrees: the offset code's two halves meet.
            low = g.pick({0.0, -0.0});
            (on(inv) ? e : s) = 32768.0;
        }
        if (n >= 2) {
            std::size_t last = static_cast<std::size_t>(storageFor(n) - 1);
            samples[on(rev) ? last : 0] = s;
            samples[on(rev) ? 0 : last] = e;
        }
        Results lib, want;
        int libRc = QARNEVOL_Offset_Slope(samples.data(), n, rev, inv, low, high, m360, &lib.angle,
                                          &lib.code, &lib.slope, &lib.gain);
        int refRc = ref::Offset_Slope(samples.data(), n, rev, inv, low, high, m360, &want.angle,
                                      &want.code, &want.slope, &want.gain);
        t.compare(libRc, refRc, lib.cells(), want.cells(), [&] {
            return "n " + std::to_string(n) + ", start " + show(s) + ", end " + show(e) + ", " +
                   showSettings(rev, inv, low, high, m360);
        });
    }
    t.finish({0, -1, -2, -3, -7}, 0.25);
}

// Offset and gain codes as a host would pass them: half the time the codes of a
// real offset/slope result for this series, otherwise anything near or past the
// code ranges.
void simulationCodes(Gen &g, const std::vector<double> &samples, int n, double rev, double inv,
                     double m360, double &offsetCode, double &gainCode) {
    if (g.chance(0.5) && n >= 2) {
        double angle, slope;
        if (ref::Offset_Slope(samples.data(), n, rev, inv, g.level(0.0, 43000.0),
                              g.level(22000.0, 65535.0), m360, &angle, &offsetCode, &slope,
                              &gainCode) == 0) {
            return;
        }
    }
    switch (g.integer(0, 5)) {
    case 0: offsetCode = g.pick({0.0, -0.0, 8191.0, 8192.0, 9216.0, 10240.0, 16383.0}); break;
    case 1: offsetCode = g.pick({16383.5, 16384.0, -1e-12, kNaN, -kInf}); break;
    case 2: offsetCode = g.uniform(0.0, 16383.0); break;
    case 3: offsetCode = std::floor(g.uniform(8192.0, 10240.0)); break;
    default: offsetCode = static_cast<double>(g.integer(0, 16383)); break;
    }
    switch (g.integer(0, 5)) {
    case 0: gainCode = g.pick({0.0, -0.0, 1024.0, 4095.0, 4096.0, 5120.0, 8191.0}); break;
    case 1: gainCode = g.pick({8191.5, 8192.0, -0.5, kNaN, kInf}); break;
    case 2: gainCode = g.uniform(0.0, 8191.0); break;
    default: gainCode = static_cast<double>(g.integer(0, 8191)); break;
    }
}

std::array<double, 9> linearizationCodes(Gen &g) {
    std::array<double, 9> codes{};
    int kind = g.integer(0, 9);
    for (double &c : codes) {
        switch (kind) {
        case 0: c = 0.0; break;
        case 1: c = g.pick({128.0, -0.0, 0.0}); break;
        case 2: c = g.pick({0.0, 127.0, 128.0, 255.0}); break;
        case 3: c = g.uniform(0.0, 255.0); break;
        default: c = static_cast<double>(g.integer(0, 255)); break;
        }
    }
    if (g.chance(0.05)) {
        codes[static_cast<std::size_t>(g.integer(0, 8))] = g.pick({255.5, -1.0, 256.0, kNaN, -1e-300});
    }
    return codes;
}

TEST(Differential, OutputSimulation) {
    Gen g(0x9051905);
    Tally t("Pos0_Pos1");
    Guarded p0, p1, w0, w1;
    std::vector<double> lib, want;
    for (int c = 0; c < 4000; ++c) {
        int n = g.count(0.04);
        double m360 = g.flag(), rev = g.flag(), inv = g.flag();
        std::vector<double> samples = g.series(storageFor(n), on(m360));
        double offsetCode, gainCode;
        simulationCodes(g, samples, n, rev, inv, m360, offsetCode, gainCode);
        std::array<double, 9> lin = linearizationCodes(g);
        if (g.chance(0.1)) {
            // Unit gain at offset 0 in 360 mode: the end values equal the end samples
            // (mirrored for a negative gain), so they can sit on the fix-up thresholds.
            m360 = 1.0;
            offsetCode = 0.0;
            gainCode = g.pick({1024.0, 5120.0});
            for (std::size_t end : {std::size_t{0}, samples.size() - 1}) {
                double v = g.pick({0.0, 1.0, 21844.0, 21845.0, 21846.0, 43689.0, 43690.0, 43691.0, 65534.0, 65535.0});
                samples[end] = gainCode == 1024.0 ? v : 65535.0 - v;
            }
        }
        if (g.chance(0.1) && !(m360 == 0.0) && offsetCode >= 0.0 && offsetCode <= 16383.0) {
            // Samples a whole number of counts from the decoded offset: g x d lands
            // on whole numbers, where the floor shows any change in how the offset
            // is decoded.
            double counts = ((offsetCode / 16383.0) * 360.0 / 360.0) * 65535.0;
            for (double &x : samples) x = std::min(65535.0, std::fmod(counts + std::floor(x / 4.0), 65535.0));
        }
        if (g.chance(0.08)) samples[static_cast<std::size_t>(g.spoilIndex(storageFor(n)))] = g.badSample();

        int m = storageFor(n);
        int libRc = QARNEVOL_Pos0_Pos1(m360, rev, inv, lin.data(), offsetCode, gainCode,
                                       samples.data(), n, p0.reset(m), p1.reset(m));
        int refRc = ref::Pos0_Pos1(m360, rev, inv, lin.data(), offsetCode, gainCode, samples.data(),
                                   n, w0.reset(m), w1.reset(m));
        lib = p0.cell;
        want = w0.cell;
        lib.insert(lib.end(), p1.cell.begin(), p1.cell.end());
        want.insert(want.end(), w1.cell.begin(), w1.cell.end());
        t.compare(libRc, refRc, lib, want, [&] {
            return "mode360 " + show(m360) + ", reverse " + show(rev) + ", invert " + show(inv) +
                   ", offsetCode " + show(offsetCode) + ", gainCode " + show(gainCode) +
                   ", codes " + showArray(lin.data(), 9) + ", samples " + showSeries(samples, n) +
                   " (output cells: guard, pos0..., guard, then the same for pos1)";
        });
    }
    t.finish({0, -1}, 0.5);
}

// pos0 for the correction stage: near the ideal line for these settings, straight
// from the simulation of a real series, or arbitrary.
std::vector<double> correctionInput(Gen &g, int n, double rev, double inv, double low, double high) {
    int m = storageFor(n);
    std::vector<double> pos0(static_cast<std::size_t>(m));
    bool ascending = on(rev) == on(inv);
    double step = (high - low) / (m - 1);
    int kind = g.integer(0, 9);
    if (kind <= 1 && n >= 2) {
        std::vector<double> samples = g.series(m, false);
        double m360 = g.pick({0.0, 1.0});
        double angle, code, slope, gain;
        if (ref::Offset_Slope(samples.data(), n, rev, inv, low, high, m360, &angle, &code, &slope,
                              &gain) == 0) {
            std::vector<double> post(static_cast<std::size_t>(m));
            const double zeros[9] = {};
            if (ref::Pos0_Pos1(m360, rev, inv, zeros, code, gain, samples.data(), n, pos0.data(),
                               post.data()) == 0) {
                return pos0;
            }
        }
        kind = 2;
    }
    double bow = g.chance(0.6) ? g.uniform(-3000.0, 3000.0) : 0.0;
    double noise = g.chance(0.5) ? g.uniform(0.0, 200.0) : 0.0;
    bool whole = g.chance(0.5);
    double constant = g.pick({0.0, 65535.0, g.uniform(0.0, 65535.0)});
    for (int i = 0; i < m; ++i) {
        double u = static_cast<double>(i) / (m - 1);
        double ideal = ascending ? (i * step) + low : high - (i * step);
        double x;
        switch (kind) {
        case 2: case 3: case 4: case 5: x = ideal + bow * 4.0 * u * (1.0 - u) + g.uniform(-noise, noise); break;
        case 6: x = ideal; break;  // exactly on the line
        case 7: x = constant; break;
        default: x = g.uniform(0.0, 65535.0); break;
        }
        if (whole) x = std::floor(x);
        pos0[static_cast<std::size_t>(i)] = std::min(65535.0, std::max(0.0, x));
    }
    if (g.chance(0.05)) pos0[static_cast<std::size_t>(g.spoilIndex(m))] = -0.0;
    return pos0;
}

TEST(Differential, LinearizationCorrection) {
    Gen g(0xc022ec7);
    Tally t("Correction");
    for (int c = 0; c < 4000; ++c) {
        int n = g.count(0.04);
        double rev = g.flag(), inv = g.flag();
        double low = g.outputLow(), high = g.outputHigh();
        switch (g.integer(0, 9)) {
        case 0: {
            // Ideal outputs on a grid of 4096, 8192 or 16384 codes that starts on a
            // node or half a step off one, so that nodes fall on samples or exactly
            // midway between two: the tie rule decides, in either direction.
            double stride = g.pick({4096.0, 8192.0, 16384.0});
            int steps = 0;
            for (int tries = 0; tries < 20 && steps == 0; ++tries) {
                low = stride / 2.0 * g.integer(0, static_cast<int>(43000.0 / (stride / 2.0)));
                int m = g.integer(1, static_cast<int>(65535.0 / stride));
                high = g.chance(0.8) ? low + stride * m : low - stride * m;
                if (high >= 22000.0 && high <= 65535.0) steps = m;
            }
            if (steps > 0) n = steps + 1;
            break;
        }
        case 1:  // both ends inside one node interval
            low = g.pick({22000.0, 23000.0, 24575.0, 33000.0, 41000.0});
            high = low + g.pick({0.0, 1.0, 1000.0, 1500.0});
            break;
        default: break;
        }
        std::vector<double> pos0 = correctionInput(g, n, rev, inv, low, high);
        if (g.chance(0.06)) pos0[static_cast<std::size_t>(g.spoilIndex(storageFor(n)))] = g.badSample();

        Results lib, want;
        int libRc = QARNEVOL_Correction(pos0.data(), n, rev, inv, low, high, lib.values, lib.codes);
        int refRc = ref::Correction(pos0.data(), n, rev, inv, low, high, want.values, want.codes);
        t.compare(libRc, refRc, lib.cells(), want.cells(), [&] {
            return showSettings(rev, inv, low, high, 0.0) + ", pos0 " + showSeries(pos0, n) +
                   " (cells 4..12 values, 13..21 codes)";
        });
    }
    t.finish({0, -1}, 0.5);
}

// An output percent on or near the 0.9 % clamp grid, where the step-count
// tolerance decides.
double clampPercent(Gen &g) {
    double nudge = g.pick({0.0, 0.0, 1e-7, -1e-7, 5e-6, -5e-6, 9e-6, -9e-6, 2e-5, -2e-5, 1e-15, -1e-15});
    switch (g.integer(0, 7)) {
    case 0: return 5.0 + 0.9 * g.integer(0, 70) + nudge;
    case 1: return 95.0 - 0.9 * g.integer(0, 70) + nudge;
    case 2: return static_cast<double>(g.integer(0, 69)) * 0.9 + 5.0;
    case 3: return ref::RawToPercent(std::floor(g.uniform(0.0, 65536.0)), 1);
    case 4: return g.pick({5.0, 95.0, 4.99, 95.01, 62.5, 62.6, 37.5, 37.4, 50.0, 6.8, 5.9, 5.899995, 5.89998});
    case 5: return g.chance(0.5) ? kNaN : g.pick({kInf, -kInf, -0.0});
    default: return g.uniform(0.0, 100.0);
    }
}

TEST(Differential, ClampLevels) {
    Gen g(0xc1a3905);
    Tally t("Clamps");
    for (int c = 0; c < 20000; ++c) {
        double low = clampPercent(g), high = g.chance(0.05) ? low : clampPercent(g);
        if (g.chance(0.5) && low > high) std::swap(low, high);
        Results lib, want;
        int libRc = QARNEVOL_Clamps(low, high, &lib.clampLow, &lib.clampHigh, &lib.clampCode);
        int refRc = ref::Clamps(low, high, &want.clampLow, &want.clampHigh, &want.clampCode);
        t.compare(libRc, refRc, lib.cells(), want.cells(),
                  [&] { return "low " + show(low) + ", high " + show(high); });
    }
    t.finish({0, -1}, 0.3);
}

// Levels that mostly let the clamp stage pass, with its exact limits now and then.
void driverLevels(Gen &g, double &low, double &high) {
    if (g.chance(0.25)) {
        low = g.outputLow();
        high = g.outputHigh();
        return;
    }
    low = g.chance(0.2) ? g.pick({0.0, -0.0, 41942.0, 41943.0, 8192.0, 40960.0}) : std::floor(g.uniform(0.0, 41943.0));
    high = g.chance(0.2) ? g.pick({65535.0, 23593.0, 23592.0, 24576.0, 57344.0}) : std::floor(g.uniform(23593.0, 65536.0));
}

std::vector<double> driverSeries(Gen &g, int n, double m360) {
    std::vector<double> samples = g.series(storageFor(n), on(m360));
    if (g.chance(0.02)) samples.back() = samples.front();
    if (g.chance(0.05)) samples[static_cast<std::size_t>(g.spoilIndex(storageFor(n)))] = g.badSample();
    return samples;
}

TEST(Differential, OneStepCalibration) {
    Gen g(0xd21e5);
    Tally t("OneStepCalibration");
    for (int c = 0; c < 3000; ++c) {
        int n = g.count(0.03);
        int type = g.chance(0.8) ? g.pick({1, 2, 3}) : g.pick({0, 4, 7, -1});
        double rev = g.flag(), inv = g.flag(), m360 = g.flag(), low, high;
        driverLevels(g, low, high);
        std::vector<double> samples = driverSeries(g, n, m360);
        Results lib, want;
        int libRc = QARNEVOL_OneStepCalibration(type, samples.data(), n, rev, inv, low, high, m360,
            QTEST_RESULTS(lib));
        int refRc = ref::OneStepCalibration(type, samples.data(), n, rev, inv, low, high, m360,
            QTEST_RESULTS(want));
        t.compare(libRc, refRc, lib.cells(), want.cells(), [&] {
            return "outputType " + std::to_string(type) + ", " + showSettings(rev, inv, low, high, m360) +
                   ", samples " + showSeries(samples, n);
        });
    }
    t.finish({0, -1, -2, -3, -7}, 0.2);
}

enum class FrontEnd { Analog, PWM, SENT };

void frontEndRun(FrontEnd which, std::uint64_t seed, const char *name,
                 std::initializer_list<int> mustSee) {
    Gen g(seed);
    Tally t(name);
    for (int c = 0; c < 2000; ++c) {
        int n = g.count(0.04);
        double rev = g.flag(), inv = g.flag(), m360 = g.flag(), low, high;
        driverLevels(g, low, high);
        std::vector<double> raw = g.series(storageFor(n), on(m360));
        if (g.chance(0.02)) raw.back() = raw.front();
        double supply = 0.0;
        if (which == FrontEnd::Analog) {
            supply = g.chance(0.96) ? g.pick({5.0, 3.3, 12.0, g.uniform(0.1, 50.0)})
                                    : g.pick({0.0, -0.0, -5.0, kNaN, kInf, 5e-324});
        }
        // Half the time the measurements sit half a code off the raw grid, where
        // the order of the conversion's operations decides which way they round.
        double half = g.chance(0.5) ? 0.5 : 0.0;
        std::vector<double> measured(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            double x = std::min(65535.0, raw[i] + half);
            switch (which) {
            case FrontEnd::Analog: measured[i] = supply * 0.05 + x * (supply * 0.9) / 65535.0; break;
            case FrontEnd::PWM: measured[i] = 5.0 + x * 90.0 / 65535.0; break;
            case FrontEnd::SENT: measured[i] = half > 0.0 ? x * 4095.0 / 65535.0 : std::floor(x / 16.0); break;
            }
        }
        if (g.chance(0.1)) {
            double bad = 0.0;
            switch (which) {
            case FrontEnd::Analog:
                bad = g.pick({-0.1, -0.0, 0.0, supply * 0.05, supply * 0.0499, supply * 0.95,
                              supply * 0.9501, kNaN, -kInf, kInf});
                break;
            case FrontEnd::PWM:
                bad = g.pick({-0.5, -0.0, 0.0, 2.0, 4.9993, 95.0007, 99.0, 100.0, 100.5, kNaN});
                break;
            case FrontEnd::SENT:
                bad = g.pick({-1.0, -0.0, 0.0, 0.5, 4095.0, 4095.5, kNaN, kInf});
                break;
            }
            measured[static_cast<std::size_t>(g.spoilIndex(storageFor(n)))] = bad;
        }
        if (which == FrontEnd::Analog && g.chance(0.05)) {
            // Two bad samples: the one with the lower index decides the code.
            int m = storageFor(n);
            measured[static_cast<std::size_t>(g.integer(0, m - 1))] = supply * 0.0499;
            measured[static_cast<std::size_t>(g.integer(0, m - 1))] = supply * 0.9501;
        }
        Results lib, want;
        int libRc = 0, refRc = 0;
        switch (which) {
        case FrontEnd::Analog:
            libRc = QARNEVOL_OneStepCalibration_Analog(measured.data(), n, supply, rev, inv, low, high, m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_Analog(measured.data(), n, supply, rev, inv, low, high, m360,
                QTEST_RESULTS(want));
            break;
        case FrontEnd::PWM:
            libRc = QARNEVOL_OneStepCalibration_PWM(measured.data(), n, rev, inv, low, high, m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_PWM(measured.data(), n, rev, inv, low, high, m360,
                QTEST_RESULTS(want));
            break;
        case FrontEnd::SENT:
            libRc = QARNEVOL_OneStepCalibration_SENT(measured.data(), n, rev, inv, low, high, m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_SENT(measured.data(), n, rev, inv, low, high, m360,
                QTEST_RESULTS(want));
            break;
        }
        t.compare(libRc, refRc, lib.cells(), want.cells(), [&] {
            return "supply " + show(supply) + ", " + showSettings(rev, inv, low, high, m360) +
                   ", measured " + showSeries(measured, n);
        });
    }
    t.finish(mustSee, 0.2);
}

// The inputs where a calibration that reads only a dozen samples could go wrong,
// each against the reference, with the code it must give.
TEST(Differential, CalibrationTraps) {
    enum Entry { kDriver, kAnalog, kPwm, kSent };
    struct Trap {
        const char *why;
        Entry entry;
        double supply;
        std::vector<double> samples;
        double rev, inv, low, high, m360;
        int rc;
    };
    const double sub = 5e-324;                 // the smallest subnormal
    const double huge = 1e308, v5 = huge * 0.05;  // 5 % of a supply near the top of the doubles
    std::vector<double> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 1000.0 + 12.0 * static_cast<double>(i);
    std::vector<double> voltages(5000);
    for (std::size_t i = 0; i < voltages.size(); ++i) voltages[i] = 0.5 + 0.0008 * static_cast<double>(i);
    const Trap traps[] = {
        {"NaN in the middle: the simulation's -1, after the first stage wrote", kDriver, 0,
         {100.0, kNaN, 30000.0}, 0, 0, 0, 65535, 0, -1},
        {"NaN in the middle of a front end's series: its own -1", kPwm, 0,
         {10.0, kNaN, 90.0}, 0, 0, 0, 65535, 0, -1},
        {"7 subnormals of supply: 95 % converts to 76458 in the middle", kAnalog, 7 * sub,
         {0.0, 7 * sub, sub}, 0, 0, 0, 30000, 0, -1},
        {"the same code at the end: the first stage's -1", kAnalog, 7 * sub,
         {0.0, sub, 7 * sub}, 0, 0, 0, 30000, 0, -1},
        // The ends can lie only a code or two apart here; a flat line in 360-degree
        // mode passes the first stage with them.
        {"a supply near 1e308: the middle code overflows to infinity", kAnalog, huge,
         {v5, huge * 0.9, v5 + 2e303}, 0, 0, 30000, 30000, 1, -1},
        {"PWM 4.9997 % converts to -0.0: an offset angle of -0.0", kPwm, 0,
         {4.9997, 50.0, 60.0}, 0, 0, 0, 65535, 0, 0},
        {"equal ends before a bad middle sample: -7 first", kDriver, 0,
         {5.0, -1.0, 5.0}, 0, 0, 0, 65535, 0, -7},
        {"no forward run before a bad middle sample: -2 first", kDriver, 0,
         {0.0, 70000.0, 65535.0}, 0, 0, 0, 65535, 1, -2},
        {"no valid offset code before a bad middle code: -3 first", kPwm, 0,
         {10.0, 2.0, 90.0}, 0, 0, 30000, 30000, 0, -3},
        {"a run of equal ideal values: nodes 4-8 take sample 4166", kDriver, 0,
         ramp, 0, 0, 30000, 30000 + 1e-11, 1, 0},
        {"the same run descending", kDriver, 0, ramp, 1, 0, 30000, 30000 + 1e-11, 1, 0},
        {"5000 analog samples", kAnalog, 5.0, voltages, 0, 1, 2000, 63000, 1, 0},
    };
    for (const Trap &t : traps) {
        SCOPED_TRACE(t.why);
        const int n = static_cast<int>(t.samples.size());
        const double *x = t.samples.data();
        Results lib, want;
        int libRc = 0, refRc = 0;
        switch (t.entry) {
        case kDriver:
            libRc = QARNEVOL_OneStepCalibration(3, x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration(3, x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(want));
            break;
        case kAnalog:
            libRc = QARNEVOL_OneStepCalibration_Analog(x, n, t.supply, t.rev, t.inv, t.low, t.high,
                t.m360, QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_Analog(x, n, t.supply, t.rev, t.inv, t.low, t.high,
                t.m360, QTEST_RESULTS(want));
            break;
        case kPwm:
            libRc = QARNEVOL_OneStepCalibration_PWM(x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_PWM(x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(want));
            break;
        case kSent:
            libRc = QARNEVOL_OneStepCalibration_SENT(x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(lib));
            refRc = ref::OneStepCalibration_SENT(x, n, t.rev, t.inv, t.low, t.high, t.m360,
                QTEST_RESULTS(want));
            break;
        }
        EXPECT_EQ(refRc, t.rc);
        EXPECT_EQ(libRc, refRc);
        const std::vector<double> got = lib.cells(), expected = want.cells();
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_BITS(got[i], expected[i]) << "result cell " << i;
    }
}

TEST(Differential, AnalogFrontEnd) { frontEndRun(FrontEnd::Analog, 0xa7a106, "OneStepCalibration_Analog", {0, -1, -2, -8, -9}); }
TEST(Differential, PwmFrontEnd) { frontEndRun(FrontEnd::PWM, 0x9a3, "OneStepCalibration_PWM", {0, -1, -2}); }
TEST(Differential, SentFrontEnd) { frontEndRun(FrontEnd::SENT, 0x5e47, "OneStepCalibration_SENT", {0, -1, -2}); }

}  // namespace
