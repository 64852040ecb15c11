// The library's plain C++ core: one function per stage, called by the exported
// wrappers, by the driver and by the tests. Same parameters and contracts as the
// exports in the public header; no floating-point environment handling here.
#ifndef QARNEVOL_INTERNAL_CORE_H
#define QARNEVOL_INTERNAL_CORE_H

namespace qarnevol {

struct Settings {
    double reverseSamples, invertOutput, outputLow, outputHigh, mode360;
};

struct Results {
    double *offsetAngle, *offsetCode, *slope, *gainCode;
    double *linearizationValues, *linearizationCodes;
    double *clampLowPercent, *clampHighPercent, *clampCode;
};

double rawToPercent(double raw, int outputType);
double percentToRaw(double percent, int outputType);

int offsetSlope(const double *samples, int sampleCount, const Settings &settings,
                double *offsetAngle, double *offsetCode, double *slope, double *gainCode);

int simulate(double mode360, double reverseSamples, double invertOutput,
             const double *linearizationCodes, double offsetCode, double gainCode,
             const double *samples, int sampleCount, double *pos0, double *pos1);

int correction(const double *pos0, int sampleCount, double reverseSamples,
               double invertOutput, double outputLow, double outputHigh,
               double *linearizationValues, double *linearizationCodes);

int clamps(double lowPercent, double highPercent, double *clampLowPercent,
           double *clampHighPercent, double *clampCode);

int oneStepCalibration(int outputType, const double *samples, int sampleCount,
                       const Settings &settings, const Results &results);

// Front-end conversions: check every sample in index order and write its raw
// code to `raw`; return 0 or the front end's own failure code.
int convertAnalog(const double *voltages, int sampleCount, double supplyVoltage, double *raw);
int convertPwm(const double *dutyCycles, int sampleCount, double *raw);
int convertSent(const double *sentValues, int sampleCount, double *raw);

int calibrateAnalog(const double *voltages, int sampleCount, double supplyVoltage,
                    const Settings &settings, const Results &results);
int calibratePwm(const double *dutyCycles, int sampleCount, const Settings &settings,
                 const Results &results);
int calibrateSent(const double *sentValues, int sampleCount, const Settings &settings,
                  const Results &results);

}  // namespace qarnevol

#endif
