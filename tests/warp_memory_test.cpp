// The calls without files: a pixel block and a whole BMP in memory give the
// bytes the file call gives, refuse what it refuses with the status that
// names the cause, leave the caller's buffers alone when they refuse, and run
// on many threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globe_warp_call.h"
#include "reference_pictures.h"
#include "test_threads.h"

namespace {

using fixture::BmpShape;

// The headers keep the signs of biWidth and biHeight, so the BMP call sees them as given, while
// the pixel call gets absolute values.
std::vector<uint8_t> WithHeaders(const fixture::ReferencePicture& picture, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> file = fixture::MakeHeaders({picture.biWidth, picture.biHeight, picture.biBitCount});
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// Pixels rows copied to rows of a wider stride, whose extra bytes are marked.
std::vector<uint8_t> Restride(const std::vector<uint8_t>& pixels, int32_t height, int32_t stride, int32_t wider) {
    // Every byte starts as the marker and the loop overwrites only the first stride bytes of each
    // row, so wider must be at least stride and the rest stays 0xA7.
    std::vector<uint8_t> out(std::size_t(wider) * std::size_t(height), 0xA7);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + std::size_t(y) * std::size_t(wider), pixels.data() + std::size_t(y) * std::size_t(stride),
                    std::size_t(stride));
    return out;
}

// Both calls give the stored reference bytes for every picture of the fixed
// set: the BMP call on the whole file, the pixel call on the rows as they lie
// in the file and on rows of a wider stride, whose extra bytes stay as they were.
TEST(WarpMemory, EveryReferencePictureGivesTheStoredBytes) {
    const std::map<std::string, std::string> stored = fixture::ReadReferenceChecksums(GLOBEWARP_REFERENCE_PATH);
    ASSERT_FALSE(stored.empty());
    int failures = 0;
    for (const fixture::ReferencePicture& picture : fixture::ReferencePictures()) {
        const int32_t width = std::abs(picture.biWidth), height = std::abs(picture.biHeight);
        const int32_t stride = fixture::ReferenceStride(picture), wider = stride + 5;
        const std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);

        const std::vector<uint8_t> file = WithHeaders(picture, pixels);
        std::vector<uint8_t> out(file.size());
        std::size_t size = 0;
        ASSERT_EQ(GlobeWarpBitmap(file.data(), file.size(), out.data(), out.size(), &size), GLOBEWARP_OK) << picture.name;
        ASSERT_EQ(size, file.size()) << picture.name;
        const std::string bitmapSum = fixture::Checksum(out.data() + 54, out.size() - 54);

        std::vector<uint8_t> rows = Restride(pixels, height, stride, wider);
        ASSERT_EQ(GlobeWarpPixels(rows.data(), width, height, wider), GLOBEWARP_OK) << picture.name;
        const std::vector<uint8_t> marked = Restride(pixels, height, stride, wider);
        std::vector<uint8_t> back(pixels.size());
        for (int32_t y = 0; y < height; ++y) {
            const std::size_t at = std::size_t(y) * std::size_t(wider);
            std::memcpy(back.data() + std::size_t(y) * std::size_t(stride), rows.data() + at, std::size_t(stride));
            ASSERT_EQ(std::memcmp(rows.data() + at + stride, marked.data() + at + stride, 5), 0) << picture.name;
        }
        const std::string pixelsSum = fixture::Checksum(back.data(), back.size());
        const std::string& expected = stored.at(picture.name);
        // The stored sums are of 3-byte pixels, which the bitmap call moves
        // whole only below 32 bits (WidePixelsTest checks the others).
        const bool groups = picture.biBitCount < 32 || picture.biBitCount % 8 != 0;
        if ((bitmapSum == expected || !groups) && pixelsSum == expected) continue;
        ADD_FAILURE() << picture.name << ": stored " << expected << ", bitmap " << bitmapSum << ", pixels " << pixelsSum;
        if (++failures == 10) return;
    }
}

