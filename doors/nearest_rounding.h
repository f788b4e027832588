// Every call that computes the warp runs it in round-to-nearest with
// denormals kept, whatever the calling thread has set, and gives the thread
// its own settings back: the warp's bytes are defined by IEEE rounding to
// nearest, and a host may run in another mode (fesetround) or flush
// denormals to zero (as audio and graphics code often does).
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
    NearestRounding() : rounding_(std::fegetround()) {
        if (rounding_ != FE_TONEAREST) std::fesetround(FE_TONEAREST); // the x87 unit's too, which libm may use
#if defined(GLOBEWARP_HAVE_MXCSR)
        // Rounding control (bits 13-14), flush-to-zero (15), denormals-are-zero (6).
        control_ = _mm_getcsr();
        constexpr unsigned kOurs = 0x6000u | 0x8000u | 0x0040u;
        if ((control_ & kOurs) != 0) _mm_setcsr(control_ & ~kOurs);
#elif defined(__aarch64__)
        // FPCR: rounding mode (bits 22-23), flush-to-zero (24), and for half
        // precision (19).
        __asm__ volatile("mrs %0, fpcr" : "=r"(control_));
        constexpr uint64_t kOurs = (3ull << 22) | (1ull << 24) | (1ull << 19);
        if ((control_ & kOurs) != 0) {
            const uint64_t nearest = control_ & ~kOurs;
            __asm__ volatile("msr fpcr, %0" : : "r"(nearest));
        }
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
        // FPSCR: rounding mode (bits 22-23) and flush-to-zero (24).
        __asm__ volatile("vmrs %0, fpscr" : "=r"(control_));
        constexpr uint32_t kOurs = (3u << 22) | (1u << 24);
        if ((control_ & kOurs) != 0) {
            const uint32_t nearest = control_ & ~kOurs;
            __asm__ volatile("vmsr fpscr, %0" : : "r"(nearest));
        }
#endif
    }

    ~NearestRounding() {
#if defined(GLOBEWARP_HAVE_MXCSR)
        // The caller's control bits, and the exception flags as the call left them.
        _mm_setcsr((control_ & ~0x3Fu) | (_mm_getcsr() & 0x3Fu));
#elif defined(__aarch64__)
        __asm__ volatile("msr fpcr, %0" : : "r"(control_));
#elif defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__)
        // The caller's control bits, and the status flags (bits 0-4, 7, 27-31) as the call left them.
        uint32_t now;
        __asm__ volatile("vmrs %0, fpscr" : "=r"(now));
        constexpr uint32_t kStatus = 0x1Fu | 0x80u | 0xF8000000u;
        const uint32_t restored = (control_ & ~kStatus) | (now & kStatus);
        __asm__ volatile("vmsr fpscr, %0" : : "r"(restored));
#endif
        if (rounding_ != FE_TONEAREST) std::fesetround(rounding_);
    }

    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int rounding_;
#if defined(GLOBEWARP_HAVE_MXCSR) || (defined(__arm__) && defined(__ARM_FP) && !defined(__SOFTFP__))
    uint32_t control_ = 0;
#elif defined(__aarch64__)
    uint64_t control_ = 0;
#endif
};

} // namespace globewarp
