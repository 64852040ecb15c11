// The caller's floating-point environment: whatever rounding mode, unmasked
// exceptions, flush-to-zero or x87 precision a host has set, every export gives
// the bits it gives in the default environment, raises no signal, and hands the
// environment back exactly as it found it, sticky flags included.
//
// Hosts that unmask exceptions are real: some numerical packages do it to catch
// their own errors, and then call us. The cases below are chosen so that the
// library divides by zero, overflows or meets a NaN internally; with an
// unguarded call those would kill the process with SIGFPE.
#include <cstdint>  // defines __GLIBC__ where there is one

#if defined(__linux__) && defined(__x86_64__) && defined(__GLIBC__)

#include <setjmp.h>
#include <signal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "QARNEVOL_Check.h"
#include "QARNEVOL_OneStepCalibration.h"
#include "internal/core.h"
#include "support/check_call.h"
#include "support/host_fpenv.h"
#include "support/unit_test.h"

namespace {

using qtest::kUntouched;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kSNaN = std::numeric_limits<double>::signaling_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kSubnormal = 1e-310;

using qtest::EnvState;
using qtest::enter;
using qtest::Host;
using qtest::kTraps;
using qtest::leave;
using qtest::observe;

const Host kHosts[] = {
    {"nearest", FE_TONEAREST, true, false, false},
    {"upward", FE_UPWARD, true, false, false},
    {"downward", FE_DOWNWARD, true, false, false},
    {"toward zero", FE_TOWARDZERO, true, false, false},
    {"nearest, FTZ/DAZ, x87 single", FE_TONEAREST, true, true, true},
    {"upward, FTZ/DAZ, x87 single", FE_UPWARD, true, true, true},
    {"downward, FTZ/DAZ, x87 single", FE_DOWNWARD, true, true, true},
    {"toward zero, FTZ/DAZ, x87 single", FE_TOWARDZERO, true, true, true},
};

}  // namespace

namespace qtest {
std::ostream &operator<<(std::ostream &os, const EnvState &e) {
    return os << std::hex << "mxcsr 0x" << e.mxcsr << ", x87 cw 0x" << e.x87Control
              << ", x87 sw 0x" << e.x87Status << ", round 0x" << e.round << ", traps 0x"
              << e.traps << ", flags 0x" << e.flags << std::dec;
}
}  // namespace qtest

namespace {

// A SIGFPE would end the whole test binary; catch it and report the case instead.
sigjmp_buf gJump;
void onSigfpe(int) { siglongjmp(gJump, 1); }

class SigfpeCatcher {
public:
    SigfpeCatcher() {
        struct sigaction sa {};
        sa.sa_handler = onSigfpe;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGFPE, &sa, &old_);
    }
    ~SigfpeCatcher() { sigaction(SIGFPE, &old_, nullptr); }

private:
    struct sigaction old_;
};

// Everything a call produced: its result code and every result location.
struct Record {
    int rc = 0;
    std::vector<double> out;
};

struct CallRun {
    bool trapped;
    EnvState before, after;
    Record record;
};

using Call = void (*)(Record &);

// Globals, not locals: they are live across siglongjmp.
CallRun gRun;

const CallRun &runIn(const Host *host, Call call, std::size_t outputs) {
    gRun = CallRun{};
    gRun.record.out.assign(outputs, kUntouched);
    if (sigsetjmp(gJump, 1) == 0) {
        if (host != nullptr) enter(*host);
        gRun.before = observe();
        call(gRun.record);
        gRun.after = observe();
    } else {
        gRun.trapped = true;
    }
    leave();
    return gRun;
}

// --- inputs, made once in the default environment ---------------------------

struct Series {
    std::vector<double> raw, volts, duty, sent;
};

// A travel with a bow of a few hundred codes, so that the linearization has work.
Series makeSeries(int n) {
    Series s;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        const double u = 0.02 + 0.96 * i / (n - 1);
        const double bow = 0.004 * std::sin(pi * i / (n - 1));
        s.raw.push_back(std::round(65535.0 * (u + bow)));
        s.volts.push_back(5.0 * (0.05 + 0.9 * (u + bow)));
        s.duty.push_back(5.0 + 90.0 * (u + bow));
        s.sent.push_back(4095.0 * (u + bow));
    }
    return s;
}