// The BMP call writes what the file call writes, byte for byte, for the
// layouts whose output differs from the input's: a longer header, a pixel
// offset inside the headers, a tiny picture that ends inside the headers,
// top-down rows, 32-bit rows, trailing bytes the output drops, empty
// pictures whose offset lies past their headers.
struct LayoutCase {
    const char* name;
    BmpShape shape;
    std::size_t trailing = 0;
    // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// GlobeWarpBitmapPart: the parts of a few counts, each made alone into a
// buffer of its own length, taken in reverse order, lie one after another and
// together are exactly the file the whole call writes.
void ExpectPartsGive(const std::vector<uint8_t>& input, const std::vector<uint8_t>& expected) {
    for (int32_t partCount : {1, 2, 3, 7, 50}) {
        std::vector<uint8_t> out(expected.size(), 0xCD);
        std::size_t next = expected.size();
        for (int32_t part = partCount - 1; part >= 0; --part) {
            std::size_t offset = 0, length = 0;
            const int32_t asked =
                GlobeWarpBitmapPart(input.data(), input.size(), part, partCount, nullptr, 0, &offset, &length);
            ASSERT_EQ(asked, length > 0 ? GLOBEWARP_BUFFER_TOO_SMALL : GLOBEWARP_OK) << "an empty part needs no buffer";
            ASSERT_EQ(offset + length, next) << "part " << part << " of " << partCount << " is not the run before the next";
            std::vector<uint8_t> bytes(length + 1, 0xEE);
            std::size_t placed = 0, placedLength = 0;
            ASSERT_EQ(GlobeWarpBitmapPart(input.data(), input.size(), part, partCount, bytes.data(), length, &placed,
                                          &placedLength),
                      GLOBEWARP_OK);
            EXPECT_EQ(placed, offset);
            EXPECT_EQ(bytes[length], 0xEE) << "part " << part << " wrote past its length";
            std::copy_n(bytes.begin(), std::ptrdiff_t(length), out.begin() + std::ptrdiff_t(offset));
            next = offset;
        }
        EXPECT_EQ(next, 0u) << "the first part does not start the file";
        EXPECT_EQ(out, expected) << partCount << " parts of GlobeWarpBitmapPart";
    }
}

// GlobeWarpBitmapBand: the bands of a few counts, taken in reverse order
// over garbage, write exactly the file the whole call writes.
void ExpectBandsGive(const std::vector<uint8_t>& input, const std::vector<uint8_t>& expected) {
    for (int32_t bandCount : {1, 2, 5, 50}) {
        std::vector<uint8_t> out(expected.size() + 3, 0xCD);
        for (int32_t band = bandCount - 1; band >= 0; --band) {
            std::size_t size = 0;
            ASSERT_EQ(GlobeWarpBitmapBand(input.data(), input.size(), out.data(), out.size(), &size, band, bandCount),
                      GLOBEWARP_OK);
            ASSERT_EQ(size, expected.size());
        }
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(expected.size()), out.end(),
                                [](uint8_t b) { return b == 0xCD; }))
            << "a band wrote past the file";
        out.resize(expected.size());
        EXPECT_EQ(out, expected) << bandCount << " bands of GlobeWarpBitmapBand";
    }
    ExpectPartsGive(input, expected);
}

class BitmapLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(BitmapLayoutTest, GivesTheFileCallsBytesAlsoInTheInputsOwnBuffer) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> input = fixture::MakeBmp(c.shape);
    input.insert(input.end(), c.trailing, 0x77);
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", input);
    ASSERT_EQ(GlobeWarpFile(fixture::FileCallPath(dir / "in.bmp").c_str(), fixture::FileCallPath(dir / "out.bmp").c_str()),
              GLOBEWARP_OK);
    const std::vector<uint8_t> expected = fixture::ReadBytes(dir / "out.bmp");
    if (c.shape.biBitCount <= 24) { // GlobeWarp differs only for wide pixels, which it moves as 3-byte groups
        ASSERT_EQ(fixture::CallGlobeWarp(dir / "in.bmp", dir / "printed.bmp").status, GLOBEWARP_SUCCESS);
        EXPECT_EQ(fixture::ReadBytes(dir / "printed.bmp"), expected);
    }

    std::size_t needed = 0;
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), nullptr, 0, &needed), GLOBEWARP_BUFFER_TOO_SMALL);
    ASSERT_EQ(needed, expected.size());
    std::vector<uint8_t> out(needed, 0xCD);
    std::size_t size = 0;
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), out.data(), out.size(), &size), GLOBEWARP_OK);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(out, expected);

    std::vector<uint8_t> same = input;
    ASSERT_EQ(GlobeWarpBitmap(same.data(), same.size(), same.data(), same.size(), &size), GLOBEWARP_OK);
    same.resize(size);
    EXPECT_EQ(same, expected) << "warped in the input's own buffer";
    ExpectBandsGive(input, expected);
}

INSTANTIATE_TEST_SUITE_P(
    WarpMemory, BitmapLayoutTest,
    testing::Values(LayoutCase{"plain", {37, 23}}, LayoutCase{"top_down", {40, -31}},
                    LayoutCase{"rows_of_32_bits", {21, 17, 32}}, LayoutCase{"longer_header", {30, 20, 24, 122, 108}},
                    LayoutCase{"offset_inside_the_headers", {30, 20, 24, 40}},
                    LayoutCase{"ends_inside_the_headers", {1, 1, 24, 10}},
                    LayoutCase{"empty_picture", {0, 5}}, LayoutCase{"empty_picture_with_a_late_offset", {0, 5, 24, 122}},
                    // Whole wide pixels, of which an empty picture has none: its headers alone.
                    LayoutCase{"empty_picture_of_wide_pixels_with_a_late_offset", {0, 5, 40, 55}},
                    LayoutCase{"empty_wide_picture_with_a_late_offset", {0, 5, 32, 122}},
                    LayoutCase{"no_rows_of_wide_pixels_with_a_late_offset", {9, 0, 64, 300}},
                    LayoutCase{"no_columns_and_int32_max_rows_of_wide_pixels", {0, INT32_MAX, 32}},
                    LayoutCase{"trailing_bytes", {16, 16}, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures of 32 to 128 bits a pixel in whole bytes: the quiet calls move
// whole pixels, by the map of 3-byte pixels, and keep every byte before the
// pixel block (a longer header, masks, a colour table) as read; GlobeWarp
// moves 3-byte groups and keeps the headers alone, as it always has.
struct WideCase {
    const char* name;
    BmpShape shape;
};

class WidePixelsTest : public testing::TestWithParam<WideCase> {};

// The map of a width x height picture: the index of each pixel's source.
std::vector<std::size_t> MapOf(int32_t width, int32_t height) {
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::vector<uint8_t> indices(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int b = 0; b < 3; ++b) indices[i * 3 + std::size_t(b)] = uint8_t(i >> (8 * b));
    EXPECT_EQ(GlobeWarpPixels(indices.data(), width, height, width * 3), GLOBEWARP_OK);
    std::vector<std::size_t> map(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        map[i] = std::size_t(indices[i * 3]) | std::size_t(indices[i * 3 + 1]) << 8 |
                 std::size_t(indices[i * 3 + 2]) << 16;
    return map;
}

TEST_P(WidePixelsTest, QuietCallsMoveWholePixelsAndKeepEveryByteBeforeThem) {
    const BmpShape& shape = GetParam().shape;
    const std::vector<uint8_t> input = fixture::MakeBmp(shape);
    const int32_t width = std::abs(shape.biWidth), height = std::abs(shape.biHeight);
    const std::size_t stride = std::size_t(fixture::StrideOf(shape)), bytes = shape.biBitCount / 8u;
    const std::size_t offset = shape.bfOffBits, w = std::size_t(width);

    // Whole pixels moved by the map, over the input's own bytes.
    std::vector<uint8_t> expected(std::max<std::size_t>(54, offset + stride * std::size_t(height)));
    std::copy(input.begin(), input.begin() + std::ptrdiff_t(expected.size()), expected.begin());
    const std::vector<std::size_t> map = MapOf(width, height);
    for (std::size_t i = 0; i < map.size(); ++i)
        std::memcpy(expected.data() + offset + i / w * stride + i % w * bytes,
                    input.data() + offset + map[i] / w * stride + map[i] % w * bytes, bytes);

    std::vector<uint8_t> out(expected.size() + 16, 0xCD);
    std::size_t size = 0;
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), out.data(), out.size(), &size), GLOBEWARP_OK);
    out.resize(size);
    EXPECT_EQ(out, expected) << "GlobeWarpBitmap";
    std::vector<uint8_t> same = input;
    ASSERT_EQ(GlobeWarpBitmap(same.data(), same.size(), same.data(), same.size(), &size), GLOBEWARP_OK);
    same.resize(size);
    EXPECT_EQ(same, expected) << "GlobeWarpBitmap in the input's own buffer";
    ExpectBandsGive(input, expected);

    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", input);
    ASSERT_EQ(GlobeWarpFile(fixture::FileCallPath(dir / "in.bmp").c_str(), fixture::FileCallPath(dir / "out.bmp").c_str()),
              GLOBEWARP_OK);
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp"), expected) << "GlobeWarpFile";

    // GlobeWarp: the headers, zeros up to the offset, and 3-byte groups.
    std::vector<uint8_t> groups = input;
    groups.resize(expected.size());
    if (offset > 54) std::fill(groups.begin() + 54, groups.begin() + std::ptrdiff_t(offset), uint8_t(0));
    ASSERT_EQ(GlobeWarpPixels(groups.data() + offset, width, height, int32_t(stride)), GLOBEWARP_OK);
    ASSERT_EQ(fixture::CallGlobeWarp(dir / "in.bmp", dir / "printed.bmp").status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir / "printed.bmp"), groups) << "GlobeWarp";
}

