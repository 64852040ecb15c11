// Stack use of the largest calibration: a front end with 5000 samples. The library
// keeps no working arrays, so a host thread with the smallest stack a system
// gives must be able to run it.
#ifdef __linux__

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "support/check_call.h"
#include "support/unit_test.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QARNEVOL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QARNEVOL_TEST_SANITIZED 1
#endif
#endif

namespace {

using qtest::expectSameResults;
using qtest::FrontEnd;
using qtest::kAnalog;
using qtest::kPwm;
using qtest::kSent;
using qtest::Results;
using qtest::Settings;

// 360-degree mode, levels 1000..64000, travel neither reversed nor inverted.
const Settings kSettings{0, 0, 1000, 64000, 1};

struct Job {
    FrontEnd fe;
    const std::vector<double> *samples;
    bool skipCall;  // only the thread itself: the baseline of the measurement
    int rc;
    Results r;
};

void run(Job &job) {
    job.rc = qtest::callFrontEnd(job.fe, job.samples->data(),
                                 static_cast<int>(job.samples->size()), 5.0, kSettings, job.r);
}

void *threadMain(void *arg) {
    Job &job = *static_cast<Job *>(arg);
    if (!job.skipCall) run(job);
    return nullptr;
}

// Runs `body(arg)` on a new thread of `stackSize` bytes: false if it could not start.
bool onThread(std::size_t stackSize, void *(*body)(void *), void *arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool ok = pthread_attr_setstacksize(&attr, stackSize) == 0 &&
                    pthread_create(&thread, &attr, body, arg) == 0 &&
                    pthread_join(thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

// 5000 samples of a slightly S-shaped travel in the front end's own unit, well
// inside what it accepts.
std::vector<double> series(FrontEnd fe) {
    std::vector<double> x(5000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / 4999.0;
        const double u = 0.1 + 0.8 * t + 0.01 * std::sin(6.283185307179586 * t);
        x[i] = fe == kAnalog ? 5.0 * u : fe == kPwm ? 100.0 * u : std::round(4095.0 * u);
    }
    return x;
}

TEST(Stack, FullCalibrationRunsOnA16KiBThread) {
    for (FrontEnd fe : {kAnalog, kPwm, kSent}) {
        SCOPED_TRACE(name(fe));
        const std::vector<double> x = series(fe);
        Job onMain{fe, &x, false, 1, {}};
        run(onMain);
        ASSERT_EQ(onMain.rc, 0);

        Job small{fe, &x, false, 1, {}};
        ASSERT_TRUE(onThread(16384, threadMain, &small));
        EXPECT_EQ(small.rc, 0);
        expectSameResults(small.r, onMain.r);
    }
}


// The check keeps its arrays in the caller's workspace, so its stack does not
// grow with the samples: up to the most it takes, with positions, glitches and
// 360-degree mode, and with the search for flags that fit (which calibrates).
struct CheckJob {
    const qtest::CheckArgs *args;
    bool skipCall;
    qtest::CheckOut out;
};

void *checkMain(void *arg) {
    CheckJob &job = *static_cast<CheckJob *>(arg);
    if (!job.skipCall) job.out = qtest::runCheck(*job.args);
    return nullptr;
}

// A sweep wrapping once through 0 in 360-degree mode, recorded at positions,
// with a glitch every 997 samples; or a rising sweep claimed reversed, whose
// flags the check searches for.
qtest::CheckArgs stackSweep(int n, bool flagSearch) {
    qtest::CheckArgs a;
    std::vector<double> v, p;
    for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / (n - 1);
        const double raw = flagSearch ? 5000.0 + 55000.0 * x : 40000.0 + 50000.0 * x;
        v.push_back(std::fmod(std::round(raw + (i % 997 == 500 ? 3000.0 : 0.0)), 65536.0));
        p.push_back(10.0 + 340.0 * x);
    }
    a.setSamples(v);
    if (!flagSearch) a.setPositions(p);
    a.mode360 = flagSearch ? 0 : 1;
    a.reverse = flagSearch ? 1 : 0;
    // The codes of a calibration of every so many samples, as a host calibrates.
    qtest::CheckArgs every = a;
    std::vector<double> taken;
    const int m = n < QARNEVOL_MAX_SAMPLES ? n : QARNEVOL_MAX_SAMPLES;
    for (int k = 0; k < m; ++k)
        taken.push_back(v[static_cast<std::size_t>(static_cast<long long>(k) * (n - 1) / (m - 1))]);
    every.setSamples(taken);
    every.setPositions({});
    if (every.calibrate() == 0) a.offset = every.offset, a.gain = every.gain, a.lin = every.lin;
    return a;
}

struct StackCase {
    int n;
    bool flagSearch;
};
const StackCase kStackCases[] = {{2, false}, {5000, false}, {1000000, false},
                                 {5000, true}, {1000000, true}};

TEST(Stack, CheckRunsOnA16KiBThreadAtEverySize) {
    for (const StackCase &c : kStackCases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.flagSearch ? " samples, flag search" : " samples"));
        const qtest::CheckArgs a = stackSweep(c.n, c.flagSearch);
        const qtest::CheckOut onMain = qtest::runCheck(a);
        ASSERT_EQ(onMain.rc, 0);
        if (c.flagSearch) {
            EXPECT_EQ(onMain.field(0, 0), QARNEVOL_WARN_FLAT_OUTPUT);
        } else if (c.n > 2) {
            EXPECT_GT(onMain.figures[QARNEVOL_FIG_OUTLIERS], 0.0);
        }
        CheckJob small{&a, false, {}};
        ASSERT_TRUE(onThread(16384, checkMain, &small));
        EXPECT_EQ(small.out.rc, 0);
        EXPECT_EQ(small.out.figures.cells.size(), onMain.figures.cells.size());
        for (std::size_t i = 0; i < onMain.figures.cells.size(); ++i)
            EXPECT_BITS(small.out.figures[i], onMain.figures[i]);
        for (std::size_t i = 0; i < onMain.warnings.cells.size(); ++i)
            EXPECT_BITS(small.out.warnings[i], onMain.warnings[i]);
    }
}

