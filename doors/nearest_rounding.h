// Every call that computes the warp runs it in round-to-nearest with
// denormals kept, whatever the calling thread has set, and gives the thread
// its own settings back: the warp's bytes are defined by IEEE rounding to
// nearest, and a host may run in another mode (fesetround) or flush
// denormals to zero (as audio and graphics code often does).
//
// The call also runs with every floating-point exception masked, and hands
// back the caller's exception flags as they were, neither cleared nor added
// to: the warp makes NaNs on purpose (a key it leaves to the literal steps)
// and truncates numbers out of range, and a host that traps invalid
// operations, or tests its own flags after the call, must see neither. And
// it runs with the x87 unit's precision at its default, whatever the host
// has set.
#pragma once

#include <cfenv>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#  include <xmmintrin.h>
#  define GLOBEWARP_HAVE_MXCSR 1
#endif

namespace globewarp {

class NearestRounding {
public:
    NearestRounding() {
        // The processor's own register first, before anything changes it.
#if defined(GLOBEWARP_HAVE_MXCSR)
        control_ = _mm_getcsr();
#elif defined(__aarch64__)
        __asm__ volatile("mrs %0, fpcr" : "=r"(control_));
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
        __asm__ volatile("vmrs %0, fpscr" : "=r"(control_));
#endif
        // The whole environment (the x87 unit's too, which libm may use)
        // saved; then the one C prescribes for a program's start: flags
        // clear, round to nearest, every trap off and, on x87, results not
        // shortened (a host may have set the x87 unit to single precision,
        // as some graphics libraries do, which moves 32-bit x86's libm).
        std::fegetenv(&environment_);
        std::fesetenv(FE_DFL_ENV);
        std::fesetround(FE_TONEAREST);
        // Then the register's own bits, whatever the C library's default
        // environment left of them (or of the caller's).
#if defined(GLOBEWARP_HAVE_MXCSR)
        // Rounding control (bits 13-14) to nearest, flush-to-zero (15) and
        // denormals-are-zero (6) off, the flags (0-5) clear, every exception
        // masked (7-12).
        _mm_setcsr((_mm_getcsr() & ~(0x6000u | 0x8000u | 0x0040u | 0x003Fu)) | 0x1F80u);
#elif defined(__aarch64__)
        // FPCR: rounding mode (bits 22-23), flush-to-zero (24), and for half
        // precision (19), and the trap enables (8-12, 15).
        constexpr uint64_t kOurs = (3ull << 22) | (1ull << 24) | (1ull << 19) | 0x9F00ull;
        uint64_t now;
        __asm__ volatile("mrs %0, fpcr" : "=r"(now));
        if ((now & kOurs) != 0) {
            const uint64_t nearest = now & ~kOurs;
            __asm__ volatile("msr fpcr, %0" : : "r"(nearest));
        }
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
        // FPSCR: rounding mode (bits 22-23), flush-to-zero (24), the trap
        // enables (8-12, 15), and the status flags (0-4, 7, 27-31) clear.
        constexpr uint32_t kOurs = (3u << 22) | (1u << 24) | 0x9F00u | 0x1Fu | 0x80u | 0xF8000000u;
        uint32_t now;
        __asm__ volatile("vmrs %0, fpscr" : "=r"(now));
        if ((now & kOurs) != 0) {
            const uint32_t nearest = now & ~kOurs;
            __asm__ volatile("vmsr fpscr, %0" : : "r"(nearest));
        }
#endif
    }

    ~NearestRounding() {
        // The caller's environment as it was, flags included; then its own
        // register whole, for the bits the environment does not carry.
        std::fesetenv(&environment_);
#if defined(GLOBEWARP_HAVE_MXCSR)
        _mm_setcsr(control_);
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(control_));
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
        __asm__ volatile("vmsr fpscr, %0" : : "r"(control_));
#endif
    }

    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    std::fenv_t environment_;
#if defined(GLOBEWARP_HAVE_MXCSR) || (defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__))
    uint32_t control_ = 0;
#elif defined(__aarch64__)
    uint64_t control_ = 0;
#endif
};

} // namespace globewarp
