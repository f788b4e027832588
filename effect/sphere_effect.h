// The sphere warp: inside the largest circle centred on the picture, a pixel
// at distance d from the centre takes the colour found at distance sqrt(d * R)
// on the same ray, where R is the circle's radius.
#pragma once

#include <cstdint>

namespace globewarp {

// Warps pixels in place: height rows of rowStride bytes, each pixel the 3 bytes
// at x * 3 of its row; rowStride >= 3 * width. Only bytes below 3 * width of a
// row change. Works from a private copy of the rows, and returns false, with
// pixels unchanged, when that copy cannot be allocated.
bool ApplySphereEffect(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

// The centre and radius of the warp's circle, in single precision.
struct SphereCircle {
    float cx;
    float cy;
    float radius;
};

SphereCircle CircleOf(int32_t width, int32_t height);

// The source pixel of destination (x, y), by the warp's own sequence of single
// and double precision steps. False when (x, y) is not strictly inside the
// circle or its source lies outside the picture: the pixel keeps its colour.
bool SphereSource(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, int32_t y,
                  int32_t* sx, int32_t* sy);

} // namespace globewarp
