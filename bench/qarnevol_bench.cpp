// Every export at 2, 1000 and 5000 samples (the conversions, the clamps and the
// version once each), beside three passes over the analog voltages: one range
// test of every voltage with no branch and no early exit (BM_RangePass, the least
// work a calibration of them must do), the tests that say which voltage fails
// first and why (BM_TestPass), and those tests with the conversion of every
// voltage (BM_FloorPass). bench/run.sh turns a run into ns per call, ns per sample
// and ratios to the three.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "bench_inputs.h"
#include "internal/core.h"

namespace {

using qtest::Results;
using qbench::kOutputHigh;
using qbench::kOutputLow;
using qbench::kSupply;

// Runs each benchmark it is applied to at 2, 1000 and 5000 samples.
void sampleCounts(benchmark::internal::Benchmark *b) { b->Arg(2)->Arg(1000)->Arg(5000); }

int count(const benchmark::State &state) { return static_cast<int>(state.range(0)); }

// Items are iterations times samples, so the reported rate is per sample.
void perSample(benchmark::State &state) {
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Whether any voltage lies outside 5..95 % of the supply, and nothing else: every
// voltage tested, no early exit, no branch, so that the compiler tests several at
// once.
void BM_RangePass(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> voltages = qbench::analogVoltages(n);
    for (auto _ : state) {
        const double *v = voltages.data();
        // The pointer is hidden from the optimizer so the loop cannot be worked out from the
        // vector's known contents and dropped.
        benchmark::DoNotOptimize(v);
        const double v5 = kSupply * 0.05, v95 = kSupply * 0.95;
        double bad = 0.0;
        // Using & instead of && evaluates both comparisons with no short-circuit branch. A NaN
        // fails both comparisons, so it sets bad as well.
        for (int i = 0; i < n; ++i) bad = ((v[i] >= v5) & (v[i] <= v95)) ? bad : 1.0;
        // bad and the ClobberMemory after it keep the loop's result live, so the compiler cannot
        // remove it.
        benchmark::DoNotOptimize(bad);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_RangePass)->Apply(sampleCounts);

// The analog front end's tests of every voltage, in index order, and nothing else.
void BM_TestPass(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> voltages = qbench::analogVoltages(n);
    for (auto _ : state) {
        const double *v = voltages.data();
        benchmark::DoNotOptimize(v);
        const double v5 = kSupply * 0.05, v95 = kSupply * 0.95;
        int rc = 0;
        for (int i = 0; i < n; ++i) {
            // The tests run in order: a negative value or NaN first (the negated comparison
            // catches NaN), then below 5 %, then above 95 %. The first failure ends the pass with
            // its own code.
            if (!(v[i] >= 0.0)) { rc = -1; break; }
            if (v[i] < v5) { rc = -8; break; }
            if (v[i] > v95) { rc = -9; break; }
        }
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_TestPass)->Apply(sampleCounts);

// The same tests, and every voltage converted to its raw code with the front
// end's own conversion, stored as a working array would hold it.
void BM_FloorPass(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> voltages = qbench::analogVoltages(n);
    std::vector<double> raw(static_cast<std::size_t>(n));
    // The front end is built once outside the timed loop, so only the tests and the conversion are
    // timed.
    const qarnevol::FrontEnd fe = qarnevol::analogFrontEnd(kSupply);
    for (auto _ : state) {
        const double *v = voltages.data();
        benchmark::DoNotOptimize(v);
        int rc = 0;
        for (int i = 0; i < n; ++i) {
            if (!(v[i] >= 0.0)) { rc = -1; break; }
            if (v[i] < fe.low) { rc = -8; break; }
            if (v[i] > fe.high) { rc = -9; break; }
            // Storing every code into an array that ClobberMemory treats as read keeps the
            // conversion from being dropped.
            raw[static_cast<std::size_t>(i)] = fe.scale.rawCode(v[i]);
        }
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_FloorPass)->Apply(sampleCounts);

void BM_OneStepCalibration_Analog(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> voltages = qbench::analogVoltages(n);
    Results r;
    for (auto _ : state) {
        int rc = QARNEVOL_OneStepCalibration_Analog(voltages.data(), n, kSupply, 0.0, 0.0,
                                                    kOutputLow, kOutputHigh, 0.0, QTEST_RESULTS(r));
        // SkipWithError stops the benchmark at its next iteration, and the run reports the error
        // in place of timings.
        if (rc != 0) state.SkipWithError("analog calibration failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_OneStepCalibration_Analog)->Apply(sampleCounts);

void BM_OneStepCalibration_PWM(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> duty = qbench::pwmDutyCycles(n);
    Results r;
    for (auto _ : state) {
        int rc = QARNEVOL_OneStepCalibration_PWM(duty.data(), n, 0.0, 0.0, kOutputLow,
                                                 kOutputHigh, 0.0, QTEST_RESULTS(r));
        if (rc != 0) state.SkipWithError("PWM calibration failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_OneStepCalibration_PWM)->Apply(sampleCounts);

void BM_OneStepCalibration_SENT(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> sent = qbench::sentValues(n);
    Results r;
    for (auto _ : state) {
        int rc = QARNEVOL_OneStepCalibration_SENT(sent.data(), n, 0.0, 0.0, kOutputLow,
                                                  kOutputHigh, 0.0, QTEST_RESULTS(r));
        if (rc != 0) state.SkipWithError("SENT calibration failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_OneStepCalibration_SENT)->Apply(sampleCounts);

void BM_OneStepCalibration(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> raw = qbench::rawSamples(n);
    Results r;
    for (auto _ : state) {
        int rc = QARNEVOL_OneStepCalibration(1, raw.data(), n, 0.0, 0.0, kOutputLow,
                                             kOutputHigh, 0.0, QTEST_RESULTS(r));
        if (rc != 0) state.SkipWithError("calibration failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_OneStepCalibration)->Apply(sampleCounts);

void BM_Offset_Slope(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> raw = qbench::rawSamples(n);
    // The outputs are overwritten on every iteration and never read.
    double angle, code, slope, gain;
    for (auto _ : state) {
        int rc = QARNEVOL_Offset_Slope(raw.data(), n, 0.0, 0.0, kOutputLow, kOutputHigh, 0.0,
                                       &angle, &code, &slope, &gain);
        if (rc != 0) state.SkipWithError("offset and slope failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_Offset_Slope)->Apply(sampleCounts);

// The simulation with the codes that a calibration of the same series gives, so
// that the linearized output has real corrections to interpolate.
void simulationBench(benchmark::State &state, double mode360) {
    const int n = count(state);
    const std::vector<double> raw = qbench::rawSamples(n);
    Results r;
    // The calibration runs once, before the timed loop, and takes the same mode360 as the
    // simulation, so the codes suit that mode.
    if (QARNEVOL_OneStepCalibration(3, raw.data(), n, 0.0, 0.0, kOutputLow, kOutputHigh, mode360,
                                    QTEST_RESULTS(r)) != 0) {
        state.SkipWithError("calibration for the codes failed");
    }
    std::vector<double> pos0(static_cast<std::size_t>(n)), pos1(static_cast<std::size_t>(n));
    for (auto _ : state) {
        int rc = QARNEVOL_Pos0_Pos1(mode360, 0.0, 0.0, r.codes, r.code,
                                    r.gain, raw.data(), n, pos0.data(), pos1.data());
        if (rc != 0) state.SkipWithError("simulation failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
void BM_Pos0_Pos1(benchmark::State &state) { simulationBench(state, 0.0); }
BENCHMARK(BM_Pos0_Pos1)->Apply(sampleCounts);
void BM_Pos0_Pos1_Mode360(benchmark::State &state) { simulationBench(state, 1.0); }
BENCHMARK(BM_Pos0_Pos1_Mode360)->Apply(sampleCounts);

void BM_Check(benchmark::State &state) {
    const int n = count(state);
    qbench::CheckCase c(n);
    for (auto _ : state) {
        int rc = c.check(n);
        // Only a check that returns 0 with no warnings is timed, so any warning handling stays out
        // of the figures.
        if (rc != 0 || c.figures[QARNEVOL_FIG_WARNINGS] != 0.0) state.SkipWithError("not a plain check");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
// No 2-sample run, unlike the exports above.
BENCHMARK(BM_Check)->Arg(1000)->Arg(5000);

void BM_CheckPointsSimulation(benchmark::State &state) {
    qbench::CheckCase c(count(state));
    for (auto _ : state) {
        int rc = c.simulatePoints();
        if (rc != 0) state.SkipWithError("simulation failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_CheckPointsSimulation)->Arg(1000)->Arg(5000);

// The two above alternated, a check then the simulation of its points in every
// iteration, so that a change of machine load moves both alike: `ratio` is the
// median over the iterations of check time / simulation time.
void BM_CheckRatio(benchmark::State &state) {
    const int n = count(state);
    qbench::CheckCase c(n);
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        int rc = c.check(n);
        // ClobberMemory is a compiler barrier only; it keeps the check's stores from being moved
        // past the clock read.
        benchmark::ClobberMemory();
        const Clock::time_point t1 = Clock::now();
        rc |= c.simulatePoints();
        benchmark::ClobberMemory();
        const Clock::time_point t2 = Clock::now();
        if (rc != 0 || c.figures[QARNEVOL_FIG_WARNINGS] != 0.0) state.SkipWithError("not a plain check");
        // The ratio is taken per iteration, so a change of load between iterations affects both of
        // its terms.
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    // With no iteration there is no ratio and no counter.
    if (ratios.empty()) return;
    // nth_element with the middle at size / 2 picks the upper of the two middle values when the
    // count is even: four ratios give the third smallest.
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    state.counters["ratio"] = *middle;
}
BENCHMARK(BM_CheckRatio)->Arg(1000)->Arg(5000);

void BM_Correction(benchmark::State &state) {
    const int n = count(state);
    const std::vector<double> raw = qbench::rawSamples(n);
    Results r;
    std::vector<double> pos0(static_cast<std::size_t>(n)), pos1(static_cast<std::size_t>(n));
    // All-zero codes make pos0 the output from offset and gain alone, with no correction, which
    // QARNEVOL_Correction then fits.
    const double zeros[9] = {};
    // Both calls run once before the timed loop; a failure in either stops the benchmark.
    if (QARNEVOL_Offset_Slope(raw.data(), n, 0.0, 0.0, kOutputLow, kOutputHigh, 0.0,
                              &r.angle, &r.code, &r.slope, &r.gain) != 0 ||
        QARNEVOL_Pos0_Pos1(0.0, 0.0, 0.0, zeros, r.code, r.gain, raw.data(), n,
                           pos0.data(), pos1.data()) != 0) {
        state.SkipWithError("simulation for pos0 failed");
    }
    for (auto _ : state) {
        // r.values and r.codes are written again on every iteration.
        int rc = QARNEVOL_Correction(pos0.data(), n, 0.0, 0.0, kOutputLow, kOutputHigh,
                                     r.values, r.codes);
        if (rc != 0) state.SkipWithError("correction failed");
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    perSample(state);
}
BENCHMARK(BM_Correction)->Apply(sampleCounts);

void BM_Clamps(benchmark::State &state) {
    double low, high, code;
    // The percents are computed once, and DoNotOptimize inside the loop keeps the compiler from
    // treating them as constants.
    double lowPercent = QARNEVOL_RawToPercent(kOutputLow, 1);
    double highPercent = QARNEVOL_RawToPercent(kOutputHigh, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lowPercent);
        benchmark::DoNotOptimize(highPercent);
        int rc = QARNEVOL_Clamps(lowPercent, highPercent, &low, &high, &code);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
// No sample count applies, so this runs once without an argument, as do the conversions and the
// version below.
BENCHMARK(BM_Clamps);

void BM_RawToPercent(benchmark::State &state) {
    double raw = 12345.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw);
        double p = QARNEVOL_RawToPercent(raw, 1);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_RawToPercent);

void BM_PercentToRaw(benchmark::State &state) {
    double percent = 42.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(percent);
        double raw = QARNEVOL_PercentToRaw(percent, 1);
        benchmark::DoNotOptimize(raw);
    }
}
BENCHMARK(BM_PercentToRaw);

void BM_GetDllVersion(benchmark::State &state) {
    for (auto _ : state) {
        double v = QARNEVOL_GetDllVersion();
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_GetDllVersion);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
