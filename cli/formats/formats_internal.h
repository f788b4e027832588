// What the format files share: the row layout, the checks before decoding
// and encoding, and the conversions a format that holds less needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "formats/picture_formats.h"

namespace globewarp_formats {

Result Succeeded(std::string warning = {});
Result Failed(std::string reason);

// A codec's call, a failed allocation in it its failure: nothing is thrown
// out of the formats for want of memory.
template <class Call>
Result NoThrow(Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return Failed("not enough memory for the picture");
    }
}

// One row's samples, and the row as a Picture lays it out (padded to a
// multiple of 4 bytes; a BMP file's stride is the library's to tell).
int64_t RowBytes(int64_t width, int32_t channels, int32_t bytesPerSample);
int64_t PaddedStride(int64_t width, int32_t channels, int32_t bytesPerSample);

// Why a picture of these sizes is not to be decoded, or empty when it may be.
std::string OverLimits(int64_t width, int64_t height, int32_t channels, int32_t bytesPerSample, const Limits& limits);

// The limits' check of a picture of these sizes (its pixel block as
// ShapePicture makes it), or empty where it passes or there is none.
std::string CheckShape(const Limits& limits, PictureShape shape);

// Why a picture is not a whole, consistent record, or empty when it is.
std::string Inconsistent(const Picture& picture);

// The picture's width, height, channels, sample size and stride, with a zeroed
// pixel block for them (which may throw std::bad_alloc).
void ShapePicture(Picture& picture, int32_t width, int32_t height, int32_t channels, int32_t bytesPerSample);

// The picture in 8-bit samples without alpha: grey (when keepGrey and the
// picture is grey) or blue, green, red; 16-bit samples rounded to 8 bits,
// alpha composed over white. Rows stay as they are; the metadata is not copied.
void ToEightBitOpaque(const Picture& picture, bool keepGrey, Picture& flat);
// Whether ToEightBitOpaque would change nothing.
bool IsEightBitOpaque(const Picture& picture, bool keepGrey);
bool IsEightBitOpaque(int32_t channels, int32_t bytesPerSample, bool keepGrey);

// The orientation tag (1 to 8) of EXIF in TIFF form, 0 when there is none.
int32_t ExifOrientation(const std::vector<uint8_t>& tiff);

// A resolution as pixels a metre, and as JFIF's units (0 none, 1 inch,
// 2 centimetre) with 16-bit densities; 0 where it gives none.
uint32_t PixelsPerMetre(uint32_t value, ResolutionUnit unit);
struct JfifDensity {
    uint8_t unit = 0;
    uint16_t x = 0, y = 0;
};
JfifDensity ToJfifDensity(const Resolution& resolution);
// Whether a resolution says anything a file should carry: a unit, or an
// aspect ratio other than square pixels.
bool ResolutionWorthWriting(const Resolution& resolution);

// The room a PNG or JPEG file made of rawBytes of pixels is given at once,
// so that it seldom grows (and never twice over) as it is written: the
// pixels' own size and a little, which deflate's worst case takes.
std::size_t FileRoom(uint64_t rawBytes);

// Appends to a growing file; false, with the file as it was, when memory runs
// out. Callable from a codec's callback: nothing is thrown.
bool AppendBytes(std::vector<uint8_t>* file, const uint8_t* bytes, std::size_t count) noexcept;

// Copies a codec's message into a fixed buffer of size bytes, cut if longer.
void CopyMessage(char* buffer, std::size_t size, const char* message) noexcept;

} // namespace globewarp_formats
