// The fast route's arithmetic, written once over a set of primitives P, each
// of which works on P::kKeys keys at a time. The argument for its exactness is
// at the top of sphere_fast.cpp; of the primitives it uses only:
//   - SqrtF and DivF: the correctly rounded single square root and quotient
//     (so q is the literal q, and the inside test the literal one);
//   - Widen and Narrow: exact widening to double and round-to-nearest
//     narrowing to single (so n is single(p), as the literal n is single(pow));
//   - the double arithmetic, each operation rounded to nearest, no fusing;
//   - RsqrtSeed(a, single(a)): an estimate of 1/sqrt(a) close enough that
//     P::kNewtonSteps Newton steps take it below 2^-42 (step 1 of the argument:
//     1/r and 1/sqrt(q) to 2^-40); each set states its estimate's accuracy;
//   - PoisonNearTie: NaN where p lies within kTieUlps of a tie between two
//     singles; Decide: the common truncation of t - e and t + e, kUndecided
//     when they differ or are not numbers inside the 32-bit range.
// Included only by sources compiled for the primitives' instruction set.
#pragma once

#include <cstdint>

#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

template <class P>
struct CoreRow {
    typename P::Floats cx, dy2, radius;
    typename P::Doubles cxd, cyd, dyd, dy2d, radiusd, angle, roundingBase, rounding;
};

template <class P>
CoreRow<P> MakeCoreRow(const SphereCircle& c, float dy) {
    return {P::SetF(c.cx),
            P::SetF(dy * dy),
            P::SetF(c.radius),
            P::SetD(double(c.cx)),
            P::SetD(double(c.cy)),
            P::SetD(double(dy)),
            P::SetD(double(dy) * double(dy)),
            P::SetD(double(c.radius)),
            P::SetD(kAngleBound),
            P::SetD(double(c.cx > c.cy ? c.cx : c.cy) + 1.0),
            P::SetD(kRoundingBound)};
}

// 1/sqrt(a), from the set's estimate (of a, or of its single rounding af),
// refined by Newton steps in double.
template <class P>
typename P::Doubles ReciprocalSqrt(typename P::Doubles a, typename P::Floats af) {
    typename P::Doubles r = P::RsqrtSeed(a, af);
    if constexpr (P::kNewtonSteps > 0) {
        const typename P::Doubles half = P::MulD(a, P::SetD(0.5)), threeHalves = P::SetD(1.5);
        for (int step = 0; step < P::kNewtonSteps; ++step)
            r = P::MulD(r, P::SubD(threeHalves, P::MulD(half, P::MulD(r, r))));
    }
    return r;
}

// The four coordinates, decided or not, of keys x0 .. x0 + kKeys - 1: the x
// of the key column and of its mirror, the y of the key row and of its mirror.
template <class P>
struct CoreCoordinates {
    typename P::Ints keyX, mirrorX, keyY, mirrorY;
};

template <class P>
CoreCoordinates<P> SolveKeys(const CoreRow<P>& k, int32_t x0) {
    const typename P::Floats dx = P::SubF(P::KeyColumns(x0), k.cx);
    const typename P::Floats s = P::AddF(P::MulF(dx, dx), k.dy2);
    const typename P::Floats q = P::DivF(P::SqrtF(s), k.radius);
    const typename P::Doubles qd = P::Widen(q);
    const typename P::Doubles p = P::MulD(P::MulD(qd, ReciprocalSqrt<P>(qd, q)), k.radiusd);
    const typename P::Doubles n = P::Widen(P::Narrow(p));
    const typename P::Doubles dxd = P::Widen(dx);
    const typename P::Doubles r2 = P::AddD(P::MulD(dxd, dxd), k.dy2d);
    const typename P::Doubles inverseR = ReciprocalSqrt<P>(r2, P::Narrow(r2));
    // A tie for n poisons the factor with a NaN, which is never decided; so
    // does the centre, where r = 0 and the Newton steps give a NaN.
    const typename P::Doubles factor = P::PoisonNearTie(P::MulD(n, inverseR), p);
    const typename P::Doubles e = P::AddD(P::MulD(n, k.angle), P::MulD(P::AddD(k.roundingBase, n), k.rounding));
    const typename P::Doubles u = P::MulD(dxd, factor);
    const typename P::Doubles v = P::MulD(k.dyd, factor);
    return {P::Decide(P::AddD(k.cxd, u), e), P::Decide(P::SubD(k.cxd, u), e), P::Decide(P::AddD(k.cyd, v), e),
            P::Decide(P::SubD(k.cyd, v), e)};
}

} // namespace
} // namespace globewarp::fast
