// The literal steps of the warp, for one pixel at a time.
//
// Every step rounds exactly where it is written: float operations in single
// precision, the library functions in double, each result narrowed with an
// explicit conversion. The build turns off contraction into fused
// multiply-adds, which would skip a rounding.

#include "effect/float_steps.h"

#include <cmath>

#include "effect/sphere_geometry.h"

namespace globewarp {
namespace {

float Distance(float dx, float dy2) {
    const float s = dx * dx + dy2;
    return float(std::sqrt(double(s)));
}

} // namespace

SphereCircle CircleOf(int32_t width, int32_t height) {
    const float cx = float(width) * 0.5f;
    const float cy = float(height) * 0.5f;
    return SphereCircle{cx, cy, cx < cy ? cx : cy};
}

bool InsideCircle(const SphereCircle& circle, int32_t x, float dy2) {
    return Distance(float(x) - circle.cx, dy2) < circle.radius;
}

bool SphereSourceInRow(const SphereCircle& c, int32_t width, int32_t height, int32_t x, float dy, float dy2,
                       int32_t* sx, int32_t* sy) {
    const float dx = float(x) - c.cx;
    const float d = Distance(dx, dy2);
    if (!(d < c.radius)) return false;

    const float theta = float(std::atan2(double(dy), double(dx)));
    const float q = d / c.radius;
    const float n = float(std::pow(double(q), 0.5) * double(c.radius));
    const int32_t px = int32_t(std::cos(double(theta)) * double(n) + double(c.cx));
    const int32_t py = int32_t(std::sin(double(theta)) * double(n) + double(c.cy));
    if (px < 0 || px >= width || py < 0 || py >= height) return false;
    *sx = px;
    *sy = py;
    return true;
}

bool SphereSource(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, int32_t y,
                  int32_t* sx, int32_t* sy) {
    const float dy = float(y) - circle.cy;
    return SphereSourceInRow(circle, width, height, x, dy, dy * dy, sx, sy);
}

} // namespace globewarp
