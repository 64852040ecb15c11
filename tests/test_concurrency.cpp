// Calls share nothing: threads calibrating at the same time, each on its own
// buffers, get exactly the bits that one thread gets calling alone. Each thread
// also runs under a rounding mode of its own, since the floating-point
// environment is per thread and the guard must not mix them up.
#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A mingw-w64 toolchain of the win32 thread model has no std::thread; the
// reentrancy is the same code on every target, and this test covers it on the
// others.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "support/check_call.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;

enum class Export { Version, Conversions, OffsetSlope, Pos0Pos1, Correction, Clamps, Driver, Analog, Pwm, Sent };

struct Job {
    Export what;
    int outputType;
    std::vector<double> samples;  // raw codes, volts, duty cycles, SENT values or pos0
    double reverse, invert, low, high, mode360;
    double x, y;  // Pos0_Pos1: the offset and gain codes; conversions: two percents
};

struct Record {
    int rc;
    std::vector<double> out;
};

const double kLinCodes[9] = {5, 133, 20, 0, 255, 127, 128, 64, 190};

std::size_t outputsOf(const Job &j) {
    switch (j.what) {
        case Export::Version: return 1;
        case Export::Conversions: return 4;
        case Export::OffsetSlope: return 4;
        case Export::Pos0Pos1: return 2 * j.samples.size();
        case Export::Correction: return 18;
        case Export::Clamps: return 3;
        default: return 25;
    }
}

// No arithmetic of its own here: the threads run under different rounding modes,
// so every argument is computed beforehand.
void run(const Job &j, Record &r) {
    r.out.assign(outputsOf(j), kUntouched);
    double *o = r.out.data();
    const double *s = j.samples.data();
    const int n = static_cast<int>(j.samples.size());
    switch (j.what) {
        case Export::Version:
            r.rc = 0;
            o[0] = QARNEVOL_GetDllVersion();
            return;
        case Export::Conversions:
            r.rc = 0;
            o[0] = QARNEVOL_RawToPercent(j.low, j.outputType);
            o[1] = QARNEVOL_RawToPercent(j.high, j.outputType);
            o[2] = QARNEVOL_PercentToRaw(j.x, j.outputType);
            o[3] = QARNEVOL_PercentToRaw(j.y, j.outputType);
            return;
        case Export::OffsetSlope:
            r.rc = QARNEVOL_Offset_Slope(s, n, j.reverse, j.invert, j.low, j.high, j.mode360, o,
                                         o + 1, o + 2, o + 3);
            return;
        case Export::Pos0Pos1:
            r.rc = QARNEVOL_Pos0_Pos1(j.mode360, j.reverse, j.invert, kLinCodes, j.x, j.y, s, n, o, o + n);
            return;
        case Export::Correction:
            r.rc = QARNEVOL_Correction(s, n, j.reverse, j.invert, j.low, j.high, o, o + 9);
            return;
        case Export::Clamps:
            r.rc = QARNEVOL_Clamps(QARNEVOL_RawToPercent(j.low, 1), QARNEVOL_RawToPercent(j.high, 1),
                                   o, o + 1, o + 2);
            return;
        case Export::Driver:
            r.rc = QARNEVOL_OneStepCalibration(j.outputType, s, n, j.reverse, j.invert, j.low,
                                               j.high, j.mode360, o, o + 1, o + 2, o + 3, o + 4,
                                               o + 13, o + 22, o + 23, o + 24);
            return;
        case Export::Analog:
            r.rc = QARNEVOL_OneStepCalibration_Analog(s, n, 5.0, j.reverse, j.invert, j.low, j.high,
                                                      j.mode360, o, o + 1, o + 2, o + 3, o + 4,
                                                      o + 13, o + 22, o + 23, o + 24);
            return;
        case Export::Pwm:
            r.rc = QARNEVOL_OneStepCalibration_PWM(s, n, j.reverse, j.invert, j.low, j.high,
                                                   j.mode360, o, o + 1, o + 2, o + 3, o + 4,
                                                   o + 13, o + 22, o + 23, o + 24);
            return;
        case Export::Sent:
            r.rc = QARNEVOL_OneStepCalibration_SENT(s, n, j.reverse, j.invert, j.low, j.high,
                                                    j.mode360, o, o + 1, o + 2, o + 3, o + 4,
                                                    o + 13, o + 22, o + 23, o + 24);
            return;
    }
}