const int kN = 1000;
const Series kSeries = makeSeries(kN);

// Flags (reverse, invert, mode360) and levels that reach the different branches.
using qtest::Settings;
const Settings kPlain{0, 0, 2000, 63000, 0};
const Settings kInverted{0, 1, 1000, 60000, 0};
const Settings kWrapped{0, 1, 4000, 57344, 1};  // high on a node: the flat-hold branch

// The 25 result locations of a calibration, laid out in one record.
constexpr std::size_t kCalibrationOutputs = 4 + 9 + 9 + 3;
struct Slots {
    double *angle, *code, *slope, *gain, *values, *codes, *clampLow, *clampHigh, *clampCode;
    explicit Slots(Record &r)
        : angle(&r.out[0]), code(&r.out[1]), slope(&r.out[2]), gain(&r.out[3]),
          values(&r.out[4]), codes(&r.out[13]), clampLow(&r.out[22]), clampHigh(&r.out[23]),
          clampCode(&r.out[24]) {}
};
#define QTEST_SLOTS(s) \
    s.angle, s.code, s.slope, s.gain, s.values, s.codes, s.clampLow, s.clampHigh, s.clampCode

template <const Settings &S>
void driver(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration(1, kSeries.raw.data(), kN, S.reverse, S.invert, S.low,
                                       S.high, S.mode360, QTEST_SLOTS(s));
}
template <const Settings &S>
void analog(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_Analog(kSeries.volts.data(), kN, 5.0, S.reverse, S.invert,
                                              S.low, S.high, S.mode360, QTEST_SLOTS(s));
}
template <const Settings &S>
void pwm(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_PWM(kSeries.duty.data(), kN, S.reverse, S.invert, S.low,
                                           S.high, S.mode360, QTEST_SLOTS(s));
}
template <const Settings &S>
void sent(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_SENT(kSeries.sent.data(), kN, S.reverse, S.invert, S.low,
                                            S.high, S.mode360, QTEST_SLOTS(s));
}

// Supply and voltages large enough that (v - 5 %) x 65535 overflows to infinity;
// the infinite raw code is then rejected by the first stage.
const double kHugeVolts[] = {0.5e308, 1.2e308, 1.7e308};
void analogOverflow(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_Analog(kHugeVolts, 3, 1.79e308, 0, 0, 0, 65535, 0,
                                              QTEST_SLOTS(s));
}

// A subnormal supply: with denormals read as zero it would fail the supply > 0
// test, and with flush-to-zero 5 % of it would vanish.
const double kTinyVolts[] = {6e-312, 5e-311, 9.4e-311};
void analogSubnormal(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_Analog(kTinyVolts, 3, 1e-310, 0, 0, 0, 65535, 0,
                                              QTEST_SLOTS(s));
}

// NaN and infinite samples, where the range tests compare with NaN (an invalid
// operation when unmasked) or the conversion meets infinity.
const double kNaNVolts[] = {2.5, kNaN, 3.0};
const double kInfSent[] = {100.0, kInf};
const double kSNaNDuty[] = {kSNaN, 50.0};
void badSamples(Record &r) {
    Slots s(r);
    r.rc = QARNEVOL_OneStepCalibration_Analog(kNaNVolts, 3, 5.0, 0, 0, 0, 65535, 0,
                                              QTEST_SLOTS(s));
    r.rc = r.rc * 100 + QARNEVOL_OneStepCalibration_SENT(kInfSent, 2, 0, 0, 0, 65535, 0,
                                                         QTEST_SLOTS(s));
    r.rc = r.rc * 100 + QARNEVOL_OneStepCalibration_PWM(kSNaNDuty, 2, 0, 0, 0, 65535, 0,
                                                        QTEST_SLOTS(s));
    // Infinite supply: every finite voltage is below 5 % of it.
    r.rc = r.rc * 100 + QARNEVOL_OneStepCalibration_Analog(kSeries.volts.data(), kN, kInf, 0, 0,
                                                           0, 65535, 0, QTEST_SLOTS(s));
}

