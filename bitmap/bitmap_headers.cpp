#include "bitmap/bitmap_headers.h"

#include <algorithm>
#include <limits>

namespace globewarp {
namespace {

// Held in 64 bits, so that the comparisons below widen their other side and do not wrap.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
    // Each byte is made unsigned before its shift: a top byte of 0x80 or more shifted as an int
    // would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

} // namespace

void DecodeBitmapHeaders(const uint8_t (&bytes)[kHeadersSize], BitmapHeaders* headers) {
    const uint8_t* f = bytes;
    headers->file.bfType = Get16(f + 0);
    headers->file.bfSize = Get32(f + 2);
    headers->file.bfReserved1 = Get16(f + 6);
    headers->file.bfReserved2 = Get16(f + 8);
    headers->file.bfOffBits = Get32(f + 10);

    const uint8_t* i = bytes + kFileHeaderSize;
    headers->info.biSize = Get32(i + 0);
    headers->info.biWidth = int32_t(Get32(i + 4));
    headers->info.biHeight = int32_t(Get32(i + 8));
    headers->info.biPlanes = Get16(i + 12);
    headers->info.biBitCount = Get16(i + 14);
    headers->info.biCompression = Get32(i + 16);
    headers->info.biSizeImage = Get32(i + 20);
    headers->info.biXPelsPerMeter = int32_t(Get32(i + 24));
    headers->info.biYPelsPerMeter = int32_t(Get32(i + 28));
    headers->info.biClrUsed = Get32(i + 32);
    headers->info.biClrImportant = Get32(i + 36);
}

void EncodeBitmapHeaders(const BitmapHeaders& headers, uint8_t (&bytes)[kHeadersSize]) {
    uint8_t* f = bytes;
    Put16(f + 0, headers.file.bfType);
    Put32(f + 2, headers.file.bfSize);
    Put16(f + 6, headers.file.bfReserved1);
    Put16(f + 8, headers.file.bfReserved2);
    Put32(f + 10, headers.file.bfOffBits);

    uint8_t* i = bytes + kFileHeaderSize;
    Put32(i + 0, headers.info.biSize);
    Put32(i + 4, uint32_t(headers.info.biWidth));
    Put32(i + 8, uint32_t(headers.info.biHeight));
    Put16(i + 12, headers.info.biPlanes);
    Put16(i + 14, headers.info.biBitCount);
    Put32(i + 16, headers.info.biCompression);
    Put32(i + 20, headers.info.biSizeImage);
    Put32(i + 24, uint32_t(headers.info.biXPelsPerMeter));
    Put32(i + 28, uint32_t(headers.info.biYPelsPerMeter));
    Put32(i + 32, headers.info.biClrUsed);
    Put32(i + 36, headers.info.biClrImportant);
}

int64_t WrittenFileSize(const PixelLayout& layout) {
    if (layout.blockSize == 0) return int64_t(kHeadersSize); // no pixel byte takes the file past its headers
    // With offset 10 and a block of 12 the pixels end at byte 22, but the file still has its 54
    // header bytes.
    return std::max(int64_t(kHeadersSize), int64_t(layout.pixelOffset) + layout.blockSize);
}

int64_t RowStride(uint16_t biBitCount, int64_t width) {
    return (int64_t(biBitCount) * width + 31) / 32 * 4;
}

// The early returns leave layout unset; it is filled once the sizes are known to fit.
BitmapCheck InspectBitmap(const BitmapHeaders& headers, int64_t fileLength, PixelLayout* layout) {
    const BITMAPINFOHEADER& info = headers.info;
    // -2^31 has no positive 32-bit counterpart, so it must be refused before the negations below.
    if (info.biWidth == kInt32Min || info.biHeight == kInt32Min) return BitmapCheck::kSizesOverflow;
    if (headers.file.bfOffBits > kInt32Max) return BitmapCheck::kOffsetOverflow;

    const int32_t width = info.biWidth < 0 ? -info.biWidth : info.biWidth;
    const int32_t height = info.biHeight < 0 ? -info.biHeight : info.biHeight;
    // The stride rule adds 31 to the bit count of a row in 32-bit arithmetic.
    if (int64_t(info.biBitCount) * width + 31 > kInt32Max) return BitmapCheck::kSizesOverflow;
    const int64_t rowStride = RowStride(info.biBitCount, width);
    // A 16-bit picture of width 10 has 20-byte rows where 30 are needed.
    if (rowStride < int64_t(3) * width) return BitmapCheck::kFewBits;
    const int64_t blockSize = rowStride * height;
    if (blockSize > kInt32Max) return BitmapCheck::kSizesOverflow;

    layout->width = width;
    layout->height = height;
    layout->rowStride = int32_t(rowStride);
    layout->blockSize = int32_t(blockSize);
    layout->pixelOffset = int32_t(headers.file.bfOffBits);
    // A length of -1, as StreamLength gives for a pipe, counts as truncated here. Offset 54 with a
    // block of 48 needs 102 bytes.
    if (fileLength < int64_t(kHeadersSize) || fileLength - int64_t(headers.file.bfOffBits) < blockSize)
        return BitmapCheck::kTruncated;
    return BitmapCheck::kAccepted;
}

} // namespace globewarp
