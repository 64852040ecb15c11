/*
 * A host that runs with its own floating-point environment, as real hosts do:
 * another rounding mode, exceptions unmasked, lower x87 precision. The cases
 * are chosen so that the library divides by zero, overflows or makes a NaN
 * inside; every export must still give the bits it gives in the default
 * environment, raise nothing in the host, and hand back the x87 control and
 * status words and MXCSR exactly as the host had them.
 *
 *   host_fpenv [DLL [CHECK_DLL]] all modes, the check library's exports too
 *                                when CHECK_DLL is named; exit 0 only when
 *                                every call passes
 *   host_fpenv --trap x87|sse    divides by zero in the host itself with that
 *                                unit's zero-divide unmasked: shows whether a
 *                                trap reaches the process on this machine
 */
#include <float.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "api_table.h"
#include "check_api.h"
#include "host_check.h"

/* ---- the raw environment ------------------------------------------------- */

static unsigned x87_cw(void) {
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
static unsigned x87_sw(void) {
    unsigned short sw;
    __asm__ __volatile__("fnstsw %0" : "=m"(sw));
    return sw;
}
static unsigned sse_csr(void) {
    unsigned csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}
/* Flags first: an unmasked x87 flag left pending would fire at the next
 * floating-point instruction of the host. */
static void set_raw(unsigned cw, unsigned csr) {
    const unsigned short w = (unsigned short)cw;
    __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(w) : "memory");
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr) : "memory");
}

#define X87_FLAGS 0x3Fu
#define X87_RC 0x0C00u
#define X87_PC 0x0300u
#define SSE_FLAGS 0x3Fu
#define SSE_RC 0x6000u

/* ---- a fault in the host ends the run, saying where ---------------------- */

static const char *gMode = "reference";
static const char *gCall = "(none)";