INSTANTIATE_TEST_SUITE_P(
    WarpMemory, WidePixelsTest,
    testing::Values(WideCase{"rgba_32", {33, 21, 32}}, WideCase{"rgba_32_with_masks", {33, 21, 32, 66}},
                    WideCase{"five_bytes", {17, 19, 40}}, WideCase{"rgb_48", {31, 22, 48}},
                    WideCase{"rgba_64_with_a_longer_header", {40, 30, 64, 122, 108}},
                    WideCase{"rgba_64_top_down", {41, -29, 64}}, WideCase{"rgba_128", {13, 11, 128}}),
    [](const auto& info) { return std::string(info.param.name); });

// The layout of a new file: 54 header bytes that read back as the picture
// asked for, and a zeroed block of padded bottom-up rows, which the calls
// then warp.
TEST(WarpMemory, NewBitmapIsLaidOutAsTheCallsLayOutFiles) {
    struct Case {
        int32_t width, height, pixelSize;
        int64_t stride;
    } const cases[] = {{5, 3, 3, 16}, {1, 1, 3, 4}, {7, 2, 4, 28}, {3, 4, 6, 20}, {2, 2, 16, 32}, {0, 4, 3, 0}};
    for (const Case& c : cases) {
        std::size_t size = 0;
        ASSERT_EQ(GlobeWarpNewBitmap(c.width, c.height, c.pixelSize, 2835, 3780, nullptr, 0, &size),
                  GLOBEWARP_BUFFER_TOO_SMALL);
        ASSERT_EQ(size, std::size_t(54 + c.stride * c.height));
        std::vector<uint8_t> file(size, 0xCD);
        ASSERT_EQ(GlobeWarpNewBitmap(c.width, c.height, c.pixelSize, 2835, 3780, file.data(), size - 1, &size),
                  GLOBEWARP_BUFFER_TOO_SMALL);
        ASSERT_EQ(GlobeWarpNewBitmap(c.width, c.height, c.pixelSize, 2835, 3780, file.data(), file.size(), &size),
                  GLOBEWARP_OK);
        GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
        ASSERT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), &facts), GLOBEWARP_OK);
        EXPECT_EQ(facts.width, c.width);
        EXPECT_EQ(facts.height, c.height);
        EXPECT_EQ(facts.bitCount, c.pixelSize * 8);
        EXPECT_EQ(facts.topDown, 0);
        EXPECT_EQ(facts.pixelOffset, 54u);
        EXPECT_EQ(facts.rowStride, c.stride);
        EXPECT_EQ(facts.outputSize, int64_t(size));
        EXPECT_EQ(facts.warnings & ~uint32_t(GLOBEWARP_WARN_WIDE_PIXELS | GLOBEWARP_WARN_NO_PIXELS), 0u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(file[38] | file[39] << 8, 2835); // biXPelsPerMeter
        EXPECT_EQ(file[42] | file[43] << 8, 3780);
        EXPECT_TRUE(std::all_of(file.begin() + 54, file.end(), [](uint8_t b) { return b == 0; }));
    }
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpNewBitmap(-1, 3, 3, 0, 0, nullptr, 0, &size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpNewBitmap(3, 3, 2, 0, 0, nullptr, 0, &size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpNewBitmap(3, 3, 17, 0, 0, nullptr, 0, &size), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpNewBitmap(3, 3, 3, 0, 0, nullptr, 0, nullptr), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpNewBitmap(30000, 30000, 3, 0, 0, nullptr, 0, &size), GLOBEWARP_UNSUPPORTED);
}

