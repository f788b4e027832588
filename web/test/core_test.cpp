// The in-memory calls as built to WebAssembly, run under Node: the stored
// reference bytes for every picture of the fixed set (the fast route through
// both calls, the literal evaluation with this build's maths library, and
// the band call a band at a time) and for the large pictures stored after
// them (the pixel call, the page's bands of key rows and the literal
// evaluation), the fast route against the literal
// evaluation pixel for pixel and the share it leaves to the literal steps,
// whole pixels of other sizes moved by the same map, the BMP call's size
// idiom and layout, its refusals with their texts, and the statuses and
// layout the page's worker writes as numbers.
//
// Usage: wasm-tests WARP_REFERENCE.txt WARP_WORKER.js

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bmp_fixture.h"
#include "effect/sphere_counting.h"
#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"
#include "reference_pictures.h"

namespace {

int failures = 0;

#define CHECK(condition, ...)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition);                                       \
            std::printf(__VA_ARGS__);                                                                                  \
            std::printf("\n");                                                                                         \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

std::vector<uint8_t> WithHeaders(const fixture::ReferencePicture& picture, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> file = fixture::MakeHeaders({picture.biWidth, picture.biHeight, picture.biBitCount});
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// The bytes GlobeWarpBitmap moves as one pixel of a file: GlobeWarpInspect's pixelSize.
int32_t PixelSizeOf(const std::vector<uint8_t>& file) {
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
    CHECK(GlobeWarpInspect(file.data(), file.size(), file.size(), &facts) == GLOBEWARP_OK, "");
    return facts.pixelSize;
}

// A pixel block warped as GlobeWarpBitmap warps it: by the pixel call, for
// 3-byte pixels, else by the band call with pixels of pixelSize bytes.
std::vector<uint8_t> WarpedAsTheBitmapCall(const std::vector<uint8_t>& block, int32_t width, int32_t height,
                                           int32_t stride, int32_t pixelSize) {
    std::vector<uint8_t> out = block;
    if (pixelSize == 3)
        CHECK(GlobeWarpPixels(out.data(), width, height, stride) == GLOBEWARP_OK, "%d x %d", width, height);
    else
        CHECK(GlobeWarpBand(block.data(), out.data(), width, height, stride, pixelSize, 0, 1) == GLOBEWARP_OK,
              "%d x %d, %d bytes", width, height, pixelSize);
    return out;
}

// The band call as the page uses it: bandCount bands of the library's plan,
// the last first, into a target that held other bytes; with downward, on
// blocks whose rows run downward in memory (passed by their last rows, minus
// the stride).
std::string WarpedInBands(const std::vector<uint8_t>& source, int32_t width, int32_t height, int32_t stride,
                          int32_t bandCount, bool downward) {
    const std::size_t rowBytes = std::size_t(stride);
    auto reversed = [&](const std::vector<uint8_t>& rows) {
        std::vector<uint8_t> out(rows.size());
        for (int32_t y = 0; y < height; ++y)
            std::memcpy(&out[std::size_t(height - 1 - y) * rowBytes], &rows[std::size_t(y) * rowBytes], rowBytes);
        return out;
    };
    const std::vector<uint8_t> from = downward ? reversed(source) : source;
    std::vector<uint8_t> target(source.size(), 0x5A);
    const std::ptrdiff_t last = downward && height > 0 ? std::ptrdiff_t(height - 1) * stride : 0;
    for (int32_t band = bandCount - 1; band >= 0; --band)
        CHECK(GlobeWarpBand(from.data() + last, target.data() + last, width, height, downward ? -stride : stride, 3,
                            band, bandCount) == GLOBEWARP_OK,
              "%d x %d, band %d of %d", width, height, band, bandCount);
    if (downward) target = reversed(target);
    return fixture::Checksum(target.data(), target.size());
}

void EveryReferencePictureGivesTheStoredBytes(const std::map<std::string, std::string>& stored) {
    const std::vector<fixture::ReferencePicture> pictures = fixture::ReferencePictures();
    const std::size_t large = fixture::LargeReferencePictures().size();
    CHECK(stored.size() == pictures.size() + large, "%zu stored checksums, %zu pictures and %zu large ones",
          stored.size(), pictures.size(), large);
    int wrong = 0;
    for (const fixture::ReferencePicture& picture : pictures) {
        const auto found = stored.find(picture.name);
        if (found == stored.end()) {
            CHECK(false, "%s has no stored checksum", picture.name.c_str());
            continue;
        }
        const int32_t width = std::abs(picture.biWidth), height = std::abs(picture.biHeight);
        const int32_t stride = fixture::ReferenceStride(picture);
        const std::vector<uint8_t> original = fixture::ReferencePixels(picture);

        std::vector<uint8_t> pixels = original;
        CHECK(GlobeWarpPixels(pixels.data(), width, height, stride) == GLOBEWARP_OK, "%s", picture.name.c_str());
        const std::string pixelSum = fixture::Checksum(pixels.data(), pixels.size());

        const std::vector<uint8_t> file = WithHeaders(picture, original);
        std::vector<uint8_t> out(file.size());
        std::size_t size = 0;
        CHECK(GlobeWarpBitmap(file.data(), file.size(), out.data(), out.size(), &size) == GLOBEWARP_OK, "%s",
              picture.name.c_str());
        const std::string bitmapSum = fixture::Checksum(out.data() + 54, out.size() - 54);
        // The stored bytes are of 3-byte pixels; a picture whose wider pixels
        // the BMP call moves whole (a 32-bit one) is held to the band call.
        const int32_t pixelSize = PixelSizeOf(file);
        const std::vector<uint8_t> wholePixels =
            pixelSize == 3 ? std::vector<uint8_t>() : WarpedAsTheBitmapCall(original, width, height, stride, pixelSize);
        const std::string bitmapExpected =
            pixelSize == 3 ? found->second : fixture::Checksum(wholePixels.data(), wholePixels.size());

        std::vector<uint8_t> literal = original;
        CHECK(globewarp::ApplySphereEffectLiteral(literal.data(), width, height, stride), "%s", picture.name.c_str());
        const std::string literalSum = fixture::Checksum(literal.data(), literal.size());

        const std::string bandsSum = WarpedInBands(original, width, height, stride, 4, false);
        // More bands than the picture can use: some are empty.
        const std::string manyBandsSum = WarpedInBands(original, width, height, stride, height + 3, false);
        const std::string downwardSum = WarpedInBands(original, width, height, stride, 3, true);

        if (pixelSum == found->second && bitmapSum == bitmapExpected && literalSum == found->second &&
            bandsSum == found->second && manyBandsSum == found->second && downwardSum == found->second)
            continue;
        CHECK(false, "%s: stored %s, pixels %s, bitmap %s (expected %s), literal %s, 4 bands %s, height + 3 bands %s, "
                     "3 bands downward %s",
              picture.name.c_str(), found->second.c_str(), pixelSum.c_str(), bitmapSum.c_str(), bitmapExpected.c_str(),
              literalSum.c_str(), bandsSum.c_str(), manyBandsSum.c_str(), downwardSum.c_str());
        if (++wrong == 10) return;
    }
}

// The large pictures (6000 x 6000 and two odd sizes, tests/reference_pictures.h):
// where the fixed set's smaller pictures can come out the same from a build
// whose arithmetic differs (-freciprocal-math or -funsafe-math-optimizations
// given after the project's flags, through EMCC_CFLAGS say), these do not.
// Through the pixel call in place, the page's route (bands of key rows from
// the source into another buffer) and the literal evaluation.
void LargePicturesGiveTheStoredBytes(const std::map<std::string, std::string>& stored) {
    for (const fixture::ReferencePicture& picture : fixture::LargeReferencePictures()) {
        const auto found = stored.find(picture.name);
        if (found == stored.end()) {
            CHECK(false, "%s has no stored checksum", picture.name.c_str());
            continue;
        }
        const int32_t width = picture.biWidth, height = picture.biHeight;
        const int32_t stride = fixture::ReferenceStride(picture);
        const std::vector<uint8_t> original = fixture::ReferencePixels(picture);
        std::string pixelSum, literalSum;
        {
            std::vector<uint8_t> pixels = original;
            CHECK(GlobeWarpPixels(pixels.data(), width, height, stride) == GLOBEWARP_OK, "%s", picture.name.c_str());
            pixelSum = fixture::Checksum(pixels.data(), pixels.size());
            pixels = original;
            CHECK(globewarp::ApplySphereEffectLiteral(pixels.data(), width, height, stride), "%s",
                  picture.name.c_str());
            literalSum = fixture::Checksum(pixels.data(), pixels.size());
        }
        const std::string bandsSum = WarpedInBands(original, width, height, stride, 7, false);
        CHECK(pixelSum == found->second && bandsSum == found->second && literalSum == found->second,
              "%s: stored %s, pixels %s, bands %s, literal %s", picture.name.c_str(), found->second.c_str(),
              pixelSum.c_str(), bandsSum.c_str(), literalSum.c_str());
    }
}

// The size idiom, a short buffer left untouched, and the warp into a separate
// buffer and in place giving the same file: the headers as they were, the
// span up to a later pixel offset as zeros (as read, for pixels the call
// moves whole), the block warped.
void BitmapCallLaysOutTheFileAsTheFileCallWrites() {
    const fixture::BmpShape shapes[] = {
        {37, 23, 24, 54, 40}, {64, -48, 24, 54, 40}, {41, 33, 32, 54, 40}, {30, 20, 24, 130, 40}, {1, 1, 24, 54, 40},
        {37, 23, 48, 70, 40}, {33, -17, 64, 54, 40},
    };
    for (const fixture::BmpShape& shape : shapes) {
        const std::vector<uint8_t> file = fixture::MakeBmp(shape);
        std::size_t size = 0;
        CHECK(GlobeWarpBitmap(file.data(), file.size(), nullptr, 0, &size) == GLOBEWARP_BUFFER_TOO_SMALL, "%d x %d",
              shape.biWidth, shape.biHeight);
        const std::size_t expected = std::size_t(shape.bfOffBits) + std::size_t(fixture::StrideOf(shape)) *
                                                                        std::size_t(std::abs(shape.biHeight));
        CHECK(size == expected, "%d x %d: size %zu, expected %zu", shape.biWidth, shape.biHeight, size, expected);

        std::vector<uint8_t> shortBuffer(size - 1, 0x5A);
        std::size_t shortSize = 0;
        CHECK(GlobeWarpBitmap(file.data(), file.size(), shortBuffer.data(), shortBuffer.size(), &shortSize) ==
                  GLOBEWARP_BUFFER_TOO_SMALL,
              "%d x %d", shape.biWidth, shape.biHeight);
        CHECK(shortSize == size, "%zu", shortSize);
        CHECK(std::vector<uint8_t>(size - 1, 0x5A) == shortBuffer, "a short buffer was written");

        std::vector<uint8_t> out(size, 0x77);
        CHECK(GlobeWarpBitmap(file.data(), file.size(), out.data(), out.size(), &size) == GLOBEWARP_OK, "%d x %d",
              shape.biWidth, shape.biHeight);
        CHECK(std::memcmp(out.data(), file.data(), 54) == 0, "headers changed");
        const int32_t pixelSize = PixelSizeOf(file);
        for (std::size_t i = 54; i < shape.bfOffBits; ++i)
            CHECK(out[i] == (pixelSize == 3 ? 0 : file[i]), "byte %zu of the gap is %d", i, out[i]);
        const int32_t width = std::abs(shape.biWidth), height = std::abs(shape.biHeight);
        const std::vector<uint8_t> pixels =
            WarpedAsTheBitmapCall(std::vector<uint8_t>(file.begin() + shape.bfOffBits, file.end()), width, height,
                                  int32_t(fixture::StrideOf(shape)), pixelSize);
        CHECK(std::memcmp(out.data() + shape.bfOffBits, pixels.data(), pixels.size()) == 0,
              "%d x %d x %d: the block differs from the pixel or band call's", shape.biWidth, shape.biHeight,
              int(shape.biBitCount));

        std::vector<uint8_t> inPlace = file;
        CHECK(GlobeWarpBitmap(inPlace.data(), inPlace.size(), inPlace.data(), inPlace.size(), &size) == GLOBEWARP_OK,
              "");
        CHECK(inPlace == out, "%d x %d: in place differs", shape.biWidth, shape.biHeight);
    }
}

// For each pixel of a width x height picture, the index (y * width + x) of
// the pixel whose colour the 3-byte warp gives it: a picture whose every
// pixel holds its own index, warped.
std::vector<int32_t> SourceMap(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < pixels.size() / 3; ++i)
        for (int b = 0; b < 3; ++b) pixels[i * 3 + b] = uint8_t(i >> (8 * b));
    CHECK(GlobeWarpPixels(pixels.data(), width, height, width * 3) == GLOBEWARP_OK, "%d x %d", width, height);
    std::vector<int32_t> map(pixels.size() / 3);
    for (std::size_t i = 0; i < map.size(); ++i)
        map[i] = int32_t(pixels[i * 3] | pixels[i * 3 + 1] << 8 | pixels[i * 3 + 2] << 16);
    return map;
}

// Pixels of 1, 2, 4, 6, 8 (a 32-, 48- and 64-bit BMP's, as the page warps
// them), 16 and GLOBEWARP_LARGEST_PIXEL bytes, in 3 bands of the library's
// plan: each moves whole from where the 3-byte map takes it, and each row's
// padding is the source's.
void WholePixelsMoveByTheMap() {
    const struct {
        int32_t width, height;
    } shapes[] = {{37, 23}, {20, 31}};
    for (const auto& shape : shapes) {
        const std::vector<int32_t> map = SourceMap(shape.width, shape.height);
        for (const int32_t size : {1, 2, 4, 6, 8, 16, GLOBEWARP_LARGEST_PIXEL}) {
            const std::size_t stride = std::size_t(shape.width * size + 3);
            // Bytes of no short period, so that a pixel from a wrong source differs.
            std::vector<uint8_t> source(stride * std::size_t(shape.height));
            uint32_t state = 12345;
            for (uint8_t& byte : source) {
                state = state * 1664525u + 1013904223u;
                byte = uint8_t(state >> 24);
            }
            std::vector<uint8_t> target(source.size(), 0x5A);
            for (int32_t band = 0; band < 3; ++band)
                CHECK(GlobeWarpBand(source.data(), target.data(), shape.width, shape.height, int32_t(stride), size,
                                    band, 3) == GLOBEWARP_OK,
                      "%d x %d, %d bytes, band %d", shape.width, shape.height, size, band);
            int wrong = 0;
            const std::size_t pixelBytes = std::size_t(size), padding = std::size_t(shape.width) * pixelBytes;
            for (int32_t y = 0; y < shape.height; ++y) {
                const std::size_t row = std::size_t(y) * stride;
                for (int32_t x = 0; x < shape.width; ++x) {
                    const int32_t from = map[std::size_t(y) * std::size_t(shape.width) + std::size_t(x)];
                    const std::size_t at = std::size_t(from / shape.width) * stride +
                                           std::size_t(from % shape.width) * pixelBytes;
                    if (std::memcmp(&target[row + std::size_t(x) * pixelBytes], &source[at], pixelBytes) != 0) ++wrong;
                }
                if (std::memcmp(&target[row + padding], &source[row + padding], 3) != 0) ++wrong;
            }
            CHECK(wrong == 0, "%d x %d, %d bytes: %d pixels or paddings wrong", shape.width, shape.height, size,
                  wrong);
        }
    }
}

// The band call's plan: for each band count, every row of the target
// written by exactly one band, and whole (its padding too); and its
// refusals, with nothing written. The source holds no 0x5A byte, so that a
// row still all 0x5A in a target that held only 0x5A was not written.
void BandsWriteEveryRowOnceAndRefuseBadArguments() {
    const struct {
        int32_t width, height;
    } shapes[] = {{37, 23}, {20, 31}, {5, 1}, {1, 2}, {300, 2}};
    for (const auto& shape : shapes) {
        const std::size_t stride = std::size_t(shape.width) * 3 + 2;
        std::vector<uint8_t> source(stride * std::size_t(shape.height));
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i % 0x5A);
        for (const int32_t bandCount : {1, 2, 3, 7, shape.height, shape.height + 5, 1000}) {
            std::vector<int> writes(std::size_t(shape.height), 0);
            for (int32_t band = 0; band < bandCount; ++band) {
                std::vector<uint8_t> target(source.size(), 0x5A);
                CHECK(GlobeWarpBand(source.data(), target.data(), shape.width, shape.height, int32_t(stride), 3, band,
                                    bandCount) == GLOBEWARP_OK,
                      "%d x %d, band %d of %d", shape.width, shape.height, band, bandCount);
                for (int32_t y = 0; y < shape.height; ++y) {
                    const auto row = target.begin() + std::ptrdiff_t(std::size_t(y) * stride);
                    const auto kept = std::count(row, row + std::ptrdiff_t(stride), uint8_t(0x5A));
                    CHECK(kept == 0 || kept == std::ptrdiff_t(stride), "%d x %d, band %d of %d: row %d written in part",
                          shape.width, shape.height, band, bandCount, y);
                    if (kept == 0) ++writes[std::size_t(y)];
                }
            }
            for (int32_t y = 0; y < shape.height; ++y)
                CHECK(writes[std::size_t(y)] == 1, "%d x %d in %d bands: row %d written %d times", shape.width,
                      shape.height, bandCount, y, writes[std::size_t(y)]);
        }
    }

