// The file every call writes for a picture, laid out in memory by one
// function for any pixel size, and the rule that says how many bytes move as
// one pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/bitmap_headers.h"

namespace globewarp {

// How a picture of more than 24 bits a pixel is warped.
enum class PixelRule {
    kThreeByteGroups, // every picture as 3-byte pixels, the headers alone kept (GlobeWarp)
    kWholePixels,     // 32 to 128 bits in whole bytes as whole pixels, every byte before them kept
};

// The bytes moved as one pixel: biBitCount / 8 for 32 to 128 bits in whole
// bytes under kWholePixels, else 3.
int32_t MovedPixelSize(uint16_t biBitCount, PixelRule rule);

// Lays out in output (WrittenFileSize(layout) bytes) the file written for
// input, whose headers InspectBitmap accepted with layout, for pixels of
// pixelSize bytes (MovedPixelSize): the pixel block at its offset, unwarped;
// before it, where the block does not cover them, the header bytes, and then
// zeros up to the offset for 3-byte pixels, or the input's own bytes for
// whole wider ones. output may be input itself: the block lies at the same
// offset in both, so moving it overwrites nothing still to be moved.
void LayOutBitmapFile(const uint8_t* input, const PixelLayout& layout, int32_t pixelSize, uint8_t* output);

// The same but for the pixel block itself: every byte of output before and
// around it, which a caller that writes the block's rows in bands leaves to
// this. Touches no byte of the block, so that bands may be written meanwhile.
void LayOutBitmapHead(const uint8_t* input, const PixelLayout& layout, int32_t pixelSize, uint8_t* output);

// Where the bytes LayOutBitmapHead writes end, whatever the pixel size: the
// headers, or the pixel block's offset where that lies past them.
int64_t BitmapHeadEnd(const PixelLayout& layout);

// The headers of a new file of width x height pixels of pixelSize bytes,
// rows bottom-up with no gap before them, and its layout. False where the
// file would not fit 2^31 bytes, or InspectBitmap would not accept it.
bool NewBitmapHeaders(int32_t width, int32_t height, int32_t pixelSize, int32_t xPelsPerMeter, int32_t yPelsPerMeter,
                      uint8_t (&bytes)[kHeadersSize], PixelLayout* layout);

} // namespace globewarp
