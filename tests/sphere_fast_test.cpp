// The fast warp against the literal evaluation: the same source for every
// destination pixel, for every size up to 160 x 160 and for large and awkward
// sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <string>
#include <utility>
#include <vector>

#include "effect/sphere_counting.h"
#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"

namespace {

using globewarp::ApplySphereEffectLiteral;

int32_t Stride24(int32_t width) { return int32_t((int64_t(width) * 3 + 3) / 4 * 4); }

// What a pixel's 3 bytes name: its x and y together when both fit 12 bits,
// else one of them per pass.
enum class Label { kXAndY, kX, kY };

std::vector<uint8_t> Labelled(int32_t width, int32_t height, int32_t stride, Label label) {
    std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0xC3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = label == Label::kXAndY ? uint32_t(x) | uint32_t(y) << 12
                               : label == Label::kX   ? uint32_t(x)
                                                      : uint32_t(y);
            uint8_t* p = &pixels[std::size_t(y) * stride + std::size_t(x) * 3];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    return pixels;
}

using globewarp::SphereKernel;
// Every kernel this processor runs: the baseline and the wider ones.
const std::pair<const char*, SphereKernel> kKernels[] = {
    {"baseline", SphereKernel::kBaseline}, {"avx2", SphereKernel::kAvx2}, {"avx512", SphereKernel::kAvx512},
    {"portable", SphereKernel::kPortable}};

// The labels a picture of this size is warped with: x and y together where
// they fit, else x, then y.
std::vector<Label> LabelPasses(int32_t width, int32_t height) {
    return width <= 4096 && height <= 4096 ? std::vector<Label>{Label::kXAndY} : std::vector<Label>{Label::kX, Label::kY};
}

// Empty when the warps give every destination the same source; else where
// they first part.
std::string Difference(int32_t width, int32_t height) {
    const int32_t stride = Stride24(width);
    for (Label label : LabelPasses(width, height)) {
        std::vector<uint8_t> literal = Labelled(width, height, stride, label);
        if (!ApplySphereEffectLiteral(literal.data(), width, height, stride)) return "literal warp did not run";
        for (const auto& [name, kernel] : kKernels) {
            if (!globewarp::SphereKernelAvailable(kernel)) continue;
            std::vector<uint8_t> fast = Labelled(width, height, stride, label);
            if (!globewarp::ApplySphereEffectUsing(kernel, fast.data(), width, height, stride))
                return std::string(name) + " warp did not run";
            if (fast == literal) continue;
            for (std::size_t i = 0; i < fast.size(); ++i)
                if (fast[i] != literal[i]) {
                    const std::size_t y = i / stride, x = i % stride / 3;
                    return std::string(name) + ": first difference at (" + std::to_string(x) + "," +
                           std::to_string(y) + ") of " + std::to_string(width) + "x" + std::to_string(height);
                }
        }
    }
    return "";
}

// Under an emulator, where the literal steps cost a hundred times more, the
// sweep stops at 32.
constexpr int32_t kSweepLimit = GLOBEWARP_TESTS_EMULATED ? 32 : 160;

// The kernels this processor lacks, named so that a run says what it did not compare.
std::string SkippedKernels() {
    std::string skipped;
    for (const auto& [name, kernel] : kKernels)
        if (!globewarp::SphereKernelAvailable(kernel)) skipped += std::string(skipped.empty() ? "" : ", ") + name;
    return skipped;
}

TEST(SphereFast, MatchesTheLiteralWarpForEverySizeUpToTheSweepLimit) {
    if (!SkippedKernels().empty()) {
        std::printf("kernels not on this processor, not compared: %s\n", SkippedKernels().c_str());
        RecordProperty("skipped_kernels", SkippedKernels());
    }
    int failures = 0;
    for (int32_t height = 0; height <= kSweepLimit; ++height)
        for (int32_t width = 0; width <= kSweepLimit; ++width) {
            const std::string difference = Difference(width, height);
            if (difference.empty()) continue;
            ADD_FAILURE() << difference;
            if (++failures == 10) return;
        }
}

// Each kernel does the work it is chosen for: on a large picture its own keys
// are nearly all the keys, and under 1 in 100 pixels is left to the literal steps.
TEST(SphereFast, EachKernelDoesTheWorkAndLeavesFewPixelsToTheLiteralSteps) {
    const int32_t width = GLOBEWARP_TESTS_EMULATED ? 640 : 4001, height = GLOBEWARP_TESTS_EMULATED ? 479 : 3001;
    const int32_t stride = Stride24(width);
    for (const auto& [name, kernel] : kKernels) {
        if (!globewarp::SphereKernelAvailable(kernel)) continue;
        std::vector<uint8_t> pixels = Labelled(width, height, stride, Label::kXAndY);
        globewarp::SphereWarpCounts counts;
        ASSERT_TRUE(globewarp::ApplySphereEffectCounting(kernel, pixels.data(), width, height, stride, &counts));
        EXPECT_FALSE(counts.literalPicture) << name;
        int64_t allKeys = 0;
        for (int64_t keys : counts.keys) allKeys += keys;
        const int64_t own = counts.keys[int(kernel)];
        EXPECT_GT(own, allKeys * 9 / 10) << name << " solved " << own << " of " << allKeys << " keys";
        EXPECT_LT(counts.literalPixels * 100, int64_t(width) * height)
            << name << " left " << counts.literalPixels << " pixels to the literal steps";
    }
}

// Bands out of place do the same work: over bands of a few rows, the chosen
// kernel solves nearly all keys for 3-byte pixels. The wide kernels move
// 3-byte pixels only, so for any other size the baseline does everything.
TEST(SphereFast, BandsTakeTheWideKernelsForThreeBytePixelsOnly) {
    const int32_t width = GLOBEWARP_TESTS_EMULATED ? 640 : 2001, height = GLOBEWARP_TESTS_EMULATED ? 479 : 1501;
    for (const auto& [name, kernel] : kKernels) {
        if (!globewarp::SphereKernelAvailable(kernel)) continue;
        for (int32_t pixelSize : {3, 4}) {
            const int32_t stride = width * pixelSize;
            const std::vector<uint8_t> source(std::size_t(stride) * std::size_t(height), 0x3C);
            std::vector<uint8_t> target(source.size());
            globewarp::SphereWarpCounts counts;
            for (int32_t y = 0; y < height; y += 7)
                globewarp::WarpSphereBandCounting(kernel, source.data(), target.data(), width, height, stride,
                                                  pixelSize, y, std::min(7, height - y), &counts);
            int64_t allKeys = 0;
            for (int64_t keys : counts.keys) allKeys += keys;
            const SphereKernel expected =
                pixelSize == 3 || kernel == SphereKernel::kPortable ? kernel : SphereKernel::kBaseline;
            EXPECT_GT(counts.keys[int(expected)], allKeys * 9 / 10) << name << ", " << pixelSize << "-byte pixels";
            EXPECT_EQ(counts.keys[int(SphereKernel::kAvx2)] + counts.keys[int(SphereKernel::kAvx512)] > 0,
                      pixelSize == 3 && (kernel == SphereKernel::kAvx2 || kernel == SphereKernel::kAvx512))
                << name << ", " << pixelSize << "-byte pixels";
        }
    }
}

// Bands of key rows, each with its mirror rows, solve every key once: their
// work over the whole picture is that of one band of all rows. (Bands of
// rows cut pairs apart and solve those twice.)
TEST(SphereFast, KeyBandsSolveNoKeyTwice) {
    const int32_t width = GLOBEWARP_TESTS_EMULATED ? 640 : 2001, height = GLOBEWARP_TESTS_EMULATED ? 479 : 1500;
    const int32_t stride = width * 3;
    const std::vector<uint8_t> source = Labelled(width, height, stride, Label::kXAndY);
    for (const auto& [name, kernel] : kKernels) {
        if (!globewarp::SphereKernelAvailable(kernel)) continue;
        std::vector<uint8_t> whole(source.size()), inBands(source.size());
        globewarp::SphereWarpCounts once, bands;
        globewarp::WarpSphereBandCounting(kernel, source.data(), whole.data(), width, height, stride, 3, 0, height,
                                          &once);
        const int32_t keys = globewarp::SphereKeyRows(height);
        for (int32_t y = 0; y < keys; y += 7)
            globewarp::WarpSphereKeyBandCounting(kernel, source.data(), inBands.data(), width, height, stride, 3, y,
                                                 std::min(7, keys - y), &bands);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(bands.keys[k], once.keys[k]) << name << ", kernel " << k;
        EXPECT_EQ(bands.literalPixels, once.literalPixels) << name;
        EXPECT_TRUE(inBands == whole) << name;
    }
}

// A picture one pixel (or none) wide or high has no pixel inside its circle,
// however long its other side: its bands are its rows copied, padding and
// all, and never the literal steps, which would visit every row for nothing
// (the 2^31 - 1 rows of no bytes of a 54-byte BMP file, say).
struct ThinCase {
    const char* name;
    int32_t width, height, stride, pixelSize;
    friend void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name; }
};

