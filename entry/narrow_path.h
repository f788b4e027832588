// Turning the wide (UTF-16) paths GlobeWarp receives into the narrow form that
// open takes on Linux. (Windows opens files by their UTF-16 names, with no
// narrow form in between; this is not built there.)
#pragma once

#include <optional>
#include <string>

#include "entry/globe_warp.h"

namespace globewarp {

// The narrow form of a null-terminated UTF-16 path: UTF-8. A null pointer
// gives no name.
// A unit that cannot be converted, such as an unpaired surrogate, becomes '?'.
std::optional<std::string> NarrowPath(const GlobeWarpChar* wide);

} // namespace globewarp
