#include "core/system_path.h"

#if defined(_WIN32)
#  include "support/wtf8.h"
#else
#  include "core/narrow_path.h"
#endif

namespace globewarp {


std::optional<SystemPath> SystemPathOfWide(const GlobeWarpChar* path) {
    if (path == nullptr) return std::nullopt;
#if defined(_WIN32)
    return SystemPath(path);
#else
    return NarrowPath(path);
#endif
}

std::optional<SystemPath> SystemPathOfNarrow(const char* path) {
    if (path == nullptr) return std::nullopt;
#if defined(_WIN32)
    // WTF-8: an unpaired surrogate, which Windows takes, in its three-byte form.
    return globewarp_support::WideOfWtf8(path);
#else
    return SystemPath(path);
#endif
}

} // namespace globewarp
