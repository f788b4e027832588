// The warp gives the stored reference bytes on this build, for every picture
// of the fixed set: the warp as GlobeWarp runs it and the literal evaluation
// too, but for the largest pictures under an emulator's software floating
// point (armel's), where the literal steps of 2000 x 1500 alone take half a
// minute. And for the large pictures stored after them, natively: both routes
// again, through GlobeWarpPixels as a caller runs it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"
#include "reference_pictures.h"

namespace {

#if GLOBEWARP_TESTS_EMULATED && defined(__SOFTFP__)
constexpr int64_t kLiteralPixelLimit = 1'000'000;
#else
constexpr int64_t kLiteralPixelLimit = INT64_MAX;
#endif

TEST(WarpReference, EveryPictureGivesTheStoredBytes) {
    const std::map<std::string, std::string> stored = fixture::ReadReferenceChecksums(GLOBEWARP_REFERENCE_PATH);
    const std::vector<fixture::ReferencePicture> pictures = fixture::ReferencePictures();
    ASSERT_EQ(stored.size(), pictures.size() + fixture::LargeReferencePictures().size())
        << "the stored checksums do not match the sets of pictures";
    int failures = 0;
    std::string literalSkipped;
    for (const fixture::ReferencePicture& picture : pictures) {
        const int32_t width = std::abs(picture.biWidth), height = std::abs(picture.biHeight);
        const int32_t stride = fixture::ReferenceStride(picture);
        const auto found = stored.find(picture.name);
        ASSERT_NE(found, stored.end()) << picture.name;
        std::vector<uint8_t> fast = fixture::ReferencePixels(picture);
        ASSERT_TRUE(globewarp::ApplySphereEffect(fast.data(), width, height, stride));
        const std::string fastSum = fixture::Checksum(fast.data(), fast.size());
        std::string literalSum = found->second;
        if (int64_t(width) * height > kLiteralPixelLimit) {
            literalSkipped += (literalSkipped.empty() ? "" : ", ") + picture.name;
        } else {
            std::vector<uint8_t> literal = fixture::ReferencePixels(picture);
            ASSERT_TRUE(globewarp::ApplySphereEffectLiteral(literal.data(), width, height, stride));
            literalSum = fixture::Checksum(literal.data(), literal.size());
        }
        if (literalSum == found->second && fastSum == found->second) continue;
        ADD_FAILURE() << picture.name << ": stored " << found->second << ", literal " << literalSum << ", fast "
                      << fastSum;
        if (++failures == 10) return;
    }
    if (!literalSkipped.empty()) {
        std::printf("literal evaluation not run, too slow here: %s\n", literalSkipped.c_str());
        RecordProperty("literal_skipped", literalSkipped);
    }
}

// 6000 x 6000 and two odd sizes: where a build's arithmetic differs from the
// reference's at all (a reciprocal for a division, say), some pixel of these
// takes another source. Each route takes about a second here; under an
// emulator minutes, so there the per-pixel checks of tests/large_radius_test.cpp
// stand in for them.
TEST(WarpReference, LargePicturesGiveTheStoredBytes) {
    if (GLOBEWARP_TESTS_EMULATED) GTEST_SKIP() << "the large pictures are warped natively only, not under an emulator";
    const std::map<std::string, std::string> stored = fixture::ReadReferenceChecksums(GLOBEWARP_REFERENCE_PATH);
    for (const fixture::ReferencePicture& picture : fixture::LargeReferencePictures()) {
        const auto found = stored.find(picture.name);
        ASSERT_NE(found, stored.end()) << picture.name << " has no stored checksum";
        const int32_t width = picture.biWidth, height = picture.biHeight;
        const int32_t stride = fixture::ReferenceStride(picture);
        std::vector<uint8_t> pixels = fixture::ReferencePixels(picture);
        ASSERT_EQ(GlobeWarpPixels(pixels.data(), width, height, stride), GLOBEWARP_OK) << picture.name;
        EXPECT_EQ(fixture::Checksum(pixels.data(), pixels.size()), found->second) << picture.name << ", GlobeWarpPixels";
        pixels = fixture::ReferencePixels(picture);
        ASSERT_TRUE(globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, stride));
        EXPECT_EQ(fixture::Checksum(pixels.data(), pixels.size()), found->second) << picture.name << ", literal";
    }
}

} // namespace
