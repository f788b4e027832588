#include "names.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#if defined(_WIN32)
#  include <windows.h>

#  include "windows_names.h"
#endif

namespace globewarp_cli {
namespace fs = std::filesystem;
namespace {

// The length of the UTF-8 sequence at text[at] that may be shown as it is,
// or 0 where it is not one (not UTF-8, a surrogate's form among it) or is
// one that could act on a terminal: a C1 control, a line or paragraph
// separator.
std::size_t ShownLength(const std::string& text, std::size_t at) {
    const Utf8Sequence sequence = DecodeUtf8(text, at, Surrogates::kRefused);
    const char32_t c = sequence.codePoint;
    if ((c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) return 0;
    return sequence.length;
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

#if defined(_WIN32)
// Looks at the last part alone, the same part ExpandWildcards expands.
bool HasWildcard(const fs::path& path) { return path.filename().native().find_first_of(L"*?") != std::wstring::npos; }

// Whether two characters of names are one as the file system compares them:
// without case, by the system's own case folding.
bool SameCharacter(wchar_t a, wchar_t b) { return a == b || CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL; }

// Whether name matches pattern, whose * stands for any characters and ?
// for one, the rest compared as the file system compares names.
bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name) {
    std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || SameCharacter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}

bool StartsWithPrefix(const std::wstring& path) {
    return path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0;
}

// The path as Windows resolves a name to open (a \\?\ path is taken as it
// is): an absolute path normalized as GetFullPathNameW does it, without
// touching the disk; a bare name without the trailing dots and spaces the
// system strips from a path's last part.
std::wstring AsResolved(const fs::path& path) {
    std::wstring text = path.native();
    if (StartsWithPrefix(text)) return text;
    if (!path.is_absolute()) {
        // 'a.bmp. ' becomes 'a.bmp'. Names made of dots alone, such as '..', are left whole.
        const std::size_t kept = text.find_last_not_of(L". ");
        if (kept != std::wstring::npos && text.find_first_not_of(L'.') != std::wstring::npos) text.resize(kept + 1);
        return text;
    }
    // The first call returns the size with the terminating null, the second the length without it.
    // On failure the unresolved text still serves as a key.
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return text;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return text;
    full.resize(length);
    return full;
}
#endif

} // namespace


std::string Shown(const fs::path& path) {
#if defined(_WIN32)
    const std::string text = Wtf8OfWide(path.native()); // an unpaired surrogate is escaped, as bytes that are not UTF-8
#else
    const std::string& text = path.native();
#endif
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = ShownLength(text, at);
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

// Two paths to one file, through links too, give equal identities. A path that cannot be examined
// gives nullopt.
std::optional<FileIdentity> IdentityOf(const fs::path& path) {
#if defined(_WIN32)
    // Access 0 asks for attributes alone, and full sharing leaves other users of the file
    // undisturbed. The backup flag lets a directory be opened.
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

ComparedName NameKey(const fs::path& name) {
#if defined(_WIN32)
    return ComparedName{AsResolved(name)};
#else
    return ComparedName{name.native()};
#endif
}

std::weak_ordering operator<=>(const ComparedName& a, const ComparedName& b) {
#if defined(_WIN32)
    // TRUE ignores case. If the call fails, none of the cases match and the plain comparison below
    // decides.
    switch (CompareStringOrdinal(a.text.c_str(), int(a.text.size()), b.text.c_str(), int(b.text.size()), TRUE)) {
    case CSTR_LESS_THAN: return std::weak_ordering::less;
    case CSTR_EQUAL: return std::weak_ordering::equivalent;
    case CSTR_GREATER_THAN: return std::weak_ordering::greater;
    }
#endif
    return a.text <=> b.text;
}

fs::path ListedName(const fs::path& path) {
#if defined(_WIN32)
    WIN32_FIND_DATAW found;
    // A pattern is not searched for, since the result would be some other file's name. For a plain
    // path the search gives the name as the disk spells it.
    const HANDLE search = HasWildcard(path) ? INVALID_HANDLE_VALUE : FindFirstFileW(path.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") return name;
    }
#endif
    return path.filename();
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
        // Every name of the directory, matched by its long name alone: the
        // system's own matching takes short names too, by which "*.bmp"
        // would match "keep.bmpold" (KEEP~1.BMP).
        std::vector<fs::path> matches;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileExW((arg.parent_path() / L"*").c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, 0);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L".." && MatchesWildcard(last, name))
                    matches.push_back(arg.parent_path() / name);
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

std::string NameRefusal(const fs::path& path) {
#if defined(_WIN32)
    switch (globewarp_support::ProblemOfWindowsPath(path.native())) {
    case globewarp_support::WindowsNameProblem::kNone: break;
    case globewarp_support::WindowsNameProblem::kDevice:
        return "a name Windows keeps for a device (CON, PRN, AUX, NUL, COM1, LPT1 and the like, with any "
               "extension): not a file (name the device alone, as NUL or \\\\.\\NUL, to mean it)";
    case globewarp_support::WindowsNameProblem::kTrailingDotOrSpace:
        return "a part of the name ends in a dot or a space, which Windows strips: it would name another file "
               "(give the full path after \\\\?\\ to mean that very name)";
    }
#else
    (void)path;
#endif
    return "";
}

std::string TwoPathWildcardProblem(const std::vector<fs::path>& args) {
#if defined(_WIN32)
    if (args.size() >= 2 && HasWildcard(args.back()))
        return "a wildcard cannot name the OUTPUT: " + Shown(args.back());
    for (const fs::path& arg : args) {
        if (!HasWildcard(arg)) continue;
        const std::size_t matches = ExpandWildcards({arg}).size();
        // One match is fine, as it becomes the INPUT; an unmatched pattern counts as one too.
        if (matches > 1)
            return Shown(arg) + " matches " + std::to_string(matches) +
                   " files: the two-path form takes one INPUT (for many files, use -o DIR or --in-place)";
    }
#else
    (void)args;
#endif
    return "";
}

} // namespace globewarp_cli