    // Room for 3 rows of 4 pixels of a byte past the largest.
    std::vector<uint8_t> source(3 * 4 * (GLOBEWARP_LARGEST_PIXEL + 1), 1), target(source.size(), 0x5A);
    uint8_t* const s = source.data();
    uint8_t* const t = target.data();
    const struct {
        const char* name;
        const uint8_t* source;
        uint8_t* target;
        int32_t width, height, stride, pixelSize, band, bandCount;
    } refused[] = {
        {"null source", nullptr, t, 4, 3, 12, 3, 0, 1},
        {"null target", s, nullptr, 4, 3, 12, 3, 0, 1},
        {"source is target", t, t, 4, 3, 12, 3, 0, 1},
        {"negative width", s, t, -1, 3, 12, 3, 0, 1},
        {"negative height", s, t, 4, -1, 12, 3, 0, 1},
        {"pixel of 0 bytes", s, t, 4, 3, 12, 0, 0, 1},
        {"pixel past the largest", s, t, 4, 3, 4 * (GLOBEWARP_LARGEST_PIXEL + 1), GLOBEWARP_LARGEST_PIXEL + 1, 0, 1},
        {"short stride", s, t, 4, 3, 11, 3, 0, 1},
        {"short stride downward", s + 24, t + 24, 4, 3, -11, 3, 0, 1},
        {"no bands", s, t, 4, 3, 12, 3, 0, 0},
        {"band -1", s, t, 4, 3, 12, 3, -1, 2},
        {"band past the plan", s, t, 4, 3, 12, 3, 2, 2},
    };
    for (const auto& c : refused) {
        CHECK(GlobeWarpBand(c.source, c.target, c.width, c.height, c.stride, c.pixelSize, c.band, c.bandCount) ==
                  GLOBEWARP_INVALID_ARGUMENT,
              "%s", c.name);
        CHECK(std::count(target.begin(), target.end(), uint8_t(0x5A)) == std::ptrdiff_t(target.size()),
              "%s: the target was written", c.name);
    }
    // The edges that are no refusal: the largest pixel, a stride of exactly
    // the row, downward rows.
    CHECK(GlobeWarpBand(s, t, 4, 3, 4 * GLOBEWARP_LARGEST_PIXEL, GLOBEWARP_LARGEST_PIXEL, 0, 1) == GLOBEWARP_OK, "");
    CHECK(GlobeWarpBand(s, t, 4, 3, 12, 3, 1, 2) == GLOBEWARP_OK, "");
    CHECK(GlobeWarpBand(s + 24, t + 24, 4, 3, -12, 3, 0, 1) == GLOBEWARP_OK, "");
}

