// The in-memory calls as built to WebAssembly, run under Node: the stored
// reference bytes for every picture of the fixed set (the fast route through
// both calls, and the literal evaluation with this build's maths library),
// the BMP call's size idiom and layout, and its refusals with their texts.
//
// Usage: wasm-tests WARP_REFERENCE.txt

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bmp_fixture.h"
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

void EveryReferencePictureGivesTheStoredBytes(const std::map<std::string, std::string>& stored) {
    const std::vector<fixture::ReferencePicture> pictures = fixture::ReferencePictures();
    CHECK(stored.size() == pictures.size(), "%zu stored checksums, %zu pictures", stored.size(), pictures.size());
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

        std::vector<uint8_t> literal = original;
        CHECK(globewarp::ApplySphereEffectLiteral(literal.data(), width, height, stride), "%s", picture.name.c_str());
        const std::string literalSum = fixture::Checksum(literal.data(), literal.size());

        if (pixelSum == found->second && bitmapSum == found->second && literalSum == found->second) continue;
        CHECK(false, "%s: stored %s, pixels %s, bitmap %s, literal %s", picture.name.c_str(), found->second.c_str(),
              pixelSum.c_str(), bitmapSum.c_str(), literalSum.c_str());
        if (++wrong == 10) return;
    }
}

// The size idiom, a short buffer left untouched, and the warp into a separate
// buffer and in place giving the same file: the headers as they were, the
// span up to a later pixel offset as zeros, the block warped.
void BitmapCallLaysOutTheFileAsTheFileCallWrites() {
    const fixture::BmpShape shapes[] = {
        {37, 23, 24, 54, 40}, {64, -48, 24, 54, 40}, {41, 33, 32, 54, 40}, {30, 20, 24, 130, 40}, {1, 1, 24, 54, 40},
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
        for (std::size_t i = 54; i < shape.bfOffBits; ++i) CHECK(out[i] == 0, "byte %zu of the gap is %d", i, out[i]);
        const int32_t width = std::abs(shape.biWidth), height = std::abs(shape.biHeight);
        std::vector<uint8_t> pixels(file.begin() + shape.bfOffBits, file.end());
        CHECK(GlobeWarpPixels(pixels.data(), width, height, int32_t(fixture::StrideOf(shape))) == GLOBEWARP_OK, "");
        CHECK(std::memcmp(out.data() + shape.bfOffBits, pixels.data(), pixels.size()) == 0,
              "%d x %d: the block differs from the pixel call's", shape.biWidth, shape.biHeight);

        std::vector<uint8_t> inPlace = file;
        CHECK(GlobeWarpBitmap(inPlace.data(), inPlace.size(), inPlace.data(), inPlace.size(), &size) == GLOBEWARP_OK,
              "");
        CHECK(inPlace == out, "%d x %d: in place differs", shape.biWidth, shape.biHeight);
    }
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
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WARP_REFERENCE.txt\n", argv[0]);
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
    };
    for (const auto& test : tests) {
        const int before = failures;
        test.run();
        std::printf("%s %s\n", failures == before ? "passed" : "FAILED", test.name);
    }
    const int before = failures;
    EveryReferencePictureGivesTheStoredBytes(stored);
    std::printf("%s EveryReferencePictureGivesTheStoredBytes (%zu pictures)\n", failures == before ? "passed" : "FAILED",
                stored.size());
    std::printf("%s\n", failures == 0 ? "all passed" : "some FAILED");
    return failures == 0 ? 0 : 1;
}
