// The whole call behind GlobeWarp, with the warp as a parameter, so that the
// literal evaluation can be timed through the same file handling.
#pragma once

#include <cstdint>

#include "globewarp/globe_warp.h"

namespace globewarp {

using SphereWarp = bool (*)(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride);

// Reads, warps with warp, writes, prints the one message line and returns the
// status, exactly as GlobeWarp does.
int32_t WarpBitmapFile(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, SphereWarp warp);

} // namespace globewarp
