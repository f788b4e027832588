#include "core/warp_bitmap.h"

#include <cstdlib>
#include <cstring>

#include "effect/sphere_effect.h"
#include "globewarp/globe_warp.h"

namespace globewarp {
namespace {

// Lays out and warps a picture of whole pixels wider than 3 bytes: out of
// place, from the input's block, or from a copy of it where the output is the
// input itself (had before the output is touched, so that a refusal for
// memory leaves it as it was).
int32_t LayOutAndWarpWholePixels(const uint8_t* input, const PixelLayout& layout, int32_t pixelSize,
                                 uint8_t* output) {
    const uint8_t* source = input + layout.pixelOffset;
    uint8_t* copy = nullptr;
    if (output == input && layout.blockSize > 0) {
        copy = static_cast<uint8_t*>(std::malloc(std::size_t(layout.blockSize)));
        if (copy == nullptr) return GLOBEWARP_NO_MEMORY;
        source = static_cast<const uint8_t*>(std::memcpy(copy, source, std::size_t(layout.blockSize)));
    }
    LayOutBitmapFile(input, layout, pixelSize, output);
    WarpSphereKeyBand(source, output + layout.pixelOffset, layout.width, layout.height, layout.rowStride, pixelSize,
                      0, SphereKeyRows(layout.height));
    std::free(copy);
    return GLOBEWARP_OK;
}

} // namespace

int32_t WarpBitmapBytes(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                        std::size_t* outputSize, PixelRule rule) {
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
    const int32_t pixelSize = MovedPixelSize(headers.info.biBitCount, rule);
    if (pixelSize != 3) return LayOutAndWarpWholePixels(input, layout, pixelSize, output);
    LayOutBitmapFile(input, layout, pixelSize, output);
    return ApplySphereEffect(output + layout.pixelOffset, layout.width, layout.height, layout.rowStride)
               ? GLOBEWARP_OK
               : GLOBEWARP_NO_MEMORY;
}

} // namespace globewarp
