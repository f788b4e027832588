#include "bitmap/bitmap_layout.h"

#include <algorithm>
#include <cstring>

namespace globewarp {

int32_t MovedPixelSize(uint16_t biBitCount, PixelRule rule) {
    if (rule == PixelRule::kWholePixels && biBitCount >= 32 && biBitCount <= 128 && biBitCount % 8 == 0)
        return biBitCount / 8;
    return 3;
}

void LayOutBitmapFile(const uint8_t* input, const PixelLayout& layout, int32_t pixelSize, uint8_t* output) {
    const std::size_t offset = std::size_t(layout.pixelOffset), block = std::size_t(layout.blockSize);
    if (output != input && block > 0) std::memmove(output + offset, input + offset, block); // in place it is there
    LayOutBitmapHead(input, layout, pixelSize, output);
}

int64_t BitmapHeadEnd(const PixelLayout& layout) {
    return std::max<int64_t>(layout.pixelOffset, int64_t(kHeadersSize));
}

void LayOutBitmapHead(const uint8_t* input, const PixelLayout& layout, int32_t pixelSize, uint8_t* output) {
    const std::size_t offset = std::size_t(layout.pixelOffset), block = std::size_t(layout.blockSize);
    if (block == 0) { // the headers alone
        if (output != input) std::memcpy(output, input, kHeadersSize);
        return;
    }
    const bool keepAll = pixelSize != 3;
    const std::size_t kept = keepAll ? std::max(offset, kHeadersSize) : kHeadersSize;
    for (std::size_t i = 0; i < kept; ++i)
        if (i < offset || i >= offset + block) output[i] = input[i];
    if (!keepAll && offset > kHeadersSize) std::memset(output + kHeadersSize, 0, offset - kHeadersSize);
}

bool NewBitmapHeaders(int32_t width, int32_t height, int32_t pixelSize, int32_t xPelsPerMeter, int32_t yPelsPerMeter,
                      uint8_t (&bytes)[kHeadersSize], PixelLayout* layout) {
    const int64_t stride = RowStride(uint16_t(pixelSize * 8), width);
    const int64_t block = stride * height;
    if (stride > INT32_MAX || block > INT32_MAX - int64_t(kHeadersSize)) return false;
    BitmapHeaders headers{};
    headers.file.bfType = 0x4D42; // "BM"
    headers.file.bfSize = uint32_t(int64_t(kHeadersSize) + block);
    headers.file.bfOffBits = uint32_t(kHeadersSize);
    headers.info.biSize = uint32_t(kInfoHeaderSize);
    headers.info.biWidth = width;
    headers.info.biHeight = height; // positive: the bottom row first
    headers.info.biPlanes = 1;
    headers.info.biBitCount = uint16_t(pixelSize * 8);
    headers.info.biSizeImage = uint32_t(block);
    headers.info.biXPelsPerMeter = xPelsPerMeter;
    headers.info.biYPelsPerMeter = yPelsPerMeter;
    // Only a file the calls accept: they refuse a row whose bit count, with
    // the 31 the stride rule adds, passes 32-bit arithmetic, however small
    // its stride.
    if (InspectBitmap(headers, int64_t(kHeadersSize) + block, layout) != BitmapCheck::kAccepted) return false;
    EncodeBitmapHeaders(headers, bytes);
    return true;
}

} // namespace globewarp