// A new file is one the calls accept, or none is laid out: a row whose bit
// count, with the 31 the stride rule adds, passes 2^31 - 1 is refused by the
// calls however few bytes its file holds, and so by GlobeWarpNewBitmap.
TEST(WarpMemory, NewBitmapLaysOutNoFileTheCallsRefuse) {
    struct Case {
        int32_t width, height, pixelSize;
        int32_t status;
    } const cases[] = {
        {89478484, 1, 3, GLOBEWARP_BUFFER_TOO_SMALL}, // 24 bits x width + 31 = 2^31 - 1 - 16
        {89478485, 1, 3, GLOBEWARP_UNSUPPORTED},      // ... + 24: past it, in a file of 256 MB
        {67108863, 1, 4, GLOBEWARP_BUFFER_TOO_SMALL},
        {67108864, 1, 4, GLOBEWARP_UNSUPPORTED},
        {16777216, 1, 16, GLOBEWARP_UNSUPPORTED},
        {16777215, 1, 16, GLOBEWARP_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        std::size_t size = 0;
        EXPECT_EQ(GlobeWarpNewBitmap(c.width, c.height, c.pixelSize, 0, 0, nullptr, 0, &size), c.status)
            << c.width << " x " << c.height << " of " << c.pixelSize << " bytes";
        if (c.status != GLOBEWARP_BUFFER_TOO_SMALL) continue;
        // Its headers alone tell the calls' verdict on the whole file.
        std::vector<uint8_t> head = fixture::MakeHeaders({c.width, c.height, uint16_t(c.pixelSize * 8)});
        GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
        EXPECT_EQ(GlobeWarpInspect(head.data(), head.size(), size, &facts), GLOBEWARP_OK) << c.width;
    }
}

// Refusals name their cause and touch neither buffer.
struct RefusalCase {
    const char* name;
    std::vector<uint8_t> input;
    bool nullInput = false, nullSize = false;
    std::size_t capacity = 1 << 16;
    // It has no default and comes last, so each case spells out the two flags and the capacity
    // before it.
    int32_t status;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

// drop must not exceed the file's size, or the unsigned subtraction wraps round to a huge length.
std::vector<uint8_t> Truncated(std::vector<uint8_t> file, std::size_t drop) {
    file.resize(file.size() - drop);
    return file;
}

// The file with bfOffBits set to offset, and nothing else changed.
std::vector<uint8_t> WithPixelOffset(std::vector<uint8_t> file, uint32_t offset) {
    // bfOffBits lies at byte 10, lowest byte first: 0x80000000 is stored as 00 00 00 80.
    for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(offset >> (8 * i));
    return file;
}

class BitmapRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(BitmapRefusalTest, NamesTheCauseAndLeavesTheOutputUntouched) {
    const RefusalCase& c = GetParam();
    const std::vector<uint8_t> input = c.input;
    std::vector<uint8_t> out(c.capacity, 0xCD);
    std::size_t size = 12345;
    EXPECT_EQ(GlobeWarpBitmap(c.nullInput ? nullptr : input.data(), input.size(), out.data(), out.size(),
                              c.nullSize ? nullptr : &size),
              c.status);
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xCD));
    if (c.status != GLOBEWARP_BUFFER_TOO_SMALL) {
        EXPECT_EQ(size, 12345u);
    }
    // Every band of the banded call gives the same outcome.
    for (int32_t band = 0; band < 3; ++band) {
        std::size_t bandSize = 12345;
        EXPECT_EQ(GlobeWarpBitmapBand(c.nullInput ? nullptr : input.data(), input.size(), out.data(), out.size(),
                                      c.nullSize ? nullptr : &bandSize, band, 3),
                  c.status)
            << "band " << band;
        EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xCD)) << "band " << band;
        EXPECT_EQ(bandSize, c.status == GLOBEWARP_BUFFER_TOO_SMALL ? size : 12345u) << "band " << band;
    }
    // And every part of the call in parts, but where only the room is short,
    // which is the part's own.
    if (c.nullInput || c.nullSize || c.status == GLOBEWARP_BUFFER_TOO_SMALL) return;
    for (int32_t part = 0; part < 3; ++part) {
        std::size_t offset = 0, length = 0;
        EXPECT_EQ(GlobeWarpBitmapPart(input.data(), input.size(), part, 3, out.data(), out.size(), &offset, &length),
                  c.status)
            << "part " << part;
        EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xCD)) << "part " << part;
    }
}

