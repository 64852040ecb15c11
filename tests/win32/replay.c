/*
 * Randomized cases for every export, computed once by the native library and
 * once by the Windows DLL; the two must agree to the bit, result codes and every
 * output location included, untouched ones and the guard slots past each array.
 *
 *   qarnevol_replay generate COUNT > FILE   COUNT cases per export, with results
 *   qarnevol_replay check FILE [DLL]        recompute every case and compare
 *
 * The native build writes the file and the Windows build checks it (the DLL's
 * exports resolved by their exported names). A case travels as its seed: both
 * sides rebuild its inputs with integer arithmetic and exactly rounded double
 * operations, and the file carries a hash of the inputs' bits, so a difference
 * in the inputs is never taken for one in the results. Results are written in
 * full, except the two simulated output arrays of up to 5002 slots each, which
 * are written as a 64-bit hash of all their bits.
 */
#include "replay_common.h"

#define MAX_SAMPLES 5000
#define GUARD 2 /* slots past the longest array, which no call may touch */

static int gen_count(Rng *r) {
    static const int kBad[] = {1, 0, -1, 5001, INT_MIN, INT_MAX, -4998};
    static const int kEdge[] = {2, 3, 4999, 5000};
    const uint32_t c = below(r, 100);
    if (c < 4) return kBad[below(r, sizeof kBad / sizeof kBad[0])];
    if (c < 8) return kEdge[below(r, sizeof kEdge / sizeof kEdge[0])];
    if (c < 18) return 65 + (int)below(r, MAX_SAMPLES - 64);
    return 2 + (int)below(r, 63);
}

/* How many input slots a count makes the library read, at most. */
static int filled(int n) { return n < 2 ? 2 : n > MAX_SAMPLES ? MAX_SAMPLES : n; }

static void gen_flag(Rng *r, double *out) {
    static const double kOdd[] = {-0.0, 2.5, -1.0, 1e-300};
    const uint32_t c = below(r, 100);
    if (c < 45) *out = 0.0;
    else if (c < 85) *out = 1.0;
    else if (c < 95) *out = kOdd[below(r, 4)];
    else special(r, out);
}

static void gen_level(Rng *r, uint32_t lo, uint32_t hi, double *out) {
    const uint32_t c = below(r, 100);
    if (c < 70) *out = (double)(lo + below(r, hi - lo + 1));
    else if (c < 82) *out = (double)(lo + below(r, hi - lo)) + frac1024(r);
    else if (c < 88) *out = below(r, 2) ? (double)lo : (double)hi;
    else if (c < 94) *out = below(r, 2) ? (double)lo - frac1024(r) - 1.0 / 1024.0
                                        : (double)hi + frac1024(r) + 1.0 / 1024.0;
    else special(r, out);
}

/* Codes on the raw output scale along the travel: a ramp with or without noise
 * (wrapping through 0 where `wrap`), a constant, or scattered values; where
 * `spoil`, now and then one sample is out of range or not a number. */
static void gen_raw(Rng *r, double *s, int n, int wrap, int spoil) {
    const int m = filled(n);
    const int64_t start = below(r, 65536);
    const int64_t span = (int64_t)below(r, 140001) - 70000;
    const uint32_t shape = below(r, 10);
    const int noise = shape >= 4 && shape < 7 ? (int)below(r, 80) : 0;
    const int fractional = percent(r, 20);
    for (int i = 0; i < m; ++i) {
        int64_t v;
        if (shape == 7) v = start;
        else if (shape >= 8) v = below(r, 65536);
        else v = start + span * i / (m - 1);
        if (noise) v += (int64_t)below(r, 2u * (uint32_t)noise + 1) - noise;
        if (wrap) v = ((v % 65536) + 65536) % 65536;
        else v = v < 0 ? 0 : v > 65535 ? 65535 : v;
        s[i] = (double)v + (fractional && v < 65535 ? frac1024(r) : 0.0);
    }
    if (spoil && percent(r, 6)) {
        static const double kOut[] = {-1.0 / 1024.0, 65535.0 + 1.0 / 1024.0, 65536.0, -1.0};
        const int at = below(r, 3) == 0 ? 0 : below(r, 2) ? m - 1 : (int)below(r, (uint32_t)m);
        if (below(r, 2)) s[at] = kOut[below(r, 4)];
        else special(r, &s[at]);
    }
}

static void gen_percent_value(Rng *r, double *out) {
    const uint32_t c = below(r, 100);
    if (c < 35) {
        *out = (double)below(r, 101) + frac1024(r);
    } else if (c < 60) {
        /* on the 0.9 % grid of the clamp stage, or a hair beside it */
        const double grid = 5.0 + 0.9 * (double)below(r, 101);
        const double hair = (double)((int)below(r, 9) - 4) / 1048576.0;
        *out = grid + hair;
    } else if (c < 90) {
        *out = 5.0 + 0.9 * (double)below(r, 101) + frac1024(r) * 0.9;
    } else {
        special(r, out);
    }
}

