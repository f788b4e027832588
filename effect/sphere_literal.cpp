// The literal evaluation of the warp, step by step for every pixel.
//
// Every step rounds exactly where it is written: float operations in single
// precision, the library functions in double, each result narrowed with an
// explicit conversion. The build turns off contraction into fused
// multiply-adds, which would skip a rounding.

#include "effect/float_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/sphere_effect.h"
#include "effect/working_copy.h"

namespace globewarp {
namespace {

float Distance(float dx, float dy2) {
    const float s = dx * dx + dy2;
    return float(std::sqrt(double(s)));
}

// The source of a pixel whose row values dy and dy2 = dy * dy are known.
bool SourceInRow(const SphereCircle& c, int32_t width, int32_t height, int32_t x, float dy, float dy2,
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

// The rectangle of pixels that can be sources: the circle's bounding box, a
// pixel wider each way for the truncation of coordinates just below it.
struct SourceWindow {
    int32_t x0, y0, x1, y1; // inclusive
    std::size_t stride;     // bytes per row of the window's copy
    std::size_t Size() const { return std::size_t(y1 - y0 + 1) * stride; }
};

SourceWindow SourceWindowOf(const SphereCircle& c, int32_t width, int32_t height) {
    auto low = [](float centre, float radius) { return std::max<int64_t>(0, int64_t(std::floor(centre - radius)) - 1); };
    auto high = [](float centre, float radius, int32_t size) {
        return std::min<int64_t>(size - 1, int64_t(std::ceil(centre + radius)) + 1);
    };
    SourceWindow w{int32_t(low(c.cx, c.radius)), int32_t(low(c.cy, c.radius)), int32_t(high(c.cx, c.radius, width)),
                   int32_t(high(c.cy, c.radius, height)), 0};
    w.stride = std::size_t(w.x1 - w.x0 + 1) * 3;
    return w;
}

void CopyWindow(const uint8_t* pixels, int32_t rowStride, const SourceWindow& w, uint8_t* copy) {
    for (int32_t y = w.y0; y <= w.y1; ++y)
        std::memcpy(copy + std::size_t(y - w.y0) * w.stride,
                    pixels + std::size_t(y) * std::size_t(rowStride) + std::size_t(w.x0) * 3, w.stride);
}

void WarpRowsLiterally(uint8_t* pixels, const uint8_t* copy, const SourceWindow& window, int32_t width,
                       int32_t height, int32_t rowStride) {
    const SphereCircle circle = CircleOf(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const float dy = float(y) - circle.cy;
        const float dy2 = dy * dy;
        uint8_t* row = pixels + std::size_t(y) * std::size_t(rowStride);
        for (int32_t x = 0; x < width; ++x) {
            int32_t sx, sy;
            if (!SourceInRow(circle, width, height, x, dy, dy2, &sx, &sy)) continue;
            std::memcpy(row + std::size_t(x) * 3,
                        copy + std::size_t(sy - window.y0) * window.stride + std::size_t(sx - window.x0) * 3, 3);
        }
    }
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

bool SphereSource(const SphereCircle& circle, int32_t width, int32_t height, int32_t x, int32_t y,
                  int32_t* sx, int32_t* sy) {
    const float dy = float(y) - circle.cy;
    return SourceInRow(circle, width, height, x, dy, dy * dy, sx, sy);
}

bool ApplySphereEffectLiteral(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    // With a side of 1 (or 0) no pixel lies strictly inside the circle.
    if (width <= 1 || height <= 1) return true;
    // The working copy holds only the pixels that can be sources.
    const SourceWindow window = SourceWindowOf(CircleOf(width, height), width, height);
    uint8_t* copy = AllocateLargeBlock(window.Size());
    if (copy == nullptr) return false;
    CopyWindow(pixels, rowStride, window, copy);
    WarpRowsLiterally(pixels, copy, window, width, height, rowStride);
    FreeLargeBlock(copy);
    return true;
}

} // namespace globewarp