TEST(WarpMemory, BandedBitmapCallRefusesItsOwnArguments) {
    std::vector<uint8_t> input = fixture::MakeBmp({16, 16});
    std::vector<uint8_t> out(input.size(), 0xCD);
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpBitmapBand(input.data(), input.size(), input.data(), input.size(), &size, 0, 1),
              GLOBEWARP_INVALID_ARGUMENT)
        << "the input as its own output";
    for (const auto& [band, bandCount] : {std::pair{0, 0}, std::pair{-1, 2}, std::pair{2, 2}, std::pair{0, -5}})
        EXPECT_EQ(GlobeWarpBitmapBand(input.data(), input.size(), out.data(), out.size(), &size, band, bandCount),
                  GLOBEWARP_INVALID_ARGUMENT)
            << "band " << band << " of " << bandCount;
    std::size_t offset = 0, length = 0;
    EXPECT_EQ(GlobeWarpBitmapPart(input.data(), input.size(), 0, 1, input.data(), input.size(), &offset, &length),
              GLOBEWARP_INVALID_ARGUMENT)
        << "the input as its own part's buffer";
    EXPECT_EQ(GlobeWarpBitmapPart(input.data(), input.size(), 0, 1, out.data(), out.size(), nullptr, &length),
              GLOBEWARP_INVALID_ARGUMENT);
    for (const auto& [part, partCount] : {std::pair{0, 0}, std::pair{-1, 2}, std::pair{2, 2}})
        EXPECT_EQ(GlobeWarpBitmapPart(input.data(), input.size(), part, partCount, out.data(), out.size(), &offset,
                                      &length),
                  GLOBEWARP_INVALID_ARGUMENT)
            << "part " << part << " of " << partCount;
    EXPECT_EQ(out, std::vector<uint8_t>(input.size(), 0xCD));
    EXPECT_EQ(input, fixture::MakeBmp({16, 16}));
}