// The numbers the page's worker writes for the header's statuses and for
// GlobeWarpPictureFacts' size and field offsets, in this build: every
// "const GLOBEWARP_... = N;" and "const FACTS_... = N;" line of the worker
// must name one of these and give its value.
// The map calls: every band by a map made once gives the band call's bytes,
// for pixels of any size and rows either way; a map of another size, a short
// one or one with a changed header byte is refused, nothing written.
void MapCallsGiveTheBandCallsBytes() {
    struct Size {
        int32_t width, height;
    } const sizes[] = {{1, 1}, {2, 2}, {9, 1}, {1, 9}, {33, 17}, {64, 3}, {320, 241}, {241, 320}};
    for (const Size& size : sizes) {
        size_t mapSize = 0;
        CHECK(GlobeWarpMapSize(size.width, size.height, &mapSize) == GLOBEWARP_OK, "%dx%d", size.width, size.height);
        std::vector<uint8_t> map(mapSize);
        CHECK(GlobeWarpMakeMap(size.width, size.height, map.data(), mapSize) == GLOBEWARP_OK, "%dx%d", size.width,
              size.height);
        for (int32_t pixelSize : {1, 3, 4, 8, 16, 64})
            for (bool downward : {false, true})
                for (int32_t bandCount : {1, 5}) {
                    const int32_t stride = size.width * pixelSize + 2;
                    std::vector<uint8_t> source(std::size_t(stride) * std::size_t(size.height));
                    for (std::size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 37 + i / 7);
                    const std::ptrdiff_t last = downward ? std::ptrdiff_t(size.height - 1) * stride : 0;
                    const int32_t rowStride = downward ? -stride : stride;
                    for (int32_t band = 0; band < bandCount; ++band) {
                        std::vector<uint8_t> byMap(source.size(), uint8_t(band)), byBand = byMap;
                        CHECK(GlobeWarpApplyMap(map.data(), mapSize, source.data() + last, byMap.data() + last,
                                                size.width, size.height, rowStride, pixelSize, band,
                                                bandCount) == GLOBEWARP_OK,
                              "%dx%d", size.width, size.height);
                        CHECK(GlobeWarpBand(source.data() + last, byBand.data() + last, size.width, size.height,
                                            rowStride, pixelSize, band, bandCount) == GLOBEWARP_OK,
                              "%dx%d", size.width, size.height);
                        CHECK(byMap == byBand, "%dx%d, pixel %d, band %d of %d%s", size.width, size.height, pixelSize,
                              band, bandCount, downward ? ", rows downward" : "");
                    }
                }
    }
    size_t mapSize = 0, otherSize = 0;
    GlobeWarpMapSize(64, 48, &mapSize);
    GlobeWarpMapSize(64, 47, &otherSize);
    std::vector<uint8_t> map(mapSize), other(otherSize);
    GlobeWarpMakeMap(64, 48, map.data(), mapSize);
    GlobeWarpMakeMap(64, 47, other.data(), otherSize);
    const std::vector<uint8_t> source(64 * 3 * 48, 1);
    std::vector<uint8_t> target(source.size(), 2);
    CHECK(GlobeWarpApplyMap(other.data(), otherSize, source.data(), target.data(), 64, 48, 64 * 3, 3, 0, 1) ==
              GLOBEWARP_INVALID_ARGUMENT, "a map of another size");
    CHECK(GlobeWarpApplyMap(map.data(), mapSize - 1, source.data(), target.data(), 64, 48, 64 * 3, 3, 0, 1) ==
              GLOBEWARP_INVALID_ARGUMENT, "a short map");
    for (std::size_t at = 0; at < 64; ++at) {
        map[at] ^= 0x10;
        CHECK(GlobeWarpApplyMap(map.data(), mapSize, source.data(), target.data(), 64, 48, 64 * 3, 3, 0, 1) ==
                  GLOBEWARP_INVALID_ARGUMENT, "header byte %zu changed", at);
        map[at] ^= 0x10;
    }
    CHECK(std::count(target.begin(), target.end(), 2) == std::ptrdiff_t(target.size()), "a refused map wrote");
}