// Travels of different lengths and shapes; u runs over 0.02..0.98 of the scale
// with a bow and a ripple, so that every stage has something to compute.
std::vector<double> travel(int n, double bow, double ripple) {
    std::vector<double> u;
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / (n - 1);
        u.push_back(0.02 + 0.96 * x + bow * x * (1.0 - x) + ripple * std::sin(40.0 * x));
    }
    return u;
}

std::vector<Job> makeJobs() {
    const qtest::Settings levels[] = {
        {0, 0, 2000, 63000, 0}, {0, 1, 1000, 60000, 0}, {0, 1, 4000, 57344, 1}, {1, 1, 0, 65535, 1},
    };
    std::vector<Job> jobs;
    int variant = 0;
    for (int n : {2, 97, 1000, 5000}) {
        for (const qtest::Settings &l : levels) {
            const std::vector<double> u = travel(n, 0.01 * (variant % 3), 0.0005 * (variant % 2));
            std::vector<double> raw, volts, duty, sent, pos0;
            for (double x : u) {
                raw.push_back(std::round(65535.0 * x));
                volts.push_back(5.0 * (0.05 + 0.9 * x));
                duty.push_back(5.0 + 90.0 * x);
                sent.push_back(4095.0 * x);
                pos0.push_back(std::floor(l.low + (l.high - l.low) * x));
            }
            const int type = 1 + variant % 4;  // 4 takes the no-clamp path like SENT
            jobs.push_back({Export::Driver, type, raw, l.reverse, l.invert, l.low, l.high, l.mode360, 0, 0});
            jobs.push_back({Export::Analog, 1, volts, l.reverse, l.invert, l.low, l.high, l.mode360, 0, 0});
            jobs.push_back({Export::Pwm, 2, duty, l.reverse, l.invert, l.low, l.high, l.mode360, 0, 0});
            jobs.push_back({Export::Sent, 3, sent, l.reverse, l.invert, l.low, l.high, l.mode360, 0, 0});
            jobs.push_back({Export::OffsetSlope, 0, raw, l.reverse, l.invert, l.low, l.high, l.mode360, 0, 0});
            jobs.push_back({Export::Pos0Pos1, 0, raw, l.reverse, l.invert, 0, 0, l.mode360,
                            9216.0 + variant, 2236.0 + 100.0 * variant});
            jobs.push_back({Export::Correction, 0, pos0, l.reverse, l.invert, l.low, l.high, 0, 0, 0});
            jobs.push_back({Export::Clamps, 0, {}, 0, 0, l.low + variant, l.high - variant, 0, 0, 0});
            jobs.push_back({Export::Conversions, type, {}, 0, 0, l.low + 0.3 * variant, l.high, 0,
                            l.low / 700.0, 100.0 - 0.7 * variant});
            ++variant;
        }
    }
    jobs.push_back({Export::Version, 0, {}, 0, 0, 0, 0, 0, 0, 0});
    return jobs;
}

bool sameBits(const Record &a, const Record &b) {
    if (a.rc != b.rc || a.out.size() != b.out.size()) return false;
    for (std::size_t i = 0; i < a.out.size(); ++i)
        if (qtest::bits(a.out[i]) != qtest::bits(b.out[i])) return false;
    return true;
}

// Runs job i for every i < count on kThreads threads, kRounds times each, every
// thread under a rounding mode of its own, and compares each outcome with the
// single-threaded reference.
template <class Run>
void raceAgainstReference(std::size_t count, const std::vector<Record> &reference, Run run) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 30;
    const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    std::atomic<int> ready{0};
    std::vector<int> mismatches(kThreads, 0), calls(kThreads, 0);
    std::vector<std::string> firstMismatch(kThreads);
    std::vector<int> modeKept(kThreads, 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::fesetround(modes[t % 4]);
            Record r;
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            // Each thread starts at a different job, so different exports overlap.
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t k = 0; k < count; ++k) {
                    const std::size_t i = (k + static_cast<std::size_t>(t) * count / kThreads) % count;
                    run(i, r);
                    ++calls[t];
                    if (!sameBits(r, reference[i]) && mismatches[t]++ == 0)
                        firstMismatch[t] = "job " + std::to_string(i);
                }
            }
            modeKept[t] = std::fegetround() == modes[t % 4];
        });
    }
    for (auto &th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(calls[t], kRounds * static_cast<int>(count));
        EXPECT_EQ(mismatches[t], 0) << firstMismatch[t];
        EXPECT_TRUE(modeKept[t]);
    }
}

