// The two BMP header records, decoded from and encoded to their packed
// little-endian file form, and the layout of the pixel rows they describe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace globewarp {

inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kInfoHeaderSize = 40;
inline constexpr std::size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;

struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// Both headers as read from the first 54 bytes of a file. Every byte of those
// 54 belongs to one field, so encoding gives back exactly the bytes decoded.
struct BitmapHeaders {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
};

void DecodeBitmapHeaders(const uint8_t (&bytes)[kHeadersSize], BitmapHeaders* headers);
void EncodeBitmapHeaders(const BitmapHeaders& headers, uint8_t (&bytes)[kHeadersSize]);

// Where the pixel rows lie and how big they are. Every value fits a signed
// 32-bit integer once InspectBitmap has accepted the headers.
struct PixelLayout {
    int32_t width;       // |biWidth|
    int32_t height;      // |biHeight|
    int32_t rowStride;   // bytes per stored row, padding included
    int32_t blockSize;   // rowStride * height
    int32_t pixelOffset; // bfOffBits
};

// The length of the file written for this layout: the headers, then the
// pixel block at its offset (which may lie inside the headers); an empty
// block adds nothing.
int64_t WrittenFileSize(const PixelLayout& layout);

// Bytes in one stored row: biBitCount * width bits, padded to whole 32-bit
// words. Computed in 64 bits so that any header gives a true value.
int64_t RowStride(uint16_t biBitCount, int64_t width);

enum class BitmapCheck {
    kAccepted,
    kTruncated,      // the file ends before the pixel block does
    kFewBits,        // the rows cannot hold 3-byte pixels
    kSizesOverflow,  // a width or height of -2^31, or a row or block past 32-bit sizes
    kOffsetOverflow, // a pixel offset of 2^31 or more
};

// Whether the check refuses the picture as one the warp cannot address (as
// opposed to a file that is too short).
inline bool IsUnsupported(BitmapCheck check) { return check != BitmapCheck::kAccepted && check != BitmapCheck::kTruncated; }

// Derives the pixel layout from the headers and checks, in this order, that
// the warp can address it and that a file of fileLength bytes holds all of it.
// The layout is set for a truncated file too, so that a caller can say where
// the file should have ended.
BitmapCheck InspectBitmap(const BitmapHeaders& headers, int64_t fileLength, PixelLayout* layout);

} // namespace globewarp