void WorkerNumbersMatchTheHeader(const char* workerPath) {
    const std::map<std::string, long> known = {
        {"GLOBEWARP_OK", GLOBEWARP_OK},
        {"GLOBEWARP_INPUT_OPEN", GLOBEWARP_INPUT_OPEN},
        {"GLOBEWARP_INPUT_READ", GLOBEWARP_INPUT_READ},
        {"GLOBEWARP_UNSUPPORTED", GLOBEWARP_UNSUPPORTED},
        {"GLOBEWARP_NO_MEMORY", GLOBEWARP_NO_MEMORY},
        {"GLOBEWARP_OUTPUT_OPEN", GLOBEWARP_OUTPUT_OPEN},
        {"GLOBEWARP_OUTPUT_WRITE", GLOBEWARP_OUTPUT_WRITE},
        {"GLOBEWARP_BUFFER_TOO_SMALL", GLOBEWARP_BUFFER_TOO_SMALL},
        {"GLOBEWARP_INVALID_ARGUMENT", GLOBEWARP_INVALID_ARGUMENT},
        {"GLOBEWARP_FEW_BITS", GLOBEWARP_FEW_BITS},
        {"FACTS_STRUCT_SIZE", long(offsetof(GlobeWarpPictureFacts, structSize))},
        {"FACTS_PIXEL_SIZE", long(offsetof(GlobeWarpPictureFacts, pixelSize))},
        {"FACTS_SIZE", long(sizeof(GlobeWarpPictureFacts))},
        {"FACTS_WIDTH", long(offsetof(GlobeWarpPictureFacts, width))},
        {"FACTS_HEIGHT", long(offsetof(GlobeWarpPictureFacts, height))},
        {"FACTS_BIT_COUNT", long(offsetof(GlobeWarpPictureFacts, bitCount))},
        {"FACTS_TOP_DOWN", long(offsetof(GlobeWarpPictureFacts, topDown))},
        {"FACTS_COMPRESSION", long(offsetof(GlobeWarpPictureFacts, compression))},
        {"FACTS_PIXEL_OFFSET", long(offsetof(GlobeWarpPictureFacts, pixelOffset))},
        {"FACTS_ROW_STRIDE", long(offsetof(GlobeWarpPictureFacts, rowStride))},
        {"FACTS_PIXEL_BLOCK_SIZE", long(offsetof(GlobeWarpPictureFacts, pixelBlockSize))},
        {"FACTS_FILE_SIZE_NEEDED", long(offsetof(GlobeWarpPictureFacts, fileSizeNeeded))},
        {"FACTS_OUTPUT_SIZE", long(offsetof(GlobeWarpPictureFacts, outputSize))},
        {"FACTS_REFUSAL", long(offsetof(GlobeWarpPictureFacts, refusal))},
        {"FACTS_WARNINGS", long(offsetof(GlobeWarpPictureFacts, warnings))},
    };
    FILE* worker = std::fopen(workerPath, "r");
    CHECK(worker != nullptr, "cannot read %s", workerPath);
    if (worker == nullptr) return;
    char line[512];
    int seen = 0;
    while (std::fgets(line, sizeof line, worker) != nullptr) {
        char name[64];
        long value = 0;
        if (std::sscanf(line, "const %63[A-Z_] = %ld;", name, &value) != 2) continue;
        if (std::strncmp(name, "GLOBEWARP_", 10) != 0 && std::strncmp(name, "FACTS_", 6) != 0) continue;
        ++seen;
        const auto found = known.find(name);
        CHECK(found != known.end(), "the worker's %s is no status or facts field known here", name);
        if (found != known.end())
            CHECK(found->second == value, "the worker's %s is %ld, the header's %ld", name, value, found->second);
    }
    std::fclose(worker);
    CHECK(seen > 0, "no status or facts numbers found in %s", workerPath);
}

