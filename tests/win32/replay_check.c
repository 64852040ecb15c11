/*
 * The check library against its DLL, as replay.c does for the calibration
 * library: randomized cases of every export, the shipped sweeps and the
 * truth set's sensors as the qarnevol command judged them, computed once
 * natively and once by QARNEVOL_Check_32.dll or _64.dll, which must agree to
 * the bit: result codes, figures, warning records, the plot arrays (as
 * hashes), texts, and every location a call must leave alone.
 *
 *   qarnevol_replay_check generate COUNT DATA_DIR TRUTH_DIR > FILE
 *   qarnevol_replay_check check FILE DATA_DIR TRUTH_DIR [CHECK_DLL [CALIBRATION_DLL]]
 *
 * DATA_DIR holds the shipped sweeps (examples/data), TRUTH_DIR the cases that
 * tests/truth_cases.py makes (cases.txt names them). The random sweeps are
 * built in raw codes (a bowed line with noise, a glitch, a rest at an end,
 * rails, a wrap) and converted to the input's kind; most cases judge the codes
 * that the calibration library gives for them (through the calibration DLL on
 * Windows), the others arbitrary codes. Bad inputs of every kind are among them.
 */
#include <math.h>

#include "check_api.h"
#include "replay_common.h"
#include "truth_case.h"

#define MAX_N 6000 /* beyond QARNEVOL_MAX_SAMPLES: the points are then the samples */
#define GUARD 2
#define MAX_POINTS QARNEVOL_CHECK_POINTS(QARNEVOL_MAX_SAMPLES)
#define WORKSPACE_MAX (QARNEVOL_CHECK_WORKSPACE(MAX_N) + 128)
#define WARN_MAX 8 /* records compared in a random case */
#define TRUTH_RECORDS 16 /* in a truth-set case: tests/truth_cases.py reads as many */
#define MAX_TRUTH_CASES 4096
#define TEXT_BYTES 256

enum { KIND_SWEEP = QC_COUNT, KIND_TRUTH, KINDS };

typedef struct CheckCase {
    int kind;
    int inputKind, n, positionCount, limitGiven, workspaceSize, warningCapacity, capacity;
    int what, id;
    double supply, reverse, invert, low, high, mode360, offsetCode, gainCode, maxError;
    double lin[QARNEVOL_NODES];
    double samples[MAX_N + GUARD], positions[MAX_N + GUARD];
} CheckCase;

static CheckCase gCase;
static QarnevolApi gCal;
static QarnevolCheckApi gChk;
static const char *gDataDir = ".";
static const char *gTruthDir = ".";
static long gTruthIndex[MAX_TRUTH_CASES];
static long gTruthCount;

static double gWork[WORKSPACE_MAX];
static double gPts[5][MAX_POINTS + GUARD + 8];

/* How many slots of the inputs a count makes the library read, at most. */
static int filled(int n) { return n < 0 ? 0 : n > MAX_N ? MAX_N : n; }

static int64_t workspace_for(int n) { return QARNEVOL_CHECK_WORKSPACE((int64_t)n); }
static int64_t points_for(int n) {
    return n < 2 || n > QARNEVOL_CHECK_MAX_SAMPLES ? 0 : QARNEVOL_CHECK_POINTS((int64_t)n);
}

/* ---- the shipped sweeps --------------------------------------------------- */

typedef struct Sweep {
    const char *file;
    int inputKind;
    double supply, mode360;
} Sweep;

static const Sweep kSweeps[] = {
    {"analog_sweep.csv", QARNEVOL_INPUT_ANALOG, 5.0, 0.0},
    {"pwm_sweep.csv", QARNEVOL_INPUT_PWM, 0.0, 0.0},
    {"sent_sweep.csv", QARNEVOL_INPUT_SENT, 0.0, 0.0},
    {"mode360_sweep.csv", QARNEVOL_INPUT_RAW, 0.0, 1.0},
};
#define SWEEPS ((int)(sizeof kSweeps / sizeof kSweeps[0]))
#define SWEEP_OPTIONS 4 /* bit 0: positions from the first column; bit 1: limit 0.5 % */

