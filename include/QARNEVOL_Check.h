/*
 * QARNEVOL_Check: whether a calibration from QARNEVOL_OneStepCalibration is good
 * enough to program: its predicted error, quality warnings and a verdict.
 *
 * A calibration is judged against the measurement it came from, not against the
 * series the codes were computed from: the host passes the measured samples as
 * read (up to 1,000,000), where each was measured when it knows, and the codes.
 * The library takes the measurement's noise out, simulates the IC with the codes
 * on the noise-free curve (the calibration library's own simulation) and compares
 * it with the ideal line over the measured travel:
 *   - The noise-free curve: at each sample, the least-squares quadratic through its
 *     nearest neighbours in order and the sample itself, evaluated at the sample's
 *     position; at the ends the window slides inwards, so the first and last values
 *     are extrapolated from their own side, the end sample weighing in as much as
 *     the fit gives it. In 360-degree mode the samples are unwrapped the short way
 *     round the turn first.
 *   - The noise: the robust spread of the samples about a narrow fit of that kind.
 *   - Glitches: samples that stand out of the narrow fit through their neighbours;
 *     left out of the curve. One that a code rests on (an end sample, the sample a
 *     node's code is taken from) makes the verdict "not judged".
 *   - The predicted error at every sample and at 7 points between neighbouring
 *     samples (at the samples only above 5000 samples), with an uncertainty from
 *     the noise; "pass" and "fail" only where it does not straddle the limit.
 *
 * Conventions are those of QARNEVOL_OneStepCalibration.h: every quantity is a
 * double except counts and capacities; flags are off only at 0.0; arrays and result
 * locations belong to the caller and are not tested for NULL; nothing is allocated,
 * logged or kept between calls; each call computes in round-to-nearest with
 * exceptions masked and leaves the caller's floating-point environment as it was.
 * Unlike the calibration library, a failing call writes nothing at all.
 *
 * Arrays larger than a few hundred bytes live in a caller-owned workspace of
 * QARNEVOL_CHECK_WORKSPACE(sampleCount) doubles, so a call needs little stack
 * (under 16 KiB) whatever the sample count. Calls may run concurrently as long as
 * they share neither workspace nor result locations.
 */
#ifndef QARNEVOL_CHECK_H
#define QARNEVOL_CHECK_H

#include "QARNEVOL_OneStepCalibration.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the samples are: raw input codes (0..65535), analog output voltages (with
 * the supply voltage), PWM duty cycles in percent, or 12-bit SENT values. Measured
 * values convert to raw codes as the calibration's front ends convert them. */
#define QARNEVOL_INPUT_RAW    0
#define QARNEVOL_INPUT_ANALOG 1
#define QARNEVOL_INPUT_PWM    2
#define QARNEVOL_INPUT_SENT   3

/* Result codes, beside those of the calibration library. */
#define QARNEVOL_CHECK_ERR_WORKSPACE (-10) /* the workspace holds fewer than QARNEVOL_CHECK_WORKSPACE(n) doubles */
#define QARNEVOL_CHECK_ERR_POSITIONS (-11) /* positions that end where they start or do not run one way */

#define QARNEVOL_CHECK_MAX_SAMPLES 1000000

/* Samples at least, doubles of workspace, and evaluated points of n samples. */
#define QARNEVOL_CHECK_WORKSPACE(n) (6 * (n) + 8)
#define QARNEVOL_CHECK_POINTS(n) ((n) > QARNEVOL_MAX_SAMPLES ? (n) : ((n) - 1) * 8 + 1)

/* The figures a check writes: indexes into its `figures` array. Errors are percent
 * of the full scale 65535; "at" is where the largest lies in travel percent (0 at
 * the first sample, or at the last with reverseSamples on). */
#define QARNEVOL_FIG_BEFORE_MAX        0  /* largest |deviation| before linearization */
#define QARNEVOL_FIG_BEFORE_RMS        1
#define QARNEVOL_FIG_BEFORE_AT         2
#define QARNEVOL_FIG_AFTER_MAX         3  /* largest |deviation| after linearization */
#define QARNEVOL_FIG_AFTER_RMS         4
#define QARNEVOL_FIG_AFTER_AT          5
#define QARNEVOL_FIG_UNCERTAINTY       6  /* of QARNEVOL_FIG_AFTER_MAX, percent of full scale */
#define QARNEVOL_FIG_NOISE_PERCENT     7  /* rms noise, percent of full scale; NaN below 6 samples */
#define QARNEVOL_FIG_NOISE             8  /* rms noise in the input's unit: mV, % duty, SENT steps, raw codes */
#define QARNEVOL_FIG_VERDICT           9  /* one of QARNEVOL_VERDICT_... */
#define QARNEVOL_FIG_WARNINGS         10  /* warnings found, also beyond the capacity */
#define QARNEVOL_FIG_OUTLIERS         11  /* samples left out as glitches */
#define QARNEVOL_CHECK_FIGURES        12

#define QARNEVOL_VERDICT_NONE       0  /* no limit given */
#define QARNEVOL_VERDICT_PASS       1
#define QARNEVOL_VERDICT_FAIL       2
#define QARNEVOL_VERDICT_NOT_JUDGED 3

/* A warning is a record of QARNEVOL_WARNING_FIELDS doubles: its id, the sample it
 * is about (-1: none), the node (-1: none), the flags that would fit the sweep
 * (bit 0 reverseSamples, bit 1 invertOutput; -1: none fits; -2: not about flags),
 * and one figure whose meaning QARNEVOL_CheckText's template gives. Records come in
 * the order of the ids, then of the samples. Ids marked * make the verdict
 * "not judged". */
