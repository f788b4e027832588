// The band calls: bands of rows, or of key rows with their mirror rows,
// warped on many threads at once make up exactly GlobeWarpPixels' bytes,
// whatever the target held; pixels of any size move whole by the map of
// 3-byte pixels; refused arguments write nothing.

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

struct Band {
    int32_t first, count;
};

// Rows 0 .. height - 1 cut into bands of random heights, with single rows
// and empty bands (the one at height too) among them, in random order.
std::vector<Band> RandomBands(int32_t height, std::mt19937& random) {
    std::vector<Band> bands;
    for (int32_t y = 0; y < height;) {
        const uint32_t kind = random() % 4;
        const int32_t count = kind == 0   ? 0
                              : kind == 1 ? 1
                                          : 1 + int32_t(random() % uint32_t(std::max(1, height / 5)));
        bands.push_back({y, std::min(count, height - y)});
        y += bands.back().count;
    }
    bands.push_back({height, 0});
    std::shuffle(bands.begin(), bands.end(), random);
    return bands;
}

// The two band calls: bands of rows, and bands of key rows, each with its
// mirror rows, which also take rows that run downward in memory.
enum class BandCall { kRows, kRowPairs, kRowPairsDownward };
const BandCall kBandCalls[] = {BandCall::kRows, BandCall::kRowPairs, BandCall::kRowPairsDownward};

