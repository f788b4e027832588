// The map calls: a map made once for a size warps any band of any picture of
// that size, of any pixel size, rows either way in memory, padded or not, to
// exactly the band call's bytes, touching the rows the band call touches and
// no other; a map of another size, a short or damaged one, or any argument
// the band call refuses writes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "globewarp/globe_warp.h"

namespace {

// At least one byte, so that an empty picture's blocks are not null.
std::vector<uint8_t> Noise(std::size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size > 0 ? size : 1);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(bytes.data() + i, &word, bytes.size() - i < 4 ? bytes.size() - i : 4);
    }
    return bytes;
}

std::vector<uint8_t> MapOf(int32_t width, int32_t height) {
    size_t size = 0;
    EXPECT_EQ(GlobeWarpMapSize(width, height, &size), GLOBEWARP_OK);
    std::vector<uint8_t> map(size);
    EXPECT_EQ(GlobeWarpMakeMap(width, height, map.data(), map.size()), GLOBEWARP_OK);
    return map;
}

// Two blocks of one layout, source and target, with rows upward in memory
// or downward (then passed by their last rows, with minus the stride).
struct Blocks {
    std::vector<uint8_t> source, target;
    int32_t width, height, stride, pixelSize;
    bool downward;

    const uint8_t* Source() const { return source.data() + Start(); }
    uint8_t* Target() { return target.data() + Start(); }
    int32_t Stride() const { return downward ? -stride : stride; }
    std::ptrdiff_t Start() const { return downward && height > 0 ? std::ptrdiff_t(height - 1) * stride : 0; }
};

Blocks BlocksOf(int32_t width, int32_t height, int32_t pixelSize, int32_t padding, bool downward) {
    const int32_t stride = width * pixelSize + padding;
    const std::size_t size = std::size_t(stride) * std::size_t(height);
    return {Noise(size, uint32_t(width * 31 + height)), Noise(size, 7), width, height, stride, pixelSize, downward};
}

GlobeWarpStatus Apply(const std::vector<uint8_t>& map, Blocks& b, int32_t band, int32_t bandCount) {
    return GlobeWarpApplyMap(map.data(), map.size(), b.Source(), b.Target(), b.width, b.height, b.Stride(),
                             b.pixelSize, band, bandCount);
}

GlobeWarpStatus Band(Blocks& b, int32_t band, int32_t bandCount) {
    return GlobeWarpBand(b.Source(), b.Target(), b.width, b.height, b.Stride(), b.pixelSize, band, bandCount);
}

struct Size {
    int32_t width, height;
};

