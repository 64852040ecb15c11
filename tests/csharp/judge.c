/*
 * The C side of the check DLL's C# comparison: each shipped sweep calibrated
 * and judged by the native libraries, every result printed as the bits of its
 * double, one call a line. Judge.cs makes the same calls through the C#
 * declarations of win32/WINDOWS.md; the two outputs must be identical.
 *
 *   judge LIMIT FILE KIND ...     LIMIT: % of full scale; KIND: analog, pwm, sent or raw360
 *   judge truth DIR               the truth set's cases that tests/truth_cases.py made in DIR
 *
 * A truth case is judged with the command's own arguments (its codes, settings,
 * limit and positions), and each plot array printed as one FNV-1a hash of its
 * bits.
 */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "QARNEVOL_Check.h"
#include "truth_case.h"

/* N caps the samples read per sweep file. P = (N - 1) * 8 + 1 = 39993 doubles is the room each of
   the five plot arrays gets. CAP is the number of warning records the checks may write. */
enum { N = 5000, P = (N - 1) * 8 + 1, CAP = 16 };

/* These buffers are shared by judge and judge_truth and overwritten on every call, so each file's
   results are printed before the next file is read. */
static double positions[N], samples[N], work[QARNEVOL_CHECK_WORKSPACE(N)];
static double arrays[5][P];

/* Each double is printed as the 16 hex digits of its bits, so the comparison is exact down to NaN
   payloads and signed zeros. */
static void line(const char *file, const char *what, int rc, const double *v, int n) {
    printf("%s %s %d", file, what, rc);
    for (int i = 0; i < n; ++i) {
        uint64_t u;
        memcpy(&u, &v[i], sizeof u);
        printf(" %016" PRIx64, u);
    }
    putchar('\n');
}

/* A plain decimal as digits / 10^k, correctly rounded as the C# side parses it. */
static double decimal(const char *s, const char **end) {
    /* scale stays -1 until a '.' is seen and then counts the digits after it. For example, "12.50"
       gives m = 1250 and scale = 2, so the result is 1250 / 100. A second '.' or an exponent ends
       the number. */
    int negative = *s == '-', scale = -1;
    long long m = 0;
    if (*s == '-' || *s == '+') ++s;
    for (;; ++s) {
        if (*s == '.' && scale < 0) scale = 0;
        else if (*s >= '0' && *s <= '9') { m = m * 10 + (*s - '0'); if (scale >= 0) ++scale; }
        else break;
    }
    double p = 1.0;
    /* p becomes 10^scale; a scale of -1 or 0 leaves it at 1. */
    for (int k = 0; k < scale; ++k) p *= 10.0;
    *end = s;
    /* The sign is applied after the single division, so "-0" yields -0.0. */
    return negative ? -((double)m / p) : (double)m / p;
}

/* Set once in main from the LIMIT argument and passed as the error limit of every ordinary check. */
static double gLimit;

