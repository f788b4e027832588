#include "core/narrow_path.h"

#include <cstddef>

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

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the UTF-8 form of one code point.
void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (c >> 18)));
        out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::optional<std::string> NarrowPath(const GlobeWarpChar* wide) {
    if (wide == nullptr) return std::nullopt;
    const std::size_t n = UnitCount(wide);
    std::string narrow;
    // UTF-8 needs up to three bytes per unit (four per surrogate pair).
    narrow.reserve(NarrowRoom(n, 3));
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = wide[i];
        if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(wide[i + 1])) {
            AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00), &narrow);
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            return std::nullopt; // names no file: a stand-in character would name another
        } else {
            AppendUtf8(u, &narrow);
        }
    }
    return narrow;
}

} // namespace globewarp
