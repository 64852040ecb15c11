/*
 * A host linked through the import library instead of loading the DLL by hand:
 * the loader binds every export by its decorated name when the program starts.
 * One call of each export, on a case whose result is known.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "QARNEVOL_OneStepCalibration.h"

static int gFailures;

static uint64_t bits_of(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static void expect(int ok, const char *what) {
    if (!ok) {
        ++gFailures;
        fprintf(stderr, "failed: %s\n", what);
    }
}

int main(void) {
    const double two[2] = {0.0, 30000.0};
    double angle, code, slope, gain, lo, hi, clampCode;
    double vals[QARNEVOL_NODES], codes[QARNEVOL_NODES], pos0[2], pos1[2];

    expect(bits_of(QARNEVOL_GetDllVersion()) == bits_of(1.91), "GetDllVersion is 1.91");
    expect(QARNEVOL_RawToPercent(0.0, 1) == 5.0, "RawToPercent(0, 1) is 5");
    expect(QARNEVOL_PercentToRaw(95.0, 1) == 65535.0, "PercentToRaw(95, 1) is 65535");
    expect(QARNEVOL_Clamps(14.0, 77.0, &lo, &hi, &clampCode) == 0 && clampCode == 5130.0,
           "Clamps(14, 77) gives code 5130");
    expect(QARNEVOL_Offset_Slope(two, 2, 0.0, 0.0, 0.0, 65535.0, 0.0, &angle, &code, &slope,
                                 &gain) == 0 && code == 9216.0 && gain == 2236.0,
           "Offset_Slope on 0..30000 gives codes 9216 and 2236");
    /* Each of the other exports rejects a count of one before it touches anything. */
    expect(QARNEVOL_Pos0_Pos1(0.0, 0.0, 0.0, codes, 0.0, 0.0, two, 1, pos0, pos1) == -1,
           "Pos0_Pos1 rejects one sample");
    expect(QARNEVOL_Correction(two, 1, 0.0, 0.0, 0.0, 65535.0, vals, codes) == -1,
           "Correction rejects one sample");
    expect(QARNEVOL_OneStepCalibration(1, two, 1, 0.0, 0.0, 0.0, 65535.0, 0.0, &angle, &code,
               &slope, &gain, vals, codes, &lo, &hi, &clampCode) == -1,
           "OneStepCalibration rejects one sample");
    expect(QARNEVOL_OneStepCalibration_Analog(two, 1, 5.0, 0.0, 0.0, 0.0, 65535.0, 0.0, &angle,
               &code, &slope, &gain, vals, codes, &lo, &hi, &clampCode) == -1,
           "OneStepCalibration_Analog rejects one sample");
    expect(QARNEVOL_OneStepCalibration_PWM(two, 1, 0.0, 0.0, 0.0, 65535.0, 0.0, &angle, &code,
               &slope, &gain, vals, codes, &lo, &hi, &clampCode) == -1,
           "OneStepCalibration_PWM rejects one sample");
    expect(QARNEVOL_OneStepCalibration_SENT(two, 1, 0.0, 0.0, 0.0, 65535.0, 0.0, &angle, &code,
               &slope, &gain, vals, codes, &lo, &hi, &clampCode) == -1,
           "OneStepCalibration_SENT rejects one sample");

    printf("%s\n", gFailures ? "FAILED" : "all passed");
    return gFailures ? 1 : 0;
}
