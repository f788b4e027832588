// The fast route's WebAssembly SIMD128 primitive set, four keys at a time:
// singles in one f32x4, doubles in two f64x2. Every operation it uses is an
// IEEE one rounded to nearest; WebAssembly fuses nothing (only the relaxed
// SIMD extension, which the build does not enable, has fused forms).
//
// WebAssembly has no reciprocal square root estimate. The seed is 1 / sqrt of
// the single af = single(a), in single, for all four keys at once (a square
// root and a quotient of f32x4, where f64x2 would take two of each): the
// narrowing, the square root and the quotient each round by at most 2^-24
// relatively, so the seed is within d = 2.5 * 2^-24 + 2^-46 of 1 / sqrt(a).
// One Newton step in double takes a relative error d to 1.5 d^2 + 0.5 d^3,
// below 2^-44.7, and its four double roundings add less than 2^-51: within
// 2^-44, below the 2^-42 the route needs. af is a normal single for every a
// the route asks about (2^-15 <= q <= 1, 1/4 <= r^2 <= 2^28). At a = 0, the
// centre, the seed is infinite and the step gives a NaN, as the route expects.
#pragma once

#include <wasm_simd128.h>

#include <cstdint>

#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

struct WasmSimd128Primitives {
    static constexpr int kKeys = 4;
    static constexpr int kNewtonSteps = 1;
    using Floats = v128_t;
    struct Doubles { v128_t lo, hi; }; // keys 0-1, 2-3
    using Ints = v128_t;

    static Floats SetF(float x) { return wasm_f32x4_splat(x); }
    static Doubles SetD(double x) { return {wasm_f64x2_splat(x), wasm_f64x2_splat(x)}; }
    static Floats KeyColumns(int32_t x0) {
        return wasm_f32x4_convert_i32x4(wasm_i32x4_add(wasm_i32x4_splat(x0), wasm_i32x4_make(0, 1, 2, 3)));
    }
    static Floats AddF(Floats a, Floats b) { return wasm_f32x4_add(a, b); }
    static Floats SubF(Floats a, Floats b) { return wasm_f32x4_sub(a, b); }
    static Floats MulF(Floats a, Floats b) { return wasm_f32x4_mul(a, b); }
    static Floats DivF(Floats a, Floats b) { return wasm_f32x4_div(a, b); }
    static Floats SqrtF(Floats a) { return wasm_f32x4_sqrt(a); }
    static Doubles AddD(Doubles a, Doubles b) { return {wasm_f64x2_add(a.lo, b.lo), wasm_f64x2_add(a.hi, b.hi)}; }
    static Doubles SubD(Doubles a, Doubles b) { return {wasm_f64x2_sub(a.lo, b.lo), wasm_f64x2_sub(a.hi, b.hi)}; }
    static Doubles MulD(Doubles a, Doubles b) { return {wasm_f64x2_mul(a.lo, b.lo), wasm_f64x2_mul(a.hi, b.hi)}; }
    static Doubles Widen(Floats a) {
        return {wasm_f64x2_promote_low_f32x4(a), wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(a, a, 2, 3, 2, 3))};
    }
    static Floats Narrow(Doubles a) {
        return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a.lo), wasm_f32x4_demote_f64x2_zero(a.hi), 0, 1, 4, 5);
    }
    static Doubles RsqrtSeed(Doubles, Floats af) {
        return Widen(wasm_f32x4_div(wasm_f32x4_splat(1.0f), wasm_f32x4_sqrt(af)));
    }

    // A NaN in each lane whose p lies within kTieUlps of a tie between two
    // singles, where the 29 dropped bits, all in the lane's low word, lie
    // within kTieUlps of 2^28. The low words of all four lanes are tested at once.
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        const v128_t dropped = wasm_v128_and(wasm_i32x4_shuffle(p.lo, p.hi, 0, 2, 4, 6), wasm_i32x4_splat(0x1FFFFFFF));
        const v128_t distance = wasm_i32x4_abs(wasm_i32x4_sub(dropped, wasm_i32x4_splat(1 << 28)));
        const v128_t tie = wasm_i32x4_lt(distance, wasm_i32x4_splat(kTieUlps + 1));
        return {wasm_v128_or(value.lo, wasm_i32x4_shuffle(tie, tie, 0, 0, 1, 1)),
                wasm_v128_or(value.hi, wasm_i32x4_shuffle(tie, tie, 2, 2, 3, 3))};
    }

    // trunc(t - e) and trunc(t + e) are compared as doubles, which no NaN
    // equals. A whole number w is read off w + 1.5 * 2^52 + 2^31, an exact sum
    // for |w| < 2^51: its high word is that of 1.5 * 2^52 exactly when
    // -2^31 <= w < 2^31 (and for no NaN or infinity), and its low word is
    // w + 2^31. Lanes that differ or lie outside the 32-bit range are zeroed,
    // and flipping the sign bit gives w, or kUndecided for them.
    // WebAssembly's conversion is not used: it saturates and takes a NaN to
    // 0, where such a lane must give kUndecided.
    struct TruncatedTwo {
        v128_t same, sum; // all-ones where the truncations agree; w + 1.5 * 2^52 + 2^31
    };
    static TruncatedTwo TruncateTwo(v128_t t, v128_t e) {
        const v128_t lo = wasm_f64x2_trunc(wasm_f64x2_sub(t, e)), hi = wasm_f64x2_trunc(wasm_f64x2_add(t, e));
        return {wasm_f64x2_eq(lo, hi), wasm_f64x2_add(lo, wasm_f64x2_splat(0x1.8p52 + 0x1p31))};
    }
    static Ints Decide(Doubles t, Doubles e) {
        const TruncatedTwo a = TruncateTwo(t.lo, e.lo), b = TruncateTwo(t.hi, e.hi);
        const v128_t inRange =
            wasm_i32x4_eq(wasm_i32x4_shuffle(a.sum, b.sum, 1, 3, 5, 7), wasm_i32x4_splat(0x43380000));
        const v128_t decided = wasm_v128_and(wasm_i32x4_shuffle(a.same, b.same, 0, 2, 4, 6), inRange);
        return wasm_v128_xor(wasm_v128_and(wasm_i32x4_shuffle(a.sum, b.sum, 0, 2, 4, 6), decided),
                             wasm_i32x4_splat(INT32_MIN));
    }
    static void Store(int32_t* out, Ints a) { wasm_v128_store(out, a); }
};

} // namespace
} // namespace globewarp::fast