// Each pixel's 3 bytes name its x and y, so that a wrong source shows.
std::vector<uint8_t> Labelled(int32_t width, int32_t height, int32_t stride) {
    std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0xC3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = uint32_t(x) | uint32_t(y) << 12;
            uint8_t* p = &pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x) * 3];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    return pixels;
}

// The fast route of this build (the SIMD128 kernel and set where the build
// has them, the portable set) against the literal evaluation, pixel for
// pixel: every size up to 80 x 80, where runs of keys start and end at every
// place in a row, and sizes past it whose rows hold many runs.
void FastRouteMatchesTheLiteralEvaluation() {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int32_t height = 1; height <= 80; ++height)
        for (int32_t width = 1; width <= 80; ++width) sizes.push_back({width, height});
    for (auto size : {std::pair{97, 161}, {161, 97}, {257, 255}, {1023, 769}, {1500, 1499}}) sizes.push_back(size);
    const globewarp::SphereKernel kernels[] = {globewarp::SphereKernel::kBaseline, globewarp::SphereKernel::kPortable};
    int wrong = 0;
    for (auto [width, height] : sizes) {
        const int32_t stride = (width * 3 + 3) / 4 * 4;
        std::vector<uint8_t> literal = Labelled(width, height, stride);
        CHECK(globewarp::ApplySphereEffectLiteral(literal.data(), width, height, stride), "%d x %d", width, height);
        for (globewarp::SphereKernel kernel : kernels) {
            std::vector<uint8_t> fast = Labelled(width, height, stride);
            CHECK(globewarp::ApplySphereEffectUsing(kernel, fast.data(), width, height, stride), "%d x %d", width,
                  height);
            if (fast == literal) continue;
            const std::size_t at = std::size_t(std::mismatch(fast.begin(), fast.end(), literal.begin()).first -
                                               fast.begin());
            CHECK(false, "kernel %d, %d x %d: first difference at (%zu, %zu)", int(kernel), width, height,
                  at % std::size_t(stride) / 3, at / std::size_t(stride));
            if (++wrong == 10) return;
        }
    }
}