class SphereFastThinTest : public testing::TestWithParam<ThinCase> {};

TEST_P(SphereFastThinTest, BandsCopyTheRowsWithoutTheLiteralSteps) {
    const ThinCase& c = GetParam();
    const std::size_t size = std::size_t(c.stride) * std::size_t(c.height);
    std::vector<uint8_t> source(size + 1);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 131 + 7);
    for (const bool keyRows : {true, false}) {
        std::vector<uint8_t> target(size + 1, 0x5C);
        globewarp::SphereWarpCounts counts;
        if (keyRows)
            globewarp::WarpSphereKeyBandCounting(SphereKernel::kPortable, source.data(), target.data(), c.width,
                                                 c.height, c.stride, c.pixelSize, 0,
                                                 globewarp::SphereKeyRows(c.height), &counts);
        else
            globewarp::WarpSphereBandCounting(SphereKernel::kPortable, source.data(), target.data(), c.width, c.height,
                                              c.stride, c.pixelSize, 0, c.height, &counts);
        const char* bands = keyRows ? "key rows" : "rows";
        EXPECT_FALSE(counts.literalPicture) << bands;
        EXPECT_EQ(counts.literalPixels, 0) << bands;
        EXPECT_TRUE(std::equal(source.begin(), source.end() - 1, target.begin())) << bands;
        EXPECT_EQ(target.back(), 0x5C) << bands << ": a byte past the rows was written";
    }
}