/* A plain decimal as digits / 10^k, both exact, in one correctly rounded
 * division: the same double on every host, whatever its strtod does. */
static int parse_decimal(const char *s, const char **end, double *out) {
    int negative = 0, scale = -1, digits = 0;
    int64_t m = 0;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    for (;; ++s) {
        if (*s == '.' && scale < 0) scale = 0;
        else if (*s >= '0' && *s <= '9') {
            if (++digits > 15) return 0;
            m = m * 10 + (*s - '0');
            if (scale >= 0) ++scale;
        } else break;
    }
    if (digits == 0 || scale > 22) return 0;
    double p = 1.0;
    for (int k = 0; k < scale; ++k) p *= 10.0;
    const double v = (double)m / p;
    *out = negative ? -v : v;
    *end = s;
    return 1;
}

/* Reads "position,value" lines after one header line; the count, or -1. */
static int read_sweep(const char *file, double *positions, double *values) {
    char path[1024], line[256];
    snprintf(path, sizeof path, "%s/%s", gDataDir, file);
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return -1;
    }
    int n = 0;
    if (!fgets(line, sizeof line, f)) n = -1;
    while (n >= 0 && n < MAX_N && fgets(line, sizeof line, f)) {
        const char *p = line;
        if (!parse_decimal(p, &p, &positions[n]) || *p++ != ',' ||
            !parse_decimal(p, &p, &values[n]))
            break;
        ++n;
    }
    fclose(f);
    return n;
}

/* ---- random cases ---------------------------------------------------------- */

static int gen_count(Rng *r) {
    static const int kBad[] = {1, 0, -1, INT_MIN, QARNEVOL_CHECK_MAX_SAMPLES + 1, INT_MAX};
    const uint32_t c = below(r, 100);
    if (c < 3) return kBad[below(r, sizeof kBad / sizeof kBad[0])];
    if (c < 9) return 2 + (int)below(r, 6); /* too few for a noise estimate */
    if (c < 13) return QARNEVOL_MAX_SAMPLES - 1 + (int)below(r, MAX_N - QARNEVOL_MAX_SAMPLES + 2);
    if (c < 28) return 401 + (int)below(r, 1600);
    return 8 + (int)below(r, 393);
}

static void gen_flag(Rng *r, double *out) {
    static const double kOdd[] = {-0.0, 2.5, -1.0, 1e-300};
    const uint32_t c = below(r, 100);
    if (c < 47) *out = 0.0;
    else if (c < 94) *out = 1.0;
    else if (c < 98) *out = kOdd[below(r, 4)];
    else special(r, out);
}

static void gen_code(Rng *r, uint32_t codes, double beyond, double *out) {
    if (percent(r, 85)) *out = (double)below(r, codes);
    else if (percent(r, 40)) *out = (double)below(r, codes - 1) + frac1024(r);
    else if (below(r, 2)) *out = beyond;
    else special(r, out);
}

/* The travel in raw codes: a bowed line with noise, maybe a glitch, a rest at
 * one end, a flat run, rails or a wrap; now and then a sample that is not one. */
