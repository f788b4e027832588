// Turning the wide (UTF-16) paths GlobeWarp receives into the narrow form that
// open takes on Linux. (Windows opens files by their UTF-16 names, with no
// narrow form in between; this is not built there.)
#pragma once

#include <optional>
#include <string>

#include "globewarp/globe_warp.h"

namespace globewarp {

// The narrow form of a null-terminated UTF-16 path: UTF-8. A null pointer, or
// a path with a unit that has no UTF-8 form (an unpaired surrogate), gives no
// name, so that it is reported as the open's failure rather than standing in
// for another file's name.
std::optional<std::string> NarrowPath(const GlobeWarpChar* wide);

} // namespace globewarp
