/*
 * The check library's five exports as a table of function pointers, filled
 * from QARNEVOL_Check_32.dll or _64.dll by the exported names, or from the
 * linked native library, as api_table.h does for the calibration library.
 * The table is a copy of win32/QARNEVOL_Check_32.def (the home of the list):
 * qarnevol_check_api_load holds it to the DLL, by name and by ordinal, and the
 * export test holds the DLL to the .def.
 */
#ifndef QARNEVOL_TESTS_WIN32_CHECK_API_H
#define QARNEVOL_TESTS_WIN32_CHECK_API_H

#include <stdio.h>

#include "QARNEVOL_Check.h"
#include "api_table.h"

typedef struct QarnevolCheckApi {
    __typeof__(&QARNEVOL_Check) Check;
    __typeof__(&QARNEVOL_CheckGetVersion) CheckGetVersion;
    __typeof__(&QARNEVOL_CheckNoise) CheckNoise;
    __typeof__(&QARNEVOL_CheckPoints) CheckPoints;
    __typeof__(&QARNEVOL_CheckText) CheckText;
} QarnevolCheckApi;

#if defined(_WIN32) && !defined(_WIN64)
#define QARNEVOL_CHECK_DLL_FILE "QARNEVOL_Check_32.dll"
#else
#define QARNEVOL_CHECK_DLL_FILE "QARNEVOL_Check_64.dll"
#endif

enum { QC_Check, QC_CheckGetVersion, QC_CheckNoise, QC_CheckPoints, QC_CheckText, QC_COUNT };

static const QarnevolExport kCheckExports[QC_COUNT] = {
    QX_EXPORT(QARNEVOL_Check, 120, 1),
    QX_EXPORT(QARNEVOL_CheckGetVersion, 0, 2),
    QX_EXPORT(QARNEVOL_CheckNoise, 48, 3),
    QX_EXPORT(QARNEVOL_CheckPoints, 120, 4),
    QX_EXPORT(QARNEVOL_CheckText, 16, 5),
};

static inline void *qarnevol_check_slot(QarnevolCheckApi *api, int k) {
    void *slots[QC_COUNT] = {&api->Check, &api->CheckGetVersion, &api->CheckNoise,
                             &api->CheckPoints, &api->CheckText};
    return slots[k];
}

#ifdef _WIN32
/* Resolves every export by its exported name, which must be the export of its
 * ordinal, with nothing exported past the last ordinal. Returns NULL, or what
 * is wrong (in a static buffer). */
static inline const char *qarnevol_check_api_load(HMODULE dll, QarnevolCheckApi *api) {
    static char why[160];
    for (int k = 0; k < QC_COUNT; ++k) {
        FARPROC p = GetProcAddress(dll, kCheckExports[k].symbol);
        FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(kCheckExports[k].ordinal));
        if (!p || p != byOrdinal) {
            snprintf(why, sizeof why, "%s is not exported at ordinal %u",
                     kCheckExports[k].symbol, kCheckExports[k].ordinal);
            return why;
        }
        memcpy(qarnevol_check_slot(api, k), &p, sizeof p);
    }
    if (GetProcAddress(dll, MAKEINTRESOURCEA(QC_COUNT + 1))) {
        snprintf(why, sizeof why, "ordinal %d is exported", QC_COUNT + 1);
        return why;
    }
    return NULL;
}
#else
static inline void qarnevol_check_api_link(QarnevolCheckApi *api) {
    api->Check = QARNEVOL_Check;
    api->CheckGetVersion = QARNEVOL_CheckGetVersion;
    api->CheckNoise = QARNEVOL_CheckNoise;
    api->CheckPoints = QARNEVOL_CheckPoints;
    api->CheckText = QARNEVOL_CheckText;
}
#endif

#endif
