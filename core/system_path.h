// The paths the file calls take, as the system opens them (SystemPath): on
// Linux bytes, on Windows UTF-16. The conversions may throw std::bad_alloc.
#pragma once

#include <optional>

#include "files/output_file.h"
#include "globewarp/globe_warp.h"

namespace globewarp {

// GlobeWarp's UTF-16 path: on Linux its UTF-8 form, on Windows itself. None
// for a null path or, on Linux, one with an unpaired surrogate.
std::optional<SystemPath> SystemPathOfWide(const GlobeWarpChar* path);

// A quiet call's path: on Linux the bytes as given, whatever their encoding;
// on Windows UTF-8, as its UTF-16 form, or WTF-8 for a name with an unpaired
// surrogate (its three-byte form, ED A0 80 for U+D800), so that every name
// Windows takes has a narrow form. None for a null path or, on Windows, text
// that is not WTF-8 (a surrogate pair must come as one four-byte sequence).
std::optional<SystemPath> SystemPathOfNarrow(const char* path);

// The name to open, null where the path names no file.
inline const SystemChar* NameOrNull(const std::optional<SystemPath>& path) { return path ? path->c_str() : nullptr; }

} // namespace globewarp