#ifndef QARNEVOL_TEST_SANITIZED

constexpr std::uint64_t kPaint = 0x5a17c0debadf00d5ull;

// Bytes of a painted stack that some call wrote: everything above the lowest
// word that no longer holds the paint, counted from the bottom, where the
// stack grows to.
std::size_t usedBytes(void *(*body)(void *), void *arg, std::size_t stackSize) {
    void *stack = std::aligned_alloc(4096, stackSize);
    if (stack == nullptr) return stackSize;
    auto *words = static_cast<std::uint64_t *>(stack);
    const std::size_t count = stackSize / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < count; ++i) words[i] = kPaint;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, stackSize);
    pthread_t thread;
    std::size_t used = stackSize;
    if (pthread_create(&thread, &attr, body, arg) == 0) {
        pthread_join(thread, nullptr);
        std::size_t untouched = 0;
        while (untouched < count && words[untouched] == kPaint) ++untouched;
        used = stackSize - untouched * sizeof(std::uint64_t);
    }
    pthread_attr_destroy(&attr);
    std::free(stack);
    return used;
}

// The thread's own start-up and a thread that returns at once set the baseline;
// the rest is the calibration's, from the export down to its deepest stage.
TEST(Stack, PeakUseOfA5000SampleCalibration) {
    const std::size_t kStack = 1u << 20;
    for (FrontEnd fe : {kAnalog, kPwm, kSent}) {
        SCOPED_TRACE(name(fe));
        const std::vector<double> x = series(fe);
        // Once on this thread first: the dynamic linker binds the library's symbols
        // at their first call, on the caller's stack and at a depth of its own.
        Job warm{fe, &x, false, 1, {}};
        run(warm);
        Job idle{fe, &x, true, 1, {}};
        Job full{fe, &x, false, 1, {}};
        const std::size_t base = usedBytes(threadMain, &idle, kStack);
        const std::size_t all = usedBytes(threadMain, &full, kStack);
        ASSERT_EQ(full.rc, 0);
        ASSERT_LT(base, all);
        const std::size_t peak = all - base;
        std::printf("[ stack    ] %s front end, 5000 samples: peak %zu bytes of stack "
                    "(thread baseline %zu)\n",
                    name(fe), peak, base);
        // The export's own frame and the FP guard alone take more than 64 bytes: a
        // smaller figure means the measurement missed the call.
        EXPECT_GT(peak, 64u);
        EXPECT_LE(peak, 4096u);
    }
}

// The same measurement for the check, at its largest and with the flag search.
TEST(Stack, PeakUseOfTheCheck) {
    const std::size_t kStack = 1u << 20;
    for (const StackCase &c : kStackCases) {
        if (c.n == 2) continue;
        const qtest::CheckArgs a = stackSweep(c.n, c.flagSearch);
        CheckJob warm{&a, false, {}};
        checkMain(&warm);
        CheckJob idle{&a, true, {}};
        CheckJob full{&a, false, {}};
        const std::size_t base = usedBytes(checkMain, &idle, kStack);
        const std::size_t all = usedBytes(checkMain, &full, kStack);
        ASSERT_EQ(full.out.rc, 0);
        ASSERT_LT(base, all);
        const std::size_t peak = all - base;
        std::printf("[ stack    ] check, %d samples%s: peak %zu bytes of stack "
                    "(thread baseline %zu)\n",
                    c.n, c.flagSearch ? " with the flag search" : "", peak, base);
        EXPECT_GT(peak, 64u);
        EXPECT_LE(all, 16384u);  // the thread's own use included
    }
}

#endif  // QARNEVOL_TEST_SANITIZED

}  // namespace

#endif  // __linux__
