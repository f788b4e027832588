// One picture shared among the tool's threads: bands of key rows, each
// warped with its mirror rows by the library's pair call, so that no row's
// arithmetic is done twice.
#pragma once

#include <cstdint>

namespace globewarp_cli {

// The threads worth starting for a picture of width x height, out of
// threads: 1 below a million pixels, and none with fewer than a quarter of a
// million each, for a thread costs about as much to start as its share of a
// smaller picture takes to warp.
unsigned BandThreads(int32_t width, int32_t height, unsigned threads);

// Warps rows of source into target (height rows of rowStride bytes each,
// pixelSize bytes a pixel), on up to threads threads, in a few bands of key
// rows each, those of the middle, the dearest, first. Returns GLOBEWARP_OK or
// the library's status for a band it refused.
int32_t WarpOnThreads(const uint8_t* source, uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                      int32_t pixelSize, unsigned threads);

} // namespace globewarp_cli
