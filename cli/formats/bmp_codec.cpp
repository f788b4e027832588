// 24-bit BMP files in memory: the form the library warps.

#include <cstring>
#include <new>

#include "formats/formats_internal.h"
#include "formats/picture_formats.h"

namespace globewarp_formats {
namespace {

constexpr std::size_t kHeadersSize = 54;

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

// Each size is checked before the fields or rows behind it are read, and picture is assigned last,
// so a failed check leaves it unchanged. Field places count from the file's start, 14 bytes more
// than within the info header: the width, at 4 there, is at 18 here.
Result DecodeBmpUnguarded(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return Failed("not a BMP file");
    if (size < kHeadersSize) return Failed("the BMP file ends inside its headers");
    const uint32_t infoSize = Le32(data + 14);
    if (infoSize < 40) return Failed("the BMP file has an OS/2 header, which is not read");
    const int32_t width = int32_t(Le32(data + 18));
    const int32_t height = int32_t(Le32(data + 22));
    const uint32_t bitCount = Le16(data + 28);
    const uint32_t compression = Le32(data + 30);
    if (bitCount != 24 || compression != 0)
        return Failed("the BMP file is not uncompressed 24-bit (it has " + std::to_string(bitCount) +
                      " bits a pixel, compression " + std::to_string(compression) + ")");
    // -2^31 is refused before the negation below, which would overflow. Any other negative height
    // is allowed and means that the top row comes first.
    if (width < 0 || height == INT32_MIN) return Failed("the BMP file's width or height is out of range");
    const bool topDown = height < 0;
    const int32_t rows = topDown ? -height : height;
    // The limits come before any buffer is sized from the header's numbers.
    const std::string over = OverLimits(width, rows, 3, 1, limits);
    if (!over.empty()) return Failed(over);
    const uint64_t offset = Le32(data + 10);
    const int64_t stride = PaddedStride(width, 3, 1);
    if (offset < kHeadersSize) return Failed("the BMP file's pixels start inside its headers");
    // In 64 bits a large offset cannot wrap the sum around. Offset 54 with two rows of 12 bytes
    // needs 78; the last row's padding counts too.
    if (offset + uint64_t(stride) * uint64_t(rows) > size) return Failed("the BMP file ends before its pixels do");

    Picture decoded;
    ShapePicture(decoded, width, rows, 3, 1);
    for (int32_t y = 0; y < rows; ++y) {
        // Picture rows run from the bottom up, as in a BMP of positive height. A top-down file of
        // 4 rows is turned over: y = 0 takes stored row 3.
        const int32_t stored = topDown ? rows - 1 - y : y;
        std::memcpy(decoded.pixels.data() + y * decoded.stride, data + offset + uint64_t(stored) * stride,
                    std::size_t(RowBytes(width, 3, 1)));
    }
    const int32_t xPerMetre = int32_t(Le32(data + 38));
    const int32_t yPerMetre = int32_t(Le32(data + 42));
    // A resolution with a zero or negative side is ignored and the default stays.
    if (xPerMetre > 0 && yPerMetre > 0)
        decoded.resolution = {uint32_t(xPerMetre), uint32_t(yPerMetre), ResolutionUnit::PerMetre};
    picture = std::move(decoded);
    return Succeeded();
}

Result EncodeBmpUnguarded(const Picture& picture, std::vector<uint8_t>& file) {
    const std::string inconsistent = Inconsistent(picture);
    if (!inconsistent.empty()) return Failed(inconsistent);
    const int64_t stride = PaddedStride(picture.width, 3, 1);
    const uint64_t block = uint64_t(stride) * uint64_t(picture.height);
    // Keeps the whole file, headers included, within a signed 32-bit size, so the size casts below
    // lose nothing.
    if (block > 0x7FFFFFFF - kHeadersSize) return Failed("the picture is too large for a BMP file");

    Picture converted;
    // A picture already in the right form is read in place; another is written to converted, which
    // has to outlive the reference flat.
    const bool asIs = IsEightBitOpaque(picture, false);
    if (!asIs) ToEightBitOpaque(picture, false, converted);
    const Picture& flat = asIs ? picture : converted;

    // The zeros also serve as row padding and as the fields not set below, such as the compression
    // at byte 30.
    std::vector<uint8_t> bytes(kHeadersSize + block, 0);
    uint8_t* h = bytes.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, uint32_t(bytes.size()));
    Put32(h + 10, kHeadersSize);
    Put32(h + 14, 40);
    Put32(h + 18, uint32_t(picture.width));
    Put32(h + 22, uint32_t(picture.height)); // positive: the bottom row first
    Put16(h + 26, 1);
    Put16(h + 28, 24);
    Put32(h + 34, uint32_t(block));
    Put32(h + 38, PixelsPerMetre(picture.resolution.x, picture.resolution.unit));
    Put32(h + 42, PixelsPerMetre(picture.resolution.y, picture.resolution.unit));
    for (int32_t y = 0; y < picture.height; ++y)
        std::memcpy(h + kHeadersSize + y * stride, flat.pixels.data() + y * flat.stride,
                    std::size_t(RowBytes(picture.width, 3, 1)));
    file = std::move(bytes);
    return Succeeded();
}

} // namespace

// Turns a failed allocation into a reason; the partly built picture is local to the inner call and
// is freed on the way out.
Result DecodeBmp(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    try {
        return DecodeBmpUnguarded(data, size, limits, picture);
    } catch (const std::bad_alloc&) {
        return Failed("not enough memory for the picture");
    }
}

// On failure file keeps its old content, since it is assigned after the other work is done.
Result EncodeBmp(const Picture& picture, std::vector<uint8_t>& file) {
    try {
        return EncodeBmpUnguarded(picture, file);
    } catch (const std::bad_alloc&) {
        return Failed("not enough memory for the picture");
    }
}

} // namespace globewarp_formats
