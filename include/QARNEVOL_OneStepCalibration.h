/*
 * QARNEVOL_OneStepCalibration: one-call calibration of an angle/position sensor IC.
 *
 * A host records the sensor's uncalibrated output at up to 5000 equally spaced
 * positions over its travel and calls the library once; the library returns the
 * offset, gain, linearization and clamp settings to program into the IC.
 *
 * Conventions shared by every function:
 *   - Every quantity is an IEEE double, codes and flags included; only `outputType`
 *     and `sampleCount` are 32-bit ints. Arrays and result locations belong to the
 *     caller; nothing is tested for NULL, and an array must hold at least
 *     `sampleCount` doubles (nine for the linearization arrays).
 *   - A flag is off when it compares equal to 0.0 (so -0.0 is off) and on otherwise
 *     (so NaN is on).
 *   - `outputType` 1 (analog) and 2 (PWM) use the 5..95 % output band and run the
 *     clamp stage; every other value is treated like 3 (SENT): 0..100 %, no clamps.
 *   - Range bounds are inclusive. Every range test also rejects NaN, with
 *     QARNEVOL_ERR_RANGE, at the point where that test stands.
 *   - A failure does not restore anything: results written before the failing test
 *     stay written. Each contract below says which those are.
 *   - Nothing is allocated, logged or kept between calls; calls may run concurrently
 *     on any threads as long as they do not share result locations.
 *   - Each function computes in round-to-nearest with floating-point exceptions
 *     masked and leaves the caller's floating-point environment as it found it.
 */
#ifndef QARNEVOL_ONESTEPCALIBRATION_H
#define QARNEVOL_ONESTEPCALIBRATION_H

#if defined(_WIN32) && !defined(_WIN64)
#  define QARNEVOL_CALL __stdcall
#else
#  define QARNEVOL_CALL
#endif

#if defined(_WIN32)
#  define QARNEVOL_API   /* exports are listed by the module-definition file */
#elif defined(__GNUC__)
#  define QARNEVOL_API __attribute__((visibility("default")))
#else
#  define QARNEVOL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. No function returns any other value. */
#define QARNEVOL_OK                 0  /* success */
#define QARNEVOL_ERR_RANGE        (-1) /* an argument, sample or code out of range, or NaN */
#define QARNEVOL_ERR_GAIN         (-2) /* no valid slope or gain code */
#define QARNEVOL_ERR_OFFSET       (-3) /* no valid offset code */
#define QARNEVOL_ERR_LINEARIZATION (-4) /* a linearization code would leave 0..255 */
#define QARNEVOL_ERR_NO_SPAN      (-7) /* first and last sample equal: the travel has no span */
#define QARNEVOL_ERR_BELOW_5PCT   (-8) /* an analog sample below 5 % of the supply voltage */
#define QARNEVOL_ERR_ABOVE_95PCT  (-9) /* an analog sample above 95 % of the supply voltage */

#define QARNEVOL_MAX_SAMPLES 5000
#define QARNEVOL_NODES 9

/* Output types, the `outputType` argument (its rule is in the conventions above). */
#define QARNEVOL_OUTPUT_ANALOG 1
#define QARNEVOL_OUTPUT_PWM    2
#define QARNEVOL_OUTPUT_SENT   3

/* QARNEVOL_GetDllVersion():
 *   @return the library's version, the double 1.91. */
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_GetDllVersion(void);

/* QARNEVOL_RawToPercent():
 *   Raw output code (0..65535) to output percent: 5..95 for `outputType` 1 and 2,
 *   0..100 otherwise. Values outside the scale are extrapolated; no failure, NaN
 *   passes through. */
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_RawToPercent(double raw, int outputType);

/* QARNEVOL_PercentToRaw():
 *   Output percent to raw output code, the reverse line of QARNEVOL_RawToPercent
 *   (not an exact inverse in floating point). No failure, NaN passes through. */
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_PercentToRaw(double percent, int outputType);

