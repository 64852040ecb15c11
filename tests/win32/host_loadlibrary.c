/*
 * A host as a Windows program would be written against the DLL: LoadLibrary,
 * then GetProcAddress by the exported names. Checks the export table as seen
 * by the loader (by name and by ordinal), calls every export on known cases
 * and on cross-checks between exports, then, against the 32-bit DLL, makes
 * every one of those calls again from a stack that is only 4-byte aligned (at
 * 4, 8 and 12 past a 16-byte boundary), where the results must not change by a
 * bit. x64 has one calling convention, which keeps the stack 16-byte aligned at
 * every call, so the 64-bit DLL has no misaligned caller to meet.
 *
 *   host_loadlibrary [DLL]
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "api_table.h"
#include "host_check.h"


/* A NaN payload no computation produces: a location still holding it was not
 * written. */
static double untouched(void) { return from_bits(0x7ff4dead5eed1234ull); }

/* ---- calls from a misaligned stack ------------------------------------- */

#if QX_DECORATED
/* Copies `argBytes` bytes of arguments onto a stack that sits `shift` bytes past
 * a 16-byte boundary and calls `fn` there, the way a __stdcall caller with only
 * 4-byte stack alignment would. Records the stack pointer at the call and after
 * the return, so the caller can see that the misalignment was real and that the
 * callee removed exactly its arguments. One routine serves int and double
 * results: eax and st(0) pass through untouched. */
extern int call_shifted_int(const void *fn, const void *args, unsigned argBytes, unsigned shift);
extern double call_shifted_double(const void *fn, const void *args, unsigned argBytes,
                                  unsigned shift);
uint32_t gEspAtCall, gEspAfter;

__asm__(".text\n"
        ".globl _call_shifted_int\n"
        ".globl _call_shifted_double\n"
        "_call_shifted_int:\n"
        "_call_shifted_double:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  movl 16(%ebp), %ecx\n"    /* argBytes */
        "  movl %esp, %eax\n"
        "  subl %ecx, %eax\n"
        "  subl $64, %eax\n"
        "  andl $-16, %eax\n"
        "  addl 20(%ebp), %eax\n"    /* + shift */
        "  movl %eax, %esp\n"
        "  movl %esp, _gEspAtCall\n"
        "  movl %esp, %edi\n"
        "  movl 12(%ebp), %esi\n"    /* args */
        "  cld\n"
        "  rep movsb\n"
        "  call *8(%ebp)\n"
        "  movl %esp, _gEspAfter\n"
        "  leal -8(%ebp), %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebp\n"
        "  ret\n");

#endif

/* The arguments of one call as the stack holds them: first argument lowest,
 * ints and pointers 4 bytes, doubles 8, no padding. */
typedef struct Args {
    unsigned char bytes[128];
    unsigned size;
} Args;

static void arg_double(Args *a, double v) { memcpy(a->bytes + a->size, &v, 8); a->size += 8; }
static void arg_int(Args *a, int v) { memcpy(a->bytes + a->size, &v, 4); a->size += 4; }
static void arg_ptr(Args *a, const void *p) { memcpy(a->bytes + a->size, &p, 4); a->size += 4; }

/* 0: the direct typed call through the table; 4, 8, 12: through the trampoline. */
static unsigned gShift;

static const void *gFn[QX_COUNT];

#if QX_DECORATED
static void check_stack(int k, const Args *a) {
    CHECK(a->size == kQarnevolExports[k].argBytes, "%s: %u bytes of arguments packed",
          kQarnevolExports[k].symbol, a->size);
    CHECK(gEspAtCall % 16u == gShift, "%s: stack at 0x%08x, wanted %u past 16",
          kQarnevolExports[k].symbol, (unsigned)gEspAtCall, gShift);
    CHECK(gEspAfter - gEspAtCall == kQarnevolExports[k].argBytes,
          "%s: callee removed %u bytes", kQarnevolExports[k].symbol,
          (unsigned)(gEspAfter - gEspAtCall));
}

static int call_int(int k, const Args *a) {
    const int rc = call_shifted_int(gFn[k], a->bytes, a->size, gShift);
    check_stack(k, a);
    return rc;
}