TEST(Concurrency, ThreadsGetTheSingleThreadedBits) {
    const std::vector<Job> jobs = makeJobs();
    std::vector<Record> reference(jobs.size());
    int succeeded = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        run(jobs[i], reference[i]);
        succeeded += reference[i].rc == 0;
    }
    // Most jobs must get through every stage, or the threads would race on little.
    EXPECT_GT(succeeded, static_cast<int>(jobs.size()) * 3 / 4);
    raceAgainstReference(jobs.size(), reference,
                         [&](std::size_t i, Record &r) { run(jobs[i], r); });
}

// The check on separate workspaces: each call's figures, records and noise.
void runCheck(const qtest::CheckArgs &a, Record &r) {
    const qtest::CheckOut o = qtest::runCheck(a);
    const qtest::NoiseOut noise = qtest::runNoise(a);
    r.rc = o.rc * 100 + noise.rc;
    r.out = o.figures.cells;
    r.out.insert(r.out.end(), o.warnings.cells.begin(), o.warnings.cells.end());
    r.out.insert(r.out.end(), noise.noise.cells.begin(), noise.noise.cells.end());
}

TEST(Concurrency, ChecksOnSeparateWorkspacesGetTheSingleThreadedBits) {
    std::vector<qtest::CheckArgs> checks;
    const int kinds[] = {QARNEVOL_INPUT_RAW, QARNEVOL_INPUT_ANALOG, QARNEVOL_INPUT_PWM,
                         QARNEVOL_INPUT_SENT};
    int variant = 0;
    for (int n : {2, 97, 1000, 6000}) {
        for (const qtest::Settings &l :
             {qtest::Settings{0, 0, 2000, 63000, 0}, qtest::Settings{0, 1, 4000, 57344, 1},
              qtest::Settings{1, 0, 4000, 57344, 0}}) {
            const std::vector<double> u = travel(n, 0.01 * (variant % 3), 0.0005 * (variant % 2));
            qtest::CheckArgs a;
            a.kind = kinds[variant % 4];
            std::vector<double> v;
            for (double x : u)
                v.push_back(a.kind == QARNEVOL_INPUT_RAW     ? std::round(65535.0 * x)
                            : a.kind == QARNEVOL_INPUT_ANALOG ? 5.0 * (0.05 + 0.9 * x)
                            : a.kind == QARNEVOL_INPUT_PWM    ? 5.0 + 90.0 * x
                                                              : 4095.0 * x);
            // The codes of the first 5000 samples: any valid codes are judged.
            a.setSamples({v.begin(), v.begin() + (n < 5000 ? n : 5000)});
            a.reverse = l.reverse, a.invert = l.invert, a.low = l.low, a.high = l.high;
            a.mode360 = l.mode360;
            a.calibrate();
            a.setSamples(v);
            if (variant % 2) {
                std::vector<double> p;
                for (int i = 0; i < n; ++i) p.push_back(std::sqrt(static_cast<double>(i)));
                a.setPositions(p);
            }
            a.limitGiven = variant % 3 != 0;
            checks.push_back(a);
            ++variant;
        }
    }
    std::vector<Record> reference(checks.size());
    int succeeded = 0;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        runCheck(checks[i], reference[i]);
        succeeded += reference[i].rc == 0;
    }
    EXPECT_EQ(succeeded, static_cast<int>(checks.size()));
    raceAgainstReference(checks.size(), reference,
                         [&](std::size_t i, Record &r) { runCheck(checks[i], r); });
}

}  // namespace

#endif