/* QARNEVOL_Offset_Slope():
 *   First calibration stage: the straight output line from `outputLow` to
 *   `outputHigh` over the travel, from the first and the last sample only.
 *   `sampleCount` 2..5000, `outputLow` 0..43000, `outputHigh` 22000..65535,
 *   both end samples 0..65535.
 *   @return 0, with all four results written;
 *           -1 bad count, level or end sample: nothing written;
 *           -7 end samples closer than 1e-15: nothing written;
 *           -2 with `mode360` on, no forward run from start to end: only
 *              `offsetAngle` written, holding the start as a fraction of a turn;
 *           -3 offset code invalid, or -2 gain code invalid: all four written. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Offset_Slope(const double *samples, int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360, double *offsetAngle, double *offsetCode, double *slope, double *gainCode);

/* QARNEVOL_Pos0_Pos1():
 *   Simulates the IC's output at every sample for the given codes: `pos0` after
 *   offset and gain, `pos1` with the linearization added. Codes are decoded
 *   arithmetically, so a fractional code carries its fraction into the output.
 *   `offsetCode` 0..16383, `gainCode` 0..8191, each linearization code 0..255,
 *   every sample 0..65535, `sampleCount` 2..5000.
 *   @return 0, with `sampleCount` whole numbers in 0..65535 in each output array
 *              (a zero is -0.0 where the arithmetic gives one, e.g. a negative
 *              gain on a difference held at 0);
 *           -1 for a bad count or code: nothing written; for a bad sample j:
 *              elements 0..j-1 of both arrays written, the rest untouched. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Pos0_Pos1(double mode360, double reverseSamples,
    double invertOutput, const double *linearizationCodes, double offsetCode, double gainCode,
    const double *samples, int sampleCount, double *pos0, double *pos1);

/* QARNEVOL_Correction():
 *   Nine linearization values (-127..127, units of 32 raw codes) and their
 *   sign-magnitude codes (0..255) that bring `pos0` onto the ideal line from
 *   `outputLow` to `outputHigh`. When `outputHigh` is a multiple of 8192 the node
 *   above it receives the correction at `outputHigh`, held flat.
 *   `sampleCount` 2..5000, `outputLow` 0..43000, `outputHigh` 22000..65535,
 *   every `pos0` 0..65535.
 *   @return 0, with both arrays written;
 *           -1 bad count, level or `pos0`: nothing written;
 *           -4 a code outside 0..255 (a guard; finite input never reaches it): all
 *              nine values written, codes up to and including the failing node. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Correction(const double *pos0, int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double *linearizationValues, double *linearizationCodes);

/* QARNEVOL_Clamps():
 *   Clamp levels on the 0.9 % grid for the wanted output range, and their code
 *   (high steps in bits 8..13, low steps in bits 0..5).
 *   `lowPercent`, `highPercent`: output percent, 5 <= low < high <= 95.
 *   @return 0, and writes all three results;
 *           -1 when the percents are out of order, out of range, NaN, or need more
 *              than 63 steps; the results are then left untouched. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Clamps(double lowPercent, double highPercent,
    double *clampLowPercent, double *clampHighPercent, double *clampCode);

/* QARNEVOL_OneStepCalibration():
 *   Every setting of one sensor from one series of raw samples (0..65535): sets the
 *   nine linearization codes to 0, then runs QARNEVOL_Offset_Slope,
 *   QARNEVOL_Pos0_Pos1 (on the codes just written, linearization all zero),
 *   QARNEVOL_Correction and, for `outputType` 1 and 2, QARNEVOL_Clamps on the
 *   levels in percent; other output types get clamps 0.0, 100.0 and code 0.0.
 *   The results equal those of the stages called in that order, bit for bit.
 *   @return 0, or the first nonzero code of a stage, unchanged. On failure the
 *           linearization codes are zero (unless the correction wrote them) and
 *           each stage that ran has written what its own contract says. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration(int outputType,
    const double *samples, int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360,
    double *offsetAngle, double *offsetCode, double *slope, double *gainCode,
    double *linearizationValues, double *linearizationCodes,
    double *clampLowPercent, double *clampHighPercent, double *clampCode);

/* QARNEVOL_OneStepCalibration_Analog():
 *   Calibration from measured output voltages. `supplyVoltage` > 0; each voltage
 *   must lie in 5..95 % of it. Voltages convert to raw codes as
 *   round(((v - supply*0.05) * 65535) / (supply*0.9)), then the driver runs with
 *   output type 1.
 *   @return -1 bad count, supply <= 0, a voltage below 0 or NaN;
 *           -8 a voltage below 5 % of the supply; -9 above 95 %
 *           (samples in index order, the first failing one decides):
 *              none of these writes any result;
 *           otherwise the driver's code, with what it leaves written. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_Analog(const double *voltages,
    int sampleCount, double supplyVoltage,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360,
    double *offsetAngle, double *offsetCode, double *slope, double *gainCode,
    double *linearizationValues, double *linearizationCodes,
    double *clampLowPercent, double *clampHighPercent, double *clampCode);

/* QARNEVOL_OneStepCalibration_PWM():
 *   Calibration from measured duty cycles in percent (0..100), converted as
 *   round(((v - 5) * 65535) / 90); the driver runs with output type 2. Duty cycles
 *   outside about 5..95 % pass this front end and fail in the driver with -1.
 *   @return -1 bad count, or a duty cycle outside 0..100 or NaN: nothing written;
 *           otherwise the driver's code, with what it leaves written. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_PWM(const double *dutyCycles,
    int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360,
    double *offsetAngle, double *offsetCode, double *slope, double *gainCode,
    double *linearizationValues, double *linearizationCodes,
    double *clampLowPercent, double *clampHighPercent, double *clampCode);

/* QARNEVOL_OneStepCalibration_SENT():
 *   Calibration from measured 12-bit SENT data values (0..4095), converted as
 *   round((v * 65535) / 4095); the driver runs with output type 3, so the clamp
 *   results are 0.0, 100.0 and 0.0 on success.
 *   @return -1 bad count, or a value outside 0..4095 or NaN: nothing written;
 *           otherwise the driver's code, with what it leaves written. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_OneStepCalibration_SENT(const double *sentValues,
    int sampleCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360,
    double *offsetAngle, double *offsetCode, double *slope, double *gainCode,
    double *linearizationValues, double *linearizationCodes,
    double *clampLowPercent, double *clampHighPercent, double *clampCode);

#ifdef __cplusplus
}
#endif

#endif /* QARNEVOL_ONESTEPCALIBRATION_H */
