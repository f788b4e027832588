// The band call: the bands of any count, warped on many threads at once and
// in any order, with rows either way in memory, write every row once and
// make up exactly GlobeWarpPixels' bytes, whatever the target held; pixels of
// any size move whole by the map of 3-byte pixels; refused arguments write
// nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "globewarp/globe_warp.h"
#include "test_threads.h"

namespace {

constexpr int kThreads = 8;

std::vector<uint8_t> Noise(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// A block's rows in the other order in memory: row y at (height - 1 - y) *
// stride, as a picture held top row first lies.
std::vector<uint8_t> Reversed(const std::vector<uint8_t>& block, int32_t height, int32_t stride) {
    std::vector<uint8_t> reversed(block.size());
    const std::size_t rowBytes = std::size_t(stride);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(reversed.data() + std::size_t(height - 1 - y) * rowBytes, block.data() + std::size_t(y) * rowBytes,
                    rowBytes);
    return reversed;
}

// Rows upward in memory (a positive stride), or downward: then the blocks are
// passed by their last rows, with minus the stride.
enum class Rows { kUpward, kDownward };
const Rows kBothWays[] = {Rows::kUpward, Rows::kDownward};

const char* NameOf(Rows rows) { return rows == Rows::kUpward ? "rows upward" : "rows downward"; }

GlobeWarpStatus CallBand(Rows rows, const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                         int32_t stride, int32_t pixelSize, int32_t band, int32_t bandCount) {
    if (rows == Rows::kUpward || source == nullptr || target == nullptr || height == 0)
        return GlobeWarpBand(source, target, width, height, stride, pixelSize, band, bandCount);
    const std::ptrdiff_t last = std::ptrdiff_t(height - 1) * stride;
    return GlobeWarpBand(source + last, target + last, width, height, -stride, pixelSize, band, bandCount);
}

// Bands 0 .. bandCount - 1 in random order.
std::vector<int32_t> ShuffledBands(int32_t bandCount, std::mt19937& random) {
    std::vector<int32_t> bands(std::size_t(bandCount), 0);
    for (int32_t i = 0; i < bandCount; ++i) bands[std::size_t(i)] = i;
    std::shuffle(bands.begin(), bands.end(), random);
    return bands;
}

// Warps source into target by the given bands of bandCount, each thread
// taking every kThreads-th; true when every call returned GLOBEWARP_OK. Both
// blocks are laid out with rows upward, whatever way the call takes them.
bool WarpByBands(Rows rows, const std::vector<uint8_t>& source, std::vector<uint8_t>& target, int32_t width,
                 int32_t height, int32_t stride, int32_t pixelSize, const std::vector<int32_t>& bands,
                 int32_t bandCount) {
    const bool downward = rows == Rows::kDownward;
    const std::vector<uint8_t> from = downward ? Reversed(source, height, stride) : source;
    std::vector<uint8_t> to = downward ? Reversed(target, height, stride) : target;
    std::vector<int> failures(kThreads, 0);
    fixture::RunOnThreads(kThreads, [&](int thread) {
        for (std::size_t i = std::size_t(thread); i < bands.size(); i += kThreads)
            if (CallBand(rows, from.data(), to.data(), width, height, stride, pixelSize, bands[i], bandCount) !=
                GLOBEWARP_OK)
                ++failures[std::size_t(thread)];
    });
    target = downward ? Reversed(to, height, stride) : to;
    return failures == std::vector<int>(kThreads, 0);
}

// Counts of bands: one, a few, more than the threads, and more than the
// picture has rows, where some bands are empty.
std::vector<int32_t> BandCountsFor(int32_t height) { return {1, 2, 3, 7, 64, height + 5}; }

// The first byte where two blocks of rows part, as "(x, y)" in pixels; empty
// when they do not.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expected, int32_t stride,
                            int32_t pixelSize) {
    const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin());
    if (g == got.end()) return "";
    const std::size_t at = std::size_t(g - got.begin());
    std::string where = "(";
    where += std::to_string(at % std::size_t(stride) / std::size_t(pixelSize));
    where += ", ";
    where += std::to_string(at / std::size_t(stride));
    return where + ")";
}

struct Shape {
    int32_t width, height, stride;
    friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.width << "x" << s.height << "/" << s.stride; }
};

std::string ShapeName(const testing::TestParamInfo<Shape>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_stride" +
           std::to_string(info.param.stride);
}

// Odd sizes, a picture of one pixel, long thin ones either way, and rows
// with padding (packed rows elsewhere).
const Shape kShapes[] = {{1, 1, 3},     {5, 3, 16},      {4501, 37, 13504}, {3, 2000, 9},
                         {37, 4501, 111}, {640, 480, 1920}, {33, 17, 106},     {2, 2, 6}};

class WarpBandShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(WarpBandShapeTest, BandsOnManyThreadsGiveThePixelCallsBytes) {
    const Shape s = GetParam();
    const std::size_t size = std::size_t(s.stride) * std::size_t(s.height);
    const std::vector<uint8_t> source = Noise(size, 1);
    std::vector<uint8_t> expected = source;
    ASSERT_EQ(GlobeWarpPixels(expected.data(), s.width, s.height, s.stride), GLOBEWARP_OK);
    std::mt19937 random(uint32_t(s.width * 7919 + s.height));
    for (Rows rows : kBothWays)
        for (int32_t bandCount : BandCountsFor(s.height)) {
            std::vector<uint8_t> target = Noise(size, 100 + uint32_t(bandCount)); // garbage before the call
            ASSERT_TRUE(WarpByBands(rows, source, target, s.width, s.height, s.stride, 3,
                                    ShuffledBands(bandCount, random), bandCount));
            ASSERT_EQ(FirstDifference(target, expected, s.stride, 3), "") << NameOf(rows) << ", " << bandCount
                                                                           << " bands";
        }
    EXPECT_EQ(source, Noise(size, 1)) << "the source changed";
}

// Each band writes whole rows, and the bands of any count write every row
// exactly once: no row twice (work done twice, or by two threads at once)
// and none left out.
TEST_P(WarpBandShapeTest, TheBandsOfAnyCountWriteEveryRowOnce) {
    const Shape s = GetParam();
    const std::size_t size = std::size_t(s.stride) * std::size_t(s.height), rowBytes = std::size_t(s.stride);
    const std::vector<uint8_t> source = Noise(size, 3);
    std::vector<uint8_t> warped = source;
    ASSERT_EQ(GlobeWarpPixels(warped.data(), s.width, s.height, s.stride), GLOBEWARP_OK);
    const std::vector<uint8_t> untouched(rowBytes, 0x5C);
    for (Rows rows : kBothWays) {
        // Rows as the call sees them: row y at y * stride, or downward from the last.
        const bool downward = rows == Rows::kDownward;
        const std::vector<uint8_t> from = downward ? Reversed(source, s.height, s.stride) : source;
        const std::vector<uint8_t> expected = downward ? Reversed(warped, s.height, s.stride) : warped;
        const auto at = [&](int32_t y) { return std::size_t(downward ? s.height - 1 - y : y) * rowBytes; };
        for (int32_t bandCount : BandCountsFor(std::min(s.height, 995))) {
            std::vector<uint8_t> target(size, 0x5C);
            std::vector<int32_t> writes(std::size_t(s.height), 0);
            for (int32_t band = 0; band < bandCount; ++band) {
                ASSERT_EQ(CallBand(rows, from.data(), target.data(), s.width, s.height, s.stride, 3, band, bandCount),
                          GLOBEWARP_OK);
                for (int32_t y = 0; y < s.height; ++y) {
                    uint8_t* row = target.data() + at(y);
                    if (std::memcmp(row, untouched.data(), rowBytes) == 0) continue;
                    ++writes[std::size_t(y)];
                    EXPECT_EQ(std::memcmp(row, expected.data() + at(y), rowBytes), 0)
                        << NameOf(rows) << ": row " << y << " of band " << band << " of " << bandCount
                        << " is not written whole";
                    std::memset(row, 0x5C, rowBytes);
                }
            }
            for (int32_t y = 0; y < s.height; ++y)
                ASSERT_EQ(writes[std::size_t(y)], 1) << NameOf(rows) << ": row " << y << " in " << bandCount
                                                     << " bands";
        }
    }
}

