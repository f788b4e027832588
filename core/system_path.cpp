#include "core/system_path.h"

#if !defined(_WIN32)
#  include "core/narrow_path.h"
#endif

namespace globewarp {
#if defined(_WIN32)
namespace {

// The code point of the WTF-8 sequence at text (UTF-8, where the three-byte
// form of U+D800 to U+DFFF stands for an unpaired surrogate), and its length
// in bytes; length 0 where it is not one (a stray or missing continuation,
// an overlong form, a value past U+10FFFF).
char32_t DecodeOne(const unsigned char* text, int* length) {
    const unsigned char lead = text[0];
    const int n = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    *length = 0;
    if (n == 0) return 0;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0; // the terminating zero ends a sequence here too
        c = (c << 6) | (text[i] & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[n] || c > 0x10FFFF) return 0;
    *length = n;
    return c;
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 of WTF-8 text; none where it is not WTF-8, and so where a pair of
// surrogates comes as two three-byte sequences, which WTF-8 writes as one
// four-byte sequence, so that every UTF-16 name has a single narrow form.
std::optional<SystemPath> WideOfWtf8(const char* path) {
    const auto* text = reinterpret_cast<const unsigned char*>(path);
    SystemPath wide;
    bool afterHigh = false; // the last sequence was an unpaired high surrogate
    for (int length = 0; *text != 0; text += length) {
        const char32_t c = DecodeOne(text, &length);
        if (length == 0 || (afterHigh && IsLowSurrogate(c))) return std::nullopt;
        afterHigh = IsHighSurrogate(c);
        if (c < 0x10000) {
            wide.push_back(wchar_t(c));
        } else {
            wide.push_back(wchar_t(0xD800 + ((c - 0x10000) >> 10)));
            wide.push_back(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return wide;
}

} // namespace
#endif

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
    return WideOfWtf8(path);
#else
    return SystemPath(path);
#endif
}

} // namespace globewarp
