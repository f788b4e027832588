// What a BMP file's first bytes say about it, in the public record's terms:
// its sizes, why the calls would refuse it, and what would surprise in the
// result of one they accept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "globewarp/globe_warp.h"

namespace globewarp {

// Fills facts from the headers at head (headSize bytes, at least 54 or the
// whole file) of a file of fileLength bytes (GLOBEWARP_UNKNOWN_LENGTH for a
// stream); returns the status the file calls would give it.
int32_t InspectPicture(const uint8_t* head, std::size_t headSize, uint64_t fileLength,
                       GlobeWarpPictureFacts* facts);

} // namespace globewarp
