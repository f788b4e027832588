// A whole BMP file warped in memory, by the pixel rule the call asks for:
// the work of GlobeWarpBitmap, and of the file calls for a picture of whole
// wide pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/bitmap_layout.h"

namespace globewarp {

// Checks input (inputSize bytes) as the file calls do and writes the warped
// file into output (capacity bytes; may be input itself), its length in
// *outputSize. GLOBEWARP_BUFFER_TOO_SMALL, with *outputSize the length
// needed, for a null or short output; a refused input leaves output as it
// was. input and outputSize are not null.
int32_t WarpBitmapBytes(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                        std::size_t* outputSize, PixelRule rule);

// Band `band` of `bandCount` of the same file, by the whole-pixel rule, into
// an output that is not the input: the band's rows of the pixel block, and
// for band 0 every byte around the block too. Same checks and outcomes, for
// every band.
int32_t WarpBitmapBand(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t capacity,
                       std::size_t* outputSize, int32_t band, int32_t bandCount);

// Part `part` of `partCount` of the same file (see GlobeWarpBitmapPart): its
// place in the file, [*offset, *offset + *length), and its bytes in buffer
// (capacity bytes), which must not be the input. GLOBEWARP_BUFFER_TOO_SMALL,
// with the place, for a null or short buffer; otherwise as WarpBitmapBand.
int32_t WarpBitmapPart(const uint8_t* input, std::size_t inputSize, int32_t part, int32_t partCount, uint8_t* buffer,
                       std::size_t capacity, std::size_t* offset, std::size_t* length);

} // namespace globewarp