static void gen_travel(Rng *r, double *y, int m, int wrap) {
    /* Mostly a span the gain can reach, either way; now and then any, over a rail too. */
    const int wide = percent(r, 85), up = (int)below(r, 2);
    const int64_t lo = 500 + below(r, 24000), hi = 41000 + below(r, 24035);
    const int64_t start = wide ? (up ? lo : hi) : 1000 + below(r, 63536);
    const int64_t end = wide ? (up ? hi : lo) : (int64_t)below(r, 150001) - 42000;
    const int64_t span = end - start;
    const int64_t bow = (int64_t)below(r, 8001) - 4000;
    const int noise = percent(r, 60) ? (int)below(r, percent(r, 80) ? 24 : 160) : 0;
    const int flat = percent(r, 4);
    const int fractional = percent(r, 20);
    const int rest = percent(r, 15) ? (int)below(r, (uint32_t)m / 6 + 1) : 0;
    const int restAtEnd = (int)below(r, 2);
    for (int i = 0; i < m; ++i) {
        int j = i;
        if (rest && !restAtEnd && j < rest) j = rest;
        if (rest && restAtEnd && j > m - 1 - rest) j = m - 1 - rest;
        const int64_t d = m > 1 ? m - 1 : 1;
        int64_t v = flat ? start : start + span * j / d + 4 * bow * j * (d - j) / (d * d);
        if (noise) v += (int64_t)below(r, 2u * (uint32_t)noise + 1) - noise;
        if (wrap) v = ((v % 65536) + 65536) % 65536;
        else v = v < 0 ? 0 : v > 65535 ? 65535 : v;
        y[i] = (double)v + (fractional && v < 65535 ? frac1024(r) : 0.0);
    }
    if (m > 2 && percent(r, 30)) {
        const uint32_t where = below(r, 6);
        const int at = where == 0 ? 0 : where == 1 ? m - 1 : (int)below(r, (uint32_t)m);
        const double jump = (double)(2000 + below(r, 8000)) * (below(r, 2) ? 1.0 : -1.0);
        double v = y[at] + jump;
        if (wrap) v = v < 0.0 ? v + 65536.0 : v >= 65536.0 ? v - 65536.0 : v;
        y[at] = v < 0.0 ? 0.0 : v > 65535.0 ? 65535.0 : v;
    }
}

static void to_kind(int inputKind, double supply, double *y, int m) {
    for (int i = 0; i < m; ++i) {
        if (inputKind == QARNEVOL_INPUT_ANALOG)
            y[i] = supply * 0.05 + (y[i] / 65535.0) * (supply * 0.9);
        else if (inputKind == QARNEVOL_INPUT_PWM)
            y[i] = 5.0 + (y[i] / 65535.0) * 90.0;
        else if (inputKind == QARNEVOL_INPUT_SENT)
            y[i] = (double)((int32_t)y[i] / 16);
    }
}

static void gen_positions(Rng *r, CheckCase *c, int m) {
    double p = (double)((int32_t)below(r, 2001) - 1000) / 8.0;
    const double step = (double)(1 + below(r, 256)) / 64.0;
    const int uneven = percent(r, 50);
    for (int i = 0; i < m; ++i) {
        c->positions[i] = p;
        p += uneven ? (double)below(r, 9) * step / 4.0 : step; /* equal neighbours too */
    }
    if (m < 2) return;
    switch (below(r, 40)) {
    case 0: c->positions[1 + below(r, (uint32_t)m - 1)] -= 1000.0; break; /* goes back */
    case 1: for (int i = 0; i < m; ++i) c->positions[i] = 3.0; break;    /* no span */
    case 2: special(r, &c->positions[below(r, (uint32_t)m)]); break;
    case 3: for (int i = 0; i < m; ++i) c->positions[i] = -c->positions[i]; break; /* falls */
    default: break;
    }
}

/* The codes the calibration library gives for the samples, or 0 when it refuses. */
static int calibrate(CheckCase *c) {
    double angle, slope, vals[QARNEVOL_NODES], lo, hi, clampCode;
    const int n = c->n;
    int rc;
#define RES &angle, &c->offsetCode, &slope, &c->gainCode, vals, c->lin, &lo, &hi, &clampCode
    switch (c->inputKind) {
    case QARNEVOL_INPUT_RAW:
        rc = gCal.OneStepCalibration(1, c->samples, n, c->reverse, c->invert, c->low, c->high,
                                     c->mode360, RES);
        break;
    case QARNEVOL_INPUT_ANALOG:
        rc = gCal.OneStepCalibration_Analog(c->samples, n, c->supply, c->reverse, c->invert,
                                            c->low, c->high, c->mode360, RES);
        break;
    case QARNEVOL_INPUT_PWM:
        rc = gCal.OneStepCalibration_PWM(c->samples, n, c->reverse, c->invert, c->low, c->high,
                                         c->mode360, RES);
        break;
    case QARNEVOL_INPUT_SENT:
        rc = gCal.OneStepCalibration_SENT(c->samples, n, c->reverse, c->invert, c->low,
                                          c->high, c->mode360, RES);
        break;
    default: rc = -1; break;
    }
#undef RES
    return rc == 0;
}

