// Large pictures, where the circle's radius passes 2048 and the square of a
// pixel's offset from the centre (dx * dx, or the row's dy * dy) is no longer
// exact in single precision: there a multiply and an add contracted into one
// rounding, or a step evaluated in another precision, move some sources by a
// pixel. The sources below were computed by the literal steps on x86-64 with
// no contraction and are stored here, not recomputed by the build under test.
// Which of the two squares a compiler fuses differs between the per-pixel
// function and the row loop, so the table holds pixels of both kinds.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "effect/sphere_effect.h"

namespace {

struct StoredSource {
    int32_t width, height, x, y, sx, sy;
};

const StoredSource kStoredSources[] = {
    // dx * dx inexact, dy * dy exact.
    {4501, 4501, 4330, 1434, 4337, 1431},
    {4501, 4501, 121, 1549, 117, 1547},
    {4501, 4501, 4401, 1616, 4404, 1614},
    {4501, 4501, 4330, 3067, 4337, 3069},
    {8001, 6001, 6094, 1060, 6146, 1011},
    {8001, 6001, 1854, 1118, 1800, 1070},
    // dy * dy inexact, dx * dx exact.
    {4501, 4501, 2197, 55, 2196, 28},
    {4501, 4501, 1929, 119, 1922, 72},
    {4501, 4501, 3067, 4330, 3069, 4337},
    {8001, 6001, 3342, 201, 3327, 141},
    {8001, 6001, 3508, 218, 3493, 133},
};

std::string Where(int32_t width, int32_t height, int32_t x, int32_t y) {
    std::ostringstream where;
    where << width << "x" << height << " (" << x << "," << y << ")";
    return where.str();
}

std::string Where(const StoredSource& s) { return Where(s.width, s.height, s.x, s.y); }

// The source of (x, y) by the literal per-pixel steps; the pixel itself when it keeps its colour.
std::pair<int32_t, int32_t> LiteralSource(int32_t width, int32_t height, int32_t x, int32_t y) {
    int32_t sx = x, sy = y;
    globewarp::SphereSource(globewarp::CircleOf(width, height), width, height, x, y, &sx, &sy);
    return {sx, sy};
}

int32_t Stride24(int32_t width) { return int32_t((int64_t(width) * 3 + 3) / 4 * 4); }

// Each pixel's 3 bytes a mix of its x and y, so that a pixel taken from a
// neighbouring source shows.
uint32_t Label(int32_t x, int32_t y) {
    uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
    v ^= v >> 15;
    return v & 0xFFFFFFu;
}

uint32_t LabelAt(const uint8_t* row, int32_t x) {
    const uint8_t* p = row + std::size_t(x) * 3;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

void PutLabel(uint8_t* row, int32_t x, uint32_t label) {
    uint8_t* p = row + std::size_t(x) * 3;
    p[0] = uint8_t(label);
    p[1] = uint8_t(label >> 8);
    p[2] = uint8_t(label >> 16);
}

TEST(LargeRadius, LiteralStepsGiveTheStoredSources) {
    for (const StoredSource& s : kStoredSources)
        EXPECT_EQ(LiteralSource(s.width, s.height, s.x, s.y), std::pair(s.sx, s.sy)) << Where(s);
}

// The fast route's rows are warped one pair at a time (the cost of a few rows,
// not of the whole picture, so this runs under emulation too): the stored
// pixel takes its stored source, and every other pixel of both rows the one
// the literal steps give.
TEST(LargeRadius, EveryKernelGivesTheStoredSourcesAndTheLiteralOnesAlongTheirRows) {
    using globewarp::SphereKernel;
    const std::pair<const char*, SphereKernel> kernels[] = {{"baseline", SphereKernel::kBaseline},
                                                            {"avx2", SphereKernel::kAvx2},
                                                            {"avx512", SphereKernel::kAvx512},
                                                            {"portable", SphereKernel::kPortable}};
    for (const StoredSource& s : kStoredSources) {
        const int32_t width = s.width, height = s.height, stride = Stride24(width);
        ASSERT_TRUE(globewarp::SphereWarpsByRows(width, height));
        const int32_t keyY = s.y < globewarp::SphereKeyRows(height) ? s.y : height - s.y;
        const int32_t mirrorY = globewarp::SphereMirrorRow(height, keyY);
        ASSERT_TRUE(keyY == s.y || mirrorY == s.y) << Where(s);

        // Only the rows that hold the pair's literal sources are labelled;
        // a source read from any other row shows as a zero pixel.
        std::vector<std::pair<int32_t, int32_t>> literal[2];
        int32_t firstRow = height, lastRow = -1;
        for (int side = 0; side < 2; ++side) {
            const int32_t y = side == 0 ? keyY : mirrorY;
            if (y < 0) continue;
            for (int32_t x = 0; x < width; ++x) {
                literal[side].push_back(LiteralSource(width, height, x, y));
                firstRow = std::min(firstRow, literal[side].back().second);
                lastRow = std::max(lastRow, literal[side].back().second);
            }
        }
        std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0);
        for (int32_t y = firstRow; y <= lastRow; ++y)
            for (int32_t x = 0; x < width; ++x) PutLabel(&pixels[std::size_t(y) * std::size_t(stride)], x, Label(x, y));

        for (const auto& [name, kernel] : kernels) {
            if (!globewarp::SphereKernelAvailable(kernel)) continue;
            std::vector<uint8_t> rows[2] = {std::vector<uint8_t>(std::size_t(stride)),
                                            std::vector<uint8_t>(std::size_t(stride))};
            globewarp::WarpSphereRowPair({pixels.data(), width, height, stride, kernel}, keyY, rows[0].data(),
                                         rows[1].data());
            const uint8_t* stored = s.y == keyY ? rows[0].data() : rows[1].data();
            EXPECT_EQ(LabelAt(stored, s.x), Label(s.sx, s.sy)) << name << ": " << Where(s);
            for (int side = 0; side < 2; ++side) {
                const int32_t y = side == 0 ? keyY : mirrorY;
                if (y < 0) continue;
                for (int32_t x = 0; x < width; ++x) {
                    const auto [sx, sy] = literal[side][std::size_t(x)];
                    if (LabelAt(rows[side].data(), x) == Label(sx, sy)) continue;
                    ADD_FAILURE() << name << ": " << Where(width, height, x, y) << " does not take its literal source (" << sx
                                  << "," << sy << ")";
                    break;
                }
            }
        }
    }
}

// The whole pictures through the literal route and the fast route's in-memory
// warp: natively only, where each takes a second rather than minutes.
TEST(LargeRadius, WholePicturesGiveTheStoredSources) {
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "whole large pictures are warped natively only";
    std::set<std::pair<int32_t, int32_t>> sizes;
    for (const StoredSource& s : kStoredSources) sizes.insert({s.width, s.height});
    for (const auto& [width, height] : sizes) {
        const int32_t stride = Stride24(width);
        std::vector<uint8_t> original(std::size_t(stride) * std::size_t(height), 0);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                PutLabel(&original[std::size_t(y) * std::size_t(stride)], x, Label(x, y));
        for (const char* route : {"literal", "fast"}) {
            std::vector<uint8_t> pixels = original;
            const bool literal = route[0] == 'l';
            ASSERT_TRUE(literal ? globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, stride)
                                : globewarp::ApplySphereEffect(pixels.data(), width, height, stride));
            for (const StoredSource& s : kStoredSources) {
                if (s.width != width || s.height != height) continue;
                EXPECT_EQ(LabelAt(&pixels[std::size_t(s.y) * std::size_t(stride)], s.x), Label(s.sx, s.sy))
                    << route << ": " << Where(s);
            }
        }
    }
}

} // namespace