static int judge(const char *file, const char *kindName) {
    FILE *f = fopen(file, "r");
    char buf[256];
    int n = 0;
    /* A file that cannot be opened, or that has no header line, counts as a failure. */
    if (!f || !fgets(buf, sizeof buf, f)) return 1;
    while (n < N && fgets(buf, sizeof buf, f)) {
        const char *p = buf;
        positions[n] = decimal(p, &p);
        /* A line without a comma after its first number ends the sweep. Its position is stored but
           n is not advanced. */
        if (*p++ != ',') break;
        samples[n++] = decimal(p, &p);
    }
    fclose(f);

    /* Any other name, raw360 included, selects raw input. */
    const int kind = strcmp(kindName, "analog") == 0 ? QARNEVOL_INPUT_ANALOG
                     : strcmp(kindName, "pwm") == 0  ? QARNEVOL_INPUT_PWM
                     : strcmp(kindName, "sent") == 0 ? QARNEVOL_INPUT_SENT
                                                     : QARNEVOL_INPUT_RAW;
    /* The command's levels: 10 % and 90 % of the output type (raw: type 3). */
    const int type = kind == QARNEVOL_INPUT_RAW ? 3 : kind;
    /* Only raw input is calibrated and checked in 360 mode. */
    const double supply = 5.0, mode360 = kind == QARNEVOL_INPUT_RAW ? 1.0 : 0.0;
    const double low = QARNEVOL_PercentToRaw(10.0, type), high = QARNEVOL_PercentToRaw(90.0, type);
    /* codes holds the offset code at [0], the gain code at [1] and the linearization codes after
       them. This lets one line print them all and lets Check take codes[0], codes[1] and codes + 2
       directly. */
    double angle, slope, vals[QARNEVOL_NODES], lo, hi, clampCode, codes[2 + QARNEVOL_NODES];
/* Routes the calibration outputs into that layout. Angle, slope, values and clamps are written but
   never printed. */
#define RES &angle, &codes[0], &slope, &codes[1], vals, codes + 2, &lo, &hi, &clampCode
    int rc = kind == QARNEVOL_INPUT_ANALOG
                 ? QARNEVOL_OneStepCalibration_Analog(samples, n, supply, 0, 0, low, high, 0, RES)
             : kind == QARNEVOL_INPUT_PWM
                 ? QARNEVOL_OneStepCalibration_PWM(samples, n, 0, 0, low, high, 0, RES)
             : kind == QARNEVOL_INPUT_SENT
                 ? QARNEVOL_OneStepCalibration_SENT(samples, n, 0, 0, low, high, 0, RES)
                 : QARNEVOL_OneStepCalibration(type, samples, n, 0, 0, low, high, mode360, RES);
    /* This line is printed whatever rc is, and the checks below still run with the same codes. */
    line(file, "calibrate", rc, codes, 2 + QARNEVOL_NODES);

    /* Each file is checked twice: first with its measured positions, then with a position count of
       0. */
    for (int withPositions = 1; withPositions >= 0; --withPositions) {
        const char *tag = withPositions ? "positions" : "spaced";
        const int count = withPositions ? n : 0;
        double figures[QARNEVOL_CHECK_FIGURES], warnings[CAP * QARNEVOL_WARNING_FIELDS], noise[2];
        rc = QARNEVOL_Check(kind, samples, n, supply, positions, count, 0, 0, low, high, mode360,
                            codes[0], codes[1], codes + 2, 1, gLimit, work,
                            QARNEVOL_CHECK_WORKSPACE(n), figures, warnings, CAP);
        char what[32];
        snprintf(what, sizeof what, "check-%s", tag);
        line(file, what, rc, figures, QARNEVOL_CHECK_FIGURES);
        /* On success this prints the warning count from the figures, capped at CAP because
           warnings holds only CAP records; a figure of 20 prints 16. On failure it prints none. */
        const int records = rc == 0 && figures[QARNEVOL_FIG_WARNINGS] < CAP
                                ? (int)figures[QARNEVOL_FIG_WARNINGS] : rc == 0 ? CAP : 0;
        line(file, "warnings", records, warnings, records * QARNEVOL_WARNING_FIELDS);
        for (int r = 0; r < records; ++r) {
            char text[512];
            /* The record's first field selects the text; judge_truth passes 1 as the first
               argument instead of 0. */
            QARNEVOL_CheckText(0, (int)warnings[r * QARNEVOL_WARNING_FIELDS], text, sizeof text);
            printf("%s warning %s\n", file, text);
        }
        rc = QARNEVOL_CheckNoise(kind, samples, n, supply, positions, count, mode360, work,
                                 QARNEVOL_CHECK_WORKSPACE(n), noise);
        line(file, "noise", rc, noise, 2);
        const int points = QARNEVOL_CHECK_POINTS(n);
        rc = QARNEVOL_CheckPoints(kind, samples, n, supply, positions, count, 0, 0, low, high,
                                  mode360, codes[0], codes[1], codes + 2, work,
                                  QARNEVOL_CHECK_WORKSPACE(n), arrays[0], arrays[1], arrays[2],
                                  arrays[3], arrays[4], points);
        for (int a = 0; a < 5; ++a) {
            /* Only the first, middle and last point are printed; 9 points give indices 0, 4 and 8. */
            const double ends[3] = {arrays[a][0], arrays[a][points / 2], arrays[a][points - 1]};
            line(file, "points", rc, ends, 3);
        }
    }
    return 0;
}

