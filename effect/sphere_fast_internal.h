// What the fast warp's baseline and its wide kernels share. Only plain
// declarations live here: the kernels are compiled for other instruction sets,
// and no inline code may be shared between them.
#pragma once

#include <cstdint>

#include "effect/sphere_effect.h"
#if defined(GLOBEWARP_COUNT_WORK)
#  include "effect/sphere_counting.h"
#endif

// The tests' build of the fast route, which counts its work, links beside the
// library's own: its names of external linkage live in an inline namespace of
// their own.
#if defined(GLOBEWARP_COUNT_WORK)
#  define GLOBEWARP_FAST_ROUTE counting
#else
#  define GLOBEWARP_FAST_ROUTE plain
#endif

namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE {

// A coordinate the fast route could not decide; also what an out-of-range or
// NaN truncation gives.
constexpr int32_t kUndecided = INT32_MIN;
constexpr int32_t kTieUlps = 1 << 13;
constexpr double kAngleBound = 0x1.01p-23;  // 2^-23 + 2^-31: the angle, with room for the error of 1/r
constexpr double kRoundingBound = 0x1p-48;  // every double rounding of t, both evaluations

// The picture whose pixels are the sources, each the pixelSize bytes at
// x * pixelSize of its row (the wide kernels take 3-byte pixels only). In
// place, pixels keeps every row as it was until no later source can lie in
// it (see sphere_fast.cpp); out of place, it is the unchanged source. Results
// go to buffers laid out like a pixel row.
struct Picture {
    const uint8_t* pixels;
    int32_t width, height, rowStride, pixelSize;
    SphereCircle circle;
#if defined(GLOBEWARP_COUNT_WORK)
    SphereWarpCounts* counts;
#endif
};

// One key row y (dy <= 0) and its keys xFirst .. xLast, all inside the circle,
// with the buffers that take the results for row y and its mirror row.
struct KeyRowSpan {
    int32_t y, mirrorY;
    bool hasMirrorRow;
    float dy;
    int32_t xFirst, xLast;
    uint8_t* keyOut;
    uint8_t* mirrorOut;
};

// Gives pixel x of row y, whose results go to out, the colour of its source
// by the literal steps.
void MoveLiterally(const Picture& pic, uint8_t* out, int32_t x, int32_t y);

// Warp the keys of the span from xFirst on in runs of 8, as far as whole runs
// go, and return the first key left for a narrower kernel to do. 3-byte
// pixels only, and pictures whose byte offsets all fit 31 bits.
int32_t WarpKeysAvx2(const Picture& pic, const KeyRowSpan& span);
int32_t WarpKeysAvx512(const Picture& pic, const KeyRowSpan& span); // runs of 16

} // namespace globewarp::fast::inline GLOBEWARP_FAST_ROUTE
