// The names Windows does not take as they are written, for the library's
// output route and the tool alike, so that both refuse the same names.
//
// A name Windows maps to a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9,
// COM and LPT with a superscript 1, 2 or 3, CONIN$, CONOUT$; in any case,
// with any extension or stream after a dot or colon, spaces before it) opens
// that device wherever the path puts it: "out\aux.bmp" waits on a serial
// port, "nul.bmp" swallows the picture. Such a name is refused, even after
// \\?\ (where Wine's opens of a file map it all the same), but for the
// device asked for by its own name alone: "NUL", or "\\.\NUL" (any \\.\ name
// without a further part).
//
// Windows strips the dots and spaces that end a part of a path, and not the
// same way for every part (all of them from the last part, a single dot from
// the others), so "x.bmp." opens x.bmp and "out \x.bmp" may or may not
// reach the directory "out". A path with a part that ends in a dot or a
// space, other than "." and "..", is refused, unless it is given after
// \\?\, where nothing is stripped and the name is the one written.
//
// Header-only, in a namespace of its own (see wtf8.h).
#pragma once

#include <string_view>

namespace globewarp_support {

enum class WindowsNameProblem {
    kNone,
    kDevice,             // a name of a device, not asked for by its own name
    kTrailingDotOrSpace, // a part that ends in a dot or a space, which Windows strips
};

// Whether one part of a path is a name Windows maps to a device.
inline bool IsDeviceName(std::wstring_view part) {
    std::wstring_view base = part.substr(0, part.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    const auto is = [&](std::wstring_view name) {
        if (base.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            const wchar_t c = base[i] >= L'a' && base[i] <= L'z' ? wchar_t(base[i] - L'a' + L'A') : base[i];
            if (c != name[i]) return false;
        }
        return true;
    };
    if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$")) return true;
    if (base.size() != 4) return false;
    const wchar_t digit = base[3];
    const bool numbered = (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
                          digit == L'\u00B3';
    base.remove_suffix(1);
    return numbered && (is(L"COM") || is(L"LPT"));
}

inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// What Windows would make of path that is not the name written.
inline WindowsNameProblem ProblemOfWindowsPath(std::wstring_view path) {
    const bool verbatim = path.starts_with(L"\\\\?\\") || path.starts_with(L"\\??\\");
    const bool devicePath = path.starts_with(L"\\\\.\\");
    if (devicePath && path.substr(4).find_first_of(L"\\/") == std::wstring_view::npos) return WindowsNameProblem::kNone;
    if (path.size() >= 2 && path[1] == L':' && !IsPathSeparator(path[0])) path.remove_prefix(2); // the drive
    // The device by its own name alone: "NUL", "con".
    const bool ownName = path.find_first_of(L"\\/.: ") == std::wstring_view::npos && IsDeviceName(path);
    if (ownName) return WindowsNameProblem::kNone;
    std::wstring_view last;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = start;
        while (end < path.size() && !IsPathSeparator(path[end])) ++end;
        const std::wstring_view part = path.substr(start, end - start);
        if (!verbatim && !part.empty() && part != L"." && part != L".." && (part.back() == L'.' || part.back() == L' '))
            return WindowsNameProblem::kTrailingDotOrSpace;
        last = part;
        start = end + 1;
    }
    return IsDeviceName(last) ? WindowsNameProblem::kDevice : WindowsNameProblem::kNone;
}

} // namespace globewarp_support
