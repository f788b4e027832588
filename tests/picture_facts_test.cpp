// GlobeWarpInspect: what a file's headers say, and that its verdict is the
// one the memory call then gives the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "globewarp/globe_warp.h"

namespace {

// The one 32-bit value whose negation does not fit in 32 bits, so taking its absolute value would
// overflow.
constexpr int32_t kMin = INT32_MIN;

// Puts a value in low byte first, as BMP stores its numbers. The file is passed by value, so the
// caller's one stays whole.
std::vector<uint8_t> WithField16(std::vector<uint8_t> file, std::size_t at, uint16_t value) {
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
    return file;
}

std::vector<uint8_t> WithField32(std::vector<uint8_t> file, std::size_t at, uint32_t value) {
    // Byte i takes bits 8i to 8i + 7: a compression of 3 at offset 30 becomes 03 00 00 00.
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
};

// gtest finds this by its name and argument. Without it a failing case would be printed as raw
// bytes.
void PrintTo(const FactsCase& c, std::ostream* os) { *os << c.name; }

class PictureFactsTest : public testing::TestWithParam<FactsCase> {};

TEST_P(PictureFactsTest, NamesTheReasonTheCallsActOn) {
    const FactsCase& c = GetParam();
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
    EXPECT_EQ(GlobeWarpInspect(c.file.data(), c.file.size(), c.file.size(), &facts), c.status);
    EXPECT_EQ(facts.refusal, c.refusal);
    EXPECT_EQ(facts.warnings, c.warnings);
    // The memory call, given the same bytes, acts on the same verdict.
    std::vector<uint8_t> output(c.file.size() + 4096);
    std::size_t size = 0;
    EXPECT_EQ(GlobeWarpBitmap(c.file.data(), c.file.size(), output.data(), output.size(), &size), c.status);
    if (c.status == GLOBEWARP_OK) {
        EXPECT_EQ(int64_t(size), facts.outputSize);
    }
}

const uint32_t kNone = 0;

// The numbers sit on the edges. 4 x 3 at 24 bits has a stride of 12 and 36 bytes of pixels, so 54
// + 35 is one byte short. 100000 x 10000 needs 3000000000 bytes, past the signed 32-bit range, and
// is refused for that although its pixels are missing too. An offset of 66 leaves 12 bytes after
// the 54 of headers, and 122 is 14 + 108.
INSTANTIATE_TEST_SUITE_P(
    Files, PictureFactsTest,
    testing::Values(
        FactsCase{"plain_24_bit", fixture::MakeBmp({4, 3}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED, kNone},
        FactsCase{"thirty_two_bit", fixture::MakeBmp({4, 3, 32}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_WIDE_PIXELS},
        FactsCase{"no_signature", WithField16(fixture::MakeBmp({4, 3}), 0, 0x4D49), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_NO_SIGNATURE},
        FactsCase{"run_length_compressed", WithField32(fixture::MakeBmp({4, 3}), 30, 1), GLOBEWARP_OK,
                  GLOBEWARP_ACCEPTED, GLOBEWARP_WARN_COMPRESSED},
        FactsCase{"bitfields", WithField32(fixture::MakeBmp({4, 3, 32, 66}), 30, 3), GLOBEWARP_OK,
                  GLOBEWARP_ACCEPTED, GLOBEWARP_WARN_BITFIELDS | GLOBEWARP_WARN_SKIPPED | GLOBEWARP_WARN_WIDE_PIXELS},
        FactsCase{"longer_header", fixture::MakeBmp({4, 3, 24, 122, 108}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_SKIPPED},
        FactsCase{"empty_picture", fixture::MakeBmp({0, 3}), GLOBEWARP_OK, GLOBEWARP_ACCEPTED,
                  GLOBEWARP_WARN_NO_PIXELS},
        FactsCase{"headers_cut", Truncated(fixture::MakeBmp({4, 3}), 30), GLOBEWARP_INPUT_READ,
                  GLOBEWARP_HEADERS_SHORT, kNone},
        FactsCase{"one_byte", std::vector<uint8_t>{'B'}, GLOBEWARP_INPUT_READ, GLOBEWARP_HEADERS_SHORT,
                  GLOBEWARP_WARN_NO_SIGNATURE},
        FactsCase{"text_file", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, GLOBEWARP_INPUT_READ,
                  GLOBEWARP_HEADERS_SHORT, GLOBEWARP_WARN_NO_SIGNATURE},
        FactsCase{"pixels_cut", Truncated(fixture::MakeBmp({4, 3}), 54 + 35), GLOBEWARP_INPUT_READ,
                  GLOBEWARP_PIXELS_SHORT, kNone},
        FactsCase{"sixteen_bit", fixture::MakeBmp({4, 3, 16}), GLOBEWARP_UNSUPPORTED, GLOBEWARP_FEW_BITS, kNone},
        FactsCase{"width_int_min", fixture::MakeHeaders({kMin, 3}), GLOBEWARP_UNSUPPORTED, GLOBEWARP_SIZES_OVERFLOW,
                  kNone},
        FactsCase{"block_past_32_bits", fixture::MakeHeaders({100000, 10000}), GLOBEWARP_UNSUPPORTED,
                  GLOBEWARP_SIZES_OVERFLOW, kNone},
        FactsCase{"offset_2_to_the_31", fixture::MakeHeaders({4, 3, 24, 0x80000000u}), GLOBEWARP_UNSUPPORTED,
                  GLOBEWARP_OFFSET_OVERFLOW, GLOBEWARP_WARN_SKIPPED}),
    [](const testing::TestParamInfo<FactsCase>& info) { return std::string(info.param.name); });

TEST(PictureFacts, SizesAreTheOnesTheHeadersClaim) {
    const std::vector<uint8_t> file = fixture::MakeBmp({5, -3, 24, 60});
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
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

TEST(PictureFacts, AStreamOfUnknownLengthIsJudgedByItsHeaders) {
    const std::vector<uint8_t> headers = fixture::MakeHeaders({4, 3});
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
    EXPECT_EQ(GlobeWarpInspect(headers.data(), headers.size(), GLOBEWARP_UNKNOWN_LENGTH, &facts), GLOBEWARP_OK);
    const std::vector<uint8_t> few = fixture::MakeHeaders({4, 3, 8});
    EXPECT_EQ(GlobeWarpInspect(few.data(), few.size(), GLOBEWARP_UNKNOWN_LENGTH, &facts), GLOBEWARP_UNSUPPORTED);
    EXPECT_EQ(facts.refusal, GLOBEWARP_FEW_BITS);
}

TEST(PictureFacts, RefusesArgumentsItCannotJudge) {
    const std::vector<uint8_t> file = fixture::MakeBmp({4, 3});
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
    EXPECT_EQ(GlobeWarpInspect(nullptr, 54, 90, &facts), GLOBEWARP_INVALID_ARGUMENT);
    EXPECT_EQ(GlobeWarpInspect(file.data(), file.size(), file.size(), nullptr), GLOBEWARP_INVALID_ARGUMENT);
    // Fewer than the 54 header bytes of a longer file.
    EXPECT_EQ(GlobeWarpInspect(file.data(), 20, file.size(), &facts), GLOBEWARP_INVALID_ARGUMENT);
}

} // namespace