// On a large picture the fast route leaves under 1 pixel in 100 to the
// literal steps: the SIMD128 arithmetic decides as the other sets do.
void FastRouteLeavesFewPixelsToTheLiteralSteps() {
    const int32_t width = 4001, height = 3001, stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> pixels = Labelled(width, height, stride);
    globewarp::SphereWarpCounts counts;
    CHECK(globewarp::ApplySphereEffectCounting(globewarp::SphereKernel::kBaseline, pixels.data(), width, height,
                                               stride, &counts),
          "");
    CHECK(!counts.literalPicture, "");
    CHECK(counts.literalPixels * 100 < int64_t(width) * height, "%lld pixels left to the literal steps",
          static_cast<long long>(counts.literalPixels));
}

void SetU32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// Refused inputs: the status, its text, and the output buffer untouched.
void RefusedInputsNameTheCause() {
    const std::vector<uint8_t> good = fixture::MakeBmp({20, 10, 24, 54, 40});
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int32_t status;
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, GLOBEWARP_INPUT_READ, "Failed to read input file."});
    cases.push_back({"headers cut", std::vector<uint8_t>(good.begin(), good.begin() + 53), GLOBEWARP_INPUT_READ,
                     "Failed to read input file."});
    cases.push_back({"block cut by a byte", std::vector<uint8_t>(good.begin(), good.end() - 1), GLOBEWARP_INPUT_READ,
                     "Failed to read input file."});
    cases.push_back({"8-bit", fixture::MakeBmp({20, 10, 8, 54, 40}), GLOBEWARP_UNSUPPORTED, "Unsupported input file."});
    cases.push_back({"16-bit", fixture::MakeBmp({20, 10, 16, 54, 40}), GLOBEWARP_UNSUPPORTED, "Unsupported input file."});
    std::vector<uint8_t> hugeWidth = good;
    SetU32(hugeWidth, 18, 0x80000000u);
    cases.push_back({"width -2^31", hugeWidth, GLOBEWARP_UNSUPPORTED, "Unsupported input file."});
    std::vector<uint8_t> farOffset = good;
    SetU32(farOffset, 10, 0x80000000u);
    cases.push_back({"offset 2^31", farOffset, GLOBEWARP_UNSUPPORTED, "Unsupported input file."});
    for (const Case& c : cases) {
        std::vector<uint8_t> out(good.size() + 100, 0x3C);
        std::size_t size = 12345;
        // An empty file at a real address (a null one is an invalid argument).
        const uint8_t* input = c.file.empty() ? good.data() : c.file.data();
        const int32_t status = GlobeWarpBitmap(input, c.file.size(), out.data(), out.size(), &size);
        CHECK(status == c.status, "%s: status %d, expected %d", c.name, int(status), int(c.status));
        CHECK(std::strcmp(GlobeWarpStatusText(status), c.text) == 0, "%s: %s", c.name, GlobeWarpStatusText(status));
        CHECK(out == std::vector<uint8_t>(out.size(), 0x3C), "%s: the output was written", c.name);
    }
    std::size_t size = 0;
    CHECK(GlobeWarpBitmap(nullptr, 0, nullptr, 0, &size) == GLOBEWARP_INVALID_ARGUMENT, "null input");
    CHECK(GlobeWarpBitmap(good.data(), good.size(), nullptr, 0, nullptr) == GLOBEWARP_INVALID_ARGUMENT, "null size");

    uint8_t pixels[12] = {};
    struct PixelCase {
        uint8_t* pixels;
        int32_t width, height, stride;
    } const pixelCases[] = {{nullptr, 1, 1, 4}, {pixels, -1, 1, 4}, {pixels, 1, -1, 4}, {pixels, 2, 1, 5}};
    for (const PixelCase& c : pixelCases)
        CHECK(GlobeWarpPixels(c.pixels, c.width, c.height, c.stride) == GLOBEWARP_INVALID_ARGUMENT, "%d x %d / %d",
              c.width, c.height, c.stride);
}