// Every pixel moves whole: warping the picture whose 3-byte pixel i holds i
// gives the map, the index of each pixel's source; pixels of every other size
// must move by it, with each row's padding copied.
TEST_P(WarpBandShapeTest, PixelsOfEverySizeMoveWholeByTheMapOfThreeBytePixels) {
    const Shape s = GetParam();
    const std::size_t pixels = std::size_t(s.width) * std::size_t(s.height);
    ASSERT_LT(pixels, std::size_t(1) << 24);
    std::vector<uint8_t> indices(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int b = 0; b < 3; ++b) indices[i * 3 + std::size_t(b)] = uint8_t(i >> (8 * b));
    ASSERT_EQ(GlobeWarpPixels(indices.data(), s.width, s.height, s.width * 3), GLOBEWARP_OK);
    std::vector<std::size_t> map(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        map[i] = std::size_t(indices[i * 3]) | std::size_t(indices[i * 3 + 1]) << 8 |
                 std::size_t(indices[i * 3 + 2]) << 16;

    const int32_t padding = s.stride - s.width * 3;
    std::mt19937 random(uint32_t(s.height * 31 + s.width));
    for (int32_t pixelSize : {1, 2, 3, 4, 5, 6, 7, 8, 16, 24, 32, GLOBEWARP_LARGEST_PIXEL}) {
        const int32_t stride = s.width * pixelSize + padding;
        const std::size_t size = std::size_t(stride) * std::size_t(s.height), bytes = std::size_t(pixelSize);
        const std::size_t w = std::size_t(s.width), rowBytes = std::size_t(stride);
        const std::vector<uint8_t> source = Noise(size, uint32_t(pixelSize));
        std::vector<uint8_t> expected = source;
        for (std::size_t i = 0; i < pixels; ++i)
            std::memcpy(expected.data() + i / w * rowBytes + i % w * bytes,
                        source.data() + map[i] / w * rowBytes + map[i] % w * bytes, bytes);
        for (Rows rows : kBothWays) {
            const int32_t bandCount = 1 + int32_t(random() % 9);
            std::vector<uint8_t> target = Noise(size, 1000 + uint32_t(pixelSize));
            ASSERT_TRUE(WarpByBands(rows, source, target, s.width, s.height, stride, pixelSize,
                                    ShuffledBands(bandCount, random), bandCount));
            EXPECT_EQ(FirstDifference(target, expected, stride, pixelSize), "")
                << NameOf(rows) << ", " << pixelSize << "-byte pixels";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WarpBand, WarpBandShapeTest, testing::ValuesIn(kShapes), ShapeName);

// The arguments of a call, a valid one to start from: an 8 x 6 picture of
// 4-byte pixels in rows of 36 bytes, band 1 of 3.
struct BandArguments {
    bool nullSource = false, nullTarget = false, sameBuffer = false;
    int32_t width = 8, height = 6, stride = 36, pixelSize = 4, band = 1, bandCount = 3;
};

struct RefusalCase {
    const char* name;
    BandArguments call;
};

BandArguments With(void (*change)(BandArguments&)) {
    BandArguments call;
    change(call);
    return call;
}

class WarpBandRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(WarpBandRefusalTest, IsAnInvalidArgumentAndWritesNothing) {
    const BandArguments& c = GetParam().call;
    for (Rows rows : kBothWays) {
        const std::vector<uint8_t> original = Noise(36 * 6, 7);
        std::vector<uint8_t> source = original, target(original.size(), 0x5C);
        const uint8_t* from = c.nullSource ? nullptr : source.data();
        uint8_t* to = c.nullTarget ? nullptr : c.sameBuffer ? source.data() : target.data();
        const bool asGiven = c.stride < 0 || c.height <= 0; // a stride or height that is itself the fault
        EXPECT_EQ(CallBand(asGiven ? Rows::kUpward : rows, from, to, c.width, c.height, c.stride, c.pixelSize, c.band,
                           c.bandCount),
                  GLOBEWARP_INVALID_ARGUMENT)
            << NameOf(rows);
        EXPECT_EQ(source, original) << NameOf(rows);
        EXPECT_EQ(target, std::vector<uint8_t>(original.size(), 0x5C)) << NameOf(rows);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WarpBand, WarpBandRefusalTest,
    testing::Values(
        RefusalCase{"null_source", With([](BandArguments& c) { c.nullSource = true; })},
        RefusalCase{"null_target", With([](BandArguments& c) { c.nullTarget = true; })},
        RefusalCase{"same_buffer_twice", With([](BandArguments& c) { c.sameBuffer = true; })},
        RefusalCase{"negative_width", With([](BandArguments& c) { c.width = -1; })},
        RefusalCase{"negative_height", With([](BandArguments& c) { c.height = -1; })},
        RefusalCase{"negative_stride_below_width_times_pixel_size", With([](BandArguments& c) { c.stride = -31; })},
        RefusalCase{"stride_of_int32_min", With([](BandArguments& c) { c.stride = INT32_MIN; })},
        RefusalCase{"pixel_size_0", With([](BandArguments& c) { c.pixelSize = 0; })},
        RefusalCase{"pixel_size_past_the_largest",
                    With([](BandArguments& c) { c.pixelSize = GLOBEWARP_LARGEST_PIXEL + 1, c.width = 0; })},
        RefusalCase{"stride_below_width_times_pixel_size", With([](BandArguments& c) { c.stride = 31; })},
        RefusalCase{"no_bands", With([](BandArguments& c) { c.bandCount = 0, c.band = 0; })},
        RefusalCase{"negative_band_count", With([](BandArguments& c) { c.bandCount = -3, c.band = 0; })},
        RefusalCase{"negative_band", With([](BandArguments& c) { c.band = -1; })},
        RefusalCase{"band_past_the_last", With([](BandArguments& c) { c.band = 3; })},
        RefusalCase{"band_int32_max", With([](BandArguments& c) { c.band = INT32_MAX; })},
        RefusalCase{"width_times_pixel_size_past_int32",
                    With([](BandArguments& c) { c.width = 0x20000000, c.stride = INT32_MAX; })}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture with no rows or no columns: every band of it is a call that
// succeeds, and a picture of no rows writes nothing.
TEST(WarpBand, EmptyPicturesAreWarpedByEveryBand) {
    const std::vector<uint8_t> source = Noise(36 * 6, 7);
    for (int32_t band = 0; band < 4; ++band) {
        std::vector<uint8_t> target(source.size(), 0x5C);
        EXPECT_EQ(GlobeWarpBand(source.data(), target.data(), 8, 0, 36, 4, band, 4), GLOBEWARP_OK);
        EXPECT_EQ(target, std::vector<uint8_t>(source.size(), 0x5C)) << "band " << band;
        EXPECT_EQ(GlobeWarpBand(source.data(), target.data(), 0, 6, 36, 4, band, 4), GLOBEWARP_OK);
    }
}

} // namespace
