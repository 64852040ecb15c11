/*
 * A check case that the qarnevol command judged: the arguments it passed to
 * QARNEVOL_Check, as tests/truth_cases.py writes them (its docstring has the
 * format). Doubles travel as the hex digits of their bits, read here without
 * scanf, whose 64-bit conversions differ between C runtimes.
 */
#ifndef QARNEVOL_TESTS_WIN32_TRUTH_CASE_H
#define QARNEVOL_TESTS_WIN32_TRUTH_CASE_H

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QARNEVOL_Check.h"

typedef struct TruthCase {
    int inputKind, n, positionCount, limitGiven;
    double supply, reverse, invert, low, high, mode360, offsetCode, gainCode, maxError;
    double lin[QARNEVOL_NODES];
} TruthCase;

/* The next whitespace-separated token into `buf`; 0 at the end or for one too long. */
static int truth_token(FILE *f, char *buf, size_t size) {
    int ch;
    size_t len = 0;
    while ((ch = getc(f)) != EOF && isspace(ch)) {}
    while (ch != EOF && !isspace(ch)) {
        if (len + 1 >= size) return 0;
        buf[len++] = (char)ch;
        ch = getc(f);
    }
    buf[len] = '\0';
    return len > 0;
}

static int truth_int(FILE *f, int *out) {
    char buf[16], *end;
    if (!truth_token(f, buf, sizeof buf)) return 0;
    const long v = strtol(buf, &end, 10);
    if (*end != '\0' || v < INT_MIN || v > INT_MAX) return 0;
    *out = (int)v;
    return 1;
}

/* Stored through memcpy, never returned: a signalling NaN must arrive as it left. */
static int truth_double(FILE *f, double *out) {
    char buf[24];
    if (!truth_token(f, buf, sizeof buf) || strlen(buf) != 16) return 0;
    uint64_t u = 0;
    for (int i = 0; i < 16; ++i) {
        const char ch = buf[i];
        unsigned d;
        if (ch >= '0' && ch <= '9') d = (unsigned)(ch - '0');
        else if (ch >= 'a' && ch <= 'f') d = (unsigned)(ch - 'a' + 10);
        else return 0;
        u = (u << 4) | d;
    }
    memcpy(out, &u, sizeof *out);
    return 1;
}

static int truth_doubles(FILE *f, double *out, int n) {
    for (int i = 0; i < n; ++i)
        if (!truth_double(f, &out[i])) return 0;
    return 1;
}

/* Reads DIR/NAME.case into `c`, `samples` and `positions` (room for `capacity`
 * each). Returns 1, or 0 after saying what is wrong on stderr. */
static int truth_case_read(const char *dir, const char *name, TruthCase *c, double *samples,
                           double *positions, int capacity) {
    char path[1024], magic[32];
    snprintf(path, sizeof path, "%s/%s.case", dir, name);
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 0;
    }
    int ok = truth_token(f, magic, sizeof magic) && strcmp(magic, "qarnevol-check-case") == 0 &&
             truth_token(f, magic, sizeof magic) && strcmp(magic, "1") == 0 &&
             truth_int(f, &c->inputKind) && truth_int(f, &c->n) &&
             truth_int(f, &c->positionCount) && truth_int(f, &c->limitGiven);
    ok = ok && c->n >= 0 && c->n <= capacity && c->positionCount >= 0 &&
         c->positionCount <= c->n;
    ok = ok && truth_double(f, &c->supply) && truth_double(f, &c->reverse) &&
         truth_double(f, &c->invert) && truth_double(f, &c->low) && truth_double(f, &c->high) &&
         truth_double(f, &c->mode360) && truth_double(f, &c->offsetCode) &&
         truth_double(f, &c->gainCode) && truth_doubles(f, c->lin, QARNEVOL_NODES) &&
         truth_double(f, &c->maxError) && truth_doubles(f, samples, c->n) &&
         truth_doubles(f, positions, c->positionCount);
    int ch;
    while ((ch = getc(f)) != EOF && isspace(ch)) {}
    ok = ok && ch == EOF && !ferror(f);
    fclose(f);
    if (!ok) fprintf(stderr, "%s: not a check case of at most %d samples\n", path, capacity);
    return ok;
}

#endif