/* An offset or gain code: whole below `codes`, fractional, `beyond`, or special. */
static void gen_code(Rng *r, uint32_t codes, double beyond, double *out) {
    if (percent(r, 80)) *out = (double)below(r, codes);
    else if (percent(r, 50)) *out = (double)below(r, codes - 1) + frac1024(r);
    else if (below(r, 2)) *out = beyond;
    else special(r, out);
}

static int gen_output_type(Rng *r) {
    static const int kTypes[] = {1, 2, 3, 1, 2, 3, 0, 7, -1, INT_MIN};
    return kTypes[below(r, sizeof kTypes / sizeof kTypes[0])];
}

/* ---- one case ------------------------------------------------------------ */

typedef struct Case {
    int exportIndex;
    int n, outputType;
    double reverse, invert, low, high, mode360;
    double a, b; /* scalar inputs: percents, raw/percent value, supply, codes */
    double lin[QARNEVOL_NODES];
    double in[MAX_SAMPLES + GUARD];
} Case;

static Case gCase;
static double gPos0[MAX_SAMPLES + GUARD], gPos1[MAX_SAMPLES + GUARD];

static void build_case(Case *c, int exportIndex, uint64_t seed) {
    Rng r = {seed};
    memset(c, 0, sizeof *c);
    c->exportIndex = exportIndex;
    c->n = gen_count(&r);
    c->outputType = gen_output_type(&r);
    gen_flag(&r, &c->reverse);
    gen_flag(&r, &c->invert);
    gen_flag(&r, &c->mode360);
    gen_level(&r, 0, 43000, &c->low);
    gen_level(&r, 22000, 65535, &c->high);
    const int m = filled(c->n);
    switch (exportIndex) {
    case QX_Clamps:
        gen_percent_value(&r, &c->a);
        if (percent(&r, 80)) c->b = c->a + (double)below(&r, 60) + frac1024(&r);
        else gen_percent_value(&r, &c->b);
        break;
    case QX_RawToPercent:
    case QX_PercentToRaw: {
        const uint32_t k = below(&r, 100);
        if (k < 40) c->a = (double)((int32_t)below(&r, 210001) - 70000) + frac1024(&r);
        else if (k < 60 && exportIndex == QX_RawToPercent) c->a = (double)below(&r, 65536);
        else if (k < 60) gen_percent_value(&r, &c->a);
        else if (k < 90) store_bits(&c->a, next_u64(&r));
        else special(&r, &c->a);
        break;
    }
    case QX_Pos0_Pos1: {
        gen_code(&r, 16384, 16384.0, &c->a);
        gen_code(&r, 8192, -1.0, &c->b);
        const int allZero = percent(&r, 25);
        for (int k = 0; k < QARNEVOL_NODES; ++k) {
            if (allZero) c->lin[k] = 0.0;
            else if (percent(&r, 90)) c->lin[k] = (double)below(&r, 256);
            else if (percent(&r, 50)) c->lin[k] = (double)below(&r, 255) + frac1024(&r);
            else if (below(&r, 2)) c->lin[k] = 256.0;
            else special(&r, &c->lin[k]);
        }
        gen_raw(&r, c->in, c->n, percent(&r, 30), 1);
        break;
    }
    case QX_OneStepCalibration_Analog: {
        static const double kSupply[] = {5.0, 3.3, 12.0, 4.75};
        const uint32_t k = below(&r, 100);
        if (k < 60) c->a = kSupply[below(&r, 4)];
        else if (k < 95) c->a = 1.0 + (double)below(&r, 1024) / 64.0;
        else if (below(&r, 2)) c->a = 0.0;
        else special(&r, &c->a);
        gen_raw(&r, c->in, c->n, percent(&r, 30), 0);
        for (int i = 0; i < m; ++i) c->in[i] = c->a * 0.05 + (c->in[i] / 65535.0) * (c->a * 0.9);
        if (percent(&r, 8)) {
            const int at = (int)below(&r, (uint32_t)m);
            switch (below(&r, 4)) {
            case 0: c->in[at] = c->a * 0.05 - 1e-9; break;
            case 1: c->in[at] = c->a * 0.95 + 1e-9; break;
            case 2: c->in[at] = -c->in[at]; break;
            default: special(&r, &c->in[at]); break;
            }
        }
        break;
    }
    case QX_OneStepCalibration_PWM:
        gen_raw(&r, c->in, c->n, percent(&r, 30), 0);
        for (int i = 0; i < m; ++i) c->in[i] = 5.0 + (c->in[i] / 65535.0) * 90.0;
        if (percent(&r, 8)) {
            static const double kOdd[] = {-0.5, 100.5, 2.0, 99.0, 0.0, 100.0};
            double bad; /* drawn before its place, as the cases always were */
            if (below(&r, 3)) bad = kOdd[below(&r, 6)];
            else special(&r, &bad);
            memcpy(&c->in[below(&r, (uint32_t)m)], &bad, sizeof bad);
        }
        break;
    case QX_OneStepCalibration_SENT:
        gen_raw(&r, c->in, c->n, percent(&r, 30), 0);
        for (int i = 0; i < m; ++i) c->in[i] = (double)((int32_t)c->in[i] / 16);
        if (percent(&r, 20))
            for (int i = 0; i < m; ++i) c->in[i] += c->in[i] < 4095.0 ? frac1024(&r) : 0.0;
        if (percent(&r, 8)) {
            static const double kOdd[] = {-1.0, 4096.0, 4095.5, -0.0};
            double bad; /* drawn before its place, as the cases always were */
            if (below(&r, 3)) bad = kOdd[below(&r, 4)];
            else special(&r, &bad);
            memcpy(&c->in[below(&r, (uint32_t)m)], &bad, sizeof bad);
        }
        break;
    default: /* the stages and the driver on raw samples */
        gen_raw(&r, c->in, c->n, percent(&r, 40), 1);
        break;
    }
}