static void gen_codes(Rng *r, CheckCase *c) {
    gen_code(r, 16384, 16384.0, &c->offsetCode);
    gen_code(r, 8192, -1.0, &c->gainCode);
    const int allZero = percent(r, 20);
    for (int k = 0; k < QARNEVOL_NODES; ++k) {
        if (allZero) c->lin[k] = 0.0;
        else if (percent(r, 95)) c->lin[k] = (double)below(r, 256);
        else if (below(r, 2)) c->lin[k] = 256.0;
        else special(r, &c->lin[k]);
    }
}

/* In a generator, mode 360 is on at exactly 1.0; the library's own rule for odd
 * values is what the cases test, not what shapes them. */
static int flagOn360(const CheckCase *c) { return c->mode360 == 1.0; }

static void gen_random(Rng *r, CheckCase *c) {
    static const int kBadKinds[] = {-1, 4, 7, INT_MIN};
    c->inputKind = percent(r, 96) ? (int)below(r, 4) : kBadKinds[below(r, 4)];
    c->n = gen_count(r);
    const int m = filled(c->n);
    const uint32_t s = below(r, 100);
    c->supply = s < 70 ? 5.0 : s < 90 ? 1.0 + (double)below(r, 1024) / 64.0 : 0.0;
    if (s >= 96) special(r, &c->supply);
    gen_flag(r, &c->reverse);
    gen_flag(r, &c->invert);
    c->mode360 = percent(r, 25) ? 1.0 : 0.0;
    if (percent(r, 2)) gen_flag(r, &c->mode360);
    if (percent(r, 75)) {
        c->low = gCal.PercentToRaw(10.0, 1);
        c->high = gCal.PercentToRaw(90.0, 1);
    } else {
        c->low = (double)below(r, 43001);
        c->high = (double)(22000 + below(r, 43536));
        if (percent(r, 5)) special(r, below(r, 2) ? &c->low : &c->high);
    }
    const int wrap = flagOn360(c) ? percent(r, 50) : percent(r, 4);
    gen_travel(r, c->samples, m, wrap);
    const double analogSupply = c->supply > 0.0 && c->supply < 1e300 ? c->supply : 5.0;
    to_kind(c->inputKind, analogSupply, c->samples, m);
    /* Mostly the flags a host would pick: reverse on for a falling sweep. */
    if (m > 1 && percent(r, 75)) c->reverse = c->samples[m - 1] < c->samples[0] ? 1.0 : 0.0;
    if (m > 0 && percent(r, 4)) special(r, &c->samples[below(r, (uint32_t)m)]);
    if (percent(r, 35)) {
        gen_positions(r, c, m);
        c->positionCount = percent(r, 95) ? c->n : below(r, 2) ? c->n - 1 : 1;
    }
    if (!(percent(r, 85) && calibrate(c))) gen_codes(r, c);

    c->limitGiven = percent(r, 60) ? (percent(r, 95) ? 1 : -7) : 0;
    const uint32_t e = below(r, 100);
    if (e < 90) c->maxError = (double)(1 + below(r, 160)) / 64.0;
    else if (e < 95) c->maxError = 0.0;
    else if (e < 97) c->maxError = -0.5;
    else special(r, &c->maxError);

    const int64_t need = workspace_for(c->n);
    const uint32_t w = below(r, 100);
    if (need < 0 || need > WORKSPACE_MAX - 100) c->workspaceSize = (int)below(r, 1000);
    else if (w < 88) c->workspaceSize = (int)need;
    else if (w < 93) c->workspaceSize = (int)need - 1;
    else if (w < 97) c->workspaceSize = (int)need + (int)below(r, 100);
    else c->workspaceSize = -(int)below(r, 3);

    const uint32_t k = below(r, 100);
    c->warningCapacity = k < 25 ? 0 : k < 97 ? 1 + (int)below(r, WARN_MAX) : -1;
    const int64_t points = points_for(c->n);
    const uint32_t p = below(r, 100);
    c->capacity = p < 88 ? (int)points : p < 94 ? (int)points - 1 : (int)points + (int)below(r, 8);

    c->what = (int)below(r, 6) - 1;
    c->id = c->what == 2 ? -12 + (int)below(r, 15) : -1 + (int)below(r, QARNEVOL_WARN_IDS + 3);
    static const int kCapacities[] = {0, 1, 2, 17, 64, TEXT_BYTES - GUARD * 8, -1};
    c->capacity = c->kind == QC_CheckText ? kCapacities[below(r, 7)] : c->capacity;
}

