// The warp gives the stored reference bytes on this build, for every picture
// of the fixed set: the warp as GlobeWarp runs it and the literal evaluation
// too, but for the largest pictures under an emulator's software floating
// point (armel's), where the literal steps of 2000 x 1500 alone take half a
// minute.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "effect/sphere_effect.h"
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
    ASSERT_EQ(stored.size(), pictures.size()) << "the stored checksums do not match the set of pictures";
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

} // namespace
