/*
 * A host linked through the check DLL's import library: the loader binds the
 * five exports by their exported names when the program starts. One call of
 * each, on a case whose result is known.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "QARNEVOL_Check.h"

static int gFailures;

static void expect(int ok, const char *what) {
    if (!ok) {
        ++gFailures;
        fprintf(stderr, "failed: %s\n", what);
    }
}

enum { N = 64 };
static double samples[N], work[QARNEVOL_CHECK_WORKSPACE(N)];
static double travel[QARNEVOL_CHECK_POINTS(N)], input[QARNEVOL_CHECK_POINTS(N)];
static double ideal[QARNEVOL_CHECK_POINTS(N)], pos0[QARNEVOL_CHECK_POINTS(N)];
static double pos1[QARNEVOL_CHECK_POINTS(N)];

int main(void) {
    const double version = QARNEVOL_CheckGetVersion(), want = 1.91;
    expect(memcmp(&version, &want, sizeof want) == 0, "CheckGetVersion is 1.91");

    char name[32];
    expect(QARNEVOL_CheckText(0, QARNEVOL_WARN_FLAT_OUTPUT, name, sizeof name) == 11 &&
               strcmp(name, "flat_output") == 0,
           "CheckText names warning 4 flat_output");

    /* A straight ramp judged with zero codes: no glitch, no noise, no verdict asked. */
    for (int i = 0; i < N; ++i) samples[i] = 1000.0 + 1000.0 * i;
    const double codes[QARNEVOL_NODES] = {0};
    double figures[QARNEVOL_CHECK_FIGURES], noise[2];
    int rc = QARNEVOL_Check(QARNEVOL_INPUT_RAW, samples, N, 0.0, samples, 0, 0.0, 0.0, 3641.0,
                            61894.0, 0.0, 8192.0, 2048.0, codes, 0, 0.0, work,
                            QARNEVOL_CHECK_WORKSPACE(N), figures, figures, 0);
    expect(rc == 0 && figures[QARNEVOL_FIG_VERDICT] == QARNEVOL_VERDICT_NONE &&
               figures[QARNEVOL_FIG_OUTLIERS] == 0.0,
           "Check judges a ramp with no verdict and no glitch");
    rc = QARNEVOL_CheckNoise(QARNEVOL_INPUT_RAW, samples, N, 0.0, samples, 0, 0.0, work,
                             QARNEVOL_CHECK_WORKSPACE(N), noise);
    expect(rc == 0 && noise[0] == 0.0 && noise[1] == 0.0, "CheckNoise finds no noise on a ramp");
    rc = QARNEVOL_CheckPoints(QARNEVOL_INPUT_RAW, samples, N, 0.0, samples, 0, 0.0, 0.0, 3641.0,
                              61894.0, 0.0, 8192.0, 2048.0, codes, work,
                              QARNEVOL_CHECK_WORKSPACE(N), travel, input, ideal, pos0, pos1,
                              QARNEVOL_CHECK_POINTS(N));
    expect(rc == 0 && travel[0] == 0.0 && travel[QARNEVOL_CHECK_POINTS(N) - 1] == 100.0,
           "CheckPoints runs the travel from 0 to 100 %");

    printf("%s\n", gFailures ? "FAILED" : "all passed");
    return gFailures ? 1 : 0;
}
