#include "core/narrow_path.h"

#include <cstddef>

#include "support/wtf8.h"

namespace globewarp {
namespace {

std::size_t UnitCount(const GlobeWarpChar* wide) {
    std::size_t n = 0;
    while (wide[n] != 0) ++n;
    return n;
}

// Room for the narrow text and its terminator, rounded up to whole 4-byte words.
std::size_t NarrowRoom(std::size_t units, std::size_t bytesPerUnit) {
    return ((units + 1) * bytesPerUnit + 3) / 4 * 4;
}

} // namespace

std::optional<std::string> NarrowPath(const GlobeWarpChar* wide) {
    if (wide == nullptr) return std::nullopt;
    const std::size_t n = UnitCount(wide);
    std::string narrow;
    // UTF-8 needs up to three bytes per unit (four per surrogate pair).
    narrow.reserve(NarrowRoom(n, 3));
    // An unpaired surrogate names no file: a stand-in character would name another.
    if (!globewarp_support::AppendUtf8OfUtf16(wide, n, globewarp_support::Surrogates::kRefused, &narrow))
        return std::nullopt;
    return narrow;
}

} // namespace globewarp
