// One picture shared among the tool's threads: the library plans the bands
// (band i of n), the tool only says how many and runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include <globewarp/globe_warp.h>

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

// Warps the same file into an output being made in parts (the library's
// GlobeWarpWriteFileInParts), outputSize bytes: the library's parts of the
// file, about a mebibyte each, made on threads threads, each into a buffer
// of its own and written from there, so that the output is never held whole.
// GLOBEWARP_OK or the library's status for a part it refused or could not write.
int32_t WarpFileIntoParts(const uint8_t* file, std::size_t fileSize, GlobeWarpParts* parts, std::size_t outputSize,
                          unsigned threads);

} // namespace globewarp_cli
