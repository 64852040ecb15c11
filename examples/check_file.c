/* A host of both libraries: reads a plain file of measured samples (one number a
 * line), calibrates them, judges the calibration against them, and prints every
 * setting with the predicted error, the warnings and the verdict.
 *
 * Usage: check_file FILE [--output raw|analog|pwm|sent] [--supply VOLTS]
 *                        [--low PCT] [--high PCT] [--reverse] [--invert] [--mode360]
 *                        [--max-error PCT]
 * Defaults as the qarnevol command's: raw codes (calibrated as SENT), 5 V, output
 * levels 10 % and 90 %, no limit. Exit status: 0 calibrated (and passed, when a
 * limit is given), 1 refused, 2 bad usage or file, 4 failed or not judged. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QARNEVOL_Check.h"

/* The line buffer below holds this many characters plus the newline and the terminator, so a line
   that fills it without a newline is longer than this. */
#define LINE_MAX_CHARS 80 /* a number needs at most 25; more is not a plain file */
/* Capacity handed to the check for warning records. More warnings can be found than fit; they are
   counted, but only this many are written and printed. */
#define RECORDS 32

/* readSamples never fills more than QARNEVOL_MAX_SAMPLES entries; it refuses the file instead. */
static double samples[QARNEVOL_MAX_SAMPLES];

/* Reads one finite number a line (blank lines skipped) into samples[]; names the
 * line of anything else. Returns the count, or -1. */
static int readSamples(const char *path) {
    FILE *f = fopen(path, "r");
    if (f == NULL) {
        fprintf(stderr, "check_file: %s: %s\n", path, strerror(errno));
        return -1;
    }
    char line[LINE_MAX_CHARS + 2];
    int n = 0, lineNo = 0, bad = 0;
    while (!bad && fgets(line, sizeof line, f) != NULL) {
        ++lineNo;
        const size_t len = strlen(line);
        /* fgets filled the whole buffer without reaching a newline, so the line is too long. For
           example, 80 characters plus '\n' fit (length 81, ending in '\n'), but 81 characters with
           more to follow do not. A last line without a newline that ends exactly at end of file is
           let through by the feof test. */
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(f)) {
            fprintf(stderr, "check_file: %s:%d: line longer than %d characters\n", path,
                    lineNo, LINE_MAX_CHARS);
            bad = 1;
            break;
        }
        char *p = line;
        while (*p == ' ' || *p == '\t') ++p;
        /* Blank and whitespace-only lines add no sample, but lineNo still counts them, so error
           messages name the real line of the file. */
        if (*p == '\n' || *p == '\r' || *p == '\0') continue;
        char *end;
        /* errno is cleared so that an ERANGE seen afterwards can only come from this strtod. */
        errno = 0;
        const double v = strtod(p, &end);
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
        /* The line is refused if nothing parsed, if text other than whitespace follows the number
           ("12 3" stops at '3'), or if the value is out of range. The paired comparison also
           refuses infinities, and NaN, which fails both comparisons. */
        if (end == p || *end != '\0' || errno == ERANGE || !(v > -HUGE_VAL && v < HUGE_VAL)) {
            /* The line ending is cut off so the message quotes only the line's text. */
            line[strcspn(line, "\r\n")] = '\0';
            fprintf(stderr, "check_file: %s:%d: not a number: '%s'\n", path, lineNo, line);
            bad = 1;
        } else if (n == QARNEVOL_MAX_SAMPLES) {
            /* A file with too many samples is refused outright, not cut short. */
            fprintf(stderr, "check_file: %s:%d: more than %d samples; resample first\n", path,
                    lineNo, QARNEVOL_MAX_SAMPLES);
            bad = 1;
        } else {
            samples[n++] = v;
        }
    }
    /* ferror tells a failed read apart from a normal end of file, since fgets returns NULL for
       both. */
    if (!bad && ferror(f)) {
        fprintf(stderr, "check_file: %s: read error\n", path);
        bad = 1;
    }
    fclose(f);
    /* Any failure gives -1, which main turns into exit status 2. */
    return bad ? -1 : n;
}