/* A shipped sweep under one of SWEEP_OPTIONS sets, judged with the codes its
 * calibration gives at the command's default levels (10 % and 90 %). */
static int build_sweep(CheckCase *c, int sweep, int options) {
    const Sweep *s = &kSweeps[sweep];
    c->inputKind = s->inputKind;
    c->supply = s->supply;
    c->mode360 = s->mode360;
    c->n = read_sweep(s->file, c->positions, c->samples);
    if (c->n < 2) return 0;
    c->positionCount = options & 1 ? c->n : 0;
    c->low = gCal.PercentToRaw(10.0, 1);
    c->high = gCal.PercentToRaw(90.0, 1);
    if (!calibrate(c)) {
        fprintf(stderr, "%s does not calibrate\n", s->file);
        return 0;
    }
    c->limitGiven = options & 2 ? 1 : 0;
    c->maxError = 0.5;
    c->workspaceSize = (int)workspace_for(c->n);
    c->warningCapacity = WARN_MAX;
    c->capacity = (int)points_for(c->n);
    return 1;
}

/* A truth-set sensor: the case file holds the command's arguments to the check. */
static int build_truth(CheckCase *c, uint64_t seed) {
    char name[24];
    TruthCase t;
    snprintf(name, sizeof name, "%05lu", (unsigned long)(seed - 1));
    if (seed == 0 || seed > 100000 ||
        !truth_case_read(gTruthDir, name, &t, c->samples, c->positions, MAX_N))
        return 0;
    c->inputKind = t.inputKind;
    c->n = t.n;
    c->positionCount = t.positionCount;
    c->limitGiven = t.limitGiven;
    c->supply = t.supply;
    c->reverse = t.reverse;
    c->invert = t.invert;
    c->low = t.low;
    c->high = t.high;
    c->mode360 = t.mode360;
    c->offsetCode = t.offsetCode;
    c->gainCode = t.gainCode;
    memcpy(c->lin, t.lin, sizeof c->lin);
    c->maxError = t.maxError;
    c->workspaceSize = (int)workspace_for(c->n);
    c->warningCapacity = TRUTH_RECORDS;
    c->capacity = (int)points_for(c->n);
    return 1;
}

/* The truth cases' names, the first word of each line of TRUTH_DIR/cases.txt. */
static int read_truth_index(void) {
    char path[1024], line[512];
    snprintf(path, sizeof path, "%s/cases.txt", gTruthDir);
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 0;
    }
    gTruthCount = 0;
    while (fgets(line, sizeof line, f)) {
        char *end;
        const long index = strtol(line, &end, 10);
        if (end == line || index < 0 || index >= 99999 || gTruthCount == MAX_TRUTH_CASES) {
            fprintf(stderr, "%s: not a list of at most %d cases\n", path, MAX_TRUTH_CASES);
            fclose(f);
            return 0;
        }
        gTruthIndex[gTruthCount++] = index;
    }
    fclose(f);
    return gTruthCount > 0;
}

static int build(int kind, uint64_t seed) {
    CheckCase *c = &gCase;
    memset(c, 0, sizeof *c);
    c->kind = kind;
    if (kind == KIND_TRUTH) return build_truth(c, seed);
    if (kind == KIND_SWEEP) {
        const int index = (int)(seed & 0xffffu) - 1;
        return index >= 0 && index < SWEEPS * SWEEP_OPTIONS &&
               build_sweep(c, index / SWEEP_OPTIONS, index % SWEEP_OPTIONS);
    }
    Rng r = {seed};
    gen_random(&r, c);
    return 1;
}

