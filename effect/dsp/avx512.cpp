// The fast warp's AVX-512 kernel: the shared arithmetic (sphere_core.h) over
// the AVX-512 primitive set, sixteen keys at a time, and the pixels of sixteen
// keys gathered and stored as whole runs. Compiled with AVX-512 (F, BW, DQ,
// VL) enabled and entered only on processors that have them.

#include "effect/float_steps.h"

#if !defined(__x86_64__) && !defined(_M_X64)
#  error "the AVX-512 kernel is for 64-bit x86 only"
#endif

#include <immintrin.h>

#include "effect/sphere_core.h"
#include "effect/sphere_fast_internal.h"
#include "effect/dsp/wide_run_loop.h"

namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE {
namespace {

// The AVX-512 primitive set, sixteen keys at a time: singles in one register,
// doubles in two. Its reciprocal square root estimate is the 14-bit one
// (within 2^-14); two Newton steps refine it beyond what the bound assumes.
struct Avx512Primitives {
    static constexpr int kKeys = 16;
    static constexpr int kNewtonSteps = 2;
    using Floats = __m512;
    struct Doubles { __m512d lo, hi; }; // keys 0-7, 8-15
    using Ints = __m512i;

    static Floats SetF(float x) { return _mm512_set1_ps(x); }
    static Doubles SetD(double x) { return {_mm512_set1_pd(x), _mm512_set1_pd(x)}; }
    static Floats KeyColumns(int32_t x0) {
        return _mm512_cvtepi32_ps(_mm512_add_epi32(
            _mm512_set1_epi32(x0), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    }
    static Floats AddF(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    static Floats SubF(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    static Floats MulF(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Floats DivF(Floats a, Floats b) { return _mm512_div_ps(a, b); }
    static Floats SqrtF(Floats a) { return _mm512_sqrt_ps(a); }
    static Doubles AddD(Doubles a, Doubles b) { return {_mm512_add_pd(a.lo, b.lo), _mm512_add_pd(a.hi, b.hi)}; }
    static Doubles SubD(Doubles a, Doubles b) { return {_mm512_sub_pd(a.lo, b.lo), _mm512_sub_pd(a.hi, b.hi)}; }
    static Doubles MulD(Doubles a, Doubles b) { return {_mm512_mul_pd(a.lo, b.lo), _mm512_mul_pd(a.hi, b.hi)}; }
    static Doubles Widen(Floats a) {
        return {_mm512_cvtps_pd(_mm512_castps512_ps256(a)), _mm512_cvtps_pd(_mm512_extractf32x8_ps(a, 1))};
    }
    static Floats Narrow(Doubles a) {
        return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(a.lo)), _mm512_cvtpd_ps(a.hi), 1);
    }
    // The estimate of the double itself: no conversions.
    static Doubles RsqrtSeed(Doubles a, Floats) { return {_mm512_rsqrt14_pd(a.lo), _mm512_rsqrt14_pd(a.hi)}; }

    // NaN where p lies within kTieUlps of a tie between two singles.
    static __m512d PoisonTie(__m512d value, __m512d p) {
        const __m512i dropped = _mm512_and_si512(_mm512_castpd_si512(p), _mm512_set1_epi64(0x1FFFFFFF));
        const __m512i offset = _mm512_sub_epi64(dropped, _mm512_set1_epi64((1 << 28) - kTieUlps));
        const __mmask8 tie = _mm512_cmplt_epu64_mask(offset, _mm512_set1_epi64(2 * kTieUlps + 1));
        return _mm512_mask_mov_pd(value, tie, _mm512_set1_pd(__builtin_nan("")));
    }
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        return {PoisonTie(value.lo, p.lo), PoisonTie(value.hi, p.hi)};
    }

    // Out of range and NaN lanes truncate to INT32_MIN, which is kUndecided.
    static __m256i DecideEight(__m512d t, __m512d e) {
        const __m256i lo = _mm512_cvttpd_epi32(_mm512_sub_pd(t, e));
        const __m256i hi = _mm512_cvttpd_epi32(_mm512_add_pd(t, e));
        return _mm256_mask_mov_epi32(_mm256_set1_epi32(kUndecided), _mm256_cmpeq_epi32_mask(lo, hi), lo);
    }
    static Ints Decide(Doubles t, Doubles e) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(DecideEight(t.lo, e.lo)), DecideEight(t.hi, e.hi), 1);
    }
};

// The kernel's loads and stores, for the row loop of wide_run_loop.h: the
// offsets of a run's sources, asked for ahead, then gathered and stored.
struct Avx512Runs {
    static constexpr int32_t kBlockRuns = 32; // runs solved, and their sources asked for, ahead of their stores

    struct Row {
        CoreRow<Avx512Primitives> core;
        __m512i width, height, stride, three;
    };

    static Row MakeRow(const Picture& pic, float dy) {
        return {MakeCoreRow<Avx512Primitives>(pic.circle, dy), _mm512_set1_epi32(pic.width),
                _mm512_set1_epi32(pic.height), _mm512_set1_epi32(pic.rowStride), _mm512_set1_epi32(3)};
    }

    struct Axis {
        __m512i part;
        __mmask16 usable, open;
    };

    static Axis MakeAxis(__m512i v, __m512i limit, __m512i scale) {
        // kUndecided is negative, so it is never usable.
        const __mmask16 usable =
            _mm512_cmpgt_epi32_mask(v, _mm512_set1_epi32(-1)) & _mm512_cmpgt_epi32_mask(limit, v);
        return {_mm512_mullo_epi32(v, scale), usable,
                _mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(kUndecided))};
    }

    struct Run {
        __m512i offsets;
        __mmask16 undecided;
    };

    static Run MakeRun(const Picture& pic, __m512i own, const Axis& column, const Axis& row) {
        Run run;
        run.offsets = _mm512_mask_blend_epi32(column.usable & row.usable, own, _mm512_add_epi32(column.part, row.part));
        run.undecided = column.open | row.open;
        // Ask for every cache line the run will read, so that the loads of a
        // whole block overlap: a lane whose line differs from the lane before.
        const char* base = reinterpret_cast<const char*>(pic.pixels);
        const __m512i lines = _mm512_srli_epi32(
            _mm512_add_epi32(run.offsets, _mm512_set1_epi32(int32_t(reinterpret_cast<uintptr_t>(base) & 63))), 6);
        const __m512i previous = _mm512_alignr_epi32(lines, _mm512_set1_epi32(-1), 15);
        alignas(64) int32_t at[16];
        _mm512_store_si512(at, run.offsets);
        for (unsigned fresh = _mm512_cmpneq_epi32_mask(lines, previous); fresh != 0; fresh &= fresh - 1)
            _mm_prefetch(base + at[__builtin_ctz(fresh)], _MM_HINT_T0);
        return run;
    }

    static __m512i OwnOffsets(int32_t rowOffset, int32_t x, bool mirrorColumn) {
        const __m512i steps = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45);
        const __m512i first = _mm512_set1_epi32(rowOffset + 3 * x);
        return mirrorColumn ? _mm512_sub_epi32(first, steps) : _mm512_add_epi32(first, steps);
    }

    // Gathers sixteen pixels and stores them as 48 bytes at out, in lane order or
    // reversed.
    static void GatherAndStore(const Picture& pic, __m512i offsets, uint8_t* out, bool reversed) {
        __m512i words = _mm512_i32gather_epi32(offsets, pic.pixels, 1);
        if (reversed)
            words = _mm512_permutexvar_epi32(
                _mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), words);
        const __m512i lanePacked = _mm512_shuffle_epi8(
            words, _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
        const __m512i run = _mm512_permutexvar_epi32(
            _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15), lanePacked);
        _mm512_mask_storeu_epi32(out, 0x0FFF, run);
    }

    static void StoreRun(const Picture& pic, const Run& run, int32_t x0, int32_t y, uint8_t* out, bool mirrorColumn) {
        const int32_t firstX = mirrorColumn ? pic.width - x0 - 15 : x0;
        GatherAndStore(pic, run.offsets, out + int64_t(firstX) * 3, mirrorColumn);
        for (unsigned undecided = run.undecided; undecided != 0; undecided &= undecided - 1) {
            const int lane = __builtin_ctz(undecided);
            MoveLiterally(pic, out, mirrorColumn ? pic.width - x0 - lane : x0 + lane, y);
        }
    }
};

} // namespace

int32_t WarpKeysAvx512(const Picture& pic, const KeyRowSpan& span) {
    return WarpKeysInRuns<Avx512Primitives, Avx512Runs>(pic, span);
}

} // namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE
