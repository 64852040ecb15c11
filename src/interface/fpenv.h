// Every export computes in round-to-nearest with all floating-point exceptions
// masked, whatever the host has set, and hands the host's environment back as it
// was, control and status alike. Hosts do change it: some unmask exceptions, some
// lower the x87 precision, and some results here rely on a division by zero
// giving infinity.
//
// Each build guards the units its code runs on. On x86-64 Linux that is the SSE
// unit alone: the library contains no x87 instruction (a test disassembles it),
// and the C library's functions it calls compute in SSE and integer registers.
// Windows builds, 32- and 64-bit alike, also guard the x87: mingw's runtime
// computes fmod there. On 32-bit x86 the x87 also carries every double result.
#ifndef QARNEVOL_INTERFACE_FPENV_H
#define QARNEVOL_INTERFACE_FPENV_H

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace qarnevol {

class FpEnvGuard {
public:
#if defined(__i386__) || defined(__x86_64__)
    FpEnvGuard() : mxcsr_(_mm_getcsr()) {
        _mm_setcsr(0x1F80u);  // all exceptions masked, nearest, no flush-to-zero
#if defined(_WIN32) || defined(__i386__)
        // Both units by hand: some C runtimes' feholdexcept covers only the x87 on
        // 32-bit x86, while the arithmetic runs on SSE. fnstenv stores control,
        // status and tag words and masks every x87 exception.
        __asm__ __volatile__("fnstenv %0" : "=m"(x87_) : : "memory");
        const unsigned short cw = 0x037Fu;  // masked, nearest, 64-bit precision
        __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
#endif
    }
    ~FpEnvGuard() {
#if defined(_WIN32) || defined(__i386__)
        // fldenv restores the status flags without raising anything, unlike an
        // update that would re-raise our flags in the host. The register stack
        // itself is left as it is now: on 32-bit x86 a double result already sits
        // in st(0) when this runs, so the stack top (status bits 11..13) and the
        // tag word are taken from the present state, not the saved one.
        struct { unsigned int words[7]; } now;
        __asm__ __volatile__("fnstenv %0" : "=m"(now) : : "memory");
        x87_.words[1] = (x87_.words[1] & ~0x3800u) | (now.words[1] & 0x3800u);
        x87_.words[2] = now.words[2];
        __asm__ __volatile__("fldenv %0" : : "m"(x87_) : "memory");
#endif
        _mm_setcsr(mxcsr_);
    }

private:
    unsigned int mxcsr_;
#if defined(_WIN32) || defined(__i386__)
    struct { unsigned int words[7]; } x87_;  // the 28-byte x87 environment
#endif
#else
    FpEnvGuard() {
        std::feholdexcept(&env_);
        std::fesetround(FE_TONEAREST);
    }
    ~FpEnvGuard() { std::fesetenv(&env_); }

private:
    std::fenv_t env_;
#endif
public:
    FpEnvGuard(const FpEnvGuard &) = delete;
    FpEnvGuard &operator=(const FpEnvGuard &) = delete;
};

}  // namespace qarnevol

#endif
