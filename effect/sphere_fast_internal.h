// What the fast warp's baseline and AVX2 halves share. Only plain declarations
// live here: the AVX2 half is compiled for another instruction set, and no
// inline code may be shared between the two.
#pragma once

#include <cstdint>

#include "effect/sphere_effect.h"

namespace globewarp::fast {

// A coordinate the fast route could not decide; also what an out-of-range or
// NaN truncation gives.
constexpr int32_t kUndecided = INT32_MIN;
constexpr int32_t kTieUlps = 1 << 13;
constexpr double kAngleBound = 0x1.01p-23;  // 2^-23 + 2^-31: the angle, with room for the error of 1/r
constexpr double kRoundingBound = 0x1p-48;  // every double rounding of t, both evaluations

// The pixels and the working copy of the part of them that can be a source:
// the pixel (x, y) is copy[y * copyStride + x * 3 - copyOrigin]. The copy holds
// one byte more, so that any pixel can be read as a 4-byte word.
struct Picture {
    uint8_t* pixels;
    const uint8_t* copy;
    int32_t width, height, rowStride;
    int32_t copyStride, copyOrigin;
    SphereCircle circle;
};


// One key row y (dy <= 0) and its keys xFirst .. xLast, all inside the circle.
struct KeyRowSpan {
    int32_t y, mirrorY;
    bool hasMirrorRow;
    float dy;
    int32_t xFirst, xLast;
};

// Gives (x, y) the colour of its source by the literal steps.
void MoveLiterally(const Picture& pic, int32_t x, int32_t y);

// Warp the keys of the span from xFirst on in runs of 8, as far as whole runs
// go, and return the first key left for a narrower kernel to do.
int32_t WarpKeysAvx2(const Picture& pic, const KeyRowSpan& span);
int32_t WarpKeysAvx512(const Picture& pic, const KeyRowSpan& span); // runs of 16

} // namespace globewarp::fast