#define QARNEVOL_WARNING_FIELDS 5
#define QARNEVOL_WARN_TOO_FEW_SAMPLES         1  /* * figure: samples needed */
#define QARNEVOL_WARN_WRAPS_WITHOUT_MODE360   2  /* * sample after the jump; figure: the jump, raw codes */
#define QARNEVOL_WARN_ZERO_GAIN               3  /* * figure: the gain code */
#define QARNEVOL_WARN_FLAT_OUTPUT             4  /* * flags; figure: percent of the travel held at one value */
#define QARNEVOL_WARN_DIRECTION_MISMATCH      5  /* * flags; figure: codes per code of the ideal line */
#define QARNEVOL_WARN_OUTPUT_SATURATED        6  /*   figure: percent of the travel held at a rail */
#define QARNEVOL_WARN_LINEARIZATION_SATURATED 7  /*   node */
#define QARNEVOL_WARN_STILL_AT_START          8  /*   figure: percent of the travel tested */
#define QARNEVOL_WARN_STILL_AT_END            9  /*   figure: percent of the travel tested */
#define QARNEVOL_WARN_OUTLIER_AT_END         10  /* * sample; figure: codes off the curve */
#define QARNEVOL_WARN_OUTLIER_AT_NODE        11  /* * sample, node; figure: codes off the curve */
#define QARNEVOL_WARN_OUTLIER_SAMPLE         12  /*   sample; figure: codes off the curve */
#define QARNEVOL_WARN_NEAR_LIMIT             13  /* * figure: the uncertainty, percent of full scale */
#define QARNEVOL_WARN_IDS                    13

/* QARNEVOL_CheckGetVersion():
 *   @return the version, equal to QARNEVOL_GetDllVersion() of the calibration
 *           library it was built with; a host refuses a pair that differ. */
QARNEVOL_API double QARNEVOL_CALL QARNEVOL_CheckGetVersion(void);

/* QARNEVOL_Check():
 *   Judges the codes (offsetCode, gainCode, nine linearizationCodes) of a
 *   calibration made with the given settings (as QARNEVOL_OneStepCalibration took
 *   them) against the measured `samples` of kind `inputKind`; `supplyVoltage` is
 *   read for QARNEVOL_INPUT_ANALOG only. `positions` are read when `positionCount`
 *   is not 0, which must then equal `sampleCount`: where each sample was measured,
 *   running one way from the first to the last (equal neighbours allowed). Without
 *   them the samples are taken as equally spaced. With `limitGiven` nonzero the
 *   verdict compares QARNEVOL_FIG_AFTER_MAX with `maxError` (percent of full scale,
 *   0 or more); otherwise `maxError` is not read and the verdict is NONE.
 *   Writes QARNEVOL_CHECK_FIGURES doubles to `figures` and the first
 *   `warningCapacity` warning records to `warnings` (0: none wanted).
 *   @return 0;
 *           -1 bad kind, count, supply, level, code or capacity, a limit that is NaN,
 *              negative or infinite, a sample that is NaN or converts outside 0..65535, a
 *              position that is not finite, positions whose span (last less
 *              first) is not finite, positionCount other than 0 or sampleCount;
 *           -10 too small a workspace; -11 positions with no span or going back.
 *           Nothing is written on failure. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_Check(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360, double offsetCode, double gainCode, const double *linearizationCodes,
    int limitGiven, double maxError, double *workspace, int workspaceSize,
    double *figures, double *warnings, int warningCapacity);

/* QARNEVOL_CheckPoints():
 *   The arrays QARNEVOL_Check computed its figures from, for plots: at each of the
 *   QARNEVOL_CHECK_POINTS(sampleCount) evaluated points in sample order, the travel
 *   in percent, the noise-free input in raw codes, the ideal line, and the simulated
 *   output before (pos0) and after (pos1) linearization. Arguments as for
 *   QARNEVOL_Check; `capacity` (each array's length) at least the point count.
 *   @return as QARNEVOL_Check, or -1 for too small a capacity; nothing written on
 *           failure. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckPoints(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double reverseSamples, double invertOutput, double outputLow, double outputHigh,
    double mode360, double offsetCode, double gainCode, const double *linearizationCodes,
    double *workspace, int workspaceSize, double *travel, double *input, double *ideal,
    double *pos0, double *pos1, int capacity);

/* QARNEVOL_CheckNoise():
 *   The measurement noise alone, as QARNEVOL_Check estimates it (the samples'
 *   spread about the narrow fit through their neighbours, glitches left out), for a
 *   host that chooses a smoothing window before it calibrates. Arguments as for
 *   QARNEVOL_Check; `noise` receives two doubles: the rms noise in percent of full
 *   scale and in the input's unit (NaN below 6 samples).
 *   @return 0, -1, -10 or -11 as QARNEVOL_Check; nothing written on failure. */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckNoise(int inputKind, const double *samples,
    int sampleCount, double supplyVoltage, const double *positions, int positionCount,
    double mode360, double *workspace, int workspaceSize, double *noise);

/* QARNEVOL_CheckText():
 *   Copies a text, NUL-terminated and cut to `capacity` bytes, into `buffer`:
 *   `what` 0, the snake_case name of warning `id`; 1, its sentence template, whose
 *   {sample}, {node}, {flags} and {figure} the record's fields fill ({flags} reads
 *   "reverse on, invert off" and the like, or "none with these levels" for -1);
 *   2, the meaning of result code `id` (of either library); 3, "no verdict" for a
 *   warning that makes the verdict "not judged", else "judged".
 *   @return the text's length without the NUL, or -1 for an unknown `what` or `id`
 *           (nothing written). */
QARNEVOL_API int QARNEVOL_CALL QARNEVOL_CheckText(int what, int id, char *buffer, int capacity);

#ifdef __cplusplus
}
#endif

#endif /* QARNEVOL_CHECK_H */