static double call_double(int k, const Args *a) {
    const double v = call_shifted_double(gFn[k], a->bytes, a->size, gShift);
    check_stack(k, a);
    return v;
}
#else
/* Never reached: with no shifted pass, gShift stays 0 and every call is direct. */
static int call_int(int k, const Args *a) {
    (void)a;
    CHECK(0, "%s: a shifted call on x64", kQarnevolExports[k].symbol);
    return 0;
}
static double call_double(int k, const Args *a) { return (double)call_int(k, a); }
#endif

/* ---- the exports, direct or shifted ------------------------------------ */

static QarnevolApi gApi;

static double GetDllVersion(void) {
    if (!gShift) return gApi.GetDllVersion();
    Args a = {{0}, 0};
    return call_double(QX_GetDllVersion, &a);
}

static double RawToPercent(double raw, int type) {
    if (!gShift) return gApi.RawToPercent(raw, type);
    Args a = {{0}, 0};
    arg_double(&a, raw);
    arg_int(&a, type);
    return call_double(QX_RawToPercent, &a);
}

static double PercentToRaw(double percent, int type) {
    if (!gShift) return gApi.PercentToRaw(percent, type);
    Args a = {{0}, 0};
    arg_double(&a, percent);
    arg_int(&a, type);
    return call_double(QX_PercentToRaw, &a);
}

static int Clamps(double low, double high, double *lo, double *hi, double *code) {
    if (!gShift) return gApi.Clamps(low, high, lo, hi, code);
    Args a = {{0}, 0};
    arg_double(&a, low);
    arg_double(&a, high);
    arg_ptr(&a, lo);
    arg_ptr(&a, hi);
    arg_ptr(&a, code);
    return call_int(QX_Clamps, &a);
}

typedef struct Settings {
    double reverse, invert, low, high, mode360;
} Settings;

static void arg_settings(Args *a, const Settings *s) {
    arg_double(a, s->reverse);
    arg_double(a, s->invert);
    arg_double(a, s->low);
    arg_double(a, s->high);
    arg_double(a, s->mode360);
}

static int Offset_Slope(const double *samples, int n, const Settings *s, double *angle,
                        double *code, double *slope, double *gain) {
    if (!gShift)
        return gApi.Offset_Slope(samples, n, s->reverse, s->invert, s->low, s->high, s->mode360,
                                 angle, code, slope, gain);
    Args a = {{0}, 0};
    arg_ptr(&a, samples);
    arg_int(&a, n);
    arg_settings(&a, s);
    arg_ptr(&a, angle);
    arg_ptr(&a, code);
    arg_ptr(&a, slope);
    arg_ptr(&a, gain);
    return call_int(QX_Offset_Slope, &a);
}

static int Pos0_Pos1(double mode360, double reverse, double invert, const double *lin,
                     double offsetCode, double gainCode, const double *samples, int n,
                     double *pos0, double *pos1) {
    if (!gShift)
        return gApi.Pos0_Pos1(mode360, reverse, invert, lin, offsetCode, gainCode, samples, n,
                              pos0, pos1);
    Args a = {{0}, 0};
    arg_double(&a, mode360);
    arg_double(&a, reverse);
    arg_double(&a, invert);
    arg_ptr(&a, lin);
    arg_double(&a, offsetCode);
    arg_double(&a, gainCode);
    arg_ptr(&a, samples);
    arg_int(&a, n);
    arg_ptr(&a, pos0);
    arg_ptr(&a, pos1);
    return call_int(QX_Pos0_Pos1, &a);
}

static int Correction(const double *pos0, int n, double reverse, double invert, double low,
                      double high, double *vals, double *codes) {
    if (!gShift) return gApi.Correction(pos0, n, reverse, invert, low, high, vals, codes);
    Args a = {{0}, 0};
    arg_ptr(&a, pos0);
    arg_int(&a, n);
    arg_double(&a, reverse);
    arg_double(&a, invert);
    arg_double(&a, low);
    arg_double(&a, high);
    arg_ptr(&a, vals);
    arg_ptr(&a, codes);
    return call_int(QX_Correction, &a);
}

