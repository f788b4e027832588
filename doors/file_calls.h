// GlobeWarp's whole call with the warp method as a parameter, so that the
// literal evaluation can be timed through the same file handling and line.
#pragma once

#include <cstdint>

#include "core/warp_file.h"
#include "globewarp/globe_warp.h"

namespace globewarp {

// Reads, warps by method, writes, prints the one message line and returns
// GLOBEWARP_SUCCESS or GLOBEWARP_FAILURE, exactly as GlobeWarp does.
int32_t WarpAndReport(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, WarpMethod method);

} // namespace globewarp