std::string SizeName(const testing::TestParamInfo<Size>& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

// Odd and even sides, a side of 1, thin pictures and the first sizes whose
// circle holds a pixel.
const Size kSmallSizes[] = {{0, 0},  {0, 5},  {1, 1},   {1, 9},    {9, 1},   {2, 2},   {2, 3},  {3, 2},
                            {3, 3},  {4, 4},  {5, 4},   {16, 9},   {9, 16},  {33, 17}, {64, 3}, {3, 64},
                            {2, 50}, {50, 2}, {101, 99}, {120, 121}, {255, 64}};

class MapSmallTest : public testing::TestWithParam<Size> {};

// Every band of each count, warped alone into a target of other bytes: the
// map writes what the band call writes, and leaves what it leaves.
TEST_P(MapSmallTest, EachBandWritesTheBandCallsBytesAndNoOthers) {
    const Size size = GetParam();
    const std::vector<uint8_t> map = MapOf(size.width, size.height);
    for (int32_t pixelSize : {1, 3, 4, 8, 16, 64})
        for (int32_t padding : {0, 5})
            for (bool downward : {false, true})
                for (int32_t bandCount : {1, 2, 5, 16}) {
                    SCOPED_TRACE(testing::Message() << "pixel " << pixelSize << ", padding " << padding
                                                    << (downward ? ", rows downward" : ", rows upward") << ", band of "
                                                    << bandCount);
                    Blocks byMap = BlocksOf(size.width, size.height, pixelSize, padding, downward);
                    Blocks byBand = byMap;
                    for (int32_t band = 0; band < bandCount; ++band) {
                        byMap.target = byBand.target = Noise(byMap.target.size(), uint32_t(band));
                        ASSERT_EQ(Apply(map, byMap, band, bandCount), GLOBEWARP_OK);
                        ASSERT_EQ(Band(byBand, band, bandCount), GLOBEWARP_OK);
                        ASSERT_TRUE(byMap.target == byBand.target) << "band " << band;
                    }
                }
}

INSTANTIATE_TEST_SUITE_P(Map, MapSmallTest, testing::ValuesIn(kSmallSizes), SizeName);

// Pictures of the sizes the map is for, their bands taken in a shuffled
// order: the whole target is the band call's.
const Size kLargeSizes[] = {
#if GLOBEWARP_TESTS_EMULATED
    {320, 241}, {241, 320}, {640, 480},
#else
    {1920, 1080}, {1080, 1920}, {4001, 3001}, {1023, 1024},
#endif
};

class MapLargeTest : public testing::TestWithParam<Size> {};

TEST_P(MapLargeTest, BandsInAnyOrderMakeTheBandCallsPicture) {
    const Size size = GetParam();
    const std::vector<uint8_t> map = MapOf(size.width, size.height);
    std::mt19937 random(uint32_t(size.width));
    for (int32_t pixelSize : {3, 4})
        for (bool downward : {false, true})
            for (int32_t bandCount : {1, 7, 120}) {
                SCOPED_TRACE(testing::Message() << "pixel " << pixelSize << (downward ? ", rows downward" : "")
                                                << ", bands " << bandCount);
                Blocks byMap = BlocksOf(size.width, size.height, pixelSize, 3, downward);
                Blocks byBand = byMap;
                std::vector<int32_t> bands(static_cast<std::size_t>(bandCount));
                for (int32_t i = 0; i < bandCount; ++i) bands[std::size_t(i)] = i;
                std::shuffle(bands.begin(), bands.end(), random);
                for (int32_t band : bands) ASSERT_EQ(Apply(map, byMap, band, bandCount), GLOBEWARP_OK);
                ASSERT_EQ(Band(byBand, 0, 1), GLOBEWARP_OK);
                ASSERT_TRUE(byMap.target == byBand.target);
            }
}

INSTANTIATE_TEST_SUITE_P(Map, MapLargeTest, testing::ValuesIn(kLargeSizes), SizeName);

// 3-byte pixels, the warp's own, give GlobeWarpPixels' bytes.
TEST(Map, ThreeBytePixelsGiveThePixelCallsBytes) {
    const int32_t width = 301, height = 200;
    const std::vector<uint8_t> map = MapOf(width, height);
    Blocks b = BlocksOf(width, height, 3, 1, false);
    std::vector<uint8_t> inPlace = b.source;
    ASSERT_EQ(GlobeWarpPixels(inPlace.data(), width, height, b.stride), GLOBEWARP_OK);
    for (int32_t band = 0; band < 3; ++band) ASSERT_EQ(Apply(map, b, band, 3), GLOBEWARP_OK);
    EXPECT_TRUE(b.target == inPlace);
}

// A picture wider than 2^24 pixels is one the literal steps take whole: its
// map is a header, and the warp by it is still the band call's.
TEST(Map, APictureOfTheLiteralStepsIsWarpedAsTheBandCallWarpsIt) {
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "16 million literal pixels are warped natively only";
    const int32_t width = (1 << 24) + 1, height = 3;
    const std::vector<uint8_t> map = MapOf(width, height);
    EXPECT_EQ(map.size(), 64u);
    Blocks byMap = BlocksOf(width, height, 1, 0, false);
    Blocks byBand = byMap;
    ASSERT_EQ(Apply(map, byMap, 0, 1), GLOBEWARP_OK);
    ASSERT_EQ(Band(byBand, 0, 1), GLOBEWARP_OK);
    EXPECT_TRUE(byMap.target == byBand.target);
}

TEST(Map, ItsSizeIsAboutAByteForEachPixelInsideTheCircle) {
    size_t size = 0;
    ASSERT_EQ(GlobeWarpMapSize(8000, 6000, &size), GLOBEWARP_OK);
    EXPECT_GT(size, 28000000u); // pi * 3000^2 pixels inside
    EXPECT_LT(size, 30000000u);
    for (Size thin : {Size{0, 0}, Size{1, 1000}, Size{1000, 1}}) {
        ASSERT_EQ(GlobeWarpMapSize(thin.width, thin.height, &size), GLOBEWARP_OK);
        EXPECT_EQ(size, 64u);
    }
}

TEST(Map, SizeAndMakeRefuseWhatTheyCannotDo) {
    size_t size = 0;
    EXPECT_EQ(GlobeWarpMapSize(-1, 5, &size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpMapSize(5, -1, &size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpMapSize(5, 5, nullptr), GLOBEWARP_INVALID_ARGUMENT);
    ASSERT_EQ(GlobeWarpMapSize(64, 48, &size), GLOBEWARP_OK);
    std::vector<uint8_t> block(size, 0xA5);
    EXPECT_EQ(GlobeWarpMakeMap(64, 48, block.data(), size - 1), GLOBEWARP_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::count(block.begin(), block.end(), 0xA5), std::ptrdiff_t(size)) << "a short block was written";
    EXPECT_EQ(GlobeWarpMakeMap(64, 48, nullptr, size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpMakeMap(-64, 48, block.data(), size), GLOBEWARP_INVALID_ARGUMENT);
}

// A map the call cannot trust, or an argument the band call refuses: each a
// change to one good call.
struct Refusal {
    const char* name;
    void (*spoil)(std::vector<uint8_t>& map, size_t& mapSize, Blocks& b, int32_t& band, int32_t& bandCount,
                  bool& nullMap);
};

const Refusal kRefusals[] = {
    {"MapOfAnotherWidth", [](auto& map, auto& size, auto&, auto&, auto&, auto&) { map = MapOf(65, 48), size = map.size(); }},
    {"MapOfAnotherHeight", [](auto& map, auto& size, auto&, auto&, auto&, auto&) { map = MapOf(64, 47), size = map.size(); }},
    {"ShortMap", [](auto&, auto& size, auto&, auto&, auto&, auto&) { --size; }},
    {"HeaderOnly", [](auto&, auto& size, auto&, auto&, auto&, auto&) { size = 64; }},
    {"NoMap", [](auto&, auto& size, auto&, auto&, auto&, auto&) { size = 0; }},
    {"NullMap", [](auto&, auto&, auto&, auto&, auto&, auto& nullMap) { nullMap = true; }},
    {"RowTableDamaged", [](auto& map, auto&, auto&, auto&, auto&, auto&) { map[64] ^= 0x40; }},
    {"NullSource", [](auto&, auto&, auto& b, auto&, auto&, auto&) { b.source.clear(); }},
    {"BandPastTheCount", [](auto&, auto&, auto&, auto& band, auto& count, auto&) { band = count = 3; }},
    {"NegativeBand", [](auto&, auto&, auto&, auto& band, auto&, auto&) { band = -1; }},
    {"NoBands", [](auto&, auto&, auto&, auto& band, auto& count, auto&) { band = count = 0; }},
    {"PixelOfNoBytes", [](auto&, auto&, auto& b, auto&, auto&, auto&) { b.pixelSize = 0; }},
    {"PixelTooLarge", [](auto&, auto&, auto& b, auto&, auto&, auto&) { b.pixelSize = GLOBEWARP_LARGEST_PIXEL + 1; }},
    {"ShortStride", [](auto&, auto&, auto& b, auto&, auto&, auto&) { b.pixelSize = 4; }},
};

class MapRefusalTest : public testing::TestWithParam<Refusal> {};

TEST_P(MapRefusalTest, IsAnInvalidArgumentAndWritesNothing) {
    std::vector<uint8_t> map = MapOf(64, 48);
    size_t mapSize = map.size();
    Blocks b = BlocksOf(64, 48, 3, 0, false);
    int32_t band = 0, bandCount = 1;
    bool nullMap = false;
    GetParam().spoil(map, mapSize, b, band, bandCount, nullMap);
    const std::vector<uint8_t> before = b.target;
    const uint8_t* source = b.source.empty() ? nullptr : b.source.data();
    EXPECT_EQ(GlobeWarpApplyMap(nullMap ? nullptr : map.data(), mapSize, source, b.target.data(), b.width, b.height,
                                b.stride, b.pixelSize, band, bandCount),
              GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_TRUE(b.target == before);
}

INSTANTIATE_TEST_SUITE_P(Map, MapRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Any byte of the header changed: the map is refused, the target untouched.
TEST(Map, AnyChangeToItsHeaderIsRefused) {
    const std::vector<uint8_t> good = MapOf(64, 48);
    Blocks b = BlocksOf(64, 48, 3, 0, false);
    const std::vector<uint8_t> before = b.target;
    for (std::size_t at = 0; at < 64; ++at)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            std::vector<uint8_t> map = good;
            map[at] ^= flip;
            ASSERT_EQ(Apply(map, b, 0, 1), GLOBEWARP_INVALID_ARGUMENT) << "byte " << at;
            ASSERT_TRUE(b.target == before) << "byte " << at;
        }
}

} // namespace
