// The fast warp's AVX2 kernel: the shared arithmetic (sphere_core.h) over the
// AVX2 primitive set, eight keys at a time, and the pixels of eight keys
// gathered from the pixels and stored as whole 24-byte runs. Compiled with
// -mavx2 and entered only on processors that have it.
//
// Every lane of a run is written: a pixel that keeps its colour is gathered
// from its own place in the pixels, which still hold its colour. Undecided pixels are
// then given their literal source one by one.

#include "effect/float_steps.h"

#if !defined(__x86_64__) && !defined(_M_X64)
#  error "the AVX2 kernel is for 64-bit x86 only"
#endif

#include <immintrin.h>

#include "effect/sphere_core.h"
#include "effect/sphere_fast_internal.h"
#include "effect/dsp/wide_run_loop.h"

namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE {
namespace {

// The AVX2 primitive set, eight keys at a time: singles in one register,
// doubles in two. Its reciprocal square root estimate is the processor's,
// within 1.5 * 2^-12 (2^-11 assumed); two Newton steps suffice.
struct Avx2Primitives {
    static constexpr int kKeys = 8;
    static constexpr int kNewtonSteps = 2;
    using Floats = __m256;
    struct Doubles { __m256d lo, hi; }; // keys 0-3, 4-7
    using Ints = __m256i;

    static Floats SetF(float x) { return _mm256_set1_ps(x); }
    static Doubles SetD(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
    static Floats KeyColumns(int32_t x0) {
        return _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    static Floats AddF(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats SubF(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    static Floats MulF(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats DivF(Floats a, Floats b) { return _mm256_div_ps(a, b); }
    static Floats SqrtF(Floats a) { return _mm256_sqrt_ps(a); }
    static Doubles AddD(Doubles a, Doubles b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
    static Doubles SubD(Doubles a, Doubles b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
    static Doubles MulD(Doubles a, Doubles b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
    static Doubles Widen(Floats a) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(a)), _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))};
    }
    static Floats Narrow(Doubles a) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a.lo)), _mm256_cvtpd_ps(a.hi), 1);
    }
    static Doubles RsqrtSeed(Doubles, Floats af) { return Widen(_mm256_rsqrt_ps(af)); }

    // All-ones (a NaN) where p lies within kTieUlps of a tie between two singles.
    static __m256d NearTie(__m256d p) {
        const __m256i dropped = _mm256_and_si256(_mm256_castpd_si256(p), _mm256_set1_epi64x(0x1FFFFFFF));
        const __m256i offset = _mm256_sub_epi64(dropped, _mm256_set1_epi64x((1 << 28) - kTieUlps));
        const __m256i tie = _mm256_and_si256(_mm256_cmpgt_epi64(offset, _mm256_set1_epi64x(-1)),
                                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kTieUlps + 1), offset));
        return _mm256_castsi256_pd(tie);
    }
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        return {_mm256_or_pd(value.lo, NearTie(p.lo)), _mm256_or_pd(value.hi, NearTie(p.hi))};
    }

    // Out of range and NaN lanes truncate to INT32_MIN, which is kUndecided.
    static __m128i DecideFour(__m256d t, __m256d e) {
        const __m128i lo = _mm256_cvttpd_epi32(_mm256_sub_pd(t, e));
        const __m128i hi = _mm256_cvttpd_epi32(_mm256_add_pd(t, e));
        return _mm_blendv_epi8(_mm_set1_epi32(kUndecided), lo, _mm_cmpeq_epi32(lo, hi));
    }
    static Ints Decide(Doubles t, Doubles e) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(DecideFour(t.lo, e.lo)), DecideFour(t.hi, e.hi), 1);
    }
};

// The kernel's loads and stores, for the row loop of wide_run_loop.h: the
// offsets of a run's sources, asked for ahead, then gathered and stored.
struct Avx2Runs {
    static constexpr int32_t kBlockRuns = 16; // runs solved, and their sources asked for, ahead of their stores

