// The warp's circle and the literal steps that give a pixel its source: the
// definition both routes share. The literal warp applies SphereSource to
// every pixel; the fast route finds the same source by other arithmetic and
// falls back to SphereSource where it cannot decide.
#pragma once

#include <cstdint>

namespace globewarp {

// The centre and radius of the warp's circle, in single precision.
struct SphereCircle {
    float cx;
    float cy;
    float radius;
};

SphereCircle CircleOf(int32_t width, int32_t height);

// Whether (x, y) lies strictly inside the circle, by the warp's own test.
bool InsideCircle(const SphereCircle& circle, int32_t x, float dy2);

// The source pixel of destination (x, y), by the literal sequence of steps.
// False when (x, y) is not strictly inside the circle or its source lies
// outside the picture: the pixel keeps its colour.
bool SphereSource(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, int32_t y,
                  int32_t* sx, int32_t* sy);

// The same for a pixel of a row whose dy = y - cy and dy * dy are known.
bool SphereSourceInRow(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, float dy, float dy2,
                       int32_t* sx, int32_t* sy);

} // namespace globewarp