static LONG WINAPI on_fault(EXCEPTION_POINTERS *info) {
    fprintf(stderr, "trapped: exception 0x%08lx in mode %s, call %s\n",
            (unsigned long)info->ExceptionRecord->ExceptionCode, gMode, gCall);
    fflush(stderr);
    fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

static volatile double gZero = 0.0, gOne = 1.0;

static int probe_trap(const char *unit) {
    const unsigned cw = x87_cw(), csr = sse_csr();
    double q;
    gMode = unit;
    gCall = "1.0 / 0.0 in the host";
    if (strcmp(unit, "x87") == 0) {
        set_raw(cw & ~0x04u, csr);
        const double one = gOne, zero = gZero;
        __asm__ __volatile__("fldl %1\n\tfdivl %2\n\tfstpl %0\n\tfwait"
                             : "=m"(q) : "m"(one), "m"(zero) : "memory");
    } else {
        set_raw(cw, csr & ~0x200u);
        const double one = gOne, zero = gZero;
        /* The host itself is built for the x87 unit; name the SSE register. */
        __asm__ __volatile__("movsd %1, %%xmm0\n\tdivsd %2, %%xmm0\n\tmovsd %%xmm0, %0"
                             : "=m"(q) : "m"(one), "m"(zero) : "memory");
    }
    const unsigned cwSet = x87_cw(), sw = x87_sw(), csrSet = sse_csr();
    set_raw(cw, csr);
    printf("no trap: 1.0 / 0.0 on %s gave %g with zero-divide unmasked "
           "(x87 cw %04x sw %04x, MXCSR %08x)\n", unit, q, cwSet, sw, csrSet);
    return 0;
}

/* ---- calls, each between two looks at the environment -------------------- */

static QarnevolApi gApi;
static unsigned gCalls;

#if QX_DECORATED
/* The double results come back in st(0). Taken as long double, the host
 * stores them with fstpt, all 80 bits and no rounding, instead of an fstpl
 * made under the host's precision and exception masks. */
typedef long double Result;
#define RESULT_BYTES 10
/* A double argument as its two words: the stack holds the same eight bytes,
 * but the host copies them with integer moves, not through the x87 unit
 * under the host's precision. */
typedef struct Dbits {
    uint32_t w[2];
} Dbits;
static Dbits dbits(const double *d) {
    Dbits b;
    memcpy(&b, d, sizeof b);
    return b;
}
#else
/* x64 passes and returns doubles in SSE registers; moving them raises nothing
 * whatever the host's environment. */
typedef double Result;
#define RESULT_BYTES 8
typedef double Dbits;
static Dbits dbits(const double *d) { return *d; }
#endif
typedef Result(QARNEVOL_CALL *VersionFn)(void);
typedef Result(QARNEVOL_CALL *ConvertFn)(Dbits, int);
typedef int(QARNEVOL_CALL *ClampsFn)(Dbits, Dbits, double *, double *, double *);
/* The check exports with their double arguments as Dbits. */
typedef int(QARNEVOL_CALL *CheckFn)(int, const double *, int, Dbits, const double *, int, Dbits,
    Dbits, Dbits, Dbits, Dbits, Dbits, Dbits, const double *, int, Dbits, double *, int,
    double *, double *, int);
typedef int(QARNEVOL_CALL *CheckPointsFn)(int, const double *, int, Dbits, const double *, int,
    Dbits, Dbits, Dbits, Dbits, Dbits, Dbits, Dbits, const double *, double *, int, double *,
    double *, double *, double *, double *, int);
typedef int(QARNEVOL_CALL *CheckNoiseFn)(int, const double *, int, Dbits, const double *, int,
    Dbits, double *, int, double *);
static QarnevolCheckApi gChk;
static int gHaveCheck;
static VersionFn gCheckVersion;
static CheckFn gCheck;
static CheckPointsFn gCheckPoints;
static CheckNoiseFn gCheckNoise;
static VersionFn gVersion;
static ConvertFn gToPercent, gToRaw;
static ClampsFn gClamps;
static unsigned gSkipped;

/* Set when this machine's x87 unit rounds a plain load to the precision
 * control (real hardware does not; some emulators do). */
static int gLoadsRounded;
static unsigned gWantCw, gWantCsr;

static unsigned gCwBefore, gSwBefore, gCsrBefore;

static void before_call(const char *what) {
    gCall = what;
    gCwBefore = x87_cw();
    gSwBefore = x87_sw() & X87_FLAGS;
    gCsrBefore = sse_csr();
}

static void after_call(void) {
    const unsigned cw = x87_cw(), sw = x87_sw() & X87_FLAGS, csr = sse_csr();
    ++gCalls;
    CHECK(gCwBefore == gWantCw && gCsrBefore == gWantCsr,
          "mode %s, %s: the host's environment was cw %04x mxcsr %08x before the call", gMode,
          gCall, gCwBefore, gCsrBefore);
    CHECK(cw == gCwBefore, "mode %s, %s: x87 control word %04x, was %04x", gMode, gCall, cw,
          gCwBefore);
    CHECK(sw == gSwBefore, "mode %s, %s: x87 flags %02x, were %02x", gMode, gCall, sw,
          gSwBefore);
    CHECK(csr == gCsrBefore, "mode %s, %s: MXCSR %08x, was %08x", gMode, gCall, csr,
          gCsrBefore);
}

/* The statement runs with nothing but the call between the two looks; its
 * arguments are all prepared beforehand in the default environment. */
#define CALL(what, stmt)   \
    do {                   \
        before_call(what); \
        stmt;              \
        after_call();      \
    } while (0)

/* ---- what a pass records -------------------------------------------------- */

static uint64_t gLog[65536];
static unsigned gLogSize;

/* Byte by byte through volatile: a copy as a double would go through the x87
 * unit, in the host's environment, and raise or round there. */
static void log_bytes(const void *p, unsigned n) {
    const volatile unsigned char *b = (const volatile unsigned char *)p;
    for (unsigned i = 0; i < n; i += 8) {
        uint64_t u = 0;
        for (unsigned j = 0; j < 8 && i + j < n; ++j) u |= (uint64_t)b[i + j] << (8 * j);
        if (gLogSize < sizeof gLog / sizeof gLog[0]) gLog[gLogSize] = u;
        ++gLogSize;
    }
}
static void log_int(int v) {
    uint64_t u = (uint64_t)(uint32_t)v | 0x1c0de00000000ull;
    log_bytes(&u, 8);
}

/* A quiet NaN no computation produces, in every result location before a
 * call: it shows what a call left unwritten. Quiet, so that the host moving
 * it about raises nothing even with invalid unmasked. */
static const uint64_t kUntouched = 0x7ffcdead5eed1234ull;

typedef struct Results {
    double angle, code, slope, gain, vals[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
} Results;

static void clear_results(Results *r) {
    double *d = (double *)(void *)r;
    for (unsigned i = 0; i < sizeof *r / sizeof(double); ++i) memcpy(&d[i], &kUntouched, 8);
}
static void clear_array(double *d, int n) {
    for (int i = 0; i < n; ++i) memcpy(&d[i], &kUntouched, 8);
}

#define RESULT_PTRS(r) &(r)->angle, &(r)->code, &(r)->slope, &(r)->gain, (r)->vals, \
    (r)->codes, &(r)->clampLow, &(r)->clampHigh, &(r)->clampCode

/* ---- the cases ----------------------------------------------------------- */

typedef struct Settings {
    double reverse, invert, low, high, mode360;
} Settings;

struct SlopeCase {
    const char *what;
    double first, last;
    int n;
    Settings s;
};

/* A flat target (low == high) makes the gain zero and its reciprocal
 * infinite; end samples 1e-15 apart make the slope overflow. */
static const struct SlopeCase kSlopeCases[] = {
    {"Offset_Slope flat 30000", 1000.0, 50000.0, 3, {0.0, 0.0, 30000.0, 30000.0, 0.0}},
    {"Offset_Slope flat 30000, mode360", 1000.0, 50000.0, 3, {0.0, 0.0, 30000.0, 30000.0, 1.0}},
    {"Offset_Slope flat 30000, mode360 wrapping", 50000.0, 1000.0, 3,
     {0.0, 0.0, 30000.0, 30000.0, 1.0}},
    {"Offset_Slope ends 0, 1e-15", 0.0, 1e-15, 2, {0.0, 0.0, 0.0, 65535.0, 0.0}},
    {"Offset_Slope ends 1e-15, 0 reversed", 1e-15, 0.0, 2, {1.0, 1.0, 0.0, 65535.0, 0.0}},
    {"Offset_Slope ends 0, 1e-15, mode360", 0.0, 1e-15, 2, {0.0, 0.0, 0.0, 65535.0, 1.0}},
    {"Offset_Slope ends 0, 5e-16", 0.0, 5e-16, 2, {0.0, 0.0, 0.0, 65535.0, 0.0}},
};

struct ConversionCase {
    double in;
    int type;
};

static const double kNaN = __builtin_nan("");
static const double kInf = __builtin_inf();

static const struct ConversionCase kConversions[] = {
    {1e308, 1}, {-1e308, 2}, {1e308, 3}, {70000.0, 1}, {70000.0, 3},
    {-70000.0, 2}, {1.7976931348623157e308, 1}, {4.9e-324, 3},
};

struct ClampCase {
    double low, high;
};

static const struct ClampCase kClamps[] = {
    {14.0, 77.0}, {5.0, 95.0}, {62.6, 95.0}, {95.0, 5.0}, {5.0, 5.0},
};

enum { N = 200 };

/* Inputs, all built in the default environment before any mode is set. */
static struct Inputs {
    double slopeSamples[sizeof kSlopeCases / sizeof kSlopeCases[0]][3];
    double conversionIn[sizeof kConversions / sizeof kConversions[0] + 2];
    int conversionType[sizeof kConversions / sizeof kConversions[0] + 2];
    unsigned conversions;
    double clampLow[sizeof kClamps / sizeof kClamps[0] + 2];
    double clampHigh[sizeof kClamps / sizeof kClamps[0] + 2];
    unsigned clamps;
    double raw[N], volts[N], pwm[N], sent[N];
    double linCodes[QARNEVOL_NODES], offsetCode, gainCode, pos0[N];
    double positions[N], zero, one, five, low, high, limit, nan, noCodes[QARNEVOL_NODES];
} gIn;

/* The check library's cases: each reaches a NaN, an infinity or a division by
 * zero inside (fewer than 6 samples leave the noise NaN; a gain code of 0 makes
 * the output flat; a limit that is NaN is refused). */
struct CheckCase {
    const char *what;
    int inputKind, n, withPositions;
    int zeroGain, limitGiven;
    const double *limit;
    double mode360;
};


static void build_inputs(void) {
    for (unsigned i = 0; i < sizeof kSlopeCases / sizeof kSlopeCases[0]; ++i) {
        double *s = gIn.slopeSamples[i];
        s[0] = kSlopeCases[i].first;
        s[1] = 0.5 * (kSlopeCases[i].first + kSlopeCases[i].last);
        s[kSlopeCases[i].n - 1] = kSlopeCases[i].last;
    }
    unsigned c = 0;
    for (; c < sizeof kConversions / sizeof kConversions[0]; ++c) {
        gIn.conversionIn[c] = kConversions[c].in;
        gIn.conversionType[c] = kConversions[c].type;
    }
    gIn.conversionIn[c] = kNaN;
    gIn.conversionType[c++] = 1;
    gIn.conversionIn[c] = -kInf;
    gIn.conversionType[c++] = 3;
    gIn.conversions = c;

    c = 0;
    for (; c < sizeof kClamps / sizeof kClamps[0]; ++c) {
        gIn.clampLow[c] = kClamps[c].low;
        gIn.clampHigh[c] = kClamps[c].high;
    }
    gIn.clampLow[c] = kNaN;
    gIn.clampHigh[c++] = 50.0;
    gIn.clampLow[c] = 10.0;
    gIn.clampHigh[c++] = kInf;
    gIn.clamps = c;

    gIn.zero = 0.0;
    gIn.one = 1.0;
    gIn.five = 5.0;
    gIn.low = 2000.0;
    gIn.high = 63000.0;
    gIn.limit = 0.5;
    gIn.nan = kNaN;
    for (int i = 0; i < N; ++i) gIn.positions[i] = (double)(i * i) / 64.0;

    /* A bowed travel: linearization has something to correct. Every front end
     * gets the values that convert back to the same raw codes. */
    for (int i = 0; i < N; ++i) {
        const double t = (double)i / (N - 1);
        const double raw = (double)(int)(2000.0 + 60000.0 * t + 9000.0 * t * (1.0 - t));
        gIn.raw[i] = raw;
        gIn.volts[i] = 0.25 + raw * 4.5 / 65535.0;
        gIn.pwm[i] = 5.0 + raw * 90.0 / 65535.0;
        gIn.sent[i] = (double)(int)(raw * 4095.0 / 65535.0 + 0.5);
    }
}

static void run_check_cases(void);

static void run_cases(void) {
    gLogSize = 0;

    Result v;
    gSkipped = 0;
    /* The version is a bare load with no arithmetic: an emulator that rounds
     * loads to 24 bits would change it, the library could not. */
    if (!(gLoadsRounded && (gWantCw & X87_PC) != X87_PC)) {
        CALL("GetDllVersion", v = gVersion());
        log_bytes(&v, RESULT_BYTES);
        if (gHaveCheck) {
            CALL("CheckGetVersion", v = gCheckVersion());
            log_bytes(&v, RESULT_BYTES);
        }
    } else {
        gSkipped = (RESULT_BYTES + 7) / 8 * (1 + (unsigned)gHaveCheck);
        gLogSize = gSkipped;
    }

    for (unsigned i = 0; i < gIn.conversions; ++i) {
        CALL("RawToPercent", v = gToPercent(dbits(&gIn.conversionIn[i]), gIn.conversionType[i]));
        log_bytes(&v, RESULT_BYTES);
        CALL("PercentToRaw", v = gToRaw(dbits(&gIn.conversionIn[i]), gIn.conversionType[i]));
        log_bytes(&v, RESULT_BYTES);
    }

    for (unsigned i = 0; i < gIn.clamps; ++i) {
        double r[3];
        int rc;
        clear_array(r, 3);
        CALL("Clamps", rc = gClamps(dbits(&gIn.clampLow[i]), dbits(&gIn.clampHigh[i]), &r[0], &r[1], &r[2]));
        log_int(rc);
        log_bytes(r, sizeof r);
    }

    for (unsigned i = 0; i < sizeof kSlopeCases / sizeof kSlopeCases[0]; ++i) {
        const struct SlopeCase *c = &kSlopeCases[i];
        double r[4];
        int rc;
        clear_array(r, 4);
        CALL(c->what, rc = gApi.Offset_Slope(gIn.slopeSamples[i], c->n, c->s.reverse,
                                             c->s.invert, c->s.low, c->s.high, c->s.mode360,
                                             &r[0], &r[1], &r[2], &r[3]));
        log_int(rc);
        log_bytes(r, sizeof r);
    }

    static const Settings drive[] = {
        {0.0, 0.0, 2000.0, 63000.0, 0.0},
        {1.0, 0.0, 30000.0, 30000.0, 1.0},
        {0.0, 1.0, 1000.0, 64000.0, 1.0},
    };
    for (unsigned i = 0; i < sizeof drive / sizeof drive[0]; ++i) {
        const Settings *s = &drive[i];
        Results r;
        int rc;
        clear_results(&r);
        CALL("OneStepCalibration_Analog",
             rc = gApi.OneStepCalibration_Analog(gIn.volts, N, 5.0, s->reverse, s->invert,
                                                 s->low, s->high, s->mode360, RESULT_PTRS(&r)));
        log_int(rc);
        log_bytes(&r, sizeof r);
        clear_results(&r);
        CALL("OneStepCalibration_PWM",
             rc = gApi.OneStepCalibration_PWM(gIn.pwm, N, s->reverse, s->invert, s->low,
                                              s->high, s->mode360, RESULT_PTRS(&r)));
        log_int(rc);
        log_bytes(&r, sizeof r);
        clear_results(&r);
        CALL("OneStepCalibration_SENT",
             rc = gApi.OneStepCalibration_SENT(gIn.sent, N, s->reverse, s->invert, s->low,
                                               s->high, s->mode360, RESULT_PTRS(&r)));
        log_int(rc);
        log_bytes(&r, sizeof r);
        for (int type = 1; type <= 3; type += 2) {
            clear_results(&r);
            CALL("OneStepCalibration",
                 rc = gApi.OneStepCalibration(type, gIn.raw, N, s->reverse, s->invert, s->low,
                                              s->high, s->mode360, RESULT_PTRS(&r)));
            log_int(rc);
            log_bytes(&r, sizeof r);
        }
    }

    static double pos0[N], pos1[N];
    for (int m = 0; m < 2; ++m) {
        int rc;
        clear_array(pos0, N);
        clear_array(pos1, N);
        CALL("Pos0_Pos1", rc = gApi.Pos0_Pos1((double)m, 0.0, (double)m, gIn.linCodes,
                                              gIn.offsetCode, gIn.gainCode, gIn.raw, N, pos0,
                                              pos1));
        log_int(rc);
        log_bytes(pos0, sizeof pos0);
        log_bytes(pos1, sizeof pos1);
    }
    for (int inv = 0; inv < 2; ++inv) {
        double vals[QARNEVOL_NODES], codes[QARNEVOL_NODES];
        int rc;
        clear_array(vals, QARNEVOL_NODES);
        clear_array(codes, QARNEVOL_NODES);
        CALL("Correction", rc = gApi.Correction(gIn.pos0, N, 0.0, (double)inv, 2000.0, 63000.0,
                                                vals, codes));
        log_int(rc);
        log_bytes(vals, sizeof vals);
        log_bytes(codes, sizeof codes);
    }
    if (gHaveCheck) run_check_cases();
}

static double gWork[QARNEVOL_CHECK_WORKSPACE(N)];
static double gPoints[5][QARNEVOL_CHECK_POINTS(N)];

static void run_check_cases(void) {
    static const struct CheckCase kCases[] = {
        {"Check raw, limit", QARNEVOL_INPUT_RAW, N, 0, 0, 1, &gIn.limit, 0.0},
        {"Check analog, positions", QARNEVOL_INPUT_ANALOG, N, 1, 0, 1, &gIn.limit, 0.0},
        {"Check PWM, 360-degree mode", QARNEVOL_INPUT_PWM, N, 0, 0, 0, &gIn.limit, 1.0},
        {"Check 3 samples", QARNEVOL_INPUT_RAW, 3, 0, 0, 1, &gIn.limit, 0.0},
        {"Check gain code 0", QARNEVOL_INPUT_RAW, N, 1, 1, 1, &gIn.limit, 0.0},
        {"Check limit NaN", QARNEVOL_INPUT_RAW, N, 0, 0, 1, &gIn.nan, 0.0},
    };
    for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const struct CheckCase *c = &kCases[i];
        const double *samples = c->inputKind == QARNEVOL_INPUT_ANALOG ? gIn.volts
                                : c->inputKind == QARNEVOL_INPUT_PWM  ? gIn.pwm
                                                                      : gIn.raw;
        const double *gain = c->zeroGain ? &gIn.zero : &gIn.gainCode;
        const int positions = c->withPositions ? c->n : 0;
        double figures[QARNEVOL_CHECK_FIGURES], warnings[8 * QARNEVOL_WARNING_FIELDS];
        double noise[2];
        int rc;
        clear_array(figures, QARNEVOL_CHECK_FIGURES);
        clear_array(warnings, 8 * QARNEVOL_WARNING_FIELDS);
        CALL(c->what, rc = gCheck(c->inputKind, samples, c->n, dbits(&gIn.five), gIn.positions,
            positions, dbits(&gIn.zero), dbits(&gIn.zero), dbits(&gIn.low), dbits(&gIn.high),
            dbits(&c->mode360), dbits(&gIn.offsetCode), dbits(gain), gIn.linCodes,
            c->limitGiven, dbits(c->limit), gWork, QARNEVOL_CHECK_WORKSPACE(N), figures,
            warnings, 8));
        log_int(rc);
        log_bytes(figures, sizeof figures);
        log_bytes(warnings, sizeof warnings);
        for (int a = 0; a < 5; ++a) clear_array(gPoints[a], QARNEVOL_CHECK_POINTS(N));
        CALL("CheckPoints", rc = gCheckPoints(c->inputKind, samples, c->n, dbits(&gIn.five),
            gIn.positions, positions, dbits(&gIn.zero), dbits(&gIn.zero), dbits(&gIn.low),
            dbits(&gIn.high), dbits(&c->mode360), dbits(&gIn.offsetCode), dbits(gain),
            gIn.linCodes, gWork, QARNEVOL_CHECK_WORKSPACE(N), gPoints[0], gPoints[1],
            gPoints[2], gPoints[3], gPoints[4], QARNEVOL_CHECK_POINTS(N)));
        log_int(rc);
        for (int a = 0; a < 5; ++a) log_bytes(gPoints[a], sizeof gPoints[a]);
        clear_array(noise, 2);
        CALL("CheckNoise", rc = gCheckNoise(c->inputKind, samples, c->n, dbits(&gIn.five),
            gIn.positions, positions, dbits(&c->mode360), gWork, QARNEVOL_CHECK_WORKSPACE(N),
            noise));
        log_int(rc);
        log_bytes(noise, sizeof noise);
    }
    char text[64];
    int length;
    memset(text, 0, sizeof text);
    CALL("CheckText", length = gChk.CheckText(1, QARNEVOL_WARN_NEAR_LIMIT, text, sizeof text));
    log_int(length);
    log_bytes(text, sizeof text);
}

/* ---- the host environments ------------------------------------------------ */

typedef struct Mode {
    const char *name;
    unsigned value, mask; /* for _controlfp_s; mask 0: cw is set as it stands */
    unsigned cw;
} Mode;

static const Mode kModes[] = {
    {"nearest", _RC_NEAR, _MCW_RC, 0},
    {"up", _RC_UP, _MCW_RC, 0},
    {"down", _RC_DOWN, _MCW_RC, 0},
    {"chop", _RC_CHOP, _MCW_RC, 0},
    {"invalid+zerodivide+overflow unmasked", 0, _EM_INVALID | _EM_ZERODIVIDE | _EM_OVERFLOW, 0},
    {"x87 precision 24 bits", _PC_24, _MCW_PC, 0},
    /* Bit 6 is reserved: the hardware reads it back as 1 whatever was loaded. */
    {"x87 control word 0x1372", 0, 0, 0x1372},
};

/* The raw words each mode must give, from the default ones: the check that
 * the runtime really set both units. */
static void expected_raw(const Mode *m, unsigned cw0, unsigned csr0, unsigned *cw,
                         unsigned *csr) {
    *cw = cw0;
    *csr = csr0;
    if (!m->mask) {
        *cw = m->cw;
        return;
    }
    if (m->mask == _MCW_RC) {
        static const unsigned rc[4] = {0, 1, 2, 3}; /* near, down, up, chop: both units */
        const unsigned k = m->value == _RC_NEAR ? rc[0]
                           : m->value == _RC_DOWN ? rc[1]
                           : m->value == _RC_UP   ? rc[2]
                                                  : rc[3];
        *cw = (cw0 & ~X87_RC) | (k << 10);
        *csr = (csr0 & ~SSE_RC) | (k << 13);
    } else if (m->mask == _MCW_PC) {
        *cw = cw0 & ~X87_PC;
    } else {
        *cw = cw0 & ~0x0Du;     /* IM, ZM, OM */
        *csr = csr0 & ~0x680u;  /* IM, ZM, OM */
    }
}

int main(int argc, char **argv) {
    SetUnhandledExceptionFilter(on_fault);
    if (argc > 2 && strcmp(argv[1], "--trap") == 0) return probe_trap(argv[2]);

    const char *dllName = argc > 1 ? argv[1] : QARNEVOL_DLL_FILE;
    HMODULE dll = LoadLibraryA(dllName);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", dllName, GetLastError());
        return 1;
    }
    const int missing = qarnevol_api_load(dll, &gApi);
    if (missing >= 0) {
        fprintf(stderr, "%s is not exported\n", kQarnevolExports[missing].symbol);
        return 1;
    }

    if (argc > 2) {
        HMODULE chk = LoadLibraryA(argv[2]);
        const char *why = chk ? qarnevol_check_api_load(chk, &gChk) : "LoadLibrary failed";
        if (why) {
            fprintf(stderr, "%s: %s\n", argv[2], why);
            return 1;
        }
        gHaveCheck = 1;
        memcpy(&gCheckVersion, &gChk.CheckGetVersion, sizeof gCheckVersion);
        memcpy(&gCheck, &gChk.Check, sizeof gCheck);
        memcpy(&gCheckPoints, &gChk.CheckPoints, sizeof gCheckPoints);
        memcpy(&gCheckNoise, &gChk.CheckNoise, sizeof gCheckNoise);
    }
    memcpy(&gVersion, &gApi.GetDllVersion, sizeof gVersion);
    memcpy(&gToPercent, &gApi.RawToPercent, sizeof gToPercent);
    memcpy(&gToRaw, &gApi.PercentToRaw, sizeof gToRaw);
    memcpy(&gClamps, &gApi.Clamps, sizeof gClamps);

    const unsigned cw0 = x87_cw(), csr0 = sse_csr() & ~SSE_FLAGS;
    {
        const double in = 1.91;
        long double out;
        set_raw(cw0 & ~X87_PC, csr0);
        __asm__ __volatile__("fldl %1\n\tfstpt %0" : "=m"(out) : "m"(in));
        const unsigned sw = x87_sw() & X87_FLAGS;
        set_raw(cw0, csr0);
        gLoadsRounded = (double)out != in || sw != 0;
        if (gLoadsRounded)
            printf("note: this x87 unit rounds loads to 24 bits under _PC_24 (real ones do "
                   "not); GetDllVersion and CheckGetVersion, bare loads, are left out of that mode\n");
    }
    set_raw(cw0, csr0);
    build_inputs();

    /* Ordinary inputs for the simulation and the correction: the codes and the
     * pos0 of a successful calibration of the bowed travel. */
    {
        Results r;
        int rc = gApi.OneStepCalibration(1, gIn.raw, N, 0.0, 0.0, 2000.0, 63000.0, 0.0,
                                         RESULT_PTRS(&r));
        CHECK(rc == 0, "the calibration of the bowed travel = %d", rc);
        memcpy(gIn.linCodes, r.codes, sizeof r.codes);
        gIn.offsetCode = r.code;
        gIn.gainCode = r.gain;
        static double pos1[N];
        const double zeros[QARNEVOL_NODES] = {0};
        rc = gApi.Pos0_Pos1(0.0, 0.0, 0.0, zeros, r.code, r.gain, gIn.raw, N, gIn.pos0, pos1);
        CHECK(rc == 0, "Pos0_Pos1 of the bowed travel = %d", rc);
    }
    set_raw(cw0, csr0);

    gWantCw = cw0;
    gWantCsr = csr0;
    run_cases();
    const unsigned logged = gLogSize;
    static uint64_t reference[sizeof gLog / sizeof gLog[0]];
    memcpy(reference, gLog, sizeof reference);
    CHECK(logged > 0 && logged <= sizeof gLog / sizeof gLog[0], "%u results logged", logged);

    /* The cases must reach what they are for: non-finite values inside. */
    {
        unsigned nonFinite = 0;
        for (unsigned i = 0; i < logged && i < sizeof gLog / sizeof gLog[0]; ++i)
            nonFinite += (reference[i] & 0x7ff0000000000000ull) == 0x7ff0000000000000ull &&
                         reference[i] != kUntouched;
        CHECK(nonFinite > 0, "no case gave a non-finite result%s", "");
    }
    printf("default environment (x87 cw %04x, MXCSR %08x): %u calls, %u results, %d failures\n",
           cw0, csr0, gCalls, logged, gFailures);

    for (unsigned i = 0; i < sizeof kModes / sizeof kModes[0]; ++i) {
        const Mode *m = &kModes[i];
        const int failuresBefore = gFailures;
        unsigned wantCw, wantCsr;
        expected_raw(m, cw0, csr0, &wantCw, &wantCsr);

        set_raw(cw0, csr0);
        _clearfp();
        if (m->mask) {
            unsigned state = 0;
            CHECK(_controlfp_s(&state, m->value, m->mask) == 0, "_controlfp_s for %s", m->name);
#if !QX_DECORATED
            /* The x64 runtime sets MXCSR only, yet the library's fmod runs on
             * the x87 there too: the host's x87 word gets the same mode by hand. */
            set_raw(wantCw, sse_csr());
#endif
        } else {
            set_raw(m->cw, csr0);
        }
        const unsigned cw = x87_cw(), csr = sse_csr();
        if (cw != wantCw || csr != wantCsr) {
            set_raw(cw0, csr0);
            CHECK(0, "mode %s: the runtime set cw %04x mxcsr %08x, wanted %04x %08x", m->name,
                  cw, csr, wantCw, wantCsr);
            continue;
        }

        gMode = m->name;
        gWantCw = wantCw;
        gWantCsr = wantCsr;
        gCalls = 0;
        run_cases();
        const unsigned calls = gCalls;
        set_raw(cw0, csr0);
        gMode = "reference";

        unsigned differ = 0;
        if (gLogSize != logged) {
            differ = logged;
        } else {
            for (unsigned k = gSkipped; k < logged && k < sizeof gLog / sizeof gLog[0]; ++k)
                differ += memcmp(&gLog[k], &reference[k], 8) != 0;
        }
        CHECK(differ == 0, "mode %s: %u of %u results differ", m->name, differ, logged);
        printf("mode %s (x87 cw %04x, MXCSR %08x): %u calls, %u differ, %d failures\n", m->name,
               wantCw, wantCsr, calls, differ, gFailures - failuresBefore);
    }

    CHECK(FreeLibrary(dll), "FreeLibrary%s", "");
    printf("%s\n", gFailures ? "FAILED" : "all passed");
    return gFailures ? 1 : 0;
}
