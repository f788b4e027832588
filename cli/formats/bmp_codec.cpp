// 24-bit BMP files in memory, read and laid out by the library's account of
// them: the tool writes no BMP header and computes no row stride of its own.

#include <cstring>
#include <new>

#include <globewarp/globe_warp.h>

#include "formats/formats_internal.h"
#include "formats/picture_formats.h"

namespace globewarp_formats {
namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// What the library's inspection tells of a file's headers (the sizes they
// claim, whether or not it accepts them).
GlobeWarpPictureFacts FactsOf(const uint8_t* data, std::size_t size) {
    GlobeWarpPictureFacts facts{};
    facts.structSize = sizeof facts;
    GlobeWarpInspect(data, size, size, &facts);
    return facts;
}

// The file's pixels are read by the library's account of it (the order of
// its rows, where they start and each row's stride), once the header's own
// fields say it is a 24-bit picture within the caller's limits.
Result DecodeBmpUnguarded(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return Failed("not a BMP file");
    if (size < kBmpHeadersSize) return Failed("the BMP file ends inside its headers");
    const uint32_t infoSize = Le32(data + 14);
    if (infoSize < 40) return Failed("the BMP file has an OS/2 header, which is not read");
    const uint32_t bitCount = Le16(data + 28), compression = Le32(data + 30);
    if (bitCount != 24 || compression != 0)
        return Failed("the BMP file is not uncompressed 24-bit (it has " + std::to_string(bitCount) +
                      " bits a pixel, compression " + std::to_string(compression) + ")");
    const int32_t biWidth = int32_t(Le32(data + 18)), biHeight = int32_t(Le32(data + 22));
    if (biWidth < 0 || biHeight == INT32_MIN) return Failed("the BMP file's width or height is out of range");
    // The caller's limits hold before anything is made of the sizes claimed.
    const int32_t width = biWidth, rows = biHeight < 0 ? -biHeight : biHeight;
    const std::string over = OverLimits(width, rows, 3, 1, limits);
    if (!over.empty()) return Failed(over);
    const GlobeWarpPictureFacts facts = FactsOf(data, size);
    if (facts.pixelOffset < kBmpHeadersSize) return Failed("the BMP file's pixels start inside its headers");
    if (uint64_t(facts.fileSizeNeeded) > size) return Failed("the BMP file ends before its pixels do");

    Picture decoded;
    ShapePicture(decoded, width, rows, 3, 1);
    const uint8_t* block = data + facts.pixelOffset;
    for (int32_t y = 0; y < rows; ++y) {
        const int32_t stored = facts.topDown ? rows - 1 - y : y;
        std::memcpy(decoded.pixels.data() + y * decoded.stride, block + int64_t(stored) * facts.rowStride,
                    std::size_t(RowBytes(width, 3, 1)));
    }
    const int32_t xPerMetre = int32_t(Le32(data + 38));
    const int32_t yPerMetre = int32_t(Le32(data + 42));
    if (xPerMetre > 0 && yPerMetre > 0)
        decoded.resolution = {uint32_t(xPerMetre), uint32_t(yPerMetre), ResolutionUnit::PerMetre};
    picture = std::move(decoded);
    return Succeeded();
}

// A new file laid out by the library (GlobeWarpNewBitmap: its headers, its
// rows' places and padding), the picture's rows put where its inspection of
// the new file says they go.
Result EncodeBmpUnguarded(const Picture& picture, std::vector<uint8_t>& file) {
    const std::string inconsistent = Inconsistent(picture);
    if (!inconsistent.empty()) return Failed(inconsistent);
    const int32_t xPerMetre = int32_t(PixelsPerMetre(picture.resolution.x, picture.resolution.unit));
    const int32_t yPerMetre = int32_t(PixelsPerMetre(picture.resolution.y, picture.resolution.unit));
    std::size_t size = 0;
    const int32_t sized =
        GlobeWarpNewBitmap(picture.width, picture.height, 3, xPerMetre, yPerMetre, nullptr, 0, &size);
    if (sized == GLOBEWARP_UNSUPPORTED) return Failed("the picture is too large for a BMP file");
    if (sized != GLOBEWARP_BUFFER_TOO_SMALL) return Failed(GlobeWarpStatusText(sized));

    Picture converted;
    const bool asIs = IsEightBitOpaque(picture, false);
    if (!asIs) ToEightBitOpaque(picture, false, converted);
    const Picture& flat = asIs ? picture : converted;

    std::vector<uint8_t> bytes(size);
    const int32_t made =
        GlobeWarpNewBitmap(picture.width, picture.height, 3, xPerMetre, yPerMetre, bytes.data(), bytes.size(), &size);
    if (made != GLOBEWARP_OK) return Failed(GlobeWarpStatusText(made));
    const GlobeWarpPictureFacts facts = FactsOf(bytes.data(), bytes.size());
    uint8_t* block = bytes.data() + facts.pixelOffset;
    for (int32_t y = 0; y < picture.height; ++y) // the file's rows bottom-up, as the picture's
        std::memcpy(block + int64_t(y) * facts.rowStride, flat.pixels.data() + y * flat.stride,
                    std::size_t(RowBytes(picture.width, 3, 1)));
    file = std::move(bytes);
    return Succeeded(picture.icc.empty() ? "" : "BMP: the ICC profile is not carried into a BMP file and was left out");
}

} // namespace

Result DecodeBmp(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    return NoThrow([&] { return DecodeBmpUnguarded(data, size, limits, picture); });
}

Result EncodeBmp(const Picture& picture, std::vector<uint8_t>& file) {
    return NoThrow([&] { return EncodeBmpUnguarded(picture, file); });
}

} // namespace globewarp_formats