static uint64_t hash(void) {
    const CheckCase *c = &gCase;
    uint64_t h = HASH_START;
    const int ints[] = {c->kind, c->inputKind, c->n, c->positionCount, c->limitGiven,
                        c->workspaceSize, c->warningCapacity, c->capacity, c->what, c->id};
    for (unsigned i = 0; i < sizeof ints / sizeof ints[0]; ++i)
        h = hash_word(h, (uint64_t)(uint32_t)ints[i]);
    const double scalars[] = {c->supply, c->reverse, c->invert, c->low, c->high, c->mode360,
                              c->offsetCode, c->gainCode, c->maxError};
    h = hash_doubles(h, scalars, (int)(sizeof scalars / sizeof scalars[0]));
    h = hash_doubles(h, c->lin, QARNEVOL_NODES);
    h = hash_doubles(h, c->samples, filled(c->n) + GUARD);
    return hash_doubles(h, c->positions, filled(c->n) + GUARD);
}

static long label(void) { return gCase.n; }

/* ---- the calls ------------------------------------------------------------- */

/* A workspace whose contents no call may depend on: the same on both sides. */
static void clear_workspace(void) {
    for (unsigned i = 0; i < WORKSPACE_MAX; ++i) sentinel(&gWork[i], 1, i);
}

static void run_check(const CheckCase *c, Outputs *o) {
    double figures[QARNEVOL_CHECK_FIGURES + GUARD];
    double warnings[(TRUTH_RECORDS + 1) * QARNEVOL_WARNING_FIELDS];
    for (unsigned i = 0; i < QARNEVOL_CHECK_FIGURES + GUARD; ++i) sentinel(&figures[i], 2, i);
    for (unsigned i = 0; i < (TRUTH_RECORDS + 1) * QARNEVOL_WARNING_FIELDS; ++i)
        sentinel(&warnings[i], 3, i);
    clear_workspace();
    const int rc = gChk.Check(c->inputKind, c->samples, c->n, c->supply, c->positions,
        c->positionCount, c->reverse, c->invert, c->low, c->high, c->mode360, c->offsetCode,
        c->gainCode, c->lin, c->limitGiven, c->maxError, gWork, c->workspaceSize, figures,
        warnings, c->warningCapacity);
    put(o, (uint64_t)(uint32_t)rc);
    put_array(o, figures, QARNEVOL_CHECK_FIGURES + 1);
    /* Records within the capacity, and one slot past it. */
    const int cap = c->warningCapacity > 0 ? c->warningCapacity : 0;
    put_array(o, warnings, cap * QARNEVOL_WARNING_FIELDS + 1);
}

static void run_points(const CheckCase *c, Outputs *o) {
    const int64_t points = points_for(c->n);
    const int64_t cap = c->capacity > 0 ? c->capacity : 0;
    const int span = (int)((cap > points ? cap : points) + GUARD);
    for (unsigned a = 0; a < 5; ++a)
        for (int i = 0; i < span; ++i) sentinel(&gPts[a][i], 4 + a, (unsigned)i);
    clear_workspace();
    const int rc = gChk.CheckPoints(c->inputKind, c->samples, c->n, c->supply, c->positions,
        c->positionCount, c->reverse, c->invert, c->low, c->high, c->mode360, c->offsetCode,
        c->gainCode, c->lin, gWork, c->workspaceSize, gPts[0], gPts[1], gPts[2], gPts[3],
        gPts[4], c->capacity);
    put(o, (uint64_t)(uint32_t)rc);
    for (unsigned a = 0; a < 5; ++a) put(o, hash_doubles(HASH_START, gPts[a], span));
}

