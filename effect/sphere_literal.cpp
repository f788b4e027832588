// The literal evaluation of the warp, step by step for every pixel (the
// steps themselves are in sphere_geometry.cpp): the reference the fast route
// is checked against, and the route of the few pictures it does not take.

#include "effect/float_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effect/sphere_effect.h"
#include "effect/sphere_geometry.h"
#include "support/large_block.h"

namespace globewarp {
namespace {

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
            if (!SphereSourceInRow(circle, width, height, x, dy, dy2, &sx, &sy)) continue;
            std::memcpy(row + std::size_t(x) * 3,
                        copy + std::size_t(sy - window.y0) * window.stride + std::size_t(sx - window.x0) * 3, 3);
        }
    }
}

} // namespace

bool ApplySphereEffectLiteral(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    // With a side of 1 (or 0) no pixel lies strictly inside the circle.
    if (width <= 1 || height <= 1) return true;
    // The working copy holds only the pixels that can be sources.
    const SourceWindow window = SourceWindowOf(CircleOf(width, height), width, height);
    uint8_t* copy = globewarp_support::AllocateLargeBlock(window.Size());
    if (copy == nullptr) return false;
    CopyWindow(pixels, rowStride, window, copy);
    WarpRowsLiterally(pixels, copy, window, width, height, rowStride);
    globewarp_support::FreeLargeBlock(copy);
    return true;
}

} // namespace globewarp
