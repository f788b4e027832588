// What a BMP file's headers say: the library's own reading of them (the
// fields at their offsets, the row stride, the verdict of InspectBitmap and
// the layout it derives) and the public GlobeWarpInspect built on it, whose
// verdict is the one the memory call then gives the same bytes.

#include "bitmap/bitmap_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"

namespace {

using globewarp::BitmapCheck;
using globewarp::BitmapHeaders;
using globewarp::PixelLayout;

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Goes through bytes instead of filling the structs, so the fields a test inspects have been
// decoded from their places in the file.
BitmapHeaders HeadersOf(const fixture::BmpShape& shape) {
    const std::vector<uint8_t> file = fixture::MakeHeaders(shape);
    uint8_t bytes[globewarp::kHeadersSize];
    std::copy(file.begin(), file.begin() + 54, bytes);
    BitmapHeaders headers;
    globewarp::DecodeBitmapHeaders(bytes, &headers);
    return headers;
}

TEST(BitmapHeaders, DecodeReadsFieldsAtTheirUnalignedOffsetsAndEncodeGivesTheBytesBack) {
    uint8_t bytes[globewarp::kHeadersSize];
    // The bytes all differ and have the top bit set, so a wrong offset, byte order or sign
    // extension changes the value: bfOffBits at offset 10 is 8A 8B 8C 8D, hence 0x8D8C8B8A.
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(0x80 + i);
    BitmapHeaders headers;
    globewarp::DecodeBitmapHeaders(bytes, &headers);
    EXPECT_EQ(headers.file.bfType, 0x8180);
    EXPECT_EQ(headers.file.bfOffBits, 0x8D8C8B8Au);
    EXPECT_EQ(headers.info.biWidth, int32_t(0x95949392u));
    EXPECT_EQ(headers.info.biBitCount, 0x9D9C);
    EXPECT_EQ(headers.info.biClrImportant, 0xB5B4B3B2u);

    uint8_t again[globewarp::kHeadersSize];
    globewarp::EncodeBitmapHeaders(headers, again);
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
}

struct StrideCase {
    uint16_t bitCount;
    int32_t width;
    int64_t stride;
};

TEST(BitmapHeaders, RowStridePadsRowsToWholeWords) {
    // Five pixels of 24 bits are 120 bits, rounded up to four 32-bit words, 16 bytes. The zero
    // cases must give 0, not a minimum of one word.
    const StrideCase cases[] = {
        {24, 4, 12}, {24, 5, 16}, {24, 7, 24}, {24, 1, 4}, {24, 0, 0},
        {32, 5, 20}, {8, 5, 8},   {1, 33, 8},  {0, 100, 0}, {65535, 1, 8192},
    };
    for (const StrideCase& c : cases)
        EXPECT_EQ(globewarp::RowStride(c.bitCount, c.width), c.stride)
            << "biBitCount " << c.bitCount << " width " << c.width;
}

struct InspectCase {
    const char* name;
    fixture::BmpShape shape;
    int64_t fileLength; // -1: exactly as long as the shape needs
    BitmapCheck expected;
    friend void PrintTo(const InspectCase& c, std::ostream* os) { *os << c.name; }
};

class InspectBitmapTest : public testing::TestWithParam<InspectCase> {};

TEST_P(InspectBitmapTest, ClassifiesTheHeaders) {
    const InspectCase& c = GetParam();
    const BitmapHeaders headers = HeadersOf(c.shape);
    // Widened before abs, because the magnitude of kMin, 2147483648, does not fit in int32_t.
    const int64_t blockSize = fixture::StrideOf(c.shape) * std::abs(int64_t(c.shape.biHeight));
    const int64_t length = c.fileLength >= 0 ? c.fileLength : std::max<int64_t>(54, c.shape.bfOffBits + blockSize);
    PixelLayout layout{};
    EXPECT_EQ(globewarp::InspectBitmap(headers, length, &layout), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    BitmapHeaders, InspectBitmapTest,
    testing::Values(
        InspectCase{"plain_24_bit", {4, 3}, -1, BitmapCheck::kAccepted},
        InspectCase{"top_down", {4, -3}, -1, BitmapCheck::kAccepted},
        InspectCase{"negative_width", {-4, 3}, -1, BitmapCheck::kAccepted},
        InspectCase{"thirty_two_bit", {4, 3, 32}, -1, BitmapCheck::kAccepted},
        InspectCase{"zero_width_any_bit_count", {0, 3, 0}, -1, BitmapCheck::kAccepted},
        InspectCase{"zero_height", {5, 0}, -1, BitmapCheck::kAccepted},
        InspectCase{"offset_inside_headers", {1, 1, 24, 50}, -1, BitmapCheck::kAccepted},
        InspectCase{"one_byte_short", {4, 3}, 54 + 36 - 1, BitmapCheck::kTruncated},
        InspectCase{"offset_past_end", {4, 3, 24, 1000}, 90, BitmapCheck::kTruncated},
        InspectCase{"headers_only_claiming_huge_picture", {20000, 20000}, 54, BitmapCheck::kTruncated},
        InspectCase{"sixteen_bit", {4, 3, 16}, -1, BitmapCheck::kFewBits},
        InspectCase{"eight_bit", {4, 3, 8}, -1, BitmapCheck::kFewBits},
        InspectCase{"zero_bit_count", {4, 3, 0}, -1, BitmapCheck::kFewBits},
        InspectCase{"width_int_min", {kMin, 1}, 54, BitmapCheck::kSizesOverflow},
        InspectCase{"height_int_min", {1, kMin}, 54, BitmapCheck::kSizesOverflow},
        InspectCase{"offset_2_to_the_31", {4, 3, 24, 0x80000000u}, 54, BitmapCheck::kOffsetOverflow},
        InspectCase{"bit_count_times_width_overflows", {40000, 1, 65535}, 54, BitmapCheck::kSizesOverflow},
        InspectCase{"stride_times_height_overflows", {100000, 10000}, 54, BitmapCheck::kSizesOverflow},
        InspectCase{"largest_row_bits_that_fit", {int32_t((0x7FFFFFFF - 31) / 24), 1}, 54, BitmapCheck::kTruncated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapHeaders, AcceptedLayoutCarriesTheDerivedSizes) {
    PixelLayout layout{};
    // Seven pixels are 168 bits, six words or 24 bytes a row, and five rows make 120. The layout
    // drops both signs, and the length of 242 is exactly what the shape needs.
    ASSERT_EQ(globewarp::InspectBitmap(HeadersOf({-7, -5, 24, 122, 108}), 122 + 120, &layout),
              BitmapCheck::kAccepted);
    EXPECT_EQ(layout.width, 7);
    EXPECT_EQ(layout.height, 5);
    EXPECT_EQ(layout.rowStride, 24);
    EXPECT_EQ(layout.blockSize, 120);
    EXPECT_EQ(layout.pixelOffset, 122);
}

// GlobeWarpInspect: what a file's headers say, and that its verdict is the
// one the memory call then gives the same bytes.

std::vector<uint8_t> WithField16(std::vector<uint8_t> file, std::size_t at, uint16_t value) {
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
    return file;
}

std::vector<uint8_t> WithField32(std::vector<uint8_t> file, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + std::size_t(i)] = uint8_t(value >> (8 * i));
    return file;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

struct FactsCase {
    const char* name;
    std::vector<uint8_t> file;
    GlobeWarpStatus status;
    int32_t refusal;
    uint32_t warnings;
    int32_t pixelSize; // moved as one pixel by the quiet calls; 0 where the headers are cut
};

void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class PictureFactsTest : public testing::TestWithParam<FactsCase> {};

TEST_P(PictureFactsTest, NamesTheReasonTheCallsActOn) {
    const FactsCase& c = GetParam();
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    EXPECT_EQ(GlobeWarpInspect(c.file.data(), c.file.size(), c.file.size(), &facts), c.status);
    EXPECT_EQ(facts.refusal, c.refusal);
    EXPECT_EQ(facts.warnings, c.warnings);
    EXPECT_EQ(facts.pixelSize, c.pixelSize);
    EXPECT_EQ(facts.structSize, sizeof facts);
    // The memory call, given the same bytes, acts on the same verdict.
    std::vector<uint8_t> output(c.file.size() + 4096);
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpBitmap(c.file.data(), c.file.size(), output.data(), output.size(), &size), c.status);
    if (c.status == GLOBEWARP_OK) {
        EXPECT_EQ(int64_t(size), facts.outputSize);
    }
}

const uint32_t kNone = 0;

INSTANTIATE_TEST_SUITE_P(
    PictureFacts, PictureFactsTest,
    testing::Values(
        FactsCase{"plain_24_bit", fixture::MakeBmp({4, 3}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED, kNone, 3},
        FactsCase{"thirty_two_bit", fixture::MakeBmp({4, 3, 32}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_WIDE_PIXELS, 4},
        FactsCase{"no_signature", WithField16(fixture::MakeBmp({4, 3}), 0, 0x4D49), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_NO_SIGNATURE, 3},
        FactsCase{"run_length_compressed", WithField32(fixture::MakeBmp({4, 3}), 30, 1), GLOBEWARP_OK,
                  GLOBEWARP_ACCEPTED, GLOBEWARP_WARN_COMPRESSED, 3},
        FactsCase{"bitfields", WithField32(fixture::MakeBmp({4, 3, 32, 66}), 30, 3), GLOBEWARP_OK,
                  GLOBEWARP_ACCEPTED, GLOBEWARP_WARN_BITFIELDS | GLOBEWARP_WARN_SKIPPED | GLOBEWARP_WARN_WIDE_PIXELS, 4},
        FactsCase{"longer_header", fixture::MakeBmp({4, 3, 24, 122, 108}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_SKIPPED, 3},
        FactsCase{"empty_picture", fixture::MakeBmp({0, 3}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_NO_PIXELS, 3},
        FactsCase{"headers_cut", Truncated(fixture::MakeBmp({4, 3}), 30), GLOBEWARP_INPUT_READ,
                  GLOBEWARP_HEADERS_SHORT, kNone, 0},
        FactsCase{"one_byte", std::vector<uint8_t>{'B'}, GLOBEWARP_INPUT_READ, GLOBEWARP_HEADERS_SHORT,
                  GLOBEWARP_WARN_NO_SIGNATURE, 0},
        FactsCase{"text_file", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, GLOBEWARP_INPUT_READ,
                  GLOBEWARP_HEADERS_SHORT, GLOBEWARP_WARN_NO_SIGNATURE, 0},
        FactsCase{"pixels_cut", Truncated(fixture::MakeBmp({4, 3}), 54 + 35), GLOBEWARP_INPUT_READ,
                  GLOBEWARP_PIXELS_SHORT, kNone, 3},
        FactsCase{"sixteen_bit", fixture::MakeBmp({4, 3, 16}), GLOBEWARP_UNSUPPORTED, GLOBEWARP_FEW_BITS, kNone, 3},
        FactsCase{"width_int_min", fixture::MakeHeaders({kMin, 3}), GLOBEWARP_UNSUPPORTED, GLOBEWARP_SIZES_OVERFLOW,
                  kNone, 3},
        FactsCase{"block_past_32_bits", fixture::MakeHeaders({100000, 10000}), GLOBEWARP_UNSUPPORTED,
                  GLOBEWARP_SIZES_OVERFLOW, kNone, 3},
        FactsCase{"offset_2_to_the_31", fixture::MakeHeaders({4, 3, 24, 0x80000000u}), GLOBEWARP_UNSUPPORTED,
                  GLOBEWARP_OFFSET_OVERFLOW, GLOBEWARP_WARN_SKIPPED, 3}),
    [](const testing::TestParamInfo<FactsCase>& info) { return std::string(info.param.name); });

TEST(PictureFacts, SizesAreTheOnesTheHeadersClaim) {
    const std::vector<uint8_t> file = fixture::MakeBmp({5, -3, 24, 60});
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    ASSERT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), &facts), GLOBEWARP_OK);
    EXPECT_EQ(facts.width, 5);
    EXPECT_EQ(facts.height, 3);
    EXPECT_EQ(facts.bitCount, 24);
    EXPECT_EQ(facts.topDown, 1);
    EXPECT_EQ(facts.pixelOffset, 60u);
    EXPECT_EQ(facts.rowStride, 16);
    EXPECT_EQ(facts.pixelBlockSize, 48);
    EXPECT_EQ(facts.fileSizeNeeded, 108);
    EXPECT_EQ(facts.outputSize, 108);
    // A refused file still says how long it should have been.
    const std::vector<uint8_t> huge = fixture::MakeHeaders({20000, 20000});
    EXPECT_EQ(GlobeWarpInspect(huge.data(), huge.size(), huge.size(), &facts), GLOBEWARP_INPUT_READ);
    EXPECT_EQ(facts.refusal, GLOBEWARP_PIXELS_SHORT);
    EXPECT_EQ(facts.fileSizeNeeded, 54 + int64_t(60000) * 20000);
}

// Headers may claim more bytes than 64 bits count: the sizes are held at
// INT64_MAX rather than wrapped (a wrapped size could look small).
TEST(PictureFacts, ClaimsPastSixtyFourBitsAreHeldAtTheLargest) {
    struct Claim {
        int32_t width, height;
        uint16_t bits;
        int64_t rowStride;
    } const claims[] = {{INT32_MAX, INT32_MAX, 24, 6442450944}, {INT32_MAX, -INT32_MAX, 0xFFFF, 17591917600772}};
    for (const Claim& c : claims) {
        const std::vector<uint8_t> headers = fixture::MakeHeaders({c.width, c.height, c.bits});
        GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
        EXPECT_EQ(GlobeWarpInspect(headers.data(), headers.size(), headers.size(), &facts), GLOBEWARP_UNSUPPORTED);
        EXPECT_EQ(facts.refusal, GLOBEWARP_SIZES_OVERFLOW);
        EXPECT_EQ(facts.rowStride, c.rowStride);
        EXPECT_EQ(facts.pixelBlockSize, INT64_MAX);
        EXPECT_EQ(facts.fileSizeNeeded, INT64_MAX);
        EXPECT_EQ(facts.outputSize, INT64_MAX);
    }
}

TEST(PictureFacts, AStreamOfUnknownLengthIsJudgedByItsHeaders) {
    const std::vector<uint8_t> headers = fixture::MakeHeaders({4, 3});
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    EXPECT_EQ(GlobeWarpInspect(headers.data(), headers.size(), GLOBEWARP_UNKNOWN_LENGTH, &facts), GLOBEWARP_OK);
    const std::vector<uint8_t> few = fixture::MakeHeaders({4, 3, 8});
    EXPECT_EQ(GlobeWarpInspect(few.data(), few.size(), GLOBEWARP_UNKNOWN_LENGTH, &facts), GLOBEWARP_UNSUPPORTED);
    EXPECT_EQ(facts.refusal, GLOBEWARP_FEW_BITS);
}

TEST(PictureFacts, FillsOnlyTheRecordTheCallerSized) {
    const std::vector<uint8_t> file = fixture::MakeBmp({4, 3, 64});
    // A later caller's larger record: its own size kept, the bytes past this
    // version's record untouched.
    struct Larger {
        GlobeWarpPictureFacts facts;
        uint8_t later[8];
    } larger;
    std::memset(&larger, 0xA5, sizeof larger);
    larger.facts.structSize = sizeof larger;
    ASSERT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), &larger.facts), GLOBEWARP_OK);
    EXPECT_EQ(larger.facts.structSize, sizeof larger);
    EXPECT_EQ(larger.facts.pixelSize, 8);
    for (uint8_t b : larger.later) EXPECT_EQ(b, 0xA5);
    // A record smaller than this version's is refused, and left as it was.
    GlobeWarpPictureFacts small = GLOBEWARP_PICTURE_FACTS_INIT;
    small.structSize = sizeof small - 4;
    EXPECT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), &small), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(small.width, 0);
}

TEST(PictureFacts, RefusesArgumentsItCannotJudge) {
    const std::vector<uint8_t> file = fixture::MakeBmp({4, 3});
    GlobeWarpPictureFacts facts = GLOBEWARP_PICTURE_FACTS_INIT;
    EXPECT_EQ(GlobeWarpInspect(nullptr, 54, 90, &facts), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), nullptr), GLOBEWARP_INVALID_ARGUMENT);
    // Fewer than the 54 header bytes of a longer file.
    EXPECT_EQ(GlobeWarpInspect(file.data(), 20, file.size(), &facts), GLOBEWARP_INVALID_ARGUMENT);
}

} // namespace
