#include "entry/narrow_path.h"

#include <cstddef>

#if defined(_WIN32)
#  include <windows.h>
#endif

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

#if !defined(_WIN32)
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
#endif

} // namespace

std::optional<std::string> NarrowPath(const GlobeWarpChar* wide) {
    if (wide == nullptr) return std::nullopt;
    const std::size_t n = UnitCount(wide);
    std::string narrow;
#if defined(_WIN32)
    // A double-byte code page needs at most two bytes per unit; UTF-8, which
    // Windows may be set to use as its ANSI code page, up to three.
    const std::size_t perUnit = GetACP() == CP_UTF8 ? 3 : 2;
    narrow.assign(NarrowRoom(n, perUnit), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, int(n + 1), narrow.data(), int((n + 1) * perUnit), nullptr, nullptr);
    narrow.resize(std::char_traits<char>::length(narrow.c_str()));
#else
    // UTF-8 needs up to three bytes per unit (four per surrogate pair).
    narrow.reserve(NarrowRoom(n, 3));
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = wide[i];
        if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(wide[i + 1])) {
            AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00), &narrow);
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            narrow.push_back('?');
        } else {
            AppendUtf8(u, &narrow);
        }
    }
#endif
    return narrow;
}

} // namespace globewarp
