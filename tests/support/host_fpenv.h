// A hostile host's floating-point environment, for the unit tests and the
// fuzzers (x86-64 with glibc): its rounding mode, unmasked invalid,
// divide-by-zero and overflow traps, flush-to-zero and denormals-are-zero, x87
// single precision, and a sticky inexact flag in both units. A guarded export
// must give the bits it gives in the default environment and hand this one back
// exactly as it found it.
#ifndef QARNEVOL_TEST_SUPPORT_HOST_FPENV_H
#define QARNEVOL_TEST_SUPPORT_HOST_FPENV_H

#include <fenv.h>  // feenableexcept, fegetexcept: glibc extensions
#include <xmmintrin.h>

namespace qtest {

constexpr unsigned kMxcsrDefault = 0x1F80u;
constexpr unsigned kMxcsrInexactFlag = 0x0020u;
constexpr unsigned kMxcsrFtzDaz = 0x8040u;  // flush-to-zero (bit 15), denormals-are-zero (bit 6)
constexpr int kTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct Host {
    const char *name;
    int round;
    bool traps;
    bool ftzDaz;
    bool x87Single;  // precision control 00: 24-bit significands
};

struct EnvState {
    unsigned mxcsr;
    unsigned short x87Control, x87Status;
    int round, traps, flags;
    bool operator==(const EnvState &o) const {
        return mxcsr == o.mxcsr && x87Control == o.x87Control && x87Status == o.x87Status &&
               round == o.round && traps == o.traps && flags == o.flags;
    }
};

inline EnvState observe() {
    EnvState e{};
    e.mxcsr = _mm_getcsr();
    __asm__ __volatile__("fnstcw %0" : "=m"(e.x87Control));
    __asm__ __volatile__("fnstsw %0" : "=m"(e.x87Status));
    e.round = fegetround();
    e.traps = fegetexcept();
    e.flags = fetestexcept(FE_ALL_EXCEPT);
    return e;
}

inline void enter(const Host &h) {
    fesetround(h.round);
    if (h.traps) feenableexcept(kTraps);
    feraiseexcept(FE_INEXACT);  // glibc raises it in the x87 unit
    _mm_setcsr(_mm_getcsr() | kMxcsrInexactFlag | (h.ftzDaz ? kMxcsrFtzDaz : 0u));
    if (h.x87Single) {
        unsigned short cw;
        __asm__ __volatile__("fnstcw %0" : "=m"(cw));
        cw = static_cast<unsigned short>(cw & ~0x0300u);
        __asm__ __volatile__("fldcw %0" : : "m"(cw));
    }
}

inline void leave() {
    fesetenv(FE_DFL_ENV);
    _mm_setcsr(kMxcsrDefault);
}

}  // namespace qtest

#endif
