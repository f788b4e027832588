#include "core/warp_bitmap.h"

#include <algorithm>
#include <cstdint>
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

// The first row of part `part` of `partCount` of the pixel block: rows in equal
// shares, but that no part after the first starts before the bytes the first
// lays out around the block (BitmapHeadEnd) end, so that each part is one
// run of the file.
int32_t FirstRowOfPart(const PixelLayout& layout, int32_t part, int32_t partCount) {
    if (part == 0) return 0;
    const int64_t height = layout.height, stride = layout.rowStride;
    const int64_t head = BitmapHeadEnd(layout);
    const int64_t headRows = head <= layout.pixelOffset ? 0 : (head - layout.pixelOffset + stride - 1) / stride;
    return int32_t(std::min(height, std::max(headRows, height * part / partCount)));
}

// Where a part that starts at row `row` starts in the file: the end of the
// file for a part past the last row, as every byte is then written.
int64_t PartStart(const PixelLayout& layout, int32_t row, int32_t part) {
    if (part == 0) return 0;
    if (row >= layout.height) return WrittenFileSize(layout);
    return int64_t(layout.pixelOffset) + int64_t(row) * layout.rowStride;
}

} // namespace

int32_t WarpBitmapPart(const uint8_t* input, std::size_t inputSize, int32_t part, int32_t partCount, uint8_t* buffer,
                       std::size_t capacity, std::size_t* offset, std::size_t* length) {
    PixelLayout layout;
    int32_t pixelSize = 0;
    std::size_t fileSize = 0;
    // The checks of the whole file's call; its room is the part's, below.
    const int32_t checked = CheckBitmap(input, inputSize, input, SIZE_MAX, &fileSize, PixelRule::kWholePixels,
                                        &layout, &pixelSize);
    if (checked != GLOBEWARP_OK) return checked;
    if (layout.blockSize == 0) partCount = 1; // the headers alone, in the first part
    const int32_t first = part < partCount ? FirstRowOfPart(layout, part, partCount) : layout.height;
    const int32_t end = part + 1 < partCount ? FirstRowOfPart(layout, part + 1, partCount) : layout.height;
    const int64_t start = part < partCount ? PartStart(layout, first, part) : int64_t(fileSize);
    const int64_t stop = part + 1 < partCount ? PartStart(layout, end, part + 1) : int64_t(fileSize);
    *offset = std::size_t(start);
    *length = std::size_t(stop - start);
    if (*length > 0 && (buffer == nullptr || capacity < *length)) return GLOBEWARP_BUFFER_TOO_SMALL;
    if (*length == 0) return GLOBEWARP_OK; // an empty part: nothing to make
    if (part == 0) LayOutBitmapHead(input, layout, pixelSize, buffer); // the part starts the file
    if (end > first)
        WarpSphereRows(input + layout.pixelOffset,
                       buffer + (int64_t(layout.pixelOffset) + int64_t(first) * layout.rowStride - start), layout.width,
                       layout.height, layout.rowStride, pixelSize, first, end - first);
    return GLOBEWARP_OK;
}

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
