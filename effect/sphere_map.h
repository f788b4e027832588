// The warp's map for one size of picture: every pixel's source, found once
// by the fast route's own arithmetic, so that a warp by the map only moves
// pixels. The block is the caller's; nothing here keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace globewarp {

// The bytes of the map of a width x height picture (both >= 0). A map that
// would not fit a size_t is its header alone, which sends the warp to the
// band call.
uint64_t SphereMapSize(int32_t width, int32_t height);

// Fills map (SphereMapSize bytes) with the map of a width x height picture.
void MakeSphereMap(int32_t width, int32_t height, uint8_t* map);

// Whether map, mapSize bytes, is a whole map of a width x height picture:
// its header as made, and the parts that a warp of key rows firstKeyRow ..
// firstKeyRow + keyRowCount - 1 reads consistent with it.
bool SphereMapFits(const uint8_t* map, std::size_t mapSize, int32_t width, int32_t height, int32_t firstKeyRow,
                   int32_t keyRowCount);

// WarpSphereKeyBand by a map that SphereMapFits for these key rows: the same
// rows written, the same bytes.
void WarpSphereKeyBandByMap(const uint8_t* map, const uint8_t* source, uint8_t* target, int32_t width,
                            int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstKeyRow,
                            int32_t keyRowCount);

} // namespace globewarp
