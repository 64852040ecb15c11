/* The Windows hosts' failure counter: a failed check prints where and why and
 * the run goes on, so that one run reports every difference. */
#ifndef QARNEVOL_TESTS_WIN32_HOST_CHECK_H
#define QARNEVOL_TESTS_WIN32_HOST_CHECK_H

#include <stdio.h>

static int gFailures;

#define CHECK(cond, ...)                                                  \
    do {                                                                  \
        if (!(cond)) {                                                    \
            ++gFailures;                                                  \
            fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
            fprintf(stderr, __VA_ARGS__);                                 \
            fputc('\n', stderr);                                          \
        }                                                                 \
    } while (0)

#endif