INSTANTIATE_TEST_SUITE_P(SphereFast, SphereFastThinTest,
                         testing::Values(ThinCase{"no_columns_and_int32_max_rows_of_no_bytes", 0, INT32_MAX, 0, 4},
                                         ThinCase{"no_columns_and_rows_of_padding", 0, (1 << 24) + 3, 1, 3},
                                         ThinCase{"one_column_past_2_24_rows", 1, (1 << 24) + 1, 1, 1},
                                         ThinCase{"one_row_past_2_24_columns", (1 << 24) + 1, 1, (1 << 24) + 4, 1},
                                         ThinCase{"no_rows_of_int32_max_columns", INT32_MAX, 0, INT32_MAX, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The wide kernels address pixels by 32-bit offsets. A block of more than
// 2^31 bytes (here rows of 60 MB, mostly untouched address space) keeps them
// out, and gives the bytes of the same picture in packed rows.
TEST(SphereFast, BlocksPastTwoGigabytesKeepTheWideKernelsOutAndGiveTheSameBytes) {
    constexpr int32_t width = 40, height = 40, packed = width * 3, sparse = 60000000;
    if (sizeof(void*) < 8) GTEST_SKIP() << "no room for a block of 2.4 GB";
    std::unique_ptr<uint8_t, decltype(&std::free)> block(
        static_cast<uint8_t*>(std::malloc(std::size_t(sparse) * height)), &std::free);
    if (block == nullptr) GTEST_SKIP() << "a block of 2.4 GB could not be had";
    const std::vector<uint8_t> picture = Labelled(width, height, packed, Label::kXAndY);
    std::vector<uint8_t> expected = picture;
    ASSERT_TRUE(ApplySphereEffectLiteral(expected.data(), width, height, packed));
    auto rowsDiffer = [&](const uint8_t* rows) {
        for (int32_t y = 0; y < height; ++y)
            if (std::memcmp(rows + std::size_t(y) * sparse, expected.data() + std::size_t(y) * packed, packed) != 0)
                return "row " + std::to_string(y) + " differs";
        return std::string();
    };
    auto fill = [&] {
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(block.get() + std::size_t(y) * sparse, picture.data() + std::size_t(y) * packed, packed);
    };
    for (const auto& [name, kernel] : kKernels) {
        if (!globewarp::SphereKernelAvailable(kernel)) continue;
        fill();
        globewarp::SphereWarpCounts counts;
        ASSERT_TRUE(globewarp::ApplySphereEffectCounting(kernel, block.get(), width, height, sparse, &counts));
        EXPECT_EQ(counts.keys[int(SphereKernel::kAvx2)] + counts.keys[int(SphereKernel::kAvx512)], 0) << name;
        EXPECT_EQ(rowsDiffer(block.get()), "") << name;
    }
    fill();
    ASSERT_EQ(GlobeWarpPixels(block.get(), width, height, sparse), GLOBEWARP_OK);
    EXPECT_EQ(rowsDiffer(block.get()), "") << "GlobeWarpPixels";
}

// The warp by pairs of rows, out of place: each key row and its mirror row
// come out as the literal warp has them, warped from a copy of the picture in
// which every row the pair is said not to need is scrambled. So a caller that
// reads the picture from both ends inward may warp each pair as soon as its
// rows are read.
std::string RowPairDifference(SphereKernel kernel, int32_t width, int32_t height) {
    const int32_t stride = Stride24(width);
    const std::vector<uint8_t> original = Labelled(width, height, stride, Label::kXAndY);
    std::vector<uint8_t> literal = original;
    if (!ApplySphereEffectLiteral(literal.data(), width, height, stride)) return "literal warp did not run";
    const std::size_t rowBytes = std::size_t(stride);
    std::vector<uint8_t> key(rowBytes), mirror(rowBytes);
    std::vector<bool> written(std::size_t(height), false);
    for (int32_t y = 0; y < globewarp::SphereKeyRows(height); ++y) {
        const int32_t mirrorY = globewarp::SphereMirrorRow(height, y);
        // Rows y + 1 .. mirrorY - 2 are not needed: all rows past y when there is no mirror row.
        const int32_t lastUnneeded = mirrorY >= 0 ? mirrorY - 2 : height - 1;
        std::vector<uint8_t> partial = original;
        for (int32_t row = y + 1; row <= lastUnneeded; ++row)
            std::fill_n(partial.begin() + std::ptrdiff_t(row * rowBytes), rowBytes, uint8_t(0x5A + row));
        globewarp::WarpSphereRowPair({partial.data(), width, height, stride, kernel}, y, key.data(), mirror.data());
        for (const auto& [row, out] : {std::pair{y, &key}, std::pair{mirrorY, &mirror}}) {
            if (row < 0) continue;
            if (written[std::size_t(row)]) return "row " + std::to_string(row) + " comes out twice";
            written[std::size_t(row)] = true;
            if (!std::equal(out->begin(), out->end(), literal.begin() + std::ptrdiff_t(row * rowBytes)))
                return "row " + std::to_string(row) + " of " + std::to_string(width) + "x" + std::to_string(height) +
                       " differs";
        }
    }
    for (int32_t row = 0; row < height; ++row)
        if (!written[std::size_t(row)]) return "row " + std::to_string(row) + " never comes out";
    return "";
}

TEST(SphereFast, RowPairsNeedOnlyTheRowsFartherOutAndMatchTheLiteralWarp) {
    const std::pair<int32_t, int32_t> sizes[] = {{40, 30}, {33, 47}, {64, 64}, {17, 90}, {90, 17},
                                                 {2, 2},   {3, 1},   {1, 5},   {0, 4},   {4, 0}, {96, 97}};
    for (const auto& [name, kernel] : kKernels) {
        if (!globewarp::SphereKernelAvailable(kernel)) continue;
        for (const auto& [width, height] : sizes) {
            ASSERT_TRUE(globewarp::SphereWarpsByRows(width, height));
            EXPECT_EQ(RowPairDifference(kernel, width, height), "") << name;
        }
    }
    EXPECT_FALSE(globewarp::SphereWarpsByRows((1 << 24) + 1, 2)) << "the literal path takes the whole picture";
}

struct SizeCase {
    int32_t width, height;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }
};

class SphereFastSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SphereFastSizeTest, MatchesTheLiteralWarp) {
    EXPECT_EQ(Difference(GetParam().width, GetParam().height), "");
}

// Long thin pictures everywhere; the large ones natively only, where they
// take seconds rather than many minutes.
std::vector<SizeCase> LargeSizes() {
    std::vector<SizeCase> sizes = {{1, 100000}, {100000, 1}, {65535, 3}, {3, 65535}};
    if (!GLOBEWARP_TESTS_EMULATED)
        sizes.insert(sizes.end(), {{4001, 3001}, {8000, 6000}, {4096, 4096}, {1023, 1025}, {6001, 4000}});
    return sizes;
}

INSTANTIATE_TEST_SUITE_P(SphereFast, SphereFastSizeTest, testing::ValuesIn(LargeSizes()),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Keys whose p (q * 1/sqrt(q) * R, the fast route's sqrt(q) * R) lies so near
// a tie between two singles that it narrows to another n than the literal
// pow(q, 0.5) * R does, and where the coordinates decided from that n would
// take a source one pixel off the literal one: PoisonNearTie (sphere_core.h)
// sends such keys to the literal steps, and without it these rows differ.
// Found by tests/near_tie_search.cpp, which followed each primitive set's
// arithmetic through every picture whose smaller side is 2 .. 9000 (square,
// and with the other side one longer either way): no picture with a smaller
// side below 5189 has such a key. p hangs on the set's reciprocal square root
// estimate, so each case names the sets whose n misses there: "sse" for the
// baseline and AVX2 kernels (with _mm_rsqrt_ps as an AMD Zen 4 estimates it;
// other processors' estimates differ, and so do their cases), "avx512" for
// rsqrt14 and "portable" for the exact 1 / sqrt(q) of the portable kernel.
// Each case warps the key row and its mirror row with every kernel, from a
// picture labelled as the sweep's, and compares them with the literal steps.
struct NearTieCase {
    int32_t width, height, keyRow;
    const char* sets; // whose arithmetic misses n there
    friend void PrintTo(const NearTieCase& c, std::ostream* os) {
        *os << c.width << "x" << c.height << " row " << c.keyRow << " (" << c.sets << ")";
    }
};

class SphereFastNearTieTest : public testing::TestWithParam<NearTieCase> {};

TEST_P(SphereFastNearTieTest, KeyRowAndItsMirrorMatchTheLiteralWarp) {
    const auto [width, height, keyRow, sets] = GetParam();
    // Under an emulator the baseline is the portable kernel, or NEON with an
    // estimate of its own: only the portable cases are its.
    if (GLOBEWARP_TESTS_EMULATED && std::string(sets).find("portable") == std::string::npos)
        GTEST_SKIP() << "a case of the x86 kernels' arithmetic (" << sets << ")";
    const int32_t stride = Stride24(width), mirrorRow = globewarp::SphereMirrorRow(height, keyRow);
    ASSERT_GT(mirrorRow, keyRow);
    const std::size_t size = std::size_t(stride) * std::size_t(height);
    // Only the two rows of each target are written (the rest is never touched) and compared.
    const std::unique_ptr<uint8_t[]> literal(new uint8_t[size]), fast(new uint8_t[size]);
    auto rowsDiffer = [&](const char* name) {
        for (const int32_t row : {keyRow, mirrorRow}) {
            const std::size_t at = std::size_t(row) * std::size_t(stride);
            if (std::memcmp(fast.get() + at, literal.get() + at, std::size_t(stride)) == 0) continue;
            int32_t x = 0;
            while (x < width &&
                   std::memcmp(fast.get() + at + std::size_t(x) * 3, literal.get() + at + std::size_t(x) * 3, 3) == 0)
                ++x;
            return std::string(name) + ": first difference at (" + std::to_string(x) + "," + std::to_string(row) +
                   ")" + (x == width ? ", in the padding" : "");
        }
        return std::string();
    };
    for (Label label : LabelPasses(width, height)) {
        const std::vector<uint8_t> source = Labelled(width, height, stride, label);
        for (const int32_t row : {keyRow, mirrorRow})
            globewarp::WarpSphereBandLiterally(source.data(), literal.get(), width, height, stride, 3, row, 1);
        for (const auto& [name, kernel] : kKernels) {
            if (!globewarp::SphereKernelAvailable(kernel)) continue;
            globewarp::SphereWarpCounts counts;
            globewarp::WarpSphereKeyBandCounting(kernel, source.data(), fast.get(), width, height, stride, 3, keyRow,
                                                 1, &counts);
            EXPECT_EQ(rowsDiffer(name), "");
        }
    }
}

const NearTieCase kNearTies[] = {
    {5189, 5190, 1874, "sse"},           {5883, 5883, 1952, "sse"},           {5883, 5883, 1776, "sse"},
    {6069, 6069, 2746, "sse"},           {7251, 7252, 1204, "sse, avx512"},   {8081, 8081, 2741, "sse"},
    {8457, 8458, 730, "avx512"},         {8517, 8518, 1627, "sse"},           {8713, 8714, 2265, "sse"},
    {8950, 8951, 2106, "sse, portable"}, {8951, 8950, 1508, "sse, portable"},
};

INSTANTIATE_TEST_SUITE_P(SphereFast, SphereFastNearTieTest, testing::ValuesIn(kNearTies), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_row" +
           std::to_string(info.param.keyRow);
});

// A picture one pixel (or none) wide or high has no pixel inside its
// circle: its rows are copied as they are, with no literal step for each,
// however many rows a hostile file claims (a file of no pixel bytes may claim
// 2^30 rows of none).
TEST(SphereFast, ThinPicturesAreCopiedWithoutTheLiteralSteps) {
    struct Thin {
        int32_t width, height, stride;
    } const thins[] = {{0, (1 << 24) + 3, 0}, {1, (1 << 24) + 3, 0}, {(1 << 24) + 5, 1, 0}, {1, 7, 4}};
    for (const Thin& t : thins) {
        const std::vector<uint8_t> source(std::size_t(t.stride) * std::size_t(t.height) + 1, 0x42);
        std::vector<uint8_t> target(source.size(), 0);
        for (bool keyBand : {false, true}) {
            globewarp::SphereWarpCounts counts;
            if (keyBand)
                globewarp::WarpSphereKeyBandCounting(globewarp::SphereKernel::kPortable, source.data(), target.data(),
                                                     t.width, t.height, t.stride, 4, 0,
                                                     globewarp::SphereKeyRows(t.height), &counts);
            else
                globewarp::WarpSphereBandCounting(globewarp::SphereKernel::kPortable, source.data(), target.data(),
                                                  t.width, t.height, t.stride, 4, 0, t.height, &counts);
            EXPECT_FALSE(counts.literalPicture) << t.width << " x " << t.height;
            EXPECT_EQ(counts.literalPixels, 0);
            EXPECT_TRUE(std::equal(target.begin(), target.end() - 1, source.begin())) << t.width << " x " << t.height;
        }
    }
}

} // namespace
