// The fast route's SSE2 primitive set, four keys at a time: singles in one
// register, doubles in two. Its reciprocal square root estimate is the
// processor's, within 1.5 * 2^-12 (documented; 2^-11 assumed); two Newton steps
// suffice.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

struct Sse2Primitives {
    static constexpr int kKeys = 4;
    static constexpr int kNewtonSteps = 2;
    using Floats = __m128;
    struct Doubles { __m128d lo, hi; }; // keys 0-1, 2-3
    using Ints = __m128i;

    static Floats SetF(float x) { return _mm_set1_ps(x); }
    static Doubles SetD(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
    static Floats KeyColumns(int32_t x0) { return _mm_cvtepi32_ps(_mm_setr_epi32(x0, x0 + 1, x0 + 2, x0 + 3)); }
    static Floats AddF(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats SubF(Floats a, Floats b) { return _mm_sub_ps(a, b); }
    static Floats MulF(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats DivF(Floats a, Floats b) { return _mm_div_ps(a, b); }
    static Floats SqrtF(Floats a) { return _mm_sqrt_ps(a); }
    static Doubles AddD(Doubles a, Doubles b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static Doubles SubD(Doubles a, Doubles b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    static Doubles MulD(Doubles a, Doubles b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
    static Doubles Widen(Floats a) { return {_mm_cvtps_pd(a), _mm_cvtps_pd(_mm_movehl_ps(a, a))}; }
    static Floats Narrow(Doubles a) { return _mm_movelh_ps(_mm_cvtpd_ps(a.lo), _mm_cvtpd_ps(a.hi)); }
    static Doubles RsqrtSeed(Doubles, Floats af) { return Widen(_mm_rsqrt_ps(af)); }

    // All-ones (a NaN) in each lane whose p lies within kTieUlps of a tie
    // between two singles. The dropped bits all sit in the lane's low word.
    static __m128d NearTie(__m128d p) {
        const __m128i dropped = _mm_and_si128(_mm_castpd_si128(p), _mm_set1_epi32(0x1FFFFFFF));
        const __m128i offset = _mm_sub_epi32(dropped, _mm_set1_epi32((1 << 28) - kTieUlps));
        const __m128i tie = _mm_and_si128(_mm_cmpgt_epi32(offset, _mm_set1_epi32(-1)),
                                          _mm_cmplt_epi32(offset, _mm_set1_epi32(2 * kTieUlps + 1)));
        return _mm_castsi128_pd(_mm_shuffle_epi32(tie, _MM_SHUFFLE(2, 2, 0, 0)));
    }
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        return {_mm_or_pd(value.lo, NearTie(p.lo)), _mm_or_pd(value.hi, NearTie(p.hi))};
    }

    // Out of range and NaN lanes truncate to INT32_MIN, which is kUndecided.
    static __m128i DecideTwo(__m128d t, __m128d e) {
        const __m128i lo = _mm_cvttpd_epi32(_mm_sub_pd(t, e));
        const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(t, e));
        const __m128i same = _mm_cmpeq_epi32(lo, hi);
        return _mm_or_si128(_mm_and_si128(same, lo), _mm_andnot_si128(same, _mm_set1_epi32(kUndecided)));
    }
    static Ints Decide(Doubles t, Doubles e) { return _mm_unpacklo_epi64(DecideTwo(t.lo, e.lo), DecideTwo(t.hi, e.hi)); }
    static void Store(int32_t* out, Ints a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a); }
};

} // namespace
} // namespace globewarp::fast