static uint64_t hash_case(const Case *c) {
    uint64_t h = HASH_START;
    h = hash_word(h, (uint64_t)c->exportIndex);
    h = hash_word(h, (uint64_t)(uint32_t)c->n);
    h = hash_word(h, (uint64_t)(uint32_t)c->outputType);
    const double scalars[] = {c->reverse, c->invert, c->low, c->high, c->mode360, c->a, c->b};
    h = hash_doubles(h, scalars, (int)(sizeof scalars / sizeof scalars[0]));
    h = hash_doubles(h, c->lin, QARNEVOL_NODES);
    return hash_doubles(h, c->in, MAX_SAMPLES + GUARD);
}

/* The nine result locations of the calibration functions, plus one guard slot
 * after each of the two arrays. */
typedef struct Results9 {
    double angle, code, slope, gain, vals[QARNEVOL_NODES + 1], codes[QARNEVOL_NODES + 1];
    double clampLow, clampHigh, clampCode;
} Results9;

static void init_results(Results9 *res) {
    sentinel(&res->angle, 1, 0);
    sentinel(&res->code, 2, 0);
    sentinel(&res->slope, 3, 0);
    sentinel(&res->gain, 4, 0);
    for (unsigned k = 0; k <= QARNEVOL_NODES; ++k) {
        sentinel(&res->vals[k], 5, k);
        sentinel(&res->codes[k], 6, k);
    }
    sentinel(&res->clampLow, 7, 0);
    sentinel(&res->clampHigh, 8, 0);
    sentinel(&res->clampCode, 9, 0);
}

static void put_results(Outputs *o, int rc, const Results9 *res) {
    put(o, (uint64_t)(uint32_t)rc);
    put_double(o, res->angle);
    put_double(o, res->code);
    put_double(o, res->slope);
    put_double(o, res->gain);
    put_array(o, res->vals, QARNEVOL_NODES + 1);
    put_array(o, res->codes, QARNEVOL_NODES + 1);
    put_double(o, res->clampLow);
    put_double(o, res->clampHigh);
    put_double(o, res->clampCode);
}

