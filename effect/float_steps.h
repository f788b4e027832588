// Included first by every source of the warp: its results are defined by
// where each single- and double-precision rounding happens, so a build that
// would evaluate single-precision steps in a wider format, or contract a
// multiply and an add into one rounding, must not compile it as is.
#pragma once

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#  error "the warp needs single-precision arithmetic evaluated in single precision (FLT_EVAL_METHOD 0): on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

// No fused multiply-adds in these sources, whatever the build's flags say.
#if defined(__clang__)
#  pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#  pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#  pragma fp_contract(off)
#endif
