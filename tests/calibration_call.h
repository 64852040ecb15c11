// Calibration calls with their nine result pointers gathered into one bundle
// (support/results.h), so that a test states only its inputs and compares whole
// outcomes at once.
#ifndef QARNEVOL_CALIBRATION_CALL_H
#define QARNEVOL_CALIBRATION_CALL_H

#include <vector>

#include "QARNEVOL_OneStepCalibration.h"
#include "internal/core.h"
#include "support/results.h"
#include "test_util.h"

namespace qtest {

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
