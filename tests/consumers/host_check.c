/* A host of both libraries as a user writes one: calibrate a small raw ramp, judge
 * the codes against it, and check the verdict and the versions. */
#include <stdio.h>
#include <stdlib.h>

#include <QARNEVOL_Check.h>

/* The sample count, used for the ramp and to size the check's workspace. */
#define N 41

int main(void) {
    double samples[N];
    /* 41 raw codes: 5000 + 1375 × 40 = 60000 at the last index. */
    for (int i = 0; i < N; ++i) samples[i] = 5000.0 + 1375.0 * i; /* 5000 .. 60000 */
    double angle, offset, slope, gain, values[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
    /* outputLow 3641 lies within 0..43000 and outputHigh 61894 within 22000..65535, so the levels
       pass their range tests. */
    int rc = QARNEVOL_OneStepCalibration(3, samples, N, 0.0, 0.0, 3641.0, 61894.0, 0.0, &angle,
        &offset, &slope, &gain, values, codes, &clampLow, &clampHigh, &clampCode);
    if (rc != QARNEVOL_OK) return 1;

    /* Sized by the header's macro for N samples and passed back with that same size. The null test
       follows the declarations, before any use. */
    double *workspace = malloc(sizeof(double) * QARNEVOL_CHECK_WORKSPACE(N));
    double figures[QARNEVOL_CHECK_FIGURES], warnings[4 * QARNEVOL_WARNING_FIELDS];
    if (workspace == NULL) return 1;
    /* The check runs on the same raw samples and output levels, taking the calibration's offset,
       gain and linearization codes. The warnings array has room for 4 entries of
       QARNEVOL_WARNING_FIELDS each, and 4 is passed as that capacity. */
    rc = QARNEVOL_Check(QARNEVOL_INPUT_RAW, samples, N, 0.0, NULL, 0, 0.0, 0.0, 3641.0, 61894.0,
        0.0, offset, gain, codes, 1, 5.0, workspace, QARNEVOL_CHECK_WORKSPACE(N), figures,
        warnings, 4);
    /* Freed right after the check: the figures and warnings read below live in their own arrays. */
    free(workspace);
    char name[32];
    /* Only a positive length is checked here, not the text itself. */
    const int length = QARNEVOL_CheckText(2, QARNEVOL_CHECK_ERR_WORKSPACE, name, sizeof name);
    printf("rc %d verdict %.0f warnings %.0f after %.3f %% versions %.2f %.2f\n", rc,
           figures[QARNEVOL_FIG_VERDICT], figures[QARNEVOL_FIG_WARNINGS],
           figures[QARNEVOL_FIG_AFTER_MAX], QARNEVOL_CheckGetVersion(), QARNEVOL_GetDllVersion());
    /* Passing needs a pass verdict, zero warnings, and both libraries reporting the same version,
       1.91, compared exactly as doubles. */
    const int ok = rc == QARNEVOL_OK && figures[QARNEVOL_FIG_VERDICT] == QARNEVOL_VERDICT_PASS &&
                   figures[QARNEVOL_FIG_WARNINGS] == 0.0 && length > 0 &&
                   QARNEVOL_CheckGetVersion() == QARNEVOL_GetDllVersion() &&
                   QARNEVOL_CheckGetVersion() == 1.91;
    return ok ? 0 : 1;
}
