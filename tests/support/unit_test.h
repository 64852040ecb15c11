// The unit tests' side of the shared helpers (the rest of support/ needs no test
// framework): exact comparison by bits as a GoogleTest assertion, with values shown
// to the bit, and calibration calls with their nine result pointers gathered into
// one bundle (results.h), so that a test states only its inputs and compares whole
// outcomes at once.
#ifndef QARNEVOL_TEST_SUPPORT_UNIT_TEST_H
#define QARNEVOL_TEST_SUPPORT_UNIT_TEST_H

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QARNEVOL_OneStepCalibration.h"
#include "internal/core.h"
#include "support/results.h"
#include "support/values.h"

namespace qtest {

inline std::string show(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (0x%016llx)", v, static_cast<unsigned long long>(bits(v)));
    return buf;
}

// Equal to the bit: -0.0 differs from 0.0, and NaNs compare by payload.
inline ::testing::AssertionResult SameBits(const char *ea, const char *eb, double a, double b) {
    if (same(a, b)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ea << " = " << show(a) << "\n" << eb << " = " << show(b);
}

#define EXPECT_BITS(a, b) EXPECT_PRED_FORMAT2(::qtest::SameBits, a, b)

struct Settings {
    double reverse, invert, low, high, mode360;
};

enum FrontEnd { kAnalog, kPwm, kSent };

inline const char *name(FrontEnd fe) {
    return fe == kAnalog ? "analog" : fe == kPwm ? "PWM" : "SENT";
}

// The core's own front end: its tests and its conversion to raw codes.
inline qarnevol::FrontEnd coreFrontEnd(FrontEnd fe, double supply) {
    return fe == kAnalog ? qarnevol::analogFrontEnd(supply)
         : fe == kPwm    ? qarnevol::pwmFrontEnd()
                         : qarnevol::sentFrontEnd();
}

// The raw codes that a front end calibrates on, for measurements it accepts.
inline std::vector<double> rawCodes(FrontEnd fe, const double *measured, int n, double supply) {
    const qarnevol::Scale scale = coreFrontEnd(fe, supply).scale;
    std::vector<double> raw(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = scale.rawCode(measured[i]);
    return raw;
}

inline int callDriver(int outputType, const double *samples, int count, const Settings &s,
                      Results &r) {
    return QARNEVOL_OneStepCalibration(outputType, samples, count, s.reverse, s.invert, s.low,
                                       s.high, s.mode360, QTEST_RESULTS(r));
}

// Only the analog front end takes a supply voltage; the others ignore it.
inline int callFrontEnd(FrontEnd fe, const double *samples, int count, double supply,
                        const Settings &s, Results &r) {
    switch (fe) {
    case kAnalog:
        return QARNEVOL_OneStepCalibration_Analog(samples, count, supply, s.reverse, s.invert,
                                                  s.low, s.high, s.mode360, QTEST_RESULTS(r));
    case kPwm:
        return QARNEVOL_OneStepCalibration_PWM(samples, count, s.reverse, s.invert, s.low,
                                               s.high, s.mode360, QTEST_RESULTS(r));
    case kSent:
        return QARNEVOL_OneStepCalibration_SENT(samples, count, s.reverse, s.invert, s.low,
                                                s.high, s.mode360, QTEST_RESULTS(r));
    }
    return 1;  // no export returns 1: an unknown front end cannot pass as a result
}

inline void expectSameResults(const Results &got, const Results &want) {
    EXPECT_BITS(got.angle, want.angle);
    EXPECT_BITS(got.code, want.code);
    EXPECT_BITS(got.slope, want.slope);
    EXPECT_BITS(got.gain, want.gain);
    for (int k = 0; k < 9; ++k) {
        SCOPED_TRACE(testing::Message() << "node " << k);
        EXPECT_BITS(got.values[k], want.values[k]);
        EXPECT_BITS(got.codes[k], want.codes[k]);
    }
    EXPECT_BITS(got.clampLow, want.clampLow);
    EXPECT_BITS(got.clampHigh, want.clampHigh);
    EXPECT_BITS(got.clampCode, want.clampCode);
}

}  // namespace qtest

#endif