typedef struct Results {
    double angle, code, slope, gain, vals[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
} Results;

static void results_untouched(Results *r) {
    double *all[] = {&r->angle, &r->code, &r->slope, &r->gain, &r->clampLow, &r->clampHigh,
                     &r->clampCode};
    for (unsigned i = 0; i < sizeof all / sizeof all[0]; ++i) *all[i] = untouched();
    for (int k = 0; k < QARNEVOL_NODES; ++k) r->vals[k] = r->codes[k] = untouched();
}

static void arg_results(Args *a, Results *r) {
    arg_ptr(a, &r->angle);
    arg_ptr(a, &r->code);
    arg_ptr(a, &r->slope);
    arg_ptr(a, &r->gain);
    arg_ptr(a, r->vals);
    arg_ptr(a, r->codes);
    arg_ptr(a, &r->clampLow);
    arg_ptr(a, &r->clampHigh);
    arg_ptr(a, &r->clampCode);
}

#define RESULT_PTRS(r) &(r)->angle, &(r)->code, &(r)->slope, &(r)->gain, (r)->vals, \
    (r)->codes, &(r)->clampLow, &(r)->clampHigh, &(r)->clampCode

static int OneStep(int type, const double *samples, int n, const Settings *s, Results *r) {
    if (!gShift)
        return gApi.OneStepCalibration(type, samples, n, s->reverse, s->invert, s->low, s->high,
                                       s->mode360, RESULT_PTRS(r));
    Args a = {{0}, 0};
    arg_int(&a, type);
    arg_ptr(&a, samples);
    arg_int(&a, n);
    arg_settings(&a, s);
    arg_results(&a, r);
    return call_int(QX_OneStepCalibration, &a);
}

static int Analog(const double *v, int n, double supply, const Settings *s, Results *r) {
    if (!gShift)
        return gApi.OneStepCalibration_Analog(v, n, supply, s->reverse, s->invert, s->low,
                                              s->high, s->mode360, RESULT_PTRS(r));
    Args a = {{0}, 0};
    arg_ptr(&a, v);
    arg_int(&a, n);
    arg_double(&a, supply);
    arg_settings(&a, s);
    arg_results(&a, r);
    return call_int(QX_OneStepCalibration_Analog, &a);
}

static int FrontEnd(int k, const double *v, int n, const Settings *s, Results *r) {
    if (!gShift) {
        if (k == QX_OneStepCalibration_PWM)
            return gApi.OneStepCalibration_PWM(v, n, s->reverse, s->invert, s->low, s->high,
                                               s->mode360, RESULT_PTRS(r));
        return gApi.OneStepCalibration_SENT(v, n, s->reverse, s->invert, s->low, s->high,
                                            s->mode360, RESULT_PTRS(r));
    }
    Args a = {{0}, 0};
    arg_ptr(&a, v);
    arg_int(&a, n);
    arg_settings(&a, s);
    arg_results(&a, r);
    return call_int(k, &a);
}

/* ---- what each pass records --------------------------------------------- */

/* Every result of a pass, in order, to compare the shifted passes with the
 * direct one bit for bit. */
static uint64_t gLog[4096];
static unsigned gLogSize;

static void log_double(double v) {
    if (gLogSize < sizeof gLog / sizeof gLog[0]) gLog[gLogSize] = bits_of(v);
    ++gLogSize;
}
static void log_int(int v) { log_double((double)v); }
static void log_results(const Results *r) {
    log_double(r->angle);
    log_double(r->code);
    log_double(r->slope);
    log_double(r->gain);
    for (int k = 0; k < QARNEVOL_NODES; ++k) {
        log_double(r->vals[k]);
        log_double(r->codes[k]);
    }
    log_double(r->clampLow);
    log_double(r->clampHigh);
    log_double(r->clampCode);
}

static int same_results(const Results *a, const Results *b) {
    return memcmp(a, b, sizeof *a) == 0;
}

#define BITS_EQ(got, want, what) \
    CHECK(bits_of(got) == bits_of(want), "%s: %.17g, wanted %.17g", what, got, want)

/* ---- the cases ----------------------------------------------------------- */

struct ConversionCase {
    int toPercent;
    double in;
    int type;
    double want;
};

static const struct ConversionCase kConversions[] = {
    {1, 0.0, 1, 5.0},       {1, 65535.0, 1, 95.0},   {1, 65535.0, 2, 95.0},
    {1, 0.0, 3, 0.0},       {1, 65535.0, 3, 100.0},  {1, 65535.0, 7, 100.0},
    {0, 95.0, 1, 65535.0},  {0, 5.0, 2, 0.0},        {0, 50.0, 3, 32767.5},
    {0, 100.0, 0, 65535.0},
};

struct ClampCase {
    double low, high;
    int rc;
    double lo, hi, code;
};

static void run_cases(void) {
    gLogSize = 0;
    const double U = untouched();

    const double version = GetDllVersion();
    BITS_EQ(version, 1.91, "GetDllVersion");
    log_double(version);

    for (unsigned i = 0; i < sizeof kConversions / sizeof kConversions[0]; ++i) {
        const struct ConversionCase *c = &kConversions[i];
        const double got = c->toPercent ? RawToPercent(c->in, c->type) : PercentToRaw(c->in, c->type);
        CHECK(bits_of(got) == bits_of(c->want), "%s(%g, %d) = %.17g, wanted %.17g",
              c->toPercent ? "RawToPercent" : "PercentToRaw", c->in, c->type, got, c->want);
        log_double(got);
    }

    const struct ClampCase clampCases[] = {
        {14.0, 77.0, 0, 14.0, 77.0, 5130.0},
        {5.0, 95.0, 0, 5.0, 95.0, 0.0},
        {62.6, 95.0, -1, U, U, U}, /* 64 low steps */
    };
    for (unsigned i = 0; i < sizeof clampCases / sizeof clampCases[0]; ++i) {
        const struct ClampCase *c = &clampCases[i];
        double lo = U, hi = U, code = U;
        const int rc = Clamps(c->low, c->high, &lo, &hi, &code);
        CHECK(rc == c->rc, "Clamps(%g, %g) = %d", c->low, c->high, rc);
        BITS_EQ(lo, c->lo, "Clamps low");
        BITS_EQ(hi, c->hi, "Clamps high");
        BITS_EQ(code, c->code, "Clamps code");
        log_int(rc);
        log_double(lo);
        log_double(hi);
        log_double(code);
    }

    /* Offset and slope of a plain half-scale travel onto the full scale. */
    const Settings full = {0.0, 0.0, 0.0, 65535.0, 0.0};
    {
        const double two[2] = {0.0, 30000.0};
        double angle = U, code = U, slope = U, gain = U;
        int rc = Offset_Slope(two, 2, &full, &angle, &code, &slope, &gain);
        CHECK(rc == 0, "Offset_Slope = %d", rc);
        BITS_EQ(angle, 0.0, "offset angle");
        BITS_EQ(code, 9216.0, "offset code");
        BITS_EQ(slope, 65535.0 / 30000.0, "slope");
        BITS_EQ(slope, 2.1845, "slope");
        BITS_EQ(gain, 2236.0, "gain code");
        log_int(rc);
        log_double(angle);
        log_double(code);
        log_double(slope);
        log_double(gain);

        angle = code = slope = gain = U;
        rc = Offset_Slope(two, 1, &full, &angle, &code, &slope, &gain);
        CHECK(rc == -1, "Offset_Slope with one sample = %d", rc);
        BITS_EQ(angle, U, "offset angle after -1");
        BITS_EQ(gain, U, "gain code after -1");
    }

    /* A travel of 240 samples with a bow in it: the driver's results must equal
     * those of its stages called one after the other. */
    enum { N = 240 };
    static double samples[N], pos0[N], pos1[N];
    for (int i = 0; i < N; ++i) {
        const double t = (double)i / (N - 1);
        samples[i] = (double)(int)(3000.0 + 52000.0 * t + 2500.0 * t * (1.0 - t) * 4.0);
    }
    const Settings bowed = {0.0, 0.0, 2000.0, 63000.0, 0.0};
    Results drv, stages;
    results_untouched(&drv);
    results_untouched(&stages);
    int rc = OneStep(1, samples, N, &bowed, &drv);
    CHECK(rc == 0, "OneStepCalibration = %d", rc);
    log_int(rc);
    log_results(&drv);

    rc = Offset_Slope(samples, N, &bowed, &stages.angle, &stages.code, &stages.slope,
                      &stages.gain);
    CHECK(rc == 0, "Offset_Slope = %d", rc);
    const double zeros[QARNEVOL_NODES] = {0};
    rc = Pos0_Pos1(bowed.mode360, bowed.reverse, bowed.invert, zeros, stages.code, stages.gain,
                   samples, N, pos0, pos1);
    CHECK(rc == 0, "Pos0_Pos1 = %d", rc);
    for (int i = 0; i < N; ++i) log_double(pos0[i]);
    rc = Correction(pos0, N, bowed.reverse, bowed.invert, bowed.low, bowed.high, stages.vals,
                    stages.codes);
    CHECK(rc == 0, "Correction = %d", rc);
    rc = Clamps(RawToPercent(bowed.low, 1), RawToPercent(bowed.high, 1), &stages.clampLow,
                &stages.clampHigh, &stages.clampCode);
    CHECK(rc == 0, "Clamps = %d", rc);
    CHECK(same_results(&drv, &stages), "the driver differs from its stages%s", "");
    int nonzero = 0;
    for (int k = 0; k < QARNEVOL_NODES; ++k) nonzero += drv.vals[k] != 0.0;
    CHECK(nonzero > 0, "a bowed travel needs some linearization%s", "");

    /* The simulation with the codes just found, linearized: pos1 moves. */
    rc = Pos0_Pos1(bowed.mode360, bowed.reverse, bowed.invert, drv.codes, drv.code, drv.gain,
                   samples, N, pos0, pos1);
    CHECK(rc == 0, "Pos0_Pos1 linearized = %d", rc);
    int moved = 0;
    for (int i = 0; i < N; ++i) {
        moved += pos0[i] != pos1[i];
        log_double(pos1[i]);
    }
    CHECK(moved > 0, "linearization codes change no output%s", "");

    /* Front ends on values that convert to whole raw codes k * 4369: each must
     * give what the driver gives on those codes with its output type. */
    enum { M = 16 };
    double raw[M], sent[M], pwm[M], volts[M];
    for (int k = 0; k < M; ++k) {
        raw[k] = 4369.0 * k;
        sent[k] = 273.0 * k;     /* 273 * 65535 / 4095 = 4369 */
        pwm[k] = 5.0 + 6.0 * k;  /* 6 * 65535 / 90 = 4369 */
        volts[k] = 0.25 + 0.3 * k; /* supply 5 V: 0.3 / 4.5 of full scale */
    }
    const Settings frontSettings = {0.0, 0.0, 1000.0, 64000.0, 0.0};
    const struct {
        int exportIndex, type;
        const double *values;
    } fronts[] = {
        {QX_OneStepCalibration_SENT, 3, sent},
        {QX_OneStepCalibration_PWM, 2, pwm},
        {QX_OneStepCalibration_Analog, 1, volts},
    };
    for (unsigned f = 0; f < sizeof fronts / sizeof fronts[0]; ++f) {
        Results viaFront, viaDriver;
        results_untouched(&viaFront);
        results_untouched(&viaDriver);
        const int rcFront = fronts[f].exportIndex == QX_OneStepCalibration_Analog
                                ? Analog(fronts[f].values, M, 5.0, &frontSettings, &viaFront)
                                : FrontEnd(fronts[f].exportIndex, fronts[f].values, M,
                                           &frontSettings, &viaFront);
        const int rcDriver = OneStep(fronts[f].type, raw, M, &frontSettings, &viaDriver);
        CHECK(rcFront == 0 && rcDriver == 0, "%s = %d, driver = %d",
              kQarnevolExports[fronts[f].exportIndex].name, rcFront, rcDriver);
        CHECK(same_results(&viaFront, &viaDriver), "%s differs from the driver",
              kQarnevolExports[fronts[f].exportIndex].name);
        log_int(rcFront);
        log_results(&viaFront);
    }

    /* Failures: a bad count, and analog samples outside 5..95 % of the supply.
     * A front end writes nothing then; the driver has already zeroed the
     * linearization codes when its first stage finds the count bad. */
    {
        Results r;
        struct {
            int exportIndex, n, rc;
            double volt;
        } failures[] = {
            {QX_OneStepCalibration, 1, -1, 0.0},
            {QX_OneStepCalibration_SENT, 5001, -1, 0.0},
            {QX_OneStepCalibration_PWM, 0, -1, 0.0},
            {QX_OneStepCalibration_Analog, M, -8, 0.2499},
            {QX_OneStepCalibration_Analog, M, -9, 4.7501},
        };
        for (unsigned i = 0; i < sizeof failures / sizeof failures[0]; ++i) {
            results_untouched(&r);
            Results clean = r;
            if (failures[i].exportIndex == QX_OneStepCalibration)
                for (int k = 0; k < QARNEVOL_NODES; ++k) clean.codes[k] = 0.0;
            double v[M];
            memcpy(v, volts, sizeof v);
            v[M / 2] = failures[i].volt;
            const int k = failures[i].exportIndex;
            const int got = k == QX_OneStepCalibration ? OneStep(1, raw, failures[i].n, &full, &r)
                            : k == QX_OneStepCalibration_Analog
                                ? Analog(v, failures[i].n, 5.0, &full, &r)
                                : FrontEnd(k, k == QX_OneStepCalibration_PWM ? pwm : sent,
                                           failures[i].n, &full, &r);
            CHECK(got == failures[i].rc, "%s failure case %u = %d", kQarnevolExports[k].name, i,
                  got);
            CHECK(same_results(&r, &clean), "%s failure case %u: results written",
                  kQarnevolExports[k].name, i);
            log_int(got);
        }
    }
}

int main(int argc, char **argv) {
    const char *dllName = argc > 1 ? argv[1] : QARNEVOL_DLL_FILE;
    HMODULE dll = LoadLibraryA(dllName);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", dllName, GetLastError());
        return 1;
    }

    /* The export table as the loader sees it: every exported name, its
     * ordinal, and no other spelling of the same name (the 32-bit DLL has no
     * undecorated alias, the x64 one no decorated name). */
    for (int k = 0; k < QX_COUNT; ++k) {
        const QarnevolExport *x = &kQarnevolExports[k];
        FARPROC byName = GetProcAddress(dll, x->symbol);
        CHECK(byName != NULL, "GetProcAddress(%s)", x->symbol);
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(x->ordinal));
        CHECK(byOrdinal == byName, "%s is not ordinal %u", x->symbol, x->ordinal);
        char other[3][80];
        snprintf(other[0], sizeof other[0], "%s", x->name);
        snprintf(other[1], sizeof other[1], "_%s", x->name);
        snprintf(other[2], sizeof other[2], "_%s@%u", x->name, x->argBytes);
        for (int o = 0; o < 3; ++o)
            CHECK(strcmp(other[o], x->symbol) == 0 || GetProcAddress(dll, other[o]) == NULL,
                  "%s is exported beside %s", other[o], x->symbol);
        memcpy(&gFn[k], &byName, sizeof byName);
    }
    CHECK(GetProcAddress(dll, MAKEINTRESOURCEA(QX_COUNT + 1)) == NULL,
          "ordinal %d is exported", QX_COUNT + 1);
    CHECK(GetProcAddress(dll, "DllMain") == NULL && GetProcAddress(dll, "_DllMain@12") == NULL,
          "the entry routine is exported%s", "");
    const int missing = qarnevol_api_load(dll, &gApi);
    if (missing >= 0 || gFailures) {
        fprintf(stderr, "the export table is wrong; no calls made\n");
        return 1;
    }

    gShift = 0;
    run_cases();
    const unsigned logged = gLogSize;
    static uint64_t direct[sizeof gLog / sizeof gLog[0]];
    memcpy(direct, gLog, sizeof direct);
    CHECK(logged > 0 && logged <= sizeof gLog / sizeof gLog[0], "%u results logged", logged);
    printf("direct calls: %u results, %d failures\n", logged, gFailures);

#if QX_DECORATED
    static const unsigned kShifts[] = {4, 8, 12};
#else
    static const unsigned kShifts[] = {0};  /* x64: the direct pass only */
#endif
    for (unsigned s = 0; s < sizeof kShifts / sizeof kShifts[0] && kShifts[s]; ++s) {
        const int before = gFailures;
        gShift = kShifts[s];
        run_cases();
        CHECK(gLogSize == logged && memcmp(gLog, direct, logged * sizeof gLog[0]) == 0,
              "results differ with the stack %u past a 16-byte boundary", gShift);
        printf("stack %2u past 16: %u results, %d failures\n", gShift, gLogSize,
               gFailures - before);
    }

    CHECK(FreeLibrary(dll), "FreeLibrary%s", "");
    printf("%s\n", gFailures ? "FAILED" : "all passed");
    return gFailures ? 1 : 0;
}