/* Each double's eight bytes are fed lowest byte first, taken by shifts, so the hash does not
   depend on the host's byte order. */
static uint64_t fnv1a(const double *v, int n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < n; ++i) {
        uint64_t u;
        memcpy(&u, &v[i], sizeof u);
        for (int b = 0; b < 8; ++b) {
            h ^= (u >> (8 * b)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

/* Reads one case name per line of DIR/cases.txt. A blank line, an unreadable case or an empty list
   makes the result 1. */
static int judge_truth(const char *dir) {
    char path[1024], entry[512];
    snprintf(path, sizeof path, "%s/cases.txt", dir);
    FILE *list = fopen(path, "r");
    if (!list) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    int cases = 0;
    while (fgets(entry, sizeof entry, list)) {
        char name[16];
        TruthCase c;
        if (sscanf(entry, "%15s", name) != 1 ||
            !truth_case_read(dir, name, &c, samples, positions, N)) {
            fclose(list);
            return 1;
        }
        double figures[QARNEVOL_CHECK_FIGURES], warnings[CAP * QARNEVOL_WARNING_FIELDS], noise[2];
        int rc = QARNEVOL_Check(c.inputKind, samples, c.n, c.supply, positions, c.positionCount,
                                c.reverse, c.invert, c.low, c.high, c.mode360, c.offsetCode,
                                c.gainCode, c.lin, c.limitGiven, c.maxError, work,
                                QARNEVOL_CHECK_WORKSPACE(c.n), figures, warnings, CAP);
        line(name, "check", rc, figures, QARNEVOL_CHECK_FIGURES);
        const int records = rc == 0 && figures[QARNEVOL_FIG_WARNINGS] < CAP
                                ? (int)figures[QARNEVOL_FIG_WARNINGS] : rc == 0 ? CAP : 0;
        line(name, "warnings", records, warnings, records * QARNEVOL_WARNING_FIELDS);
        for (int r = 0; r < records; ++r) {
            char text[512];
            QARNEVOL_CheckText(1, (int)warnings[r * QARNEVOL_WARNING_FIELDS], text, sizeof text);
            printf("%s warning %s\n", name, text);
        }
        rc = QARNEVOL_CheckNoise(c.inputKind, samples, c.n, c.supply, positions, c.positionCount,
                                 c.mode360, work, QARNEVOL_CHECK_WORKSPACE(c.n), noise);
        line(name, "noise", rc, noise, 2);
        const int points = QARNEVOL_CHECK_POINTS(c.n);
        rc = QARNEVOL_CheckPoints(c.inputKind, samples, c.n, c.supply, positions,
                                  c.positionCount, c.reverse, c.invert, c.low, c.high, c.mode360,
                                  c.offsetCode, c.gainCode, c.lin, work,
                                  QARNEVOL_CHECK_WORKSPACE(c.n), arrays[0], arrays[1], arrays[2],
                                  arrays[3], arrays[4], points);
        /* Unlike judge, whole arrays are compared, one hash per array. */
        printf("%s points %d", name, rc);
        for (int a = 0; a < 5; ++a) printf(" %016" PRIx64, fnv1a(arrays[a], points));
        putchar('\n');
        ++cases;
    }
    fclose(list);
    return cases > 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    /* The truth form needs exactly three arguments. */
    if (argc == 3 && strcmp(argv[1], "truth") == 0) return judge_truth(argv[2]);
    /* The program name and LIMIT followed by FILE KIND pairs always make argc even. argc >= 4
       requires at least one pair. */
    if (argc < 4 || argc % 2 != 0) {
        fprintf(stderr, "usage: judge LIMIT FILE KIND ... | judge truth DIR\n");
        return 2;
    }
    const char *end;
    gLimit = decimal(argv[1], &end);
    /* The library version leads the output, so the two outputs also differ if the library versions
       do. */
    const double version = QARNEVOL_CheckGetVersion();
    line("library", "version", 0, &version, 1);
    for (int i = 2; i + 1 < argc; i += 2)
        if (judge(argv[i], argv[i + 1])) return 1;
    return 0;
}
