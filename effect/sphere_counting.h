// For the tests only: the fast route built once more with GLOBEWARP_COUNT_WORK
// (the target globewarp_counting_objects), counting what each kernel did. The
// library itself carries no counts.
#pragma once

#include <cstdint>

#include "effect/sphere_effect.h"

namespace globewarp {

// keys[k] counts the key pixels (each standing for up to four pixels) whose
// coordinates kernel k solved; literalPixels the pixels left to the literal
// steps; literalPicture whether the whole picture took the literal path.
struct SphereWarpCounts {
    int64_t keys[4] = {0, 0, 0, 0}; // by SphereKernel
    int64_t literalPixels = 0;
    bool literalPicture = false;
};

// ApplySphereEffectUsing and the bands of WarpSphereBand and WarpSphereKeyBand
// with the given kernel, adding what they did to *counts.
bool ApplySphereEffectCounting(SphereKernel kernel, uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride,
                               SphereWarpCounts* counts);
void WarpSphereBandCounting(SphereKernel kernel, const uint8_t* source, uint8_t* target, int32_t width,
                            int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstRow, int32_t rowCount,
                            SphereWarpCounts* counts);
void WarpSphereKeyBandCounting(SphereKernel kernel, const uint8_t* source, uint8_t* target, int32_t width,
                               int32_t height, int32_t rowStride, int32_t pixelSize, int32_t firstKeyRow,
                               int32_t keyRowCount, SphereWarpCounts* counts);

} // namespace globewarp
