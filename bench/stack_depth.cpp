// Peak stack of one 5000-sample analog calibration, by painting: the call runs on
// a thread whose stack is a buffer filled with a pattern, and afterwards the
// lowest byte that no longer holds the pattern marks the deepest point reached.
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "bench_inputs.h"

namespace {

constexpr std::size_t kStackBytes = 4u << 20;
constexpr unsigned char kPaint = 0xA5;

struct Run {
    const std::vector<double> *voltages;  // made before, so that only the call is measured
    std::uintptr_t entry = 0;             // an address in the thread function's own frame
    int rc = 0;
};

void *calibrate(void *arg) {
    Run *run = static_cast<Run *>(arg);
    volatile unsigned char marker = 0;
    run->entry = reinterpret_cast<std::uintptr_t>(&marker);
    qtest::Results r;
    run->rc = QARNEVOL_OneStepCalibration_Analog(run->voltages->data(),
                                                 static_cast<int>(run->voltages->size()),
                                                 qbench::kSupply, 0.0, 0.0,
                                                 qbench::kOutputLow, qbench::kOutputHigh, 0.0,
                                                 QTEST_RESULTS(r));
    return nullptr;
}

}  // namespace

int main() {
    static unsigned char stack[kStackBytes] __attribute__((aligned(4096)));
    std::memset(stack, kPaint, sizeof stack);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, sizeof stack);
    const std::vector<double> voltages = qbench::analogVoltages(5000);
    Run run;
    run.voltages = &voltages;
    // Once outside the painted stack first: the dynamic linker resolves the
    // library's symbols at their first call, on the caller's stack and at a
    // depth of its own, which is not the calibration's.
    calibrate(&run);
    pthread_t thread;
    if (pthread_create(&thread, &attr, calibrate, &run) != 0) return 2;
    pthread_join(thread, nullptr);

    std::size_t low = 0;
    while (low < sizeof stack && stack[low] == kPaint) ++low;
    const std::uintptr_t deepest = reinterpret_cast<std::uintptr_t>(stack + low);
    std::printf("rc %d, peak stack below the caller's frame: %zu bytes\n", run.rc,
                static_cast<std::size_t>(run.entry - deepest));
    return run.rc == 0 ? 0 : 1;
}