// outputLow == outputHigh: a slope of zero, L / 0 is infinite, and in 360-degree
// mode the infinite zero crossing goes through the INT32_MIN conversion.
const double kEnds[] = {0.0, 30000.0};
void offsetSlopeFlatLine(Record &r) {
    double *o = r.out.data();
    int rc = 0;
    for (double invert : {0.0, 1.0}) {
        for (double mode360 : {0.0, 1.0}) {
            rc = rc * 10 - QARNEVOL_Offset_Slope(kEnds, 2, 0, invert, 30000, 30000, mode360, o,
                                                 o + 1, o + 2, o + 3);
            o += 4;
        }
    }
    r.rc = rc;
}

// e - s = 1e-15 passes the span test: a slope of 6.5535e19 in both directions.
const double kTinySpan[] = {0.0, 1e-15};
const double kTinySpanBack[] = {1e-15, 0.0};
void offsetSlopeHugeSlope(Record &r) {
    double *o = r.out.data();
    r.rc = QARNEVOL_Offset_Slope(kTinySpan, 2, 0, 0, 0, 65535, 0, o, o + 1, o + 2, o + 3) * 10 +
           QARNEVOL_Offset_Slope(kTinySpanBack, 2, 0, 1, 0, 65535, 0, o + 4, o + 5, o + 6, o + 7);
}

const double kNaNEnd[] = {0.0, kNaN};
void offsetSlopeNaN(Record &r) {
    double *o = r.out.data();
    r.rc = QARNEVOL_Offset_Slope(kNaNEnd, 2, 0, 0, 0, 65535, 0, o, o + 1, o + 2, o + 3) * 10 +
           QARNEVOL_Offset_Slope(kEnds, 2, kNaN, kNaN, 0, kNaN, kNaN, o, o + 1, o + 2, o + 3);
}

const double kLinCodes[9] = {3, 130, 17, 0, 255, 127, 128, 64, 200};
void pos0Pos1(Record &r) {
    double *o = r.out.data();
    int rc = 0;
    rc = rc * 10 - QARNEVOL_Pos0_Pos1(0, 0, 0, kLinCodes, 9216, 2236.5, kSeries.raw.data(), kN,
                                      o, o + kN);
    o += 2 * kN;
    rc = rc * 10 - QARNEVOL_Pos0_Pos1(1, 1, 0, kLinCodes, 15875.25, 6000, kSeries.raw.data(), kN,
                                      o, o + kN);
    r.rc = rc;
}

const std::vector<double> kPos0 = [] {
    std::vector<double> p;
    for (int i = 0; i < kN; ++i)
        p.push_back(std::floor(12000.0 + 38000.0 * i / (kN - 1) + 150.0 * std::sin(i * 0.01)));
    return p;
}();
void correction(Record &r) {
    double *o = r.out.data();
    r.rc = QARNEVOL_Correction(kPos0.data(), kN, 0, 0, 12000, 50000, o, o + 9) * 10 +
           QARNEVOL_Correction(kPos0.data(), kN, 1, 0, 12000, 49152, o + 18, o + 27);
}

void clamps(Record &r) {
    double *o = r.out.data();
    r.rc = QARNEVOL_Clamps(14.5, 77.3, o, o + 1, o + 2) * 10 -
           QARNEVOL_Clamps(kNaN, 50.0, o + 3, o + 4, o + 5);
}

// Conversions: subnormals (which FTZ/DAZ would zero), a signalling NaN (an
// invalid operation), infinities, and DBL_MAX whose product with 65535 overflows.
const double kConversionInputs[] = {kSubnormal, -kSubnormal, 4.9e-324, kSNaN, kNaN, kInf,
                                    -kInf,      DBL_MAX,     -0.0,     1.0,   32767.5, 69.3};
constexpr std::size_t kConversionCount = sizeof kConversionInputs / sizeof kConversionInputs[0];
void conversions(Record &r) {
    double *o = r.out.data();
    for (double x : kConversionInputs) {
        for (int type : {1, 3}) {
            *o++ = QARNEVOL_RawToPercent(x, type);
            *o++ = QARNEVOL_PercentToRaw(x, type);
        }
    }
    *o = QARNEVOL_GetDllVersion();
}


