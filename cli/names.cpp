#include "names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwctype>

#if defined(_WIN32)
#  include <windows.h>
#endif

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace {

// The length of the UTF-8 sequence at text[at], or 0 where it is not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0                ? 4
                                                                      : 0;
    if (length == 0 || at + length > text.size()) return 0;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) return 0; // C1 controls, line separators
    return length;
}

// Windows separates a path's parts with the backslash, which no name there
// holds; elsewhere it is a name's own character and is escaped.
#if defined(_WIN32)
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

std::string Hex(unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

} // namespace

std::string Shown(const fs::path& path) {
#if defined(_WIN32)
    const std::u8string u8 = path.u8string();
    const std::string text(u8.begin(), u8.end());
#else
    const std::string& text = path.native();
#endif
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8Length(text, at);
        if (c == '\\' && !kBackslashSeparates) {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (length == 1 && (c < 0x20 || c == 0x7F)) {
            shown += Hex(c);
        } else if (length == 0) { // a byte that is not UTF-8
            shown += Hex(c);
        } else {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        ++at;
    }
    return shown;
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
#else
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{uint64_t(status.st_dev), uint64_t(status.st_ino)};
#endif
}

fs::path::string_type NameKey(const fs::path& name) {
    fs::path::string_type key = name.native();
#if defined(_WIN32)
    std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return wchar_t(std::towupper(c)); });
#endif
    return key;
}

std::vector<fs::path> ExpandWildcards(const std::vector<fs::path>& args) {
#if defined(_WIN32)
    std::vector<fs::path> expanded;
    for (const fs::path& arg : args) {
        const std::wstring last = arg.filename().native();
        if (last.find_first_of(L"*?") == std::wstring::npos) {
            expanded.push_back(arg);
            continue;
        }
        std::vector<fs::path> matches;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(arg.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") matches.push_back(arg.parent_path() / name);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        std::sort(matches.begin(), matches.end());
        if (matches.empty()) matches.push_back(arg);
        expanded.insert(expanded.end(), matches.begin(), matches.end());
    }
    return expanded;
#else
    return args;
#endif
}

} // namespace globewarp_cli
