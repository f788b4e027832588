// Included first by every source of the warp: its results are defined by
// where each single- and double-precision rounding happens, so a build that
// would evaluate single-precision steps in a wider format, or contract a
// multiply and an add into one rounding, must not compile it as is.
#pragma once

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#  error "the warp needs single-precision arithmetic evaluated in single precision (FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

#if defined(__FAST_MATH__)
#  error "the warp needs IEEE arithmetic, rounded where its steps say: build without -ffast-math or -Ofast"
#endif

// No fused multiply-adds in these sources, whatever the build's flags say,
// as far as the compiler lets a source say so. GCC's pragma holds against a
// later -ffp-contract=fast. Clang's holds against -ffp-contract=on, its
// default, but not against -ffp-contract=fast, under which clang 14 fuses a
// whole file whatever its pragmas (this one, "clang fp contract(off)") or
// attributes (optnone) say and defines no macro that would tell: there the
// build's check of the library's objects (cmake/check_unfused.cmake) fails.
#if defined(__clang__)
#  pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#  pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#  pragma fp_contract(off)
#endif