// The check's exports. Their arguments, codes included, are made here in the
// default environment; the calls then copy every output location into the record.
qtest::CheckArgs checkArgs(int kind, const std::vector<double> &samples, const Settings &s,
                           std::size_t glitchAt, double glitch) {
    qtest::CheckArgs a;
    a.kind = kind;
    a.setSamples(samples);
    a.reverse = s.reverse, a.invert = s.invert, a.low = s.low, a.high = s.high;
    a.mode360 = s.mode360;
    a.calibrate();
    a.samples[glitchAt] += glitch;
    return a;
}
// A glitch between nodes and a limit; a flag search (a rising sweep claimed
// reversed); 360-degree mode at recorded positions; a NaN sample.
const qtest::CheckArgs kGlitch = checkArgs(QARNEVOL_INPUT_ANALOG, kSeries.volts, kPlain, 300, 0.2);
const qtest::CheckArgs kFlagSearch = [] {
    qtest::CheckArgs a = checkArgs(QARNEVOL_INPUT_PWM, kSeries.duty, kInverted, 0, 0.0);
    a.reverse = 1;
    return a;
}();
const qtest::CheckArgs kTurnAtPositions = [] {
    qtest::CheckArgs a = checkArgs(QARNEVOL_INPUT_SENT, kSeries.sent, kWrapped, 0, 0.0);
    std::vector<double> p;
    for (int i = 0; i < kN; ++i) p.push_back(i < 20 ? 0.0 : std::sqrt(static_cast<double>(i)));
    a.setPositions(p);
    return a;
}();
const qtest::CheckArgs kNaNSample = checkArgs(QARNEVOL_INPUT_RAW, kSeries.raw, kPlain, 500, kNaN);

constexpr std::size_t kWarningCells = 16 * QARNEVOL_WARNING_FIELDS;
template <const qtest::CheckArgs &A>
void check(Record &r) {
    const qtest::CheckOut o = qtest::runCheck(A);
    r.rc = o.rc;
    std::copy(o.figures.cells.begin(), o.figures.cells.begin() + QARNEVOL_CHECK_FIGURES,
              r.out.begin());
    std::copy(o.warnings.cells.begin(), o.warnings.cells.begin() + kWarningCells,
              r.out.begin() + QARNEVOL_CHECK_FIGURES);
}
constexpr std::size_t kCheckOutputs = QARNEVOL_CHECK_FIGURES + kWarningCells;

const std::size_t kPointCount = QARNEVOL_CHECK_POINTS(kN);
void checkPoints(Record &r) {
    const qtest::PointsOut o = qtest::runPoints(kGlitch);
    r.rc = o.rc;
    std::size_t k = 0;
    for (const qtest::Buffer *b : {&o.travel, &o.input, &o.ideal, &o.pos0, &o.pos1})
        for (std::size_t i = 0; i < kPointCount; ++i) r.out[k++] = (*b)[i];
}
void checkNoise(Record &r) {
    const qtest::NoiseOut o = qtest::runNoise(kTurnAtPositions);
    r.rc = o.rc;
    r.out[0] = o.noise[0];
    r.out[1] = o.noise[1];
    r.out[2] = QARNEVOL_CheckGetVersion();
}

struct Case {
    const char *name;
    Call call;
    std::size_t outputs;
    // In the default environment; shows the case reaches the path it is meant
    // for. A case of several calls packs their codes as decimal digits.
    int rc;
};

const Case kCases[] = {
    {"driver, plain", driver<kPlain>, kCalibrationOutputs, 0},
    {"driver, inverted", driver<kInverted>, kCalibrationOutputs, 0},
    {"driver, inverted 360", driver<kWrapped>, kCalibrationOutputs, 0},
    {"analog, plain", analog<kPlain>, kCalibrationOutputs, 0},
    {"analog, inverted 360", analog<kWrapped>, kCalibrationOutputs, 0},
    {"PWM, plain", pwm<kPlain>, kCalibrationOutputs, 0},
    {"PWM, inverted", pwm<kInverted>, kCalibrationOutputs, 0},
    {"SENT, plain", sent<kPlain>, kCalibrationOutputs, 0},
    {"SENT, inverted 360", sent<kWrapped>, kCalibrationOutputs, 0},
    {"analog, overflow to an infinite raw code", analogOverflow, kCalibrationOutputs, -1},
    {"analog, subnormal supply", analogSubnormal, kCalibrationOutputs, 0},
    {"NaN, inf and signalling NaN samples, infinite supply", badSamples, kCalibrationOutputs,
     -1010108},
    {"offset/slope, low == high in both modes", offsetSlopeFlatLine, 16, 3030},
    {"offset/slope, e - s = 1e-15", offsetSlopeHugeSlope, 8, -22},
    {"offset/slope, NaN sample and NaN levels and flags", offsetSlopeNaN, 4, -11},
    {"pos0/pos1", pos0Pos1, 4 * kN, 0},
    {"correction", correction, 36, 0},
    {"clamps", clamps, 6, 1},
    {"conversions and version", conversions, 4 * kConversionCount + 1, 0},
    {"check, a glitch and a limit", check<kGlitch>, kCheckOutputs, 0},
    {"check, the flag search", check<kFlagSearch>, kCheckOutputs, 0},
    {"check, 360 degrees at positions", check<kTurnAtPositions>, kCheckOutputs, 0},
    {"check, a NaN sample", check<kNaNSample>, kCheckOutputs, -1},
    {"check points", checkPoints, 5 * kPointCount, 0},
    {"check noise and version", checkNoise, 3, 0},
};

