/*
 * Checks the library's BMP header code: decoding and encoding the 54 header bytes, the row stride
 * rule, and the inspection that accepts a picture or gives the reason to refuse it. Inspection
 * cases begin as a fixture shape, which HeadersOf turns into bytes and decodes again, so they
 * depend on the decoder too. InspectBitmap takes the file length as a plain number, so headers can
 * claim a huge picture without a huge file.
 */
#include "bitmap/bitmap_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "bmp_fixture.h"

namespace {

using globewarp::BitmapCheck;
using globewarp::BitmapHeaders;
using globewarp::PixelLayout;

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

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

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

// The cases sit close to the borders between results. 100000 by 10000 has a stride of 300000 and a
// block of 3000000000 bytes, past 2147483647, while 20000 by 20000 needs 1200000000 and is merely
// truncated. The largest width is 89478484: its 2147483616 bits plus 31 for rounding are exactly
// 2147483647, so only the file length refuses it.
INSTANTIATE_TEST_SUITE_P(
    Bitmap, InspectBitmapTest,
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

} // namespace
