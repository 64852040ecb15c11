/* A host as a user writes one: calibrate a small raw ramp and check the codes. */
#include <stdio.h>

#include <QARNEVOL_OneStepCalibration.h>

/* Returns 0 only if the calibration succeeds and every checked result matches. */
int main(void) {
    double samples[11];
    /* An ascending ramp of 11 raw codes in steps of 3000. */
    for (int i = 0; i < 11; ++i) samples[i] = 3000.0 * i;  /* 0 .. 30000 */
    double angle, offset, slope, gain, values[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
    /* The settings are no reversal, no inversion, levels 0 and 65535, and 360-degree mode off. */
    const int rc = QARNEVOL_OneStepCalibration(1, samples, 11, 0.0, 0.0, 0.0, 65535.0, 0.0,
        &angle, &offset, &slope, &gain, values, codes, &clampLow, &clampHigh, &clampCode);
    printf("rc %d offset %.0f gain %.0f clamps %g %g %.0f version %.2f\n", rc, offset, gain,
           clampLow, clampHigh, clampCode, QARNEVOL_GetDllVersion());
    /* The slope is (65535 − 0) / (30000 − 0) = 2.1845. In gain steps of 1/1024 that is 2236.9, and
       the expected code is 2236. The clamps sit at the band ends, 5 and 95 %, with code 0. */
    const int ok = rc == QARNEVOL_OK && offset == 9216.0 && gain == 2236.0 && slope == 2.1845 &&
                   clampLow == 5.0 && clampHigh == 95.0 && clampCode == 0.0 &&
                   QARNEVOL_GetDllVersion() == 1.91;
    return ok ? 0 : 1;
}
