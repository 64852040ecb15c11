// The exported C boundary: each function guards the floating-point environment
// and forwards to the core, adding no checks and no arithmetic of its own.
#include "QARNEVOL_OneStepCalibration.h"
#include "interface/fpenv.h"
#include "internal/core.h"

using qarnevol::FpEnvGuard;
using qarnevol::Results;
using qarnevol::Samples;
using qarnevol::Settings;

// The five settings parameters that every calibration export takes after its samples, in this
// order. QARNEVOL_SETTINGS packs them by position into qarnevol::Settings, so the order here must
// match that struct's field order.
#define QARNEVOL_SETTINGS_ARGS                                                     \
    double reverseSamples, double invertOutput, double outputLow, double outputHigh, \
        double mode360
// The nine result pointers, in the same order as the fields of qarnevol::Results. QARNEVOL_RESULTS
// fills that struct by position, so reordering either one silently swaps outputs.
#define QARNEVOL_RESULTS_ARGS                                                           \
    double *offsetAngle, double *offsetCode, double *slope, double *gainCode,          \
        double *linearizationValues, double *linearizationCodes, double *clampLowPercent, \
        double *clampHighPercent, double *clampCode
// Brace initialisation by position: each name here must sit at the index of the Settings field it
// belongs to.
#define QARNEVOL_SETTINGS Settings{reverseSamples, invertOutput, outputLow, outputHigh, mode360}
#define QARNEVOL_RESULTS                                                            \
    Results{offsetAngle, offsetCode, slope, gainCode, linearizationValues,            \
            linearizationCodes, clampLowPercent, clampHighPercent, clampCode}

extern "C" {

// The project's version from the build, as a double.
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_GetDllVersion(void) { return QARNEVOL_VERSION; }

// The guard is constructed before the core call and destroyed after the return value exists. On
// 32-bit x86 that value already sits in st(0), which is why the guard's destructor keeps the
// present x87 stack top.
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_RawToPercent(double raw, int outputType) {
    FpEnvGuard guard;
    return qarnevol::rawToPercent(raw, outputType);
}

QARNEVOL_API double QARNEVOL_CALL QARNEVOL_PercentToRaw(double percent, int outputType) {
    FpEnvGuard guard;
    return qarnevol::percentToRaw(percent, outputType);
}

// Samples with no scale: the values are raw codes, and the core range-tests each one on its own
// rather than two bounds.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Offset_Slope(const double *samples, int sampleCount,
    QARNEVOL_SETTINGS_ARGS, double *offsetAngle, double *offsetCode, double *slope,
    double *gainCode) {
    FpEnvGuard guard;
    return qarnevol::offsetSlope(Samples{samples}, sampleCount, QARNEVOL_SETTINGS, offsetAngle,
                                 offsetCode, slope, gainCode);
}

// The argument order differs from the calibration exports: mode360 comes first, and the settings
// reach simulate unpacked rather than as a Settings.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Pos0_Pos1(double mode360, double reverseSamples,
    double invertOutput, const double *linearizationCodes, double offsetCode, double gainCode,
    const double *samples, int sampleCount, double *pos0, double *pos1) {
    FpEnvGuard guard;
    return qarnevol::simulate(mode360, reverseSamples, invertOutput, linearizationCodes,
                              offsetCode, gainCode, samples, sampleCount, pos0, pos1);
}

// A pos0 series feeds the linearization correction directly, with no samples or settings struct.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Correction(const double *pos0, int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double *linearizationValues, double *linearizationCodes) {
    FpEnvGuard guard;
    return qarnevol::correction(pos0, sampleCount, reverseSamples, invertOutput, outputLow,
                                outputHigh, linearizationValues, linearizationCodes);
}

// Works only on percent levels; no output type or samples are involved.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Clamps(double lowPercent, double highPercent,
    double *clampLowPercent, double *clampHighPercent, double *clampCode) {
    FpEnvGuard guard;
    return qarnevol::clamps(lowPercent, highPercent, clampLowPercent, clampHighPercent,
                            clampCode);
}

// The raw-code driver: outputType reaches the core unchanged, and the samples are tested as raw
// codes one by one.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration(int outputType,
    const double *samples, int sampleCount, QARNEVOL_SETTINGS_ARGS, QARNEVOL_RESULTS_ARGS) {
    FpEnvGuard guard;
    return qarnevol::oneStepCalibration(outputType, Samples{samples}, sampleCount,
                                        QARNEVOL_SETTINGS, QARNEVOL_RESULTS);
}

// The front end is built from the supply voltage, so a voltage at or below 0 leaves it not ready.
// calibrateMeasured then tests the count, each voltage in index order, and finally runs the driver
// on the converted codes.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_Analog(const double *voltages,
    int sampleCount, double supplyVoltage, QARNEVOL_SETTINGS_ARGS, QARNEVOL_RESULTS_ARGS) {
    FpEnvGuard guard;
    return qarnevol::calibrateMeasured(qarnevol::analogFrontEnd(supplyVoltage), voltages,
                                       sampleCount, QARNEVOL_SETTINGS, QARNEVOL_RESULTS);
}

// Same path as the analog export, but the front end takes no argument.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_PWM(const double *dutyCycles,
    int sampleCount, QARNEVOL_SETTINGS_ARGS, QARNEVOL_RESULTS_ARGS) {
    FpEnvGuard guard;
    return qarnevol::calibrateMeasured(qarnevol::pwmFrontEnd(), dutyCycles, sampleCount,
                                       QARNEVOL_SETTINGS, QARNEVOL_RESULTS);
}

// Same path again; numeric.h gives SENT data values a maximum of 4095.
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_SENT(const double *sentValues,
    int sampleCount, QARNEVOL_SETTINGS_ARGS, QARNEVOL_RESULTS_ARGS) {
    FpEnvGuard guard;
    return qarnevol::calibrateMeasured(qarnevol::sentFrontEnd(), sentValues, sampleCount,
                                       QARNEVOL_SETTINGS, QARNEVOL_RESULTS);
}

}  // extern "C"