    struct Row {
        CoreRow<Avx2Primitives> core;
        __m256i width, height, stride, three;
    };

    static Row MakeRow(const Picture& pic, float dy) {
        return {MakeCoreRow<Avx2Primitives>(pic.circle, dy), _mm256_set1_epi32(pic.width),
                _mm256_set1_epi32(pic.height), _mm256_set1_epi32(pic.rowStride), _mm256_set1_epi32(3)};
    }

    // One coordinate of eight sources: its share of the byte offset in the pixels,
    // the lanes where it is decided and inside the picture, and the undecided ones.
    struct Axis {
        __m256i part, usable, open;
    };

    static Axis MakeAxis(__m256i v, __m256i limit, __m256i scale) {
        // kUndecided is negative, so it is never usable.
        const __m256i usable =
            _mm256_and_si256(_mm256_cmpgt_epi32(v, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(limit, v));
        return {_mm256_mullo_epi32(v, scale), usable,
                _mm256_cmpeq_epi32(v, _mm256_set1_epi32(kUndecided))};
    }

    // Gathers eight pixels and stores them as 24 bytes at out, in lane order or,
    // for a mirror column, in reverse lane order.
    static void GatherAndStore(const Picture& pic, __m256i offsets, uint8_t* out, bool reversed) {
        __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pic.pixels), offsets, 1);
        if (reversed) words = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
        // Drop the fourth byte of each word, then close the gap between the lanes.
        const __m256i packed = _mm256_shuffle_epi8(
            words, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10,
                                    12, 13, 14, -1, -1, -1, -1));
        const __m256i run = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out), _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0), run);
    }

    // The pixels of eight keys in one of the four places: the key or mirror
    // column of the key or mirror row. Lane i belongs to key x0 + i.
    struct Run {
        __m256i offsets;
        int undecided;
    };

    // own holds each pixel's own offset, where a pixel that keeps its colour
    // takes it from.
    static Run MakeRun(const Picture& pic, __m256i own, const Axis& column, const Axis& row) {
        Run run;
        const __m256i usable = _mm256_and_si256(column.usable, row.usable);
        run.offsets = _mm256_blendv_epi8(own, _mm256_add_epi32(column.part, row.part), usable);
        run.undecided = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(column.open, row.open)));
        // Asking for the sources now lets the loads of a whole block overlap.
        _mm_prefetch(reinterpret_cast<const char*>(pic.pixels) + _mm256_extract_epi32(run.offsets, 0), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(pic.pixels) + _mm256_extract_epi32(run.offsets, 7), _MM_HINT_T0);
        return run;
    }

    // Own offsets of the eight pixels from x in a row starting at rowOffset,
    // going right or, for a mirror column, left.
    static __m256i OwnOffsets(int32_t rowOffset, int32_t x, bool mirrorColumn) {
        const __m256i steps = _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21);
        const __m256i first = _mm256_set1_epi32(rowOffset + 3 * x);
        return mirrorColumn ? _mm256_sub_epi32(first, steps) : _mm256_add_epi32(first, steps);
    }

    static void StoreRun(const Picture& pic, const Run& run, int32_t x0, int32_t y, uint8_t* out, bool mirrorColumn) {
        const int32_t firstX = mirrorColumn ? pic.width - x0 - 7 : x0;
        GatherAndStore(pic, run.offsets, out + int64_t(firstX) * 3, mirrorColumn);
        for (int undecided = run.undecided; undecided != 0; undecided &= undecided - 1) {
            const int lane = __builtin_ctz(unsigned(undecided));
            MoveLiterally(pic, out, mirrorColumn ? pic.width - x0 - lane : x0 + lane, y);
        }
    }
};

} // namespace

int32_t WarpKeysAvx2(const Picture& pic, const KeyRowSpan& span) {
    return WarpKeysInRuns<Avx2Primitives, Avx2Runs>(pic, span);
}

} // namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE
