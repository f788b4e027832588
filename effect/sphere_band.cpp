// The warp of one band of rows out of place by the literal steps for every
// pixel: the route of the pictures the fast route does not take. Every source
// is read from the unchanged source, so bands may be warped in any order, on
// any thread.

#include "effect/float_steps.h"

#include <cstddef>
#include <cstring>

#include "effect/sphere_effect.h"
#include "effect/sphere_geometry.h"

namespace globewarp {

void WarpSphereRowsLiterally(const uint8_t* source, uint8_t* rows, int32_t width, int32_t height, int32_t rowStride,
                             int32_t pixelSize, int32_t firstRow, int32_t rowCount) {
    const SphereCircle circle = CircleOf(width, height);
    // Rows may run downward in memory: a negative stride.
    const std::ptrdiff_t stride = rowStride, size = pixelSize;
    for (int32_t y = firstRow; y < firstRow + rowCount; ++y) {
        uint8_t* row = rows + (y - firstRow) * stride;
        std::memcpy(row, source + y * stride, std::size_t(stride < 0 ? -stride : stride));
        const float dy = float(y) - circle.cy;
        for (int32_t x = 0; x < width; ++x) {
            int32_t sx, sy;
            if (SphereSourceInRow(circle, width, height, x, dy, dy * dy, &sx, &sy))
                std::memcpy(row + x * size, source + sy * stride + sx * size, std::size_t(size));
        }
    }
}

void WarpSphereBandLiterally(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                             int32_t rowStride, int32_t pixelSize, int32_t firstRow, int32_t rowCount) {
    if (rowCount <= 0) return;
    WarpSphereRowsLiterally(source, target + std::ptrdiff_t(firstRow) * rowStride, width, height, rowStride, pixelSize,
                            firstRow, rowCount);
}

} // namespace globewarp
