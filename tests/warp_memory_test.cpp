// The calls without files: a pixel block and a whole BMP in memory give the
// bytes the file call gives, refuse what it refuses with the status that
// names the cause, leave the caller's buffers alone when they refuse, and run
// on many threads at once.

#include <gtest/gtest.h>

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
        // Five extra bytes make a stride no BMP row has: a row of 12 bytes becomes 17, which is
        // not a multiple of four.
        const int32_t stride = fixture::ReferenceStride(picture), wider = stride + 5;
        const std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);

        const std::vector<uint8_t> file = WithHeaders(picture, pixels);
        std::vector<uint8_t> out(file.size());
        std::size_t size = 0;
        ASSERT_EQ(GlobeWarpBitmap(file.data(), file.size(), out.data(), out.size(), &size), GLOBEWARP_OK) << picture.name;
        ASSERT_EQ(size, file.size()) << picture.name;
        // The sum skips the 54 bytes of headers, 14 for the file and 40 for the picture, so it
        // covers the same pixel bytes as pixelsSum and both can be held against one stored value.
        const std::string bitmapSum = fixture::Checksum(out.data() + 54, out.size() - 54);

        std::vector<uint8_t> rows = Restride(pixels, height, stride, wider);
        ASSERT_EQ(GlobeWarpPixels(rows.data(), width, height, wider), GLOBEWARP_OK) << picture.name;
        // The pixel call works in place, so a second copy is made from the unwarped pixels. Only
        // its marker bytes are compared below.
        const std::vector<uint8_t> marked = Restride(pixels, height, stride, wider);
        std::vector<uint8_t> back(pixels.size());
        // Packs the warped rows back to the file's stride, because the stored sum knows nothing of
        // the wider one. The 5 in the comparison is wider - stride and has to change with it.
        for (int32_t y = 0; y < height; ++y) {
            const std::size_t at = std::size_t(y) * std::size_t(wider);
            std::memcpy(back.data() + std::size_t(y) * std::size_t(stride), rows.data() + at, std::size_t(stride));
            ASSERT_EQ(std::memcmp(rows.data() + at + stride, marked.data() + at + stride, 5), 0) << picture.name;
        }
        const std::string pixelsSum = fixture::Checksum(back.data(), back.size());
        // A picture without a stored sum makes at() throw, which fails the test instead of passing
        // the picture over.
        const std::string& expected = stored.at(picture.name);
        if (bitmapSum == expected && pixelsSum == expected) continue;
        ADD_FAILURE() << picture.name << ": stored " << expected << ", bitmap " << bitmapSum << ", pixels " << pixelsSum;
        // Wrong sums are gathered so that one run names several pictures, up to ten. A refused
        // call or a changed marker byte ends the test at once.
        if (++failures == 10) return;
    }
}

// The BMP call writes what the file call writes, byte for byte, for the
// layouts whose output differs from the input's: a longer header, a pixel
// offset inside the headers, a tiny picture that ends inside the headers,
// top-down rows, 32-bit rows, trailing bytes the output drops.
struct LayoutCase {
    const char* name;
    BmpShape shape;
    std::size_t trailing = 0;
    // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class BitmapLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The file call's output serves as the expected bytes. The BMP call then runs three times: without
// a buffer to learn the size, into a buffer of just that size, and with input and output being the
// same memory.
TEST_P(BitmapLayoutTest, GivesTheFileCallsBytesAlsoInTheInputsOwnBuffer) {
    const LayoutCase& c = GetParam();
    std::vector<uint8_t> input = fixture::MakeBmp(c.shape);
    input.insert(input.end(), c.trailing, 0x77);
    const fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", input);
    // This call reports success as GLOBEWARP_SUCCESS, while the memory calls below report
    // GLOBEWARP_OK; the two are different values.
    ASSERT_EQ(fixture::CallGlobeWarp(dir / "in.bmp", dir / "out.bmp").status, GLOBEWARP_SUCCESS);
    const std::vector<uint8_t> expected = fixture::ReadBytes(dir / "out.bmp");

    std::size_t needed = 0;
    // A null output with capacity 0 is a question about size: the answer is
    // GLOBEWARP_BUFFER_TOO_SMALL, with the needed size stored all the same.
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), nullptr, 0, &needed), GLOBEWARP_BUFFER_TOO_SMALL);
    ASSERT_EQ(needed, expected.size());
    std::vector<uint8_t> out(needed, 0xCD);
    std::size_t size = 0;
    ASSERT_EQ(GlobeWarpBitmap(input.data(), input.size(), out.data(), out.size(), &size), GLOBEWARP_OK);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(out, expected);

    std::vector<uint8_t> same = input;
    // The capacity here is the input's own length, so a case added to this suite needs an output
    // no longer than its input.
    ASSERT_EQ(GlobeWarpBitmap(same.data(), same.size(), same.data(), same.size(), &size), GLOBEWARP_OK);
    // Cuts what lies behind the output. With trailing_bytes the input has 54 + 48 * 16 + 100 = 922
    // bytes and the output 822.
    same.resize(size);
    EXPECT_EQ(same, expected) << "warped in the input's own buffer";
}

// In longer_header the pixels start at 14 + 108 = 122. In ends_inside_the_headers they start at
// byte 10 and the single row of 4 bytes ends at 14, well before byte 54. The names become parts of
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    WarpMemory, BitmapLayoutTest,
    testing::Values(LayoutCase{"plain", {37, 23}}, LayoutCase{"top_down", {40, -31}},
                    LayoutCase{"rows_of_32_bits", {21, 17, 32}}, LayoutCase{"longer_header", {30, 20, 24, 122, 108}},
                    LayoutCase{"offset_inside_the_headers", {30, 20, 24, 40}},
                    LayoutCase{"ends_inside_the_headers", {1, 1, 24, 10}},
                    LayoutCase{"empty_picture", {0, 5}}, LayoutCase{"empty_picture_with_a_late_offset", {0, 5, 24, 122}},
                    LayoutCase{"trailing_bytes", {16, 16}, 100}),
    [](const auto& info) { return std::string(info.param.name); });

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
    // The call gets a copy, so c.input stays as the reference that shows whether the input was
    // written to.
    const std::vector<uint8_t> input = c.input;
    std::vector<uint8_t> out(c.capacity, 0xCD);
    // An arbitrary value that shows whether the call stored a size.
    std::size_t size = 12345;
    EXPECT_EQ(GlobeWarpBitmap(c.nullInput ? nullptr : input.data(), input.size(), out.data(), out.size(),
                              c.nullSize ? nullptr : &size),
              c.status);
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xCD));
    // Only a buffer that is too small may change size, since the caller needs the required length
    // then; each other refusal must leave 12345 in place.
    if (c.status != GLOBEWARP_BUFFER_TOO_SMALL) {
        EXPECT_EQ(size, 12345u);
    }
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
