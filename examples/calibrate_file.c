/* A minimal host: calibrates a file of measured analog voltages (one per line)
 * through the analog front end and prints every setting.
 * Usage: calibrate_file FILE [SUPPLY_VOLTS] */
#include <stdio.h>
#include <stdlib.h>

#include "QARNEVOL_OneStepCalibration.h"

/* One slot more than QARNEVOL_MAX_SAMPLES, because the read loop keeps going while n <=
   QARNEVOL_MAX_SAMPLES and so can store up to QARNEVOL_MAX_SAMPLES + 1 values before it stops. */
static double voltages[QARNEVOL_MAX_SAMPLES + 1];

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [SUPPLY_VOLTS]\n", argv[0]);
        return 2;
    }
    /* atof gives 0.0 for text that is not a number, and that value goes to the library unchanged
       as the supply. */
    const double supply = argc > 2 ? atof(argv[2]) : 5.0;
    FILE *f = fopen(argv[1], "r");
    if (!f) {
        perror(argv[1]);
        return 2;
    }
    int n = 0;
    while (n <= QARNEVOL_MAX_SAMPLES && fscanf(f, "%lf", &voltages[n]) == 1) ++n;
    fclose(f);

    double offsetAngle, offsetCode, slope, gainCode, values[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
    /* After the supply come reverse and invert (both 0.0), the low and high levels as literal raw
       codes (not converted from percent), and mode360 (0.0). */
    const int rc = QARNEVOL_OneStepCalibration_Analog(voltages, n, supply, 0.0, 0.0, 3277.0,
        62258.0, 0.0, &offsetAngle, &offsetCode, &slope, &gainCode, values, codes, &clampLow,
        &clampHigh, &clampCode);
    printf("library version  %.2f\n", QARNEVOL_GetDllVersion());
    printf("samples          %d at %.3f V supply\n", n, supply);
    printf("result code      %d\n", rc);
    /* Nothing but the result code is printed on a failure, because the outputs are only read once
       the call returned QARNEVOL_OK. */
    if (rc != QARNEVOL_OK) return 1;
    printf("offset angle     %.10g deg\n", offsetAngle);
    printf("offset code      %.0f\n", offsetCode);
    printf("slope            %.10g\n", slope);
    printf("gain code        %.0f\n", gainCode);
    printf("linearization    ");
    /* Each of the QARNEVOL_NODES entries is printed five wide with no decimals. */
    for (int k = 0; k < QARNEVOL_NODES; ++k) printf("%5.0f", values[k]);
    printf("\nlinear. codes    ");
    for (int k = 0; k < QARNEVOL_NODES; ++k) printf("%5.0f", codes[k]);
    printf("\nclamp low        %.10g %%\n", clampLow);
    printf("clamp high       %.10g %%\n", clampHigh);
    printf("clamp code       %.0f\n", clampCode);
    return 0;
}
