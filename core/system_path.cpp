#include "core/system_path.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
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
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return std::nullopt;
    SystemPath wide(std::size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units);
    wide.resize(std::size_t(units) - 1);
    return wide;
#else
    return SystemPath(path);
#endif
}

} // namespace globewarp
