// The warp of a pixel block and of a whole BMP file in memory: the same
// checks and the same bytes as the file call, without a file.

#include <cstdint>
#include <cstring>

#include "bitmap/bitmap_headers.h"
#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"

namespace globewarp {
namespace {

// Lays out the written file in output, which may be input itself: the pixel
// block moved to its offset first (both copies of it lie at that offset, so
// the move never overwrites a byte still to be moved), then the header bytes
// the block does not cover, then zeros for the span the file call skips.
void LayOutFile(const uint8_t* input, const uint8_t (&headerBytes)[kHeadersSize], const PixelLayout& layout,
                uint8_t* output) {
    const std::size_t offset = std::size_t(layout.pixelOffset), block = std::size_t(layout.blockSize);
    if (block == 0) { // the headers alone
        std::memcpy(output, headerBytes, kHeadersSize);
        return;
    }
    if (output != input) std::memmove(output + offset, input + offset, block); // in place it is there already
    for (std::size_t i = 0; i < kHeadersSize; ++i)
        if (i < offset || i >= offset + block) output[i] = headerBytes[i];
    if (offset > kHeadersSize) std::memset(output + kHeadersSize, 0, offset - kHeadersSize);
}

GlobeWarpStatus WarpBitmap(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                   std::size_t* outputSize) {
    if (input == nullptr || outputSize == nullptr) return GLOBEWARP_INVALID_ARGUMENT;
    if (inputSize < kHeadersSize) return GLOBEWARP_INPUT_READ;
    uint8_t headerBytes[kHeadersSize];
    std::memcpy(headerBytes, input, kHeadersSize);
    BitmapHeaders headers;
    DecodeBitmapHeaders(headerBytes, &headers);
    PixelLayout layout;
    const int64_t length = inputSize > std::size_t(INT64_MAX) ? INT64_MAX : int64_t(inputSize);
    switch (InspectBitmap(headers, length, &layout)) {
    case BitmapCheck::kAccepted: break;
    case BitmapCheck::kTruncated: return GLOBEWARP_INPUT_READ;
    default: return GLOBEWARP_UNSUPPORTED;
    }
    *outputSize = std::size_t(WrittenFileSize(layout));
    if (output == nullptr || capacity < *outputSize) return GLOBEWARP_BUFFER_TOO_SMALL;
    LayOutFile(input, headerBytes, layout, output);
    uint8_t* pixels = output + layout.pixelOffset;
    return ApplySphereEffect(pixels, layout.width, layout.height, layout.rowStride) ? GLOBEWARP_OK
                                                                                    : GLOBEWARP_NO_MEMORY;
}

} // namespace
} // namespace globewarp

extern "C" GlobeWarpStatus GlobeWarpPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    if (pixels == nullptr || width < 0 || height < 0 || rowStride < 0 || int64_t(rowStride) < int64_t(width) * 3)
        return GLOBEWARP_INVALID_ARGUMENT;
    return globewarp::ApplySphereEffect(pixels, width, height, rowStride) ? GLOBEWARP_OK : GLOBEWARP_NO_MEMORY;
}

extern "C" GlobeWarpStatus GlobeWarpBitmap(const void* input, size_t inputSize, void* output, size_t outputCapacity,
                                           size_t* outputSize) {
    return globewarp::WarpBitmap(static_cast<const uint8_t*>(input), inputSize, static_cast<uint8_t*>(output),
                                 outputCapacity, outputSize);
}

namespace {

// Whether the blocks and sizes of a band call can be worked on, and its rows
// first .. first + count - 1 lie within 0 .. rows - 1; a negative stride
// (rows downward in memory) only where downward is allowed.
bool BandArguments(const uint8_t* source, const uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                   int32_t pixelSize, int32_t first, int32_t count, int32_t rows, bool downward) {
    const int64_t rowBytes = rowStride < 0 && downward ? -int64_t(rowStride) : rowStride;
    return source != nullptr && target != nullptr && source != target && width >= 0 && height >= 0 &&
           pixelSize >= 1 && pixelSize <= 16 && rowBytes >= int64_t(width) * pixelSize && rowBytes <= INT32_MAX &&
           first >= 0 && count >= 0 && int64_t(first) + count <= rows;
}

} // namespace

extern "C" GlobeWarpStatus GlobeWarpRows(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                                         int32_t rowStride, int32_t pixelSize, int32_t firstRow, int32_t rowCount) {
    if (!BandArguments(source, target, width, height, rowStride, pixelSize, firstRow, rowCount, height, false))
        return GLOBEWARP_INVALID_ARGUMENT;
    globewarp::WarpSphereBand(source, target, width, height, rowStride, pixelSize, firstRow, rowCount);
    return GLOBEWARP_OK;
}

extern "C" GlobeWarpStatus GlobeWarpRowPairs(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                                             int32_t rowStride, int32_t pixelSize, int32_t firstKeyRow,
                                             int32_t keyRowCount) {
    if (!BandArguments(source, target, width, height, rowStride, pixelSize, firstKeyRow, keyRowCount,
                       height > 0 ? height / 2 + 1 : 0, true))
        return GLOBEWARP_INVALID_ARGUMENT;
    globewarp::WarpSphereKeyBand(source, target, width, height, rowStride, pixelSize, firstKeyRow, keyRowCount);
    return GLOBEWARP_OK;
}