/* A warning's sentence: its template with the record's fields filled in. */
static void fillSentence(const double *record, char *out, size_t room) {
    char tmpl[512];
    /* Selector 1 asks for the sentence template of the warning whose id is in record[0]. Its
       {sample}, {node}, {flags} and {figure} placeholders stand for record[1] to record[4]. */
    QARNEVOL_CheckText(1, (int)record[0], tmpl, (int)sizeof tmpl);
    size_t used = 0;
    out[0] = '\0';
    /* The loop runs only while used + 1 < room, so there is always space for the terminator; a
       full buffer ends it and the rest of the template is dropped. */
    for (const char *t = tmpl; *t != '\0' && used + 1 < room;) {
        char field[64];
        const char *value = NULL;
        if (strncmp(t, "{sample}", 8) == 0) {
            snprintf(field, sizeof field, "%.0f", record[1]);
            value = field, t += 8;
        } else if (strncmp(t, "{node}", 6) == 0) {
            snprintf(field, sizeof field, "%.0f", record[2]);
            value = field, t += 6;
        } else if (strncmp(t, "{flags}", 7) == 0) {
            const int flags = (int)record[3];
            /* A negative flags field means no setting helps. Otherwise bit 0 is reverse and bit 1
               is invert, so 3 gives "reverse on, invert on". */
            if (flags < 0)
                snprintf(field, sizeof field, "none with these levels");
            else
                snprintf(field, sizeof field, "reverse %s, invert %s", flags & 1 ? "on" : "off",
                         flags & 2 ? "on" : "off");
            value = field, t += 7;
        } else if (strncmp(t, "{figure}", 8) == 0) {
            snprintf(field, sizeof field, "%.6g", record[4]);
            value = field, t += 8;
        }
        if (value != NULL) {
            /* snprintf returns the length it wanted, not what it wrote. With room 10, used 8 and
               value "12345", it writes one character and returns 5, so used becomes 13; it is
               clamped to 9, which ends the loop. */
            used += (size_t)snprintf(out + used, room - used, "%s", value);
            if (used >= room) used = room - 1;
        } else {
            /* Text that does not start a known placeholder, an unknown "{...}" included, is copied
               one character at a time. */
            out[used++] = *t++;
            out[used] = '\0';
        }
    }
}

static int usage(void) {
    fprintf(stderr, "usage: check_file FILE [--output raw|analog|pwm|sent] [--supply VOLTS] "
                    "[--low PCT] [--high PCT] [--reverse] [--invert] [--mode360] "
                    "[--max-error PCT]\n");
    return 2;
}

/* A number option's value, or NaN (refused by the caller or the library). */
static double number(const char *s) {
    char *end;
    const double v = strtod(s, &end);
    /* The whole argument must parse, so "5V" and "" both give NaN. Unlike readSamples, no
       surrounding whitespace is allowed. */
    return end != s && *end == '\0' ? v : NAN;
}

