// The exported call on real files: layouts, messages and refusals.

#include "globewarp/globe_warp.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <sys/resource.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "effect/sphere_effect.h"
#include "globe_warp_call.h"
#include "sanitizers.h"

namespace {

using namespace fixture::messages;

namespace fs = std::filesystem;
using fixture::BmpShape;
using fixture::CallGlobeWarp;


using fixture::LiterallyWarpedFile;

struct LayoutCase {
    const char* name;
    BmpShape shape;
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class FileLayoutTest : public testing::TestWithParam<LayoutCase> {
protected:
    fixture::ScratchDir dir_;
};

TEST_P(FileLayoutTest, OutputIsTheHeadersAndTheWarpedBlockAtTheOffset) {
    const BmpShape& shape = GetParam().shape;
    const std::vector<uint8_t> input = fixture::MakeBmp(shape);
    fixture::WriteBytes(dir_ / "in.bmp", input);

    const fixture::CallResult r = CallGlobeWarp(dir_ / "in.bmp", dir_ / "out.bmp");
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(r.printed, kSaved);
    const std::vector<uint8_t> output = fixture::ReadBytes(dir_ / "out.bmp");
    EXPECT_EQ(output, LiterallyWarpedFile(shape, input));
    if (shape.bfOffBits >= 54) {
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + 54, output.begin())) << "headers changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    GlobeWarp, FileLayoutTest,
    testing::Values(LayoutCase{"four_by_three_no_padding", {4, 3}},
                    LayoutCase{"five_by_three_keeps_padding_bytes", {5, 3}},
                    LayoutCase{"width_seven_stride_24", {7, 5}},
                    LayoutCase{"top_down_height_kept_negative", {4, -4}},
                    LayoutCase{"negative_width", {-6, 6}},
                    LayoutCase{"info_header_108_offset_122", {9, 8, 24, 122, 108}},
                    LayoutCase{"thirty_two_bit_three_byte_groups", {6, 6, 32}},
                    LayoutCase{"width_zero", {0, 5}},
                    LayoutCase{"height_zero", {5, 0}},
                    LayoutCase{"offset_below_54_overwrites_header_tail", {4, 4, 24, 12}},
                    LayoutCase{"odd_sized", {33, 17}},
                    // Rows so long that a band holds a few of them, or one.
                    LayoutCase{"several_bands_odd_height", {30000, 9}},
                    LayoutCase{"several_bands_even_height", {30001, 10}},
                    LayoutCase{"several_bands_top_down_offset_122", {30000, -11, 24, 122, 108}},
                    LayoutCase{"several_bands_offset_below_54", {30000, 8, 24, 12}},
                    LayoutCase{"one_row_a_band", {90000, 7}},
                    LayoutCase{"bands_of_a_large_circle", {2000, 1500}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobeWarpFile, PixelBlockIsExactlyTheFilesBytesAfterTheOffset) {
    // Bytes after the pixel block are not carried over, and the header's size
    // fields are not trusted.
    fixture::ScratchDir dir;
    std::vector<uint8_t> input = fixture::MakeBmp({5, 3});
    input.insert(input.end(), {1, 2, 3, 4, 5});
    input[2] = input[34] = 0xFF;
    fixture::WriteBytes(dir / "in.bmp", input);
    ASSERT_EQ(CallGlobeWarp(dir / "in.bmp", dir / "out.bmp").status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(fixture::ReadBytes(dir / "out.bmp").size(), 54u + 48u);
}

// Message paths: each row gives the paths and what the call must print.
struct MessageCase {
    const char* name;
    const char* input;  // relative to the scratch directory; "<null>" for a null path
    const char* output; // the same
    const char* printed;
    int32_t status;
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

class MessageTest : public testing::TestWithParam<MessageCase> {
protected:
    void SetUp() override { fixture::WriteBytes(dir_ / "in.bmp", fixture::MakeBmp({8, 6})); }

    fixture::WideString PathOf(const char* name) const { return fixture::Wide(dir_ / name); }

    fixture::ScratchDir dir_;
};

TEST_P(MessageTest, PrintsOneMessageAndReturnsItsStatus) {
    const MessageCase& c = GetParam();
    const std::vector<uint8_t> original = fixture::ReadBytes(dir_ / "in.bmp");
    const fixture::WideString empty, in = PathOf(c.input), out = PathOf(c.output);
    auto wide = [&](const char* name, const fixture::WideString& path) -> const GlobeWarpChar* {
        if (std::strcmp(name, "<null>") == 0) return nullptr;
        return std::strcmp(name, "<empty>") == 0 ? empty.c_str() : path.c_str();
    };
    const fixture::CallResult r = CallGlobeWarp(wide(c.input, in), wide(c.output, out));
    EXPECT_EQ(r.printed, c.printed);
    EXPECT_EQ(r.status, c.status);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    const bool wroteOutput = c.status == GLOBEWARP_SUCCESS && std::strcmp(c.input, c.output) != 0;
    const std::vector<std::string> expected =
        wroteOutput ? std::vector<std::string>{"in.bmp", c.output} : std::vector<std::string>{"in.bmp"};
    EXPECT_EQ(names, expected)
        << "a failed call must create no file";
    if (std::strcmp(c.input, c.output) != 0) {
        EXPECT_EQ(fixture::ReadBytes(dir_ / "in.bmp"), original);
    }
}

INSTANTIATE_TEST_SUITE_P(
    GlobeWarp, MessageTest,
    testing::Values(MessageCase{"success_names_output_bmp_whatever_the_path", "in.bmp", "picture.bmp", kSaved, 999},
                    MessageCase{"missing_input", "absent.bmp", "out.bmp", kOpenInput, 1},
                    MessageCase{"empty_input_path", "<empty>", "out.bmp", kOpenInput, 1},
                    MessageCase{"null_input_path", "<null>", "out.bmp", kOpenInput, 1},
                    MessageCase{"null_both", "<null>", "<null>", kOpenInput, 1},
                    MessageCase{"missing_output_directory", "in.bmp", "no/such/dir/out.bmp", kOpenOutput, 1},
                    MessageCase{"empty_output_path", "in.bmp", "<empty>", kOpenOutput, 1},
                    MessageCase{"null_output_path", "in.bmp", "<null>", kOpenOutput, 1},
                    MessageCase{"output_is_a_directory", "in.bmp", ".", kOpenOutput, 1},
#if defined(_WIN32)
                    // Windows refuses to open a directory as a file at all.
                    MessageCase{"input_is_a_directory", ".", "out.bmp", kOpenInput, 1}),
#else
                    MessageCase{"input_is_a_directory", ".", "out.bmp", kReadInput, 1}),
#endif
    [](const auto& info) { return std::string(info.param.name); });

TEST(GlobeWarpFile, SamePathForBothReplacesTheFileWithItsWarpedVersion) {
    fixture::ScratchDir dir;
    const BmpShape shape{10, 7};
    const std::vector<uint8_t> input = fixture::MakeBmp(shape);
    fixture::WriteBytes(dir / "pic.bmp", input);
    const fixture::CallResult r = CallGlobeWarp(dir / "pic.bmp", dir / "pic.bmp");
    EXPECT_EQ(r.status, GLOBEWARP_SUCCESS);
    EXPECT_EQ(r.printed, kSaved);
    EXPECT_EQ(fixture::ReadBytes(dir / "pic.bmp"), LiterallyWarpedFile(shape, input));
}

#if !defined(_WIN32)
TEST(GlobeWarpFile, FailedWriteIsNeverReportedAsSuccess) {
    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", fixture::MakeBmp({64, 64}));
    const fixture::CallResult r = CallGlobeWarp(dir / "in.bmp", "/dev/full");
    EXPECT_EQ(r.printed, kWriteOutput);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
}
#endif

// Crafted files that must be refused, each with its message, before any
// output is opened.
struct RefusalCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* printed;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

std::vector<RefusalCase> RefusalCases() {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const std::vector<uint8_t> good = fixture::MakeBmp({5, 3});
    return {
        {"empty_file", {}, kReadInput},
        {"shorter_than_the_file_header", Truncated(good, 10), kReadInput},
        {"one_byte_short_of_the_headers", Truncated(good, 53), kReadInput},
        {"headers_only", Truncated(good, 54), kReadInput},
        {"pixel_block_one_byte_short", Truncated(good, good.size() - 1), kReadInput},
        {"offset_past_the_end", fixture::MakeHeaders({5, 3, 24, 4000}), kReadInput},
        {"tiny_file_claiming_a_huge_picture", fixture::MakeHeaders({20000, 20000}), kReadInput},
        {"sixteen_bit", fixture::MakeBmp({5, 3, 16}), kUnsupported},
        {"eight_bit", fixture::MakeBmp({5, 3, 8}), kUnsupported},
        {"bit_count_zero", fixture::MakeBmp({5, 3, 0}), kUnsupported},
        {"width_int_min", fixture::MakeHeaders({kMin, 3}), kUnsupported},
        {"height_int_min", fixture::MakeHeaders({3, kMin}), kUnsupported},
        {"offset_2_to_the_31", fixture::MakeHeaders({5, 3, 24, 0x80000000u}), kUnsupported},
        {"bit_count_times_width_overflows", fixture::MakeHeaders({40000, 1, 65535}), kUnsupported},
        {"stride_times_height_overflows", fixture::MakeHeaders({100000, 10000}), kUnsupported},
    };
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, IsRefusedWithoutCreatingTheOutput) {
    fixture::ScratchDir dir;
    fixture::WriteBytes(dir / "in.bmp", GetParam().bytes);
    const fixture::CallResult r = CallGlobeWarp(dir / "in.bmp", dir / "out.bmp");
    EXPECT_EQ(r.printed, GetParam().printed);
    EXPECT_EQ(r.status, GLOBEWARP_FAILURE);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

INSTANTIATE_TEST_SUITE_P(GlobeWarp, RefusalTest, testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

#if !defined(_WIN32)

// What GlobeWarp prints in a child whose address space is capped at limitBytes.
std::string PrintedUnderAddressLimit(const fs::path& input, const fs::path& output, rlim_t limitBytes) {
    return fixture::CallGlobeWarpInChild(input, output, [limitBytes] {
               const rlimit limit{limitBytes, limitBytes};
               setrlimit(RLIMIT_AS, &limit);
           }).printed;
}

// A sparse file: headers, then a pixel block of blockBytes that costs no disk.
void WriteSparseBmp(const fs::path& path, const BmpShape& shape) {
    fixture::WriteBytes(path, fixture::MakeHeaders(shape));
    const auto block = std::uintmax_t(fixture::StrideOf(shape) * std::abs(shape.biHeight));
    fs::resize_file(path, 54 + block);
}

// Calls under an address-space limit, where the system applies one.
class GlobeWarpMemory : public testing::Test {
protected:
    void SetUp() override {
#ifdef GLOBEWARP_UNDER_ASAN
        GTEST_SKIP() << "an address-space limit cannot be combined with the sanitizer's shadow memory";
#endif
        if (!fixture::AddressSpaceLimitTakesEffect())
            GTEST_SKIP() << "this system (an emulator, say) accepts an address-space limit but does not apply it";
    }
};

TEST_F(GlobeWarpMemory, BufferThatCannotBeAllocatedIsReportedAndNothingIsWritten) {
    fixture::ScratchDir dir;
    // 1.5 GB of pixels cannot be had under a 1 GB limit.
    WriteSparseBmp(dir / "huge.bmp", {32768, 16384});
    EXPECT_EQ(PrintedUnderAddressLimit(dir / "huge.bmp", dir / "out.bmp", rlim_t(1) << 30), kNoMemory);
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

// The warp needs the pixels and a few rows more, not a second copy of them: a
// square picture of 588 MB warps under a 1 GB limit.
TEST_F(GlobeWarpMemory, WarpNeedsNoCopyOfThePicture) {
    fixture::ScratchDir dir;
    WriteSparseBmp(dir / "big.bmp", {14000, 14000});
    EXPECT_EQ(PrintedUnderAddressLimit(dir / "big.bmp", dir / "out.bmp", rlim_t(1) << 30), kSaved);
}

// Pictures with a side of 1 (nothing inside the circle) and pictures too long
// for the fast route (the literal steps) copy no more than the circle's
// bounding box: each warps with room for its pixels and a tenth more.
TEST_F(GlobeWarpMemory, ThinPicturesNeedNoCopyOfThePicture) {
    constexpr int32_t kLong = (1 << 24) + 1; // past the fast route's exact range
    for (const BmpShape& shape : {BmpShape{1, 50000000}, BmpShape{50000000, 1}, BmpShape{3, kLong},
                                  BmpShape{kLong, 2}}) {
        fixture::ScratchDir dir;
        WriteSparseBmp(dir / "thin.bmp", shape);
        const auto block = rlim_t(fixture::StrideOf(shape) * std::abs(shape.biHeight));
        const rlim_t limit = block + block / 10 + (rlim_t(96) << 20); // and the program itself
        EXPECT_EQ(PrintedUnderAddressLimit(dir / "thin.bmp", dir / "out.bmp", limit), kSaved)
            << shape.biWidth << " x " << shape.biHeight;
    }
}
#endif

} // namespace
