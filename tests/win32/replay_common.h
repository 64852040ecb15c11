/*
 * The machinery of the native-against-DLL comparisons (replay.c for the
 * calibration DLL, replay_check.c for the check DLL): inputs rebuilt from seeds
 * with integer arithmetic and exactly rounded double operations, hashes of
 * bits, and the case file, one case a line:
 *
 *   KIND SEED INPUT_HASH COUNT WORD...
 *
 * KIND names the export (or kind of case), the input hash tells a difference
 * in the inputs apart from one in the results, and the words are the results'
 * bits. A program defines its kinds and three functions (build, hash, run) in
 * a ReplaySuite and hands it to replay_main.
 */
#ifndef QARNEVOL_TESTS_WIN32_REPLAY_COMMON_H
#define QARNEVOL_TESTS_WIN32_REPLAY_COMMON_H

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "api_table.h"

#define MAX_WORDS 128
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

/* ---- results ------------------------------------------------------------- */

typedef struct Outputs {
    int count;
    uint64_t w[MAX_WORDS];
} Outputs;

static void put(Outputs *o, uint64_t w) {
    if (o->count < MAX_WORDS) o->w[o->count] = w;
    ++o->count; /* an overflow shows as a count no line may have */
}
static void put_double(Outputs *o, double v) { put(o, bits_of(v)); }
static void put_array(Outputs *o, const double *v, int n) {
    for (int i = 0; i < n; ++i) put_double(o, v[i]);
}

/* ---- the file ------------------------------------------------------------ */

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

typedef struct ReplaySuite {
    int kinds;
    const char *(*name)(int kind);
    /* The seeds of a kind's cases: case i of `perKind` asked for; 0 ends the kind. */
    uint64_t (*seed)(int kind, long i, long perKind);
    /* Builds the case in the program's own state; returns 0 when it cannot. */
    int (*build)(int kind, uint64_t seed);
    uint64_t (*hash)(void);
    void (*run)(int kind, Outputs *o);
    /* The label of a case in a report of differences (its sample count). */
    long (*label)(void);
} ReplaySuite;

static int replay_find(const ReplaySuite *s, const char *name, size_t len) {
    for (int k = 0; k < s->kinds; ++k)
        if (strlen(s->name(k)) == len && memcmp(s->name(k), name, len) == 0) return k;
    return -1;
}

static int replay_generate(const ReplaySuite *s, long perKind) {
    Outputs o;
    for (int k = 0; k < s->kinds; ++k) {
        uint64_t seed;
        for (long i = 0; (seed = s->seed(k, i, perKind)) != 0; ++i) {
            if (!s->build(k, seed)) return 1;
            s->run(k, &o);
            if (o.count > MAX_WORDS) {
                fprintf(stderr, "%s: %d result words, more than %d\n", s->name(k), o.count,
                        MAX_WORDS);
                return 1;
            }
            fputs(s->name(k), stdout);
            fputc(' ', stdout);
            put_hex(stdout, seed);
            fputc(' ', stdout);
            put_hex(stdout, s->hash());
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

static int replay_check(const ReplaySuite *s, const char *path) {
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    static char line[LINE_MAX_CHARS];
    long cases[32] = {0}, differ[32] = {0};
    long lineNo = 0, total = 0, totalDiffer = 0, shown = 0;
    Outputs got;
    if (s->kinds > 32) return 1;
    while (fgets(line, sizeof line, f)) {
        ++lineNo;
        const char *p = line;
        const char *sp = strchr(p, ' ');
        const int k = sp ? replay_find(s, p, (size_t)(sp - p)) : -1;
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

        if (!s->build(k, seed) || s->hash() != inputHash) {
            fprintf(stderr, "%s:%ld: %s: this host built other inputs from the seed\n", path,
                    lineNo, s->name(k));
            fclose(f);
            return 1;
        }
        s->run(k, &got);
        ++cases[k];
        ++total;
        int bad = got.count != (int)count;
        for (int w = 0; !bad && w < got.count; ++w) bad = got.w[w] != want[w];
        if (bad) {
            ++differ[k];
            ++totalDiffer;
            if (shown++ < SHOW_DIFFS) {
                fprintf(stderr, "%s:%ld: %s (seed ", path, lineNo, s->name(k));
                put_hex(stderr, seed);
                fprintf(stderr, ", count %ld) differs:\n", s->label());
                const int n = got.count > (int)count ? got.count : (int)count;
                for (int w = 0; w < n && w < MAX_WORDS; ++w) {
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
    for (int k = 0; k < s->kinds; ++k) {
        printf("%-36s %6ld cases, %ld differ\n", s->name(k), cases[k], differ[k]);
        missing += cases[k] == 0;
    }
    printf("compared %ld cases, %ld differ\n", total, totalDiffer);
    if (missing) fprintf(stderr, "%d kinds of case are missing from %s\n", missing, path);
    return totalDiffer == 0 && missing == 0 ? 0 : 1;
}

#endif