static void run_case(const QarnevolApi *api, const Case *c, Outputs *o) {
    o->count = 0;
    Results9 res;
    init_results(&res);
    switch (c->exportIndex) {
    case QX_Clamps: {
        const int rc = api->Clamps(c->a, c->b, &res.clampLow, &res.clampHigh, &res.clampCode);
        put(o, (uint64_t)(uint32_t)rc);
        put_double(o, res.clampLow);
        put_double(o, res.clampHigh);
        put_double(o, res.clampCode);
        break;
    }
    case QX_Correction: {
        const int rc = api->Correction(c->in, c->n, c->reverse, c->invert, c->low, c->high,
                                       res.vals, res.codes);
        put(o, (uint64_t)(uint32_t)rc);
        put_array(o, res.vals, QARNEVOL_NODES + 1);
        put_array(o, res.codes, QARNEVOL_NODES + 1);
        break;
    }
    case QX_GetDllVersion:
        put_double(o, api->GetDllVersion());
        break;
    case QX_Offset_Slope: {
        const int rc = api->Offset_Slope(c->in, c->n, c->reverse, c->invert, c->low, c->high,
                                         c->mode360, &res.angle, &res.code, &res.slope, &res.gain);
        put(o, (uint64_t)(uint32_t)rc);
        put_double(o, res.angle);
        put_double(o, res.code);
        put_double(o, res.slope);
        put_double(o, res.gain);
        break;
    }
    case QX_OneStepCalibration: {
        const int rc = api->OneStepCalibration(c->outputType, c->in, c->n, c->reverse, c->invert,
            c->low, c->high, c->mode360, &res.angle, &res.code, &res.slope, &res.gain, res.vals,
            res.codes, &res.clampLow, &res.clampHigh, &res.clampCode);
        put_results(o, rc, &res);
        break;
    }
    case QX_OneStepCalibration_Analog: {
        const int rc = api->OneStepCalibration_Analog(c->in, c->n, c->a, c->reverse, c->invert,
            c->low, c->high, c->mode360, &res.angle, &res.code, &res.slope, &res.gain, res.vals,
            res.codes, &res.clampLow, &res.clampHigh, &res.clampCode);
        put_results(o, rc, &res);
        break;
    }
    case QX_OneStepCalibration_PWM: {
        const int rc = api->OneStepCalibration_PWM(c->in, c->n, c->reverse, c->invert, c->low,
            c->high, c->mode360, &res.angle, &res.code, &res.slope, &res.gain, res.vals,
            res.codes, &res.clampLow, &res.clampHigh, &res.clampCode);
        put_results(o, rc, &res);
        break;
    }
    case QX_OneStepCalibration_SENT: {
        const int rc = api->OneStepCalibration_SENT(c->in, c->n, c->reverse, c->invert, c->low,
            c->high, c->mode360, &res.angle, &res.code, &res.slope, &res.gain, res.vals,
            res.codes, &res.clampLow, &res.clampHigh, &res.clampCode);
        put_results(o, rc, &res);
        break;
    }
    case QX_PercentToRaw:
        put_double(o, api->PercentToRaw(c->a, c->outputType));
        break;
    case QX_Pos0_Pos1: {
        for (unsigned i = 0; i < MAX_SAMPLES + GUARD; ++i) {
            sentinel(&gPos0[i], 10, i);
            sentinel(&gPos1[i], 11, i);
        }
        const int rc = api->Pos0_Pos1(c->mode360, c->reverse, c->invert, c->lin, c->a, c->b,
                                      c->in, c->n, gPos0, gPos1);
        put(o, (uint64_t)(uint32_t)rc);
        put(o, hash_doubles(HASH_START, gPos0, MAX_SAMPLES + GUARD));
        put(o, hash_doubles(HASH_START, gPos1, MAX_SAMPLES + GUARD));
        break;
    }
    case QX_RawToPercent:
        put_double(o, api->RawToPercent(c->a, c->outputType));
        break;
    default:
        break;
    }
}

/* ---- the suite ----------------------------------------------------------- */

static QarnevolApi gApi;

static const char *kind_name(int k) { return kQarnevolExports[k].name; }

static uint64_t case_seed(int exportIndex, long index, long perExport) {
    if (index >= perExport) return 0;
    Rng r = {0x51ab7e5ca11b4a7eull ^ ((uint64_t)exportIndex << 40) ^ (uint64_t)index};
    return next_u64(&r);
}

static int build(int k, uint64_t seed) {
    build_case(&gCase, k, seed);
    return 1;
}
static uint64_t hash(void) { return hash_case(&gCase); }
static void run(int k, Outputs *o) { (void)k; run_case(&gApi, &gCase, o); }
static long label(void) { return gCase.n; }

static const ReplaySuite kSuite = {QX_COUNT, kind_name, case_seed, build, hash, run, label};

int main(int argc, char **argv) {
#ifdef _WIN32
    const char *dllName = argc > 3 ? argv[3] : QARNEVOL_DLL_FILE;
    HMODULE dll = LoadLibraryA(dllName);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", dllName, GetLastError());
        return 1;
    }
    const int missing = qarnevol_api_load(dll, &gApi);
    if (missing >= 0) {
        fprintf(stderr, "%s: no export %s\n", dllName, kQarnevolExports[missing].symbol);
        return 1;
    }
#else
    qarnevol_api_link(&gApi);
#endif
    if (argc >= 3 && strcmp(argv[1], "generate") == 0) {
        const long perExport = strtol(argv[2], NULL, 10);
        if (perExport <= 0) return 2;
        return replay_generate(&kSuite, perExport);
    }
    if (argc >= 3 && strcmp(argv[1], "check") == 0) return replay_check(&kSuite, argv[2]);
    fprintf(stderr, "usage: %s generate COUNT > FILE | check FILE [DLL]\n", argv[0]);
    return 2;
}
