/*
 * The eleven exports as a table of function pointers, filled either from the
 * DLL by its exported names (Windows hosts, 32- or 64-bit) or from the linked
 * library (the native reference build), so that one host source serves all.
 */
#ifndef QARNEVOL_TESTS_WIN32_API_TABLE_H
#define QARNEVOL_TESTS_WIN32_API_TABLE_H

#include "QARNEVOL_OneStepCalibration.h"

typedef struct QarnevolApi {
    __typeof__(&QARNEVOL_Clamps) Clamps;
    __typeof__(&QARNEVOL_Correction) Correction;
    __typeof__(&QARNEVOL_GetDllVersion) GetDllVersion;
    __typeof__(&QARNEVOL_Offset_Slope) Offset_Slope;
    __typeof__(&QARNEVOL_OneStepCalibration) OneStepCalibration;
    __typeof__(&QARNEVOL_OneStepCalibration_Analog) OneStepCalibration_Analog;
    __typeof__(&QARNEVOL_OneStepCalibration_PWM) OneStepCalibration_PWM;
    __typeof__(&QARNEVOL_OneStepCalibration_SENT) OneStepCalibration_SENT;
    __typeof__(&QARNEVOL_PercentToRaw) PercentToRaw;
    __typeof__(&QARNEVOL_Pos0_Pos1) Pos0_Pos1;
    __typeof__(&QARNEVOL_RawToPercent) RawToPercent;
} QarnevolApi;

/* The export table in ordinal order: the name as exported, its ordinal, and
 * for the 32-bit DLL the bytes of arguments (the number after the "@" of its
 * __stdcall-decorated name). The x64 DLL exports the plain names, at the same
 * ordinals. The module-definition files are the home of this list; the hosts
 * check this table against the DLL built from them. */
typedef struct QarnevolExport {
    const char *name;      /* undecorated */
    const char *symbol;    /* as exported */
    unsigned argBytes;
    unsigned ordinal;
} QarnevolExport;

#if defined(_WIN32) && !defined(_WIN64)
#define QX_DECORATED 1
#define QX_EXPORT(name, bytes, ordinal) {#name, "_" #name "@" #bytes, bytes, ordinal}
#define QARNEVOL_DLL_FILE "QARNEVOL_OneStepCalibration_32.dll"
#else
#define QX_DECORATED 0
#define QX_EXPORT(name, bytes, ordinal) {#name, #name, bytes, ordinal}
#define QARNEVOL_DLL_FILE "QARNEVOL_OneStepCalibration_64.dll"
#endif

enum {
    QX_Clamps,
    QX_Correction,
    QX_GetDllVersion,
    QX_Offset_Slope,
    QX_OneStepCalibration,
    QX_OneStepCalibration_Analog,
    QX_OneStepCalibration_PWM,
    QX_OneStepCalibration_SENT,
    QX_PercentToRaw,
    QX_Pos0_Pos1,
    QX_RawToPercent,
    QX_COUNT
};

static const QarnevolExport kQarnevolExports[QX_COUNT] = {
    QX_EXPORT(QARNEVOL_Clamps, 28, 1),
    QX_EXPORT(QARNEVOL_Correction, 48, 2),
    QX_EXPORT(QARNEVOL_GetDllVersion, 0, 3),
    QX_EXPORT(QARNEVOL_Offset_Slope, 64, 4),
    QX_EXPORT(QARNEVOL_OneStepCalibration, 88, 5),
    QX_EXPORT(QARNEVOL_OneStepCalibration_Analog, 92, 6),
    QX_EXPORT(QARNEVOL_OneStepCalibration_PWM, 84, 7),
    QX_EXPORT(QARNEVOL_OneStepCalibration_SENT, 84, 8),
    QX_EXPORT(QARNEVOL_PercentToRaw, 12, 9),
    QX_EXPORT(QARNEVOL_Pos0_Pos1, 60, 10),
    QX_EXPORT(QARNEVOL_RawToPercent, 12, 11),
};

/* Where slot k of the table lies, in the order of the enum above. Slots are
 * written with memcpy, which may store any pointer's bytes into any object. */
static inline void *qarnevol_api_slot(QarnevolApi *api, int k) {
    void *slots[QX_COUNT] = {
        &api->Clamps, &api->Correction, &api->GetDllVersion, &api->Offset_Slope,
        &api->OneStepCalibration, &api->OneStepCalibration_Analog,
        &api->OneStepCalibration_PWM, &api->OneStepCalibration_SENT, &api->PercentToRaw,
        &api->Pos0_Pos1, &api->RawToPercent,
    };
    return slots[k];
}

#include <stdint.h>
#include <string.h>

/* A double's bits and back, for comparisons that tell -0.0 from 0.0 and NaN
 * payloads apart. */
static inline uint64_t bits_of(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

static inline double from_bits(uint64_t u) {
    double v;
    memcpy(&v, &u, sizeof v);
    return v;
}

#ifdef _WIN32
#include <windows.h>

/* Resolves every export by its exported name; returns the index of the first
 * one missing, or -1 when all were found. */
static inline int qarnevol_api_load(HMODULE dll, QarnevolApi *api) {
    for (int k = 0; k < QX_COUNT; ++k) {
        FARPROC p = GetProcAddress(dll, kQarnevolExports[k].symbol);
        if (!p) return k;
        memcpy(qarnevol_api_slot(api, k), &p, sizeof p);
    }
    return -1;
}
#else
static inline void qarnevol_api_link(QarnevolApi *api) {
    api->Clamps = QARNEVOL_Clamps;
    api->Correction = QARNEVOL_Correction;
    api->GetDllVersion = QARNEVOL_GetDllVersion;
    api->Offset_Slope = QARNEVOL_Offset_Slope;
    api->OneStepCalibration = QARNEVOL_OneStepCalibration;
    api->OneStepCalibration_Analog = QARNEVOL_OneStepCalibration_Analog;
    api->OneStepCalibration_PWM = QARNEVOL_OneStepCalibration_PWM;
    api->OneStepCalibration_SENT = QARNEVOL_OneStepCalibration_SENT;
    api->PercentToRaw = QARNEVOL_PercentToRaw;
    api->Pos0_Pos1 = QARNEVOL_Pos0_Pos1;
    api->RawToPercent = QARNEVOL_RawToPercent;
}
#endif

#endif
