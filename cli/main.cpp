// globewarp INPUT OUTPUT: warps one BMP file through the library's exported call.

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "entry/globe_warp.h"

namespace {

constexpr const char* kVersion = "1.0.0.1";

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

int UsageError(const char* problem) {
    std::fprintf(stderr, "globewarp: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* paths[2];
    int count = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
                std::printf("globewarp %s\n", kVersion);
                return 0;
            } else {
                return UsageError((std::string("unknown option ") + arg).c_str());
            }
            continue;
        }
        if (count == 2) return UsageError("too many arguments");
        paths[count++] = arg;
    }
    if (count < 2) return UsageError("expected an INPUT and an OUTPUT path");

    const std::optional<std::u16string> input = Utf8ToUtf16(paths[0]);
    const std::optional<std::u16string> output = Utf8ToUtf16(paths[1]);
    if (!input || !output) return UsageError("a path is not valid UTF-8");
    // char16_t and, on Windows, wchar_t are both 16-bit UTF-16 code units.
    const auto* in = reinterpret_cast<const GlobeWarpChar*>(input->c_str());
    const auto* out = reinterpret_cast<const GlobeWarpChar*>(output->c_str());
    return GlobeWarp(in, out) == GLOBEWARP_SUCCESS ? 0 : 1;
}