// A 16 x 16 picture has rows of 48 bytes and a file of 54 + 768 = 822 bytes, so the short buffer
// has 821, and the truncated file lacks just its last byte. The 53 bytes of the first case are one
// fewer than the headers take.
INSTANTIATE_TEST_SUITE_P(
    WarpMemory, BitmapRefusalTest,
    testing::Values(
        RefusalCase{"shorter_than_the_headers", std::vector<uint8_t>(53, 0), false, false, 1 << 16, GLOBEWARP_INPUT_READ},
        RefusalCase{"truncated_pixel_block", Truncated(fixture::MakeBmp({16, 16}), 1), false, false, 1 << 16,
                    GLOBEWARP_INPUT_READ},
        RefusalCase{"eight_bits_a_pixel", fixture::MakeBmp({16, 16, 8}), false, false, 1 << 16, GLOBEWARP_UNSUPPORTED},
        RefusalCase{"offset_past_two_gigabytes", WithPixelOffset(fixture::MakeBmp({4, 4}), 0x80000000u), false, false, 1 << 16,
                    GLOBEWARP_UNSUPPORTED},
        RefusalCase{"buffer_one_byte_short", fixture::MakeBmp({16, 16}), false, false, 54 + 48 * 16 - 1,
                    GLOBEWARP_BUFFER_TOO_SMALL},
        RefusalCase{"null_input", fixture::MakeBmp({16, 16}), true, false, 1 << 16, GLOBEWARP_INVALID_ARGUMENT},
        RefusalCase{"null_size", fixture::MakeBmp({16, 16}), false, true, 1 << 16, GLOBEWARP_INVALID_ARGUMENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WarpMemory, PixelCallRefusesBadArgumentsAndTouchesNothing) {
    struct Case {
        int32_t width, height, stride;
        bool null;
    };
    // Four pixels need 12 bytes, so a stride of 11 is one short. For the last case a row needs 3 *
    // 0x40000000 = 3221225472 bytes, more than the largest stride of 2147483647; in 32 signed bits
    // that product would wrap to a negative number and seem to fit.
    for (const Case& c : {Case{4, 4, 12, true}, Case{-1, 4, 12, false}, Case{4, -1, 12, false}, Case{4, 4, -12, false},
                          Case{4, 4, 11, false}, Case{0x40000000, 1, 0x7FFFFFFF, false}}) {
        // Four rows of 12 bytes take 48, so the other 16 also show a write past the picture.
        std::vector<uint8_t> pixels(64, 0xCD);
        EXPECT_EQ(GlobeWarpPixels(c.null ? nullptr : pixels.data(), c.width, c.height, c.stride),
                  GLOBEWARP_INVALID_ARGUMENT)
            << c.width << " x " << c.height << ", stride " << c.stride;
        EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0xCD));
    }
    uint8_t one[3] = {1, 2, 3};
    // An empty picture is no error, even with a stride of 0. The next call shows that a row may be
    // exactly three bytes a pixel, without BMP's padding to four.
    EXPECT_EQ(GlobeWarpPixels(one, 0, 0, 0), GLOBEWARP_OK);
    EXPECT_EQ(GlobeWarpPixels(one, 1, 1, 3), GLOBEWARP_OK);
}

