// Pictures of more than 24 bits a pixel in whole bytes (32-bit ones above
// all), whose pixels the tool moves whole where the library's call would
// move 3-byte groups: the output has the library's file layout, every byte
// before the pixel block kept as read, and each pixel taken whole from where
// the library's map says.
#pragma once

#include <cstdint>

#include <globewarp/globe_warp.h>

#include "picture_bytes.h"

namespace globewarp_cli {

// The bytes moved as one pixel for a picture the library accepts: its bit
// count over 8 for 32 to 128 bits in whole bytes, or 0 where the library's
// own call warps it (24 bits, and every other count).
int32_t WholePixelSize(const GlobeWarpPictureFacts& facts);

// Writes the warped file of file (which the library accepts, facts from its
// inspection) into warped. GLOBEWARP_OK or GLOBEWARP_NO_MEMORY.
int32_t WarpWholePixels(const PictureBytes& file, const GlobeWarpPictureFacts& facts, PictureBytes* warped);

} // namespace globewarp_cli
