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
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api_table.h"

#define MAX_SAMPLES 5000
#define GUARD 2 /* slots past the longest array, which no call may touch */
#define MAX_WORDS 64
#define LINE_MAX_CHARS 4096
#define SHOW_DIFFS 20

/* ---- bits and hashes --------------------------------------------------- */


/* FNV-1a over the little-endian bytes of each word, the same on every host. */
static uint64_t hash_word(uint64_t h, uint64_t w) {
    for (int i = 0; i < 8; ++i) {
        h ^= (w >> (8 * i)) & 0xffu;
        h *= 0x100000001b3ull;
    }
    return h;
}
#define HASH_START 0xcbf29ce484222325ull

static uint64_t hash_doubles(uint64_t h, const double *v, int n) {
    for (int i = 0; i < n; ++i) h = hash_word(h, bits_of(v[i]));
    return h;
}

/* A double made from its bits, stored where it belongs. On 32-bit x86 a double
 * that a function returns travels through the x87 stack, which quiets a
 * signalling NaN; so every function here that may make one fills the caller's
 * double instead of returning it. */
static void store_bits(double *out, uint64_t u) { memcpy(out, &u, sizeof *out); }

/* A signalling NaN whose payload names the location: a slot still holding it
 * was not written, and no arithmetic produces it. */
static void sentinel(double *out, unsigned slot, unsigned index) {
    store_bits(out, 0x7ff4000000000000ull | ((uint64_t)slot << 24) | index);
}

/* ---- random inputs, exact on every host -------------------------------- */

typedef struct Rng {
    uint64_t s;
} Rng;

