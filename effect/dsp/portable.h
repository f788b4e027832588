// The fast route's portable primitive set: plain C++ on four keys at a time,
// for any processor (armel's software floating point included) and as a
// reference for the others. Its reciprocal square root is 1 / sqrt(a) in
// double, both steps correctly rounded: within 2^-51, so no Newton step is
// needed. With software floating point, where a double square root and
// quotient cost several times the single ones, it is 1 / sqrt(a) in single
// (within 2^-23), refined by two Newton steps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "effect/sphere_fast_internal.h"

namespace globewarp::fast {
namespace {

struct PortablePrimitives {
    static constexpr int kKeys = 4;
#if defined(__SOFTFP__)
    static constexpr int kNewtonSteps = 2;
#else
    static constexpr int kNewtonSteps = 0;
#endif
    struct Floats { float v[kKeys]; };
    struct Doubles { double v[kKeys]; };
    struct Ints { int32_t v[kKeys]; };

    template <class T, class R, class F>
    static R Each(const T& a, F f) {
        R r;
        for (int i = 0; i < kKeys; ++i) r.v[i] = f(a.v[i]);
        return r;
    }
    template <class T, class F>
    static T Pairs(const T& a, const T& b, F f) {
        T r;
        for (int i = 0; i < kKeys; ++i) r.v[i] = f(a.v[i], b.v[i]);
        return r;
    }

    static Floats SetF(float x) { return Floats{{x, x, x, x}}; }
    static Doubles SetD(double x) { return Doubles{{x, x, x, x}}; }
    static Floats KeyColumns(int32_t x0) {
        return Floats{{float(x0), float(x0 + 1), float(x0 + 2), float(x0 + 3)}};
    }
    static Floats AddF(Floats a, Floats b) { return Pairs(a, b, [](float x, float y) { return x + y; }); }
    static Floats SubF(Floats a, Floats b) { return Pairs(a, b, [](float x, float y) { return x - y; }); }
    static Floats MulF(Floats a, Floats b) { return Pairs(a, b, [](float x, float y) { return x * y; }); }
    static Floats DivF(Floats a, Floats b) { return Pairs(a, b, [](float x, float y) { return x / y; }); }
    static Floats SqrtF(Floats a) { return Each<Floats, Floats>(a, [](float x) { return std::sqrt(x); }); }
    static Doubles AddD(Doubles a, Doubles b) { return Pairs(a, b, [](double x, double y) { return x + y; }); }
    static Doubles SubD(Doubles a, Doubles b) { return Pairs(a, b, [](double x, double y) { return x - y; }); }
    static Doubles MulD(Doubles a, Doubles b) { return Pairs(a, b, [](double x, double y) { return x * y; }); }
    static Doubles Widen(Floats a) { return Each<Floats, Doubles>(a, [](float x) { return double(x); }); }
    static Floats Narrow(Doubles a) { return Each<Doubles, Floats>(a, [](double x) { return float(x); }); }
#if defined(__SOFTFP__)
    static Doubles RsqrtSeed(Doubles, Floats af) {
        return Widen(Each<Floats, Floats>(af, [](float x) { return 1.0f / std::sqrt(x); }));
    }
#else
    static Doubles RsqrtSeed(Doubles a, Floats) {
        return Each<Doubles, Doubles>(a, [](double x) { return 1.0 / std::sqrt(x); });
    }
#endif
    static Doubles PoisonNearTie(Doubles value, Doubles p) {
        Doubles r;
        for (int i = 0; i < kKeys; ++i) {
            uint64_t bits;
            std::memcpy(&bits, &p.v[i], sizeof bits);
            const int64_t offset = int64_t(bits & 0x1FFFFFFF) - ((int64_t(1) << 28) - kTieUlps);
            const bool tie = offset >= 0 && offset <= 2 * kTieUlps;
            r.v[i] = tie ? std::numeric_limits<double>::quiet_NaN() : value.v[i];
        }
        return r;
    }
    static Ints Decide(Doubles t, Doubles e) {
        Ints r;
        for (int i = 0; i < kKeys; ++i) {
            const double lo = t.v[i] - e.v[i], hi = t.v[i] + e.v[i];
            // A NaN fails both tests; so does anything past the 32-bit range.
            const bool inRange = lo > -2147483648.0 && hi < 2147483647.0;
            const int32_t a = inRange ? int32_t(lo) : kUndecided, b = inRange ? int32_t(hi) : kUndecided;
            r.v[i] = a == b ? a : kUndecided;
        }
        return r;
    }
    static void Store(int32_t* out, Ints a) { std::memcpy(out, a.v, sizeof a.v); }
};

} // namespace
} // namespace globewarp::fast