TEST(FpEnv, EveryExportGivesDefaultBitsAndLeavesTheHostEnvironmentAsItWas) {
    SigfpeCatcher catcher;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Record reference = runIn(nullptr, c.call, c.outputs).record;
        ASSERT_FALSE(gRun.trapped);
        EXPECT_EQ(reference.rc, c.rc);
        for (const Host &h : kHosts) {
            SCOPED_TRACE(h.name);
            const CallRun &run = runIn(&h, c.call, c.outputs);
            EXPECT_FALSE(run.trapped) << "SIGFPE inside the library";
            if (run.trapped) continue;
            EXPECT_EQ(run.after, run.before);
            EXPECT_EQ(run.before.flags, FE_INEXACT);  // the flag the host raised is still there
            EXPECT_EQ(run.before.traps, kTraps);
            EXPECT_EQ(run.record.rc, reference.rc);
            for (std::size_t i = 0; i < c.outputs; ++i) {
                SCOPED_TRACE(i);
                EXPECT_BITS(run.record.out[i], reference.out[i]);
            }
        }
    }
}

// The test above would catch a missing guard: the same arithmetic, called
// without one, traps, rounds differently or flushes subnormals.
const Host kUpward{"upward", FE_UPWARD, true, false, false};
const Host kFtzDaz{"nearest, FTZ/DAZ", FE_TONEAREST, true, true, false};

void unguardedFlatLine(Record &r) {
    const qarnevol::Settings st{0, 0, 30000, 30000, 0};
    double *o = r.out.data();
    r.rc = qarnevol::offsetSlope(qarnevol::Samples{kEnds}, 2, st, o, o + 1, o + 2, o + 3);
}
void unguardedRawToPercent(Record &r) { r.out[0] = qarnevol::rawToPercent(kSubnormal, 3); }
void unguardedDriver(Record &r) {
    Slots s(r);
    const qarnevol::Settings st{0, 0, 2000, 63000, 0};
    r.rc = qarnevol::oneStepCalibration(1, qarnevol::Samples{kSeries.raw.data()}, kN, st,
                                        qarnevol::Results{QTEST_SLOTS(s)});
}

TEST(FpEnv, TheHostileEnvironmentsChangeUnguardedArithmetic) {
    SigfpeCatcher catcher;
    EXPECT_TRUE(runIn(&kUpward, unguardedFlatLine, 4).trapped);

    const double plain = runIn(nullptr, unguardedRawToPercent, 1).record.out[0];
    const double flushed = runIn(&kFtzDaz, unguardedRawToPercent, 1).record.out[0];
    EXPECT_NE(plain, 0.0);
    EXPECT_BITS(flushed, 0.0);

    const Record nearest = runIn(nullptr, unguardedDriver, kCalibrationOutputs).record;
    const Record upward = runIn(&kUpward, unguardedDriver, kCalibrationOutputs).record;
    ASSERT_FALSE(gRun.trapped);
    ASSERT_EQ(nearest.rc, 0);
    bool differs = false;
    for (std::size_t i = 0; i < kCalibrationOutputs; ++i)
        differs = differs || qtest::bits(upward.out[i]) != qtest::bits(nearest.out[i]);
    EXPECT_TRUE(differs);
}

}  // namespace

#endif