static uint64_t next_u64(Rng *r) { /* splitmix64 */
    uint64_t z = (r->s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

static uint32_t below(Rng *r, uint32_t n) { return (uint32_t)(next_u64(r) % n); }
static int percent(Rng *r, uint32_t p) { return below(r, 100) < p; }
static double frac1024(Rng *r) { return (double)below(r, 1024) / 1024.0; }

/* Values that break naive code: NaNs, infinities, signed zeros, subnormals,
 * huge magnitudes, and any bit pattern at all. */
static void special(Rng *r, double *out) {
    switch (below(r, 11)) {
    case 0: store_bits(out, 0x7ff8000000000000ull | (next_u64(r) & 0xfffffull)); break;
    case 1: store_bits(out, 0xfff8000000000000ull); break;
    case 2: store_bits(out, 0x7ff0000000000000ull); break;
    case 3: store_bits(out, 0xfff0000000000000ull); break;
    case 4: *out = -0.0; break;
    case 5: *out = 0.0; break;
    case 6: store_bits(out, 1); break;                     /* smallest subnormal */
    case 7: store_bits(out, 0x7fefffffffffffffull); break; /* largest finite */
    case 8: *out = -1e300; break;
    case 9: store_bits(out, next_u64(r)); break;           /* signalling NaNs among them */
    default: *out = (double)(int32_t)next_u64(r); break;
    }
}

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

typedef struct Outputs {
    int count;
    uint64_t w[MAX_WORDS];
} Outputs;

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

static void put(Outputs *o, uint64_t w) { o->w[o->count++] = w; }
static void put_double(Outputs *o, double v) { put(o, bits_of(v)); }
static void put_array(Outputs *o, const double *v, int n) {
    for (int i = 0; i < n; ++i) put_double(o, v[i]);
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

/* ---- the file ------------------------------------------------------------ */

static uint64_t case_seed(int exportIndex, long index) {
    Rng r = {0x51ab7e5ca11b4a7eull ^ ((uint64_t)exportIndex << 40) ^ (uint64_t)index};
    return next_u64(&r);
}

static void put_hex(FILE *f, uint64_t v) {
    char buf[17];
    for (int i = 15; i >= 0; --i) {
        buf[i] = "0123456789abcdef"[v & 0xfu];
        v >>= 4;
    }
    buf[16] = '\0';
    fputs(buf, f);
}

static int get_hex(const char **p, uint64_t *v) {
    const char *s = *p;
    while (*s == ' ') ++s;
    uint64_t x = 0;
    int digits = 0;
    for (;; ++s, ++digits) {
        const char ch = *s;
        unsigned d;
        if (ch >= '0' && ch <= '9') d = (unsigned)(ch - '0');
        else if (ch >= 'a' && ch <= 'f') d = (unsigned)(ch - 'a' + 10);
        else break;
        if (digits == 16) return 0;
        x = (x << 4) | d;
    }
    *p = s;
    *v = x;
    return digits > 0;
}

static int find_export(const char *name, size_t len) {
    for (int k = 0; k < QX_COUNT; ++k)
        if (strlen(kQarnevolExports[k].name) == len && memcmp(kQarnevolExports[k].name, name, len) == 0)
            return k;
    return -1;
}

static int generate(const QarnevolApi *api, long perExport) {
    Outputs o;
    for (int k = 0; k < QX_COUNT; ++k) {
        for (long i = 0; i < perExport; ++i) {
            const uint64_t seed = case_seed(k, i);
            build_case(&gCase, k, seed);
            run_case(api, &gCase, &o);
            fputs(kQarnevolExports[k].name, stdout);
            fputc(' ', stdout);
            put_hex(stdout, seed);
            fputc(' ', stdout);
            put_hex(stdout, hash_case(&gCase));
            printf(" %d", o.count);
            for (int w = 0; w < o.count; ++w) {
                fputc(' ', stdout);
                put_hex(stdout, o.w[w]);
            }
            fputc('\n', stdout);
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

static int check(const QarnevolApi *api, const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    static char line[LINE_MAX_CHARS];
    long cases[QX_COUNT] = {0}, differ[QX_COUNT] = {0};
    long lineNo = 0, total = 0, totalDiffer = 0, shown = 0;
    Outputs got;
    while (fgets(line, sizeof line, f)) {
        ++lineNo;
        const char *p = line;
        const char *sp = strchr(p, ' ');
        const int k = sp ? find_export(p, (size_t)(sp - p)) : -1;
        uint64_t seed, inputHash, count;
        if (k < 0 || (p = sp, !get_hex(&p, &seed)) || !get_hex(&p, &inputHash)) {
            fprintf(stderr, "%s:%ld: not a case\n", path, lineNo);
            fclose(f);
            return 1;
        }
        while (*p == ' ') ++p;
        count = strtoul(p, (char **)&p, 10);
        uint64_t want[MAX_WORDS];
        int ok = count > 0 && count <= MAX_WORDS;
        for (uint64_t w = 0; ok && w < count; ++w) ok = get_hex(&p, &want[w]);
        if (!ok) {
            fprintf(stderr, "%s:%ld: malformed results\n", path, lineNo);
            fclose(f);
            return 1;
        }

        build_case(&gCase, k, seed);
        if (hash_case(&gCase) != inputHash) {
            fprintf(stderr, "%s:%ld: %s: this host built other inputs from the seed\n", path,
                    lineNo, kQarnevolExports[k].name);
            fclose(f);
            return 1;
        }
        run_case(api, &gCase, &got);
        ++cases[k];
        ++total;
        int bad = got.count != (int)count;
        for (int w = 0; !bad && w < got.count; ++w) bad = got.w[w] != want[w];
        if (bad) {
            ++differ[k];
            ++totalDiffer;
            if (shown++ < SHOW_DIFFS) {
                fprintf(stderr, "%s:%ld: %s (seed ", path, lineNo, kQarnevolExports[k].name);
                put_hex(stderr, seed);
                fprintf(stderr, ", count %d) differs:\n", gCase.n);
                const int n = got.count > (int)count ? got.count : (int)count;
                for (int w = 0; w < n; ++w) {
                    const int has = w < got.count, had = w < (int)count;
                    if (has && had && got.w[w] == want[w]) continue;
                    fprintf(stderr, "  word %d: native ", w);
                    if (had) put_hex(stderr, want[w]); else fputs("(none)", stderr);
                    fputs("  here ", stderr);
                    if (has) put_hex(stderr, got.w[w]); else fputs("(none)", stderr);
                    fputc('\n', stderr);
                }
            }
        }
    }
    fclose(f);

    int missing = 0;
    for (int k = 0; k < QX_COUNT; ++k) {
        printf("%-36s %6ld cases, %ld differ\n", kQarnevolExports[k].name, cases[k], differ[k]);
        missing += cases[k] == 0;
    }
    printf("compared %ld cases, %ld differ\n", total, totalDiffer);
    if (missing) fprintf(stderr, "%d exports have no case in %s\n", missing, path);
    return totalDiffer == 0 && missing == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    QarnevolApi api;
#ifdef _WIN32
    const char *dllName = argc > 3 ? argv[3] : QARNEVOL_DLL_FILE;
    HMODULE dll = LoadLibraryA(dllName);
    if (!dll) {
        fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", dllName, GetLastError());
        return 1;
    }
    const int missing = qarnevol_api_load(dll, &api);
    if (missing >= 0) {
        fprintf(stderr, "%s: no export %s\n", dllName, kQarnevolExports[missing].symbol);
        return 1;
    }
#else
    qarnevol_api_link(&api);
#endif
    if (argc >= 3 && strcmp(argv[1], "generate") == 0) {
        const long perExport = strtol(argv[2], NULL, 10);
        if (perExport <= 0) return 2;
        return generate(&api, perExport);
    }
    if (argc >= 3 && strcmp(argv[1], "check") == 0) return check(&api, argv[2]);
    fprintf(stderr, "usage: %s generate COUNT > FILE | check FILE [DLL]\n", argv[0]);
    return 2;
}
