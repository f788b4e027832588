// The plan of bands: which key rows band i of n warps (each with its mirror
// rows), so that any n bands write every row once and share the work about
// equally. Callers ask for "band i of n" and never see the key rows.
#pragma once

#include <cstdint>

namespace globewarp {

// Key rows first .. first + count - 1.
struct KeyRowRange {
    int32_t first, count;
};

// The key rows of band `band` (0 <= band < bandCount) of a picture of width x
// height. Integer arithmetic and correctly rounded square roots only, so
// that every processor and process plans the same bands.
KeyRowRange PlanSphereBand(int32_t width, int32_t height, int32_t band, int32_t bandCount);

} // namespace globewarp
