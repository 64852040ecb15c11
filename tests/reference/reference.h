// A second implementation of every export, written to be read rather than to be
// fast: one operation per statement in the order the library must use, working
// storage on the heap, no shared helpers with the library. The differential tests
// compare the library against it bit for bit, so it must never be "improved" by
// regrouping arithmetic.
//
// The signatures mirror the exports one for one (same parameters, same order).
#ifndef QARNEVOL_TESTS_REFERENCE_H
#define QARNEVOL_TESTS_REFERENCE_H

namespace ref {

double RawToPercent(double raw, int outputType);
double PercentToRaw(double percent, int outputType);

int Offset_Slope(const double *samples, int sampleCount, double reverseSamples,
                 double invertOutput, double outputLow, double outputHigh, double mode360,
                 double *offsetAngle, double *offsetCode, double *slope, double *gainCode);

int Pos0_Pos1(double mode360, double reverseSamples, double invertOutput,
              const double *linearizationCodes, double offsetCode, double gainCode,
              const double *samples, int sampleCount, double *pos0, double *pos1);

int Correction(const double *pos0, int sampleCount, double reverseSamples, double invertOutput,
               double outputLow, double outputHigh, double *linearizationValues,
               double *linearizationCodes);

int Clamps(double lowPercent, double highPercent, double *clampLowPercent,
           double *clampHighPercent, double *clampCode);

int OneStepCalibration(int outputType, const double *samples, int sampleCount,
                       double reverseSamples, double invertOutput, double outputLow,
                       double outputHigh, double mode360, double *offsetAngle,
                       double *offsetCode, double *slope, double *gainCode,
                       double *linearizationValues, double *linearizationCodes,
                       double *clampLowPercent, double *clampHighPercent, double *clampCode);

int OneStepCalibration_Analog(const double *voltages, int sampleCount, double supplyVoltage,
                              double reverseSamples, double invertOutput, double outputLow,
                              double outputHigh, double mode360, double *offsetAngle,
                              double *offsetCode, double *slope, double *gainCode,
                              double *linearizationValues, double *linearizationCodes,
                              double *clampLowPercent, double *clampHighPercent,
                              double *clampCode);

int OneStepCalibration_PWM(const double *dutyCycles, int sampleCount, double reverseSamples,
                           double invertOutput, double outputLow, double outputHigh,
                           double mode360, double *offsetAngle, double *offsetCode,
                           double *slope, double *gainCode, double *linearizationValues,
                           double *linearizationCodes, double *clampLowPercent,
                           double *clampHighPercent, double *clampCode);

int OneStepCalibration_SENT(const double *sentValues, int sampleCount, double reverseSamples,
                            double invertOutput, double outputLow, double outputHigh,
                            double mode360, double *offsetAngle, double *offsetCode,
                            double *slope, double *gainCode, double *linearizationValues,
                            double *linearizationCodes, double *clampLowPercent,
                            double *clampHighPercent, double *clampCode);

}  // namespace ref

#endif
