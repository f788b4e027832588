// The fast route's NEON primitive set for 64-bit ARM, four keys at a time:
// singles in one register, doubles in two. NEON's reciprocal square root
// estimate (FRSQRTE) is good to only about 2^-8 and would need three Newton
// steps; 64-bit ARM has correctly rounded vector square roots and quotients in
// double, so 1 / sqrt(a) from them (within 2^-51) needs none.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

struct NeonPrimitives {
    static constexpr int kKeys = 4;
    static constexpr int kNewtonSteps = 0;
    using Floats = float32x4_t;
    struct Doubles { float64x2_t lo, hi; }; // keys 0-1, 2-3
    using Ints = int32x4_t;

    static Floats SetF(float x) { return vdupq_n_f32(x); }
    static Doubles SetD(double x) { return {vdupq_n_f64(x), vdupq_n_f64(x)}; }
    static Floats KeyColumns(int32_t x0) {
        const int32_t lanes[4] = {x0, x0 + 1, x0 + 2, x0 + 3};
        return vcvtq_f32_s32(vld1q_s32(lanes));
    }
    static Floats AddF(Floats a, Floats b) { return vaddq_f32(a, b); }
    static Floats SubF(Floats a, Floats b) { return vsubq_f32(a, b); }
    static Floats MulF(Floats a, Floats b) { return vmulq_f32(a, b); }
    static Floats DivF(Floats a, Floats b) { return vdivq_f32(a, b); }
    static Floats SqrtF(Floats a) { return vsqrtq_f32(a); }
    static Doubles AddD(Doubles a, Doubles b) { return {vaddq_f64(a.lo, b.lo), vaddq_f64(a.hi, b.hi)}; }
    static Doubles SubD(Doubles a, Doubles b) { return {vsubq_f64(a.lo, b.lo), vsubq_f64(a.hi, b.hi)}; }
    static Doubles MulD(Doubles a, Doubles b) { return {vmulq_f64(a.lo, b.lo), vmulq_f64(a.hi, b.hi)}; }
    static Doubles Widen(Floats a) { return {vcvt_f64_f32(vget_low_f32(a)), vcvt_high_f64_f32(a)}; }
    static Floats Narrow(Doubles a) { return vcvt_high_f32_f64(vcvt_f32_f64(a.lo), a.hi); }
    static Doubles RsqrtSeed(Doubles a, Floats) {
        const float64x2_t one = vdupq_n_f64(1.0);
        return {vdivq_f64(one, vsqrtq_f64(a.lo)), vdivq_f64(one, vsqrtq_f64(a.hi))};
    }

    // All-ones (a NaN) where p lies within kTieUlps of a tie between two singles.
    static float64x2_t PoisonTwo(float64x2_t value, float64x2_t p) {
        const int64x2_t dropped = vreinterpretq_s64_u64(vandq_u64(vreinterpretq_u64_f64(p), vdupq_n_u64(0x1FFFFFFF)));
        const int64x2_t offset = vsubq_s64(dropped, vdupq_n_s64((int64_t(1) << 28) - kTieUlps));
        const uint64x2_t tie = vandq_u64(vcgeq_s64(offset, vdupq_n_s64(0)), vcleq_s64(offset, vdupq_n_s64(2 * kTieUlps)));
        return vreinterpretq_f64_u64(vorrq_u64(vreinterpretq_u64_f64(value), tie));
    }
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        return {PoisonTwo(value.lo, p.lo), PoisonTwo(value.hi, p.hi)};
    }

    // NEON's conversion saturates and takes a NaN to 0, so lanes that are not
    // numbers inside the 32-bit range are told apart first.
    static int32x2_t DecideTwo(float64x2_t t, float64x2_t e) {
        const float64x2_t lo = vsubq_f64(t, e), hi = vaddq_f64(t, e);
        const uint64x2_t inRange = vandq_u64(vcgtq_f64(lo, vdupq_n_f64(-2147483648.0)),
                                             vcltq_f64(hi, vdupq_n_f64(2147483647.0)));
        const uint64x2_t same = vandq_u64(vceqq_s64(vcvtq_s64_f64(lo), vcvtq_s64_f64(hi)), inRange);
        const int64x2_t decided = vbslq_s64(same, vcvtq_s64_f64(lo), vdupq_n_s64(kUndecided));
        return vmovn_s64(decided);
    }
    static Ints Decide(Doubles t, Doubles e) { return vcombine_s32(DecideTwo(t.lo, e.lo), DecideTwo(t.hi, e.hi)); }
    static void Store(int32_t* out, Ints a) { vst1q_s32(out, a); }
};

} // namespace
} // namespace globewarp::fast