int main(int argc, char **argv) {
    const char *path = NULL, *output = "raw";
    double supply = 5.0, lowPct = 10.0, highPct = 90.0, maxError = 0.0;
    double reverse = 0.0, invert = 0.0, mode360 = 0.0;
    int limitGiven = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        /* An option that takes a value but comes last fails all the value branches below and ends
           in usage(). */
        const int hasValue = i + 1 < argc;
        if (strcmp(a, "--reverse") == 0) reverse = 1.0;
        else if (strcmp(a, "--invert") == 0) invert = 1.0;
        else if (strcmp(a, "--mode360") == 0) mode360 = 1.0;
        else if (strcmp(a, "--output") == 0 && hasValue) output = argv[++i];
        else if (strcmp(a, "--supply") == 0 && hasValue) supply = number(argv[++i]);
        else if (strcmp(a, "--low") == 0 && hasValue) lowPct = number(argv[++i]);
        else if (strcmp(a, "--high") == 0 && hasValue) highPct = number(argv[++i]);
        else if (strcmp(a, "--max-error") == 0 && hasValue) {
            maxError = number(argv[++i]);
            /* The limit counts as given even when its value parsed to NaN; judging that value is
               left to the library. */
            limitGiven = 1;
        } else if (a[0] != '-' && path == NULL) path = a;
        else return usage();
    }
    /* The input kind and the output type whose percent scale the levels are on. */
    int kind, type;
    /* Raw codes are calibrated on type 3's percent scale, the same type as SENT, but they stay a
       separate input kind for the check. */
    if (strcmp(output, "raw") == 0) kind = QARNEVOL_INPUT_RAW, type = 3;
    else if (strcmp(output, "analog") == 0) kind = QARNEVOL_INPUT_ANALOG, type = 1;
    else if (strcmp(output, "pwm") == 0) kind = QARNEVOL_INPUT_PWM, type = 2;
    else if (strcmp(output, "sent") == 0) kind = QARNEVOL_INPUT_SENT, type = 3;
    else return usage();
    /* A file is required, and it is looked for only after every option has been read. */
    if (path == NULL) return usage();

    const int n = readSamples(path);
    if (n < 0) return 2;
    /* Both levels go from percent to raw codes on the chosen type's scale; the calibration and the
       check get the same converted values. */
    const double low = QARNEVOL_PercentToRaw(lowPct, type);
    const double high = QARNEVOL_PercentToRaw(highPct, type);

    double angle, offset, slope, gain, values[QARNEVOL_NODES], codes[QARNEVOL_NODES];
    double clampLow, clampHigh, clampCode;
    int rc;
    /* Analog, PWM and SENT go through their front-end exports; raw codes go through the generic
       driver with type 3. Only the analog front end is given the supply. */
    switch (kind) {
    case QARNEVOL_INPUT_ANALOG:
        rc = QARNEVOL_OneStepCalibration_Analog(samples, n, supply, reverse, invert, low, high,
            mode360, &angle, &offset, &slope, &gain, values, codes, &clampLow, &clampHigh,
            &clampCode);
        break;
    case QARNEVOL_INPUT_PWM:
        rc = QARNEVOL_OneStepCalibration_PWM(samples, n, reverse, invert, low, high, mode360,
            &angle, &offset, &slope, &gain, values, codes, &clampLow, &clampHigh, &clampCode);
        break;
    case QARNEVOL_INPUT_SENT:
        rc = QARNEVOL_OneStepCalibration_SENT(samples, n, reverse, invert, low, high, mode360,
            &angle, &offset, &slope, &gain, values, codes, &clampLow, &clampHigh, &clampCode);
        break;
    default:
        rc = QARNEVOL_OneStepCalibration(type, samples, n, reverse, invert, low, high, mode360,
            &angle, &offset, &slope, &gain, values, codes, &clampLow, &clampHigh, &clampCode);
    }
    char meaning[128];
    printf("libraries        %.2f, check %.2f\n", QARNEVOL_GetDllVersion(),
           QARNEVOL_CheckGetVersion());
    printf("samples          %d, %s\n", n, output);
    if (rc != QARNEVOL_OK) {
        /* Selector 2 turns a result code into its meaning; the same buffer serves both failure
           messages. */
        QARNEVOL_CheckText(2, rc, meaning, (int)sizeof meaning);
        fprintf(stderr, "check_file: not calibrated (%d): %s\n", rc, meaning);
        return 1;
    }
    printf("offset angle     %.10g deg\n", angle);
    printf("offset code      %.0f\n", offset);
    printf("slope            %.10g\n", slope);
    printf("gain code        %.0f\n", gain);
    printf("linearization    ");
    /* Whole numbers, some of them -0.0: printed as ints, they read 0. */
    for (int k = 0; k < QARNEVOL_NODES; ++k) printf("%5d", (int)values[k]);
    printf("\nlinear. codes    ");
    /* The linearization codes are cast to int the same way. */
    for (int k = 0; k < QARNEVOL_NODES; ++k) printf("%5d", (int)codes[k]);
    printf("\nclamps           %.10g %% .. %.10g %%, code %.0f\n", clampLow, clampHigh,
           clampCode);

    /* The workspace is the caller's: QARNEVOL_CHECK_WORKSPACE(n) doubles. */
    double *workspace = malloc(sizeof(double) * (size_t)QARNEVOL_CHECK_WORKSPACE(n));
    /* The records array holds RECORDS records of QARNEVOL_WARNING_FIELDS doubles each, laid end to
       end. */
    double figures[QARNEVOL_CHECK_FIGURES], records[RECORDS * QARNEVOL_WARNING_FIELDS];
    /* On an allocation failure the program exits with 2 before the check runs. */
    if (workspace == NULL) {
        fprintf(stderr, "check_file: out of memory\n");
        return 2;
    }
    /* No positions are passed (NULL, count 0). The check judges the offset, gain and linearization
       codes just computed, with the same levels and flags, and is told the workspace size that was
       actually allocated. */
    rc = QARNEVOL_Check(kind, samples, n, supply, NULL, 0, reverse, invert, low, high, mode360,
        offset, gain, codes, limitGiven, maxError, workspace, QARNEVOL_CHECK_WORKSPACE(n),
        figures, records, RECORDS);
    /* The workspace is freed as soon as the check returns, because every result is in figures and
       records. */
    free(workspace);
    if (rc != QARNEVOL_OK) {
        QARNEVOL_CheckText(2, rc, meaning, (int)sizeof meaning);
        fprintf(stderr, "check_file: not judged (%d): %s\n", rc, meaning);
        return 1;
    }
    /* Indexed by kind, so the order of these units must follow the values of the QARNEVOL_INPUT_
       constants. */
    static const char *const units[] = {"codes", "mV", "% duty", "SENT steps"};
    printf("error before     %.6g %% at %.6g %% of travel, rms %.6g %%\n",
           figures[QARNEVOL_FIG_BEFORE_MAX], figures[QARNEVOL_FIG_BEFORE_AT],
           figures[QARNEVOL_FIG_BEFORE_RMS]);
    printf("error after      %.6g %% at %.6g %% of travel, rms %.6g %%\n",
           figures[QARNEVOL_FIG_AFTER_MAX], figures[QARNEVOL_FIG_AFTER_AT],
           figures[QARNEVOL_FIG_AFTER_RMS]);
    printf("uncertainty      %.6g %%\n", figures[QARNEVOL_FIG_UNCERTAINTY]);
    printf("noise            %.6g %s (%.6g %% of full scale)\n", figures[QARNEVOL_FIG_NOISE],
           units[kind], figures[QARNEVOL_FIG_NOISE_PERCENT]);

    /* The verdict figure indexes verdicts[] below, so it must be 0 to 3. */
    const int verdict = (int)figures[QARNEVOL_FIG_VERDICT];
    static const char *const verdicts[] = {"none", "pass", "fail", "not judged"};
    if (limitGiven)
        printf("verdict          %s (limit %.6g %%)\n", verdicts[verdict], maxError);
    else
        printf("verdict          none (no --max-error)\n");
    /* found can exceed RECORDS, but only the first RECORDS records were written, so the loop stops
       there. */
    const int found = (int)figures[QARNEVOL_FIG_WARNINGS];
    for (int w = 0; w < found && w < RECORDS; ++w) {
        const double *record = records + w * QARNEVOL_WARNING_FIELDS;
        char name[64], sentence[1024];
        /* Selector 0 gives the warning's short name for its id. */
        QARNEVOL_CheckText(0, (int)record[0], name, (int)sizeof name);
        fillSentence(record, sentence, sizeof sentence);
        printf("warning          %s: %s\n", name, sentence);
    }
    /* Warnings beyond the capacity are reported only as a count. */
    if (found > RECORDS) printf("warning          ... and %d more\n", found - RECORDS);
    /* Only a fail or not-judged verdict gives 4. Without --max-error the verdict is none, so a
       calibration that completed exits 0. */
    return verdict == QARNEVOL_VERDICT_FAIL || verdict == QARNEVOL_VERDICT_NOT_JUDGED ? 4 : 0;
}
