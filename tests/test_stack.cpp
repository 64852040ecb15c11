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

#include "QARNEVOL_OneStepCalibration.h"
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
        pthread_attr_t attr;
        ASSERT_EQ(pthread_attr_init(&attr), 0);
        ASSERT_EQ(pthread_attr_setstacksize(&attr, 16384), 0);
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, &attr, threadMain, &small), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        pthread_attr_destroy(&attr);
        EXPECT_EQ(small.rc, 0);
        expectSameResults(small.r, onMain.r);
    }
}

#ifndef QARNEVOL_TEST_SANITIZED

constexpr std::uint64_t kPaint = 0x5a17c0debadf00d5ull;

// Bytes of a painted stack that some call wrote: everything above the lowest
// word that no longer holds the paint, counted from the bottom, where the
// stack grows to.
std::size_t usedBytes(Job &job, std::size_t stackSize) {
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
    if (pthread_create(&thread, &attr, threadMain, &job) == 0) {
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
        const std::size_t base = usedBytes(idle, kStack);
        const std::size_t all = usedBytes(full, kStack);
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

#endif  // QARNEVOL_TEST_SANITIZED

}  // namespace

#endif  // __linux__
