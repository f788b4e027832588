// globewarp INPUT OUTPUT: warps one BMP file through the library's exported call.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "entry/globe_warp.h"

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

constexpr const char* kUsage =
    "Usage: globewarp INPUT OUTPUT\n"
    "Applies a sphere warp to the 24-bit BMP file INPUT and writes it to OUTPUT.\n"
    "INPUT and OUTPUT may name the same file, which is then replaced.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options: what follows is a path even if it starts with '-'\n"
    "\n"
    "Exit status: 0 when the warped picture was written, 1 when the library reported\n"
    "a failure (its message is on standard output), 2 for a usage error.\n";

#if !defined(_WIN32)
// Decodes UTF-8 into UTF-16; nothing for malformed text, which names no path
// that the library could open by the same name.
std::optional<std::u16string> Utf8ToUtf16(const char* text) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        char32_t c;
        int extra;
        if (*p < 0x80) { c = *p; extra = 0; }
        else if ((*p & 0xE0) == 0xC0) { c = *p & 0x1F; extra = 1; }
        else if ((*p & 0xF0) == 0xE0) { c = *p & 0x0F; extra = 2; }
        else if ((*p & 0xF8) == 0xF0) { c = *p & 0x07; extra = 3; }
        else return std::nullopt;
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (*p & 0x3F);
        }
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c < 0x10000) {
            out.push_back(char16_t(c));
        } else {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}
#endif

int UsageError(const char* problem) {
    std::fprintf(stderr, "globewarp: %s\n%s", problem, kUsage);
    return 2;
}

bool Is(const std::u16string& arg, const char16_t* a, const char16_t* b = nullptr) {
    return arg == a || (b != nullptr && arg == b);
}

// The tool, on its arguments as UTF-16; an unset argument is one that was not
// valid text, which names no path the library could open by the same name.
int Run(const std::vector<std::optional<std::u16string>>& args) {
    std::vector<std::optional<std::u16string>> paths;
    bool optionsEnded = false;
    for (const std::optional<std::u16string>& arg : args) {
        if (!optionsEnded && arg && arg->size() > 1 && (*arg)[0] == u'-') {
            if (Is(*arg, u"--")) {
                optionsEnded = true;
            } else if (Is(*arg, u"-h", u"--help")) {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (Is(*arg, u"-V", u"--version")) {
                std::printf("globewarp %s\n", GLOBEWARP_VERSION_STRING);
                return 0;
            } else {
                std::string problem = "unknown option ";
                for (char16_t c : *arg) problem.push_back(c < 0x80 ? char(c) : '?');
                return UsageError(problem.c_str());
            }
            continue;
        }
        if (paths.size() == 2) return UsageError("too many arguments");
        paths.push_back(arg);
    }
    if (paths.size() < 2) return UsageError("expected an INPUT and an OUTPUT path");
    if (!paths[0] || !paths[1]) return UsageError("a path is not valid UTF-8");
    // char16_t and, on Windows, wchar_t are both 16-bit UTF-16 code units.
    const auto* in = reinterpret_cast<const GlobeWarpChar*>(paths[0]->c_str());
    const auto* out = reinterpret_cast<const GlobeWarpChar*>(paths[1]->c_str());
    return GlobeWarp(in, out) == GLOBEWARP_SUCCESS ? 0 : 1;
}

} // namespace

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16 already. Output goes out byte for
// byte, as on other systems.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::optional<std::u16string>> args;
    for (int i = 1; i < argc; ++i) {
        std::u16string arg;
        for (const wchar_t* p = argv[i]; *p != 0; ++p) arg.push_back(char16_t(*p));
        args.push_back(arg);
    }
    return Run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::optional<std::u16string>> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
    return Run(args);
}
#endif