void VersionAndTexts() {
    CHECK(std::strcmp(GlobeWarpVersionString(), GLOBEWARP_VERSION_STRING) == 0, "%s", GlobeWarpVersionString());
    CHECK(std::strcmp(GlobeWarpStatusText(GLOBEWARP_NO_MEMORY), "Not enough memory.") == 0, "");
    CHECK(std::strcmp(GlobeWarpStatusText(-1), "Unknown status.") == 0, "");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WARP_REFERENCE.txt WARP_WORKER.js\n", argv[0]);
        return 2;
    }
    const std::map<std::string, std::string> stored = fixture::ReadReferenceChecksums(argv[1]);
    CHECK(!stored.empty(), "no checksums in %s", argv[1]);
    struct {
        const char* name;
        void (*run)();
    } const tests[] = {
        {"BitmapCallLaysOutTheFileAsTheFileCallWrites", BitmapCallLaysOutTheFileAsTheFileCallWrites},
        {"RefusedInputsNameTheCause", RefusedInputsNameTheCause},
        {"VersionAndTexts", VersionAndTexts},
        {"WholePixelsMoveByTheMap", WholePixelsMoveByTheMap},
        {"BandsWriteEveryRowOnceAndRefuseBadArguments", BandsWriteEveryRowOnceAndRefuseBadArguments},
        {"MapCallsGiveTheBandCallsBytes", MapCallsGiveTheBandCallsBytes},
        {"FastRouteMatchesTheLiteralEvaluation", FastRouteMatchesTheLiteralEvaluation},
        {"FastRouteLeavesFewPixelsToTheLiteralSteps", FastRouteLeavesFewPixelsToTheLiteralSteps},
    };
    for (const auto& test : tests) {
        const int before = failures;
        test.run();
        std::printf("%s %s\n", failures == before ? "passed" : "FAILED", test.name);
    }
    int before = failures;
    WorkerNumbersMatchTheHeader(argv[2]);
    std::printf("%s WorkerNumbersMatchTheHeader\n", failures == before ? "passed" : "FAILED");
    before = failures;
    EveryReferencePictureGivesTheStoredBytes(stored);
    std::printf("%s EveryReferencePictureGivesTheStoredBytes (%zu pictures)\n", failures == before ? "passed" : "FAILED",
                fixture::ReferencePictures().size());
    before = failures;
    LargePicturesGiveTheStoredBytes(stored);
    std::printf("%s LargePicturesGiveTheStoredBytes (%zu pictures)\n", failures == before ? "passed" : "FAILED",
                fixture::LargeReferencePictures().size());
    std::printf("%s\n", failures == 0 ? "all passed" : "some FAILED");
    return failures == 0 ? 0 : 1;
}