static void run_noise(const CheckCase *c, Outputs *o) {
    double noise[2 + GUARD];
    for (unsigned i = 0; i < 2 + GUARD; ++i) sentinel(&noise[i], 9, i);
    clear_workspace();
    const int rc = gChk.CheckNoise(c->inputKind, c->samples, c->n, c->supply, c->positions,
        c->positionCount, c->mode360, gWork, c->workspaceSize, noise);
    put(o, (uint64_t)(uint32_t)rc);
    put_array(o, noise, 2 + GUARD);
}

static void run_text(const CheckCase *c, Outputs *o) {
    unsigned char buffer[TEXT_BYTES];
    memset(buffer, 0xa5, sizeof buffer);
    const int rc = gChk.CheckText(c->what, c->id, (char *)buffer, c->capacity);
    put(o, (uint64_t)(uint32_t)rc);
    for (unsigned i = 0; i < TEXT_BYTES; i += 8) {
        uint64_t w;
        memcpy(&w, buffer + i, 8);
        put(o, w);
    }
}

static void run(int kind, Outputs *o) {
    o->count = 0;
    switch (kind) {
    case QC_Check: run_check(&gCase, o); break;
    case QC_CheckPoints: run_points(&gCase, o); break;
    case QC_CheckNoise: run_noise(&gCase, o); break;
    case QC_CheckText: run_text(&gCase, o); break;
    case QC_CheckGetVersion: {
        double v;
        *(volatile double *)&v = gChk.CheckGetVersion();
        put_double(o, v);
        put_double(o, gCal.GetDllVersion());
        break;
    }
    case KIND_SWEEP:
    case KIND_TRUTH:
        run_check(&gCase, o);
        run_points(&gCase, o);
        run_noise(&gCase, o);
        break;
    default: break;
    }
}

static const char *kind_name(int kind) {
    return kind == KIND_SWEEP   ? "QARNEVOL_Check:sweep"
           : kind == KIND_TRUTH ? "QARNEVOL_Check:truth"
                                : kCheckExports[kind].name;
}

static uint64_t case_seed(int kind, long index, long perKind) {
    if (kind == KIND_SWEEP) return index < SWEEPS * SWEEP_OPTIONS ? (uint64_t)index + 1 : 0;
    if (kind == KIND_TRUTH) return index < gTruthCount ? (uint64_t)gTruthIndex[index] + 1 : 0;
    if (kind == QC_CheckGetVersion) perKind = perKind < 3 ? perKind : 3;
    if (index >= perKind) return 0;
    Rng r = {0xc4ec4ca5e5eed000ull ^ ((uint64_t)kind << 40) ^ (uint64_t)index};
    return next_u64(&r);
}

static const ReplaySuite kSuite = {KINDS, kind_name, case_seed, build, hash, run, label};

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s generate COUNT DATA_DIR TRUTH_DIR > FILE | "
                        "check FILE DATA_DIR TRUTH_DIR [CHECK_DLL [CALIBRATION_DLL]]\n",
                argv[0]);
        return 2;
    }
    gDataDir = argv[3];
    gTruthDir = argv[4];
#ifdef _WIN32
    const char *checkName = argc > 5 ? argv[5] : QARNEVOL_CHECK_DLL_FILE;
    const char *calName = argc > 6 ? argv[6] : QARNEVOL_DLL_FILE;
    HMODULE chk = LoadLibraryA(checkName), cal = LoadLibraryA(calName);
    if (!chk || !cal) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", chk ? calName : checkName,
                GetLastError());
        return 1;
    }
    const char *why = qarnevol_check_api_load(chk, &gChk);
    const int missing = qarnevol_api_load(cal, &gCal);
    if (why || missing >= 0) {
        fprintf(stderr, "%s\n", why ? why : kQarnevolExports[missing].symbol);
        return 1;
    }
#else
    qarnevol_api_link(&gCal);
    qarnevol_check_api_link(&gChk);
#endif
    if (strcmp(argv[1], "generate") == 0) {
        const long perKind = strtol(argv[2], NULL, 10);
        if (perKind <= 0) return 2;
        if (!read_truth_index()) return 1;
        return replay_generate(&kSuite, perKind);
    }
    if (strcmp(argv[1], "check") == 0) return replay_check(&kSuite, argv[2]);
    return 2;
}