// Many threads at once, each on pictures of its own, give what one thread gives.
TEST(WarpMemory, CallsOnManyThreadsGiveTheOneThreadBytes) {
    constexpr int kThreads = 8;
    std::vector<std::vector<uint8_t>> inputs, expected;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread gets a size of its own, from 200 x 150 to 291 x 199, so state shared between
        // calls would show up as wrong bytes.
        inputs.push_back(fixture::MakeBmp({200 + 13 * i, 150 + 7 * i}));
        std::vector<uint8_t> out(inputs.back().size());
        std::size_t size = 0;
        // The expected bytes are made here on one thread, before any other starts.
        ASSERT_EQ(GlobeWarpBitmap(inputs.back().data(), inputs.back().size(), out.data(), out.size(), &size),
                  GLOBEWARP_OK);
        expected.push_back(out);
    }
    // Each thread counts in its own element, so no lock is needed, and the counts are read only
    // after RunOnThreads has joined them all.
    std::vector<int> mismatches(kThreads, 0);
    fixture::RunOnThreads(kThreads, [&](int i) {
        for (int round = 0; round < 20; ++round) {
            std::vector<uint8_t> out(inputs[i].size());
            std::size_t size = 0;
            if (GlobeWarpBitmap(inputs[i].data(), inputs[i].size(), out.data(), out.size(), &size) != GLOBEWARP_OK ||
                out != expected[i])
                ++mismatches[i];
            // The pixel call overwrites its block, so each round takes a fresh copy of the input
            // without its 54 bytes of headers. Its result must equal the pixel part of what the
            // BMP call gave.
            std::vector<uint8_t> pixels(inputs[i].begin() + 54, inputs[i].end());
            const int32_t width = 200 + 13 * i, height = 150 + 7 * i;
            if (GlobeWarpPixels(pixels.data(), width, height, int32_t(fixture::StrideOf({width, height}))) !=
                    GLOBEWARP_OK ||
                !std::equal(pixels.begin(), pixels.end(), expected[i].begin() + 54))
                ++mismatches[i];
        }
    });
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

TEST(WarpMemory, StatusTextsAndVersion) {
    // The texts are compared word for word, so a changed wording has to be changed here too. The
    // last two entries are numbers that belong to no status and share one answer.
    const std::map<int32_t, std::string> texts = {
        {GLOBEWARP_OK, "Sphere effect applied."},
        {GLOBEWARP_SUCCESS, "GlobeWarp succeeded: the warped picture was saved."},
        {GLOBEWARP_FAILURE, "GlobeWarp failed; the line it printed names the cause."},
        {GLOBEWARP_INPUT_OPEN, "Failed to open input file."},
        {GLOBEWARP_INPUT_READ, "Failed to read input file."},
        {GLOBEWARP_UNSUPPORTED, "Unsupported input file."},
        {GLOBEWARP_NO_MEMORY, "Not enough memory."},
        {GLOBEWARP_OUTPUT_OPEN, "Failed to open output file."},
        {GLOBEWARP_OUTPUT_WRITE, "Failed to write output file."},
        {GLOBEWARP_BUFFER_TOO_SMALL, "Output buffer too small."},
        {GLOBEWARP_INVALID_ARGUMENT, "Invalid argument."},
        {-1, "Unknown status."},
        {998, "Unknown status."}};
    for (const auto& [status, text] : texts) EXPECT_EQ(GlobeWarpStatusText(status), text) << status;
    // No cause of the quiet calls can be taken for GlobeWarp's own result.
    for (int32_t cause = GLOBEWARP_INPUT_OPEN; cause <= GLOBEWARP_INVALID_ARGUMENT; ++cause) {
        // The loop relies on the causes being consecutive numbers; one added after
        // GLOBEWARP_INVALID_ARGUMENT is checked only if the bound moves with it.
        EXPECT_NE(cause, GLOBEWARP_SUCCESS);
        EXPECT_NE(cause, GLOBEWARP_FAILURE);
    }
    // The string the call returns and the header's macro must change together.
    EXPECT_STREQ(GlobeWarpVersionString(), GLOBEWARP_VERSION_STRING);
}

} // namespace