const char* NameOf(BandCall call) {
    return call == BandCall::kRows       ? "GlobeWarpRows"
           : call == BandCall::kRowPairs ? "GlobeWarpRowPairs"
                                         : "GlobeWarpRowPairs, rows downward";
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

// The rows a call's bands are cut from: all of them, or the key rows.
int32_t BandRowsOf(BandCall call, int32_t height) {
    return call == BandCall::kRows ? height : height > 0 ? height / 2 + 1 : 0;
}

// Calls the band call on blocks of height rows of stride bytes; rows
// downward, the blocks are passed by their last rows, with minus the stride.
GlobeWarpStatus CallBand(BandCall call, const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                         int32_t stride, int32_t pixelSize, int32_t first, int32_t count) {
    if (call == BandCall::kRows) return GlobeWarpRows(source, target, width, height, stride, pixelSize, first, count);
    if (call == BandCall::kRowPairs || source == nullptr || target == nullptr || height == 0)
        return GlobeWarpRowPairs(source, target, width, height, stride, pixelSize, first, count);
    const std::ptrdiff_t last = std::ptrdiff_t(height - 1) * stride;
    return GlobeWarpRowPairs(source + last, target + last, width, height, -stride, pixelSize, first, count);
}

// Warps source into target by the bands of call, each thread taking every
// kThreads-th; true when every call returned GLOBEWARP_OK. Both blocks are
// laid out with rows upward, whatever way the call takes them.
bool WarpByBands(BandCall call, const std::vector<uint8_t>& source, std::vector<uint8_t>& target, int32_t width,
                 int32_t height, int32_t stride, int32_t pixelSize, const std::vector<Band>& bands) {
    const bool downward = call == BandCall::kRowPairsDownward;
    const std::vector<uint8_t> from = downward ? Reversed(source, height, stride) : source;
    std::vector<uint8_t> to = downward ? Reversed(target, height, stride) : target;
    std::vector<int> failures(kThreads, 0);
    fixture::RunOnThreads(kThreads, [&](int thread) {
        for (std::size_t i = std::size_t(thread); i < bands.size(); i += kThreads)
            if (CallBand(call, from.data(), to.data(), width, height, stride, pixelSize, bands[i].first,
                         bands[i].count) != GLOBEWARP_OK)
                ++failures[std::size_t(thread)];
    });
    target = downward ? Reversed(to, height, stride) : to;
    return failures == std::vector<int>(kThreads, 0);
}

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

class WarpRowsShapeTest : public testing::TestWithParam<Shape> {};

TEST_P(WarpRowsShapeTest, BandsOnManyThreadsGiveThePixelCallsBytes) {
    const Shape s = GetParam();
    const std::size_t size = std::size_t(s.stride) * std::size_t(s.height);
    const std::vector<uint8_t> source = Noise(size, 1);
    std::vector<uint8_t> expected = source;
    ASSERT_EQ(GlobeWarpPixels(expected.data(), s.width, s.height, s.stride), GLOBEWARP_OK);
    std::mt19937 random(uint32_t(s.width * 7919 + s.height));
    for (BandCall call : kBandCalls)
        for (int round = 0; round < 3; ++round) {
            std::vector<uint8_t> target = Noise(size, 100 + uint32_t(round)); // garbage before the call
            ASSERT_TRUE(WarpByBands(call, source, target, s.width, s.height, s.stride, 3,
                                    RandomBands(BandRowsOf(call, s.height), random)));
            ASSERT_EQ(FirstDifference(target, expected, s.stride, 3), "") << NameOf(call) << ", round " << round;
        }
    EXPECT_EQ(source, Noise(size, 1)) << "the source changed";
}

// A band of key rows writes those rows and their mirror rows (height - y,
// above the middle), whole, and leaves every other row of the target as it
// was.
TEST_P(WarpRowsShapeTest, AKeyBandWritesItsRowsAndTheirMirrorRowsAlone) {
    const Shape s = GetParam();
    const std::size_t size = std::size_t(s.stride) * std::size_t(s.height), rowBytes = std::size_t(s.stride);
    const std::vector<uint8_t> source = Noise(size, 3);
    std::vector<uint8_t> expected = source;
    ASSERT_EQ(GlobeWarpPixels(expected.data(), s.width, s.height, s.stride), GLOBEWARP_OK);
    const int32_t keys = s.height / 2 + 1;
    const Band bands[] = {{0, 1}, {0, keys}, {keys - 1, 1}, {1, std::max(0, keys / 3)}, {keys / 2, keys - keys / 2}};
    for (const Band band : bands) {
        for (BandCall call : {BandCall::kRowPairs, BandCall::kRowPairsDownward}) {
            std::vector<uint8_t> target(size, 0x5C);
            ASSERT_TRUE(WarpByBands(call, source, target, s.width, s.height, s.stride, 3, {band}));
            for (int32_t y = 0; y < s.height; ++y) {
                const int32_t key = y <= s.height / 2 ? y : s.height - y;
                const bool written = key >= band.first && key < band.first + band.count;
                const uint8_t* row = target.data() + std::size_t(y) * rowBytes;
                const std::vector<uint8_t> untouched(rowBytes, 0x5C);
                if (written)
                    EXPECT_EQ(std::memcmp(row, expected.data() + std::size_t(y) * rowBytes, rowBytes), 0)
                        << NameOf(call) << ": row " << y << " of key rows " << band.first << " + " << band.count;
                else
                    EXPECT_EQ(std::memcmp(row, untouched.data(), rowBytes), 0)
                        << NameOf(call) << ": row " << y << " written by key rows " << band.first << " + "
                        << band.count;
            }
        }
    }
}

// Every pixel moves whole: warping the picture whose 3-byte pixel i holds i
// gives the map, the index of each pixel's source; pixels of every other size
// must move by it, with each row's padding copied.
TEST_P(WarpRowsShapeTest, PixelsOfEverySizeMoveWholeByTheMapOfThreeBytePixels) {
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
    for (int32_t pixelSize : {1, 2, 3, 4, 5, 6, 7, 8, 16}) {
        const int32_t stride = s.width * pixelSize + padding;
        const std::size_t size = std::size_t(stride) * std::size_t(s.height), bytes = std::size_t(pixelSize);
        const std::size_t w = std::size_t(s.width), rowBytes = std::size_t(stride);
        const std::vector<uint8_t> source = Noise(size, uint32_t(pixelSize));
        std::vector<uint8_t> expected = source;
        for (std::size_t i = 0; i < pixels; ++i)
            std::memcpy(expected.data() + i / w * rowBytes + i % w * bytes,
                        source.data() + map[i] / w * rowBytes + map[i] % w * bytes, bytes);
        for (BandCall call : kBandCalls) {
            std::vector<uint8_t> target = Noise(size, 1000 + uint32_t(pixelSize));
            ASSERT_TRUE(WarpByBands(call, source, target, s.width, s.height, stride, pixelSize,
                                    RandomBands(BandRowsOf(call, s.height), random)));
            EXPECT_EQ(FirstDifference(target, expected, stride, pixelSize), "")
                << NameOf(call) << ", " << pixelSize << "-byte pixels";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WarpRows, WarpRowsShapeTest, testing::ValuesIn(kShapes), ShapeName);

// The arguments of a call, a valid one to start from: an 8 x 6 picture of
// 4-byte pixels in rows of 36 bytes, band 1 .. 3.
// Key rows 0 .. 3 of its 6 rows.
struct RowsCall {
    bool nullSource = false, nullTarget = false, sameBuffer = false;
    int32_t width = 8, height = 6, stride = 36, pixelSize = 4, firstRow = 1, rowCount = 3;
    enum { kBoth, kRowsOnly, kPairsOnly } faultOf = kBoth; // the calls it is a fault of
};

struct RefusalCase {
    const char* name;
    RowsCall call;
};

RowsCall With(void (*change)(RowsCall&)) {
    RowsCall call;
    change(call);
    return call;
}

class WarpRowsRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(WarpRowsRefusalTest, IsAnInvalidArgumentAndWritesNothing) {
    const RowsCall& c = GetParam().call;
    for (BandCall call : {BandCall::kRows, BandCall::kRowPairs}) {
        if (c.faultOf == (call == BandCall::kRows ? RowsCall::kPairsOnly : RowsCall::kRowsOnly)) continue;
        const std::vector<uint8_t> original = Noise(36 * 6, 7);
        std::vector<uint8_t> source = original, target(original.size(), 0x5C);
        const uint8_t* from = c.nullSource ? nullptr : source.data();
        uint8_t* to = c.nullTarget ? nullptr : c.sameBuffer ? source.data() : target.data();
        EXPECT_EQ(CallBand(call, from, to, c.width, c.height, c.stride, c.pixelSize, c.firstRow, c.rowCount),
                  GLOBEWARP_INVALID_ARGUMENT)
            << NameOf(call);
        EXPECT_EQ(source, original) << NameOf(call);
        EXPECT_EQ(target, std::vector<uint8_t>(original.size(), 0x5C)) << NameOf(call);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WarpRows, WarpRowsRefusalTest,
    testing::Values(RefusalCase{"null_source", With([](RowsCall& c) { c.nullSource = true; })},
                    RefusalCase{"null_target", With([](RowsCall& c) { c.nullTarget = true; })},
                    RefusalCase{"same_buffer_twice", With([](RowsCall& c) { c.sameBuffer = true; })},
                    RefusalCase{"negative_width", With([](RowsCall& c) { c.width = -1; })},
                    RefusalCase{"negative_height", With([](RowsCall& c) { c.height = -1; })},
                    RefusalCase{"negative_stride", With([](RowsCall& c) { c.stride = -36, c.faultOf = RowsCall::kRowsOnly; })},
                    RefusalCase{"negative_stride_below_width_times_pixel_size", With([](RowsCall& c) { c.stride = -31; })},
                    RefusalCase{"stride_of_int32_min", With([](RowsCall& c) { c.stride = INT32_MIN; })},
                    RefusalCase{"pixel_size_0", With([](RowsCall& c) { c.pixelSize = 0; })},
                    RefusalCase{"pixel_size_17", With([](RowsCall& c) { c.pixelSize = 17; })},
                    RefusalCase{"stride_below_width_times_pixel_size", With([](RowsCall& c) { c.stride = 31; })},
                    RefusalCase{"negative_first_row", With([](RowsCall& c) { c.firstRow = -1; })},
                    RefusalCase{"negative_row_count", With([](RowsCall& c) { c.rowCount = -1; })},
                    RefusalCase{"band_past_the_last_row", With([](RowsCall& c) { c.firstRow = 4; })},
                    RefusalCase{"empty_band_past_the_end", With([](RowsCall& c) { c.firstRow = 7, c.rowCount = 0; })},
                    RefusalCase{"band_end_past_int32", With([](RowsCall& c) { c.rowCount = INT32_MAX; })},
                    RefusalCase{"key_rows_past_the_middle",
                                With([](RowsCall& c) { c.firstRow = 3, c.rowCount = 2, c.faultOf = RowsCall::kPairsOnly; })},
                    RefusalCase{"key_rows_of_no_rows",
                                With([](RowsCall& c) { c.height = 0, c.firstRow = 0, c.rowCount = 1; })},
                    RefusalCase{"width_times_pixel_size_past_int32",
                                With([](RowsCall& c) { c.width = 0x20000000, c.stride = INT32_MAX; })}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty band, anywhere from row 0 to the end, is a call that writes nothing.
TEST(WarpRows, EmptyBandsWriteNothing) {
    const std::vector<uint8_t> source = Noise(36 * 6, 7);
    for (BandCall call : {BandCall::kRows, BandCall::kRowPairs})
        for (int32_t first = 0; first <= BandRowsOf(call, 6); ++first) {
            std::vector<uint8_t> target(source.size(), 0x5C);
            EXPECT_EQ(CallBand(call, source.data(), target.data(), 8, 6, 36, 4, first, 0), GLOBEWARP_OK);
            EXPECT_EQ(target, std::vector<uint8_t>(source.size(), 0x5C)) << NameOf(call) << ", row " << first;
        }
}

} // namespace
