/*
 * The C side of the C# comparison: every export called on the analog example
 * sweep, each result printed as the bits of its double, one call a line.
 * Host.cs makes the same calls through the C# declarations and prints the same
 * lines; the two outputs must be identical.
 *
 *   host SWEEP.csv      (position,voltage per line after one header line)
 */
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "QARNEVOL_OneStepCalibration.h"

enum { N = QARNEVOL_MAX_SAMPLES, R = 4 + 2 * QARNEVOL_NODES + 3 };

static uint64_t bits(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static void line(const char *what, int rc, const double *v, int n) {
    printf("%s %d", what, rc);
    for (int i = 0; i < n; ++i) printf(" %016" PRIx64, bits(v[i]));
    putchar('\n');
}

/* A NaN payload no computation gives: a result still holding it was not written. */
static double untouched(void) {
    const uint64_t u = 0x7ff4dead5eed1234ull;
    double v;
    memcpy(&v, &u, sizeof v);
    return v;
}

/* The nine result locations, flattened in their order. */
typedef struct Results {
    double angle, code, slope, gain, vals[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
} Results;

static void flatten(const Results *r, double *out) {
    out[0] = r->angle, out[1] = r->code, out[2] = r->slope, out[3] = r->gain;
    for (int k = 0; k < QARNEVOL_NODES; ++k) {
        out[4 + k] = r->vals[k];
        out[4 + QARNEVOL_NODES + k] = r->codes[k];
    }
    out[R - 3] = r->clampLow, out[R - 2] = r->clampHigh, out[R - 1] = r->clampCode;
}

static void clear(Results *r) {
    r->angle = r->code = r->slope = r->gain = untouched();
    r->clampLow = r->clampHigh = r->clampCode = untouched();
    for (int k = 0; k < QARNEVOL_NODES; ++k) r->vals[k] = r->codes[k] = untouched();
}

#define RESULTS(r) &(r).angle, &(r).code, &(r).slope, &(r).gain, (r).vals, (r).codes, \
    &(r).clampLow, &(r).clampHigh, &(r).clampCode

static double volts[N], raw[N], pwm[N], sent[N], pos0[N], pos1[N];

int main(int argc, char **argv) {
    FILE *f = argc > 1 ? fopen(argv[1], "r") : NULL;
    if (!f) {
        fprintf(stderr, "usage: host SWEEP.csv\n");
        return 2;
    }
    int n = 0;
    char buf[256];
    double position;
    if (!fgets(buf, sizeof buf, f)) return 2;  /* the header */
    while (n < N && fgets(buf, sizeof buf, f) && sscanf(buf, "%lf,%lf", &position, &volts[n]) == 2)
        ++n;
    fclose(f);
    line("voltages", n, volts, n);

    const double supply = 5.0;
    const double low = QARNEVOL_PercentToRaw(10.0, 1), high = QARNEVOL_PercentToRaw(90.0, 1);
    /* The same sweep as raw codes, duty cycles and SENT values. */
    for (int i = 0; i < n; ++i) {
        raw[i] = floor((volts[i] / supply - 0.05) / 0.9 * 65535.0 + 0.5);
        pwm[i] = 5.0 + raw[i] * 90.0 / 65535.0;
        sent[i] = floor(raw[i] * 4095.0 / 65535.0 + 0.5);
    }

    double one = QARNEVOL_GetDllVersion();
    line("GetDllVersion", 0, &one, 1);
    static const double kValues[] = {0.0, 65535.0, 32767.5, -1.0, 12.5, 95.0};
    for (int type = 0; type <= 3; ++type)
        for (unsigned i = 0; i < sizeof kValues / sizeof kValues[0]; ++i) {
            const double conv[2] = {QARNEVOL_RawToPercent(kValues[i], type),
                                    QARNEVOL_PercentToRaw(kValues[i], type)};
            line("RawToPercent,PercentToRaw", type, conv, 2);
        }

    Results r;
    double flat[R];
    static const double kFlags[][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1}};
    for (unsigned fl = 0; fl < sizeof kFlags / sizeof kFlags[0]; ++fl) {
        const double rev = kFlags[fl][0], inv = kFlags[fl][1], m360 = kFlags[fl][2];
        clear(&r);
        int rc = QARNEVOL_OneStepCalibration_Analog(volts, n, supply, rev, inv, low, high, m360,
                                                    RESULTS(r));
        flatten(&r, flat);
        line("OneStepCalibration_Analog", rc, flat, R);
        for (int type = 1; type <= 3; ++type) {
            clear(&r);
            rc = QARNEVOL_OneStepCalibration(type, raw, n, rev, inv, low, high, m360, RESULTS(r));
            flatten(&r, flat);
            line("OneStepCalibration", rc, flat, R);
        }
        clear(&r);
        rc = QARNEVOL_OneStepCalibration_PWM(pwm, n, rev, inv, low, high, m360, RESULTS(r));
        flatten(&r, flat);
        line("OneStepCalibration_PWM", rc, flat, R);
        clear(&r);
        rc = QARNEVOL_OneStepCalibration_SENT(sent, n, rev, inv, low, high, m360, RESULTS(r));
        flatten(&r, flat);
        line("OneStepCalibration_SENT", rc, flat, R);

        /* The stages one by one, as a host that runs them itself would. */
        clear(&r);
        rc = QARNEVOL_Offset_Slope(raw, n, rev, inv, low, high, m360, &r.angle, &r.code,
                                   &r.slope, &r.gain);
        flatten(&r, flat);
        line("Offset_Slope", rc, flat, 4);
        const double zeros[QARNEVOL_NODES] = {0};
        rc = QARNEVOL_Pos0_Pos1(m360, rev, inv, zeros, r.code, r.gain, raw, n, pos0, pos1);
        line("Pos0_Pos1", rc, pos0, n);
        rc = QARNEVOL_Correction(pos0, n, rev, inv, low, high, r.vals, r.codes);
        flatten(&r, flat);
        line("Correction", rc, flat + 4, 2 * QARNEVOL_NODES);
        rc = QARNEVOL_Pos0_Pos1(m360, rev, inv, r.codes, r.code, r.gain, raw, n, pos0, pos1);
        line("Pos0_Pos1 linearized", rc, pos1, n);
        rc = QARNEVOL_Clamps(QARNEVOL_RawToPercent(low, 1), QARNEVOL_RawToPercent(high, 1),
                             &r.clampLow, &r.clampHigh, &r.clampCode);
        flatten(&r, flat);
        line("Clamps", rc, flat + R - 3, 3);
    }

    /* Failures, and what they leave written: a sample below 5 % of the supply,
     * clamps out of order, a count of one. */
    const double saved = volts[n / 2];
    volts[n / 2] = 0.2;
    clear(&r);
    int rc = QARNEVOL_OneStepCalibration_Analog(volts, n, supply, 0.0, 0.0, low, high, 0.0,
                                                RESULTS(r));
    volts[n / 2] = saved;
    flatten(&r, flat);
    line("OneStepCalibration_Analog failing", rc, flat, R);
    clear(&r);
    rc = QARNEVOL_Clamps(60.0, 20.0, &r.clampLow, &r.clampHigh, &r.clampCode);
    flatten(&r, flat);
    line("Clamps failing", rc, flat + R - 3, 3);
    clear(&r);
    rc = QARNEVOL_OneStepCalibration(1, raw, 1, 0.0, 0.0, low, high, 0.0, RESULTS(r));
    flatten(&r, flat);
    line("OneStepCalibration failing", rc, flat, R);
    return 0;
}
