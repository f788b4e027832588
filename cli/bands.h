// One picture shared among the tool's threads: the library plans the bands
// (band i of n), the tool only says how many and runs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace globewarp_cli {

// Warps source into target (height rows of rowStride bytes each, pixelSize
// bytes a pixel; rowStride as GlobeWarpBand takes it) on threads threads,
// the number the caller decided for the picture (GlobeWarpThreadsFor), in a
// few of the library's bands each. Returns GLOBEWARP_OK or the library's
// status for a band it refused.
int32_t WarpOnThreads(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                      int32_t pixelSize, unsigned threads);

// Warps a BMP file the library accepts (fileSize bytes) into the file it
// writes for it, at target (targetSize bytes, facts.outputSize at least), on
// threads threads in the library's bands of the file. GLOBEWARP_OK or the
// library's status.
int32_t WarpFileOnThreads(const uint8_t* file, std::size_t fileSize, uint8_t* target, std::size_t targetSize,
                          unsigned threads);

} // namespace globewarp_cli
