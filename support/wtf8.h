// The one codec of UTF-8 and WTF-8, the UTF-8 that writes an unpaired
// surrogate in its three-byte form (ED A0 80 for U+D800), for the library and
// the tool alike. The library turns UTF-16 paths into UTF-8 and, on Windows,
// its file calls' WTF-8 paths into UTF-16; the tool carries its arguments in
// WTF-8 on Windows, so that a name with an unpaired surrogate, which Windows
// takes, stays the name given and is never turned into another (U+FFFD),
// and shows names by what is UTF-8 in them. Header-only, and in a namespace
// of its own, so that each program that includes it holds its own copy of
// the same code (the tool links no code of the library's) and the tests'
// program runner writes arguments exactly as the tool reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace globewarp_support {

// Whether a surrogate's three-byte form is a sequence: not in UTF-8; in
// WTF-8, alone (a pair is written as the four bytes of its code point).
enum class Surrogates { kRefused, kUnpaired };

// One sequence: its code point and its length in bytes, 0 where the bytes are
// not one.
struct Utf8Sequence {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

// The sequence at text[at]: length 0 for a byte that starts none (a
// continuation byte, F8 to FF), a missing continuation byte, a sequence cut
// short by the end of the text, an overlong form (C0 AE for '.'), a code
// point above U+10FFFF, and a surrogate unless surrogates says kUnpaired.
inline Utf8Sequence DecodeUtf8(std::string_view text, std::size_t at, Surrogates surrogates) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0                ? 4
                                                                      : 0;
    if (length == 0 || length > text.size() - at) return {};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF) return {};
    if (c >= 0xD800 && c <= 0xDFFF && surrogates == Surrogates::kRefused) return {};
    return {c, length};
}

inline bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the UTF-8 form of one code point (an unpaired surrogate's
// three-byte form too).
inline void AppendUtf8(char32_t c, std::string* text) {
    if (c < 0x80) {
        *text += char(c);
    } else if (c < 0x800) {
        *text += char(0xC0 | c >> 6);
        *text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *text += char(0xE0 | c >> 12);
        *text += char(0x80 | (c >> 6 & 0x3F));
        *text += char(0x80 | (c & 0x3F));
    } else {
        *text += char(0xF0 | c >> 18);
        *text += char(0x80 | (c >> 12 & 0x3F));
        *text += char(0x80 | (c >> 6 & 0x3F));
        *text += char(0x80 | (c & 0x3F));
    }
}

// count UTF-16 code units (char16_t, or wchar_t on Windows) appended to text
// as UTF-8, a pair as its code point; an unpaired surrogate in its three-byte
// form where surrogates says kUnpaired (WTF-8), else false, with text as far
// as it got: in UTF-8 such a unit has no form.
template <class Unit>
bool AppendUtf8OfUtf16(const Unit* units, std::size_t count, Surrogates surrogates, std::string* text) {
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = char32_t(units[i]);
        if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(char32_t(units[i + 1])))
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(units[++i]) - 0xDC00);
        else if ((IsHighSurrogate(c) || IsLowSurrogate(c)) && surrogates == Surrogates::kRefused)
            return false;
        AppendUtf8(c, text);
    }
    return true;
}

// UTF-16 code units (wchar_t's on Windows) as WTF-8.
inline std::string Wtf8OfWide(const std::wstring& wide) {
    std::string text;
    AppendUtf8OfUtf16(wide.data(), wide.size(), Surrogates::kUnpaired, &text);
    return text;
}

// The UTF-16 of WTF-8 text; none where it is not WTF-8: any sequence
// DecodeUtf8 refuses there, and a high surrogate's three bytes followed by a
// low one's, a pair that WTF-8 writes as the four bytes of its code point
// only, so that every UTF-16 text has one WTF-8 form.
inline std::optional<std::wstring> WideOfWtf8(std::string_view text) {
    std::wstring wide;
    bool afterHigh = false; // the last sequence was an unpaired high surrogate
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = DecodeUtf8(text, at, Surrogates::kUnpaired);
        const char32_t c = sequence.codePoint;
        if (sequence.length == 0 || (afterHigh && IsLowSurrogate(c))) return std::nullopt;
        afterHigh = IsHighSurrogate(c);
        at += sequence.length;
        if (c < 0x10000) {
            wide += wchar_t(c);
        } else {
            wide += wchar_t(0xD800 + ((c - 0x10000) >> 10));
            wide += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return wide;
}

} // namespace globewarp_support
