#include "core/warp_bitmap.h"

#include <cstdlib>
#include <cstring>

#include "effect/sphere_effect.h"
#include "effect/sphere_plan.h"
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

// Checks input as the file calls do and the output's room for the file
// written for it: GLOBEWARP_OK, with its layout and the bytes moved as one
// pixel, or the cause.
int32_t CheckBitmap(const uint8_t* input, std::size_t inputSize, const uint8_t* output, std::size_t capacity,
                    std::size_t* outputSize, PixelRule rule, PixelLayout* layout, int32_t* pixelSize) {
    if (inputSize < kHeadersSize) return GLOBEWARP_INPUT_READ;
    uint8_t headerBytes[kHeadersSize];
    std::memcpy(headerBytes, input, kHeadersSize);
    BitmapHeaders headers;
    DecodeBitmapHeaders(headerBytes, &headers);
    const int64_t length = inputSize > std::size_t(INT64_MAX) ? INT64_MAX : int64_t(inputSize);
    switch (InspectBitmap(headers, length, layout)) {
    case BitmapCheck::kAccepted: break;
    case BitmapCheck::kTruncated: return GLOBEWARP_INPUT_READ;
    default: return GLOBEWARP_UNSUPPORTED;
    }
    *outputSize = std::size_t(WrittenFileSize(*layout));
    if (output == nullptr || capacity < *outputSize) return GLOBEWARP_BUFFER_TOO_SMALL;
    *pixelSize = MovedPixelSize(headers.info.biBitCount, rule);
    return GLOBEWARP_OK;
}

} // namespace

int32_t WarpBitmapBand(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                       std::size_t* outputSize, int32_t band, int32_t bandCount) {
    PixelLayout layout;
    int32_t pixelSize = 0;
    const int32_t checked =
        CheckBitmap(input, inputSize, output, capacity, outputSize, PixelRule::kWholePixels, &layout, &pixelSize);
    if (checked != GLOBEWARP_OK) return checked;
    if (band == 0) LayOutBitmapHead(input, layout, pixelSize, output);
    if (layout.blockSize == 0) return GLOBEWARP_OK;
    const KeyRowRange keys = PlanSphereBand(layout.width, layout.height, band, bandCount);
    WarpSphereKeyBand(input + layout.pixelOffset, output + layout.pixelOffset, layout.width, layout.height,
                      layout.rowStride, pixelSize, keys.first, keys.count);
    return GLOBEWARP_OK;
}

int32_t WarpBitmapBytes(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                        std::size_t* outputSize, PixelRule rule) {
    PixelLayout layout;
    int32_t pixelSize = 0;
    const int32_t checked = CheckBitmap(input, inputSize, output, capacity, outputSize, rule, &layout, &pixelSize);
    if (checked != GLOBEWARP_OK) return checked;
    if (pixelSize != 3) return LayOutAndWarpWholePixels(input, layout, pixelSize, output);
    LayOutBitmapFile(input, layout, pixelSize, output);
    return ApplySphereEffect(output + layout.pixelOffset, layout.width, layout.height, layout.rowStride)
               ? GLOBEWARP_OK
               : GLOBEWARP_NO_MEMORY;
}

} // namespace globewarp
