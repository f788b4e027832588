// A host program that loads globewarp.dll as a plug-in, by its full path,
// from wherever it lies, and calls its export.
//
//   plugin-host [-u16 | -wtext] DLL [INPUT OUTPUT]
//
// Prints "loaded" or "load failed: <error>", then, given two paths, the
// library's own line and "status <status>". Exits 0 when the DLL loaded.
// Its standard output is binary, or with -u16 or -wtext in the C runtime's
// UTF-16 text mode of that name (_O_U16TEXT, _O_WTEXT), in which a program
// writes wide text only.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

bool gWide = false; // standard output takes wide text

void Say(const char* text) {
    if (!gWide) {
        std::fputs(text, stdout);
        return;
    }
    wchar_t wide[128] = {};
    for (std::size_t i = 0; text[i] != 0 && i + 1 < sizeof wide / sizeof wide[0]; ++i) wide[i] = wchar_t(text[i]);
    std::fputws(wide, stdout);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int mode = _O_BINARY; // lines end as the library's do
    if (argc > 1 && (std::wcscmp(argv[1], L"-u16") == 0 || std::wcscmp(argv[1], L"-wtext") == 0)) {
        mode = std::wcscmp(argv[1], L"-u16") == 0 ? _O_U16TEXT : _O_WTEXT;
        gWide = true;
        --argc;
        ++argv;
    }
    _setmode(_fileno(stdout), mode);
    if (argc != 2 && argc != 4) {
        std::fputs("usage: plugin-host [-u16 | -wtext] DLL [INPUT OUTPUT]\n", stderr);
        return 2;
    }
    char line[64];
    const HMODULE library = LoadLibraryW(argv[1]);
    if (library == nullptr) {
        std::snprintf(line, sizeof line, "load failed: %lu\n", GetLastError());
        Say(line);
        return 1;
    }
    Say("loaded\n");
    if (argc == 4) {
        using GlobeWarpFunction = int32_t (*)(const wchar_t*, const wchar_t*);
        const auto warp =
            reinterpret_cast<GlobeWarpFunction>(reinterpret_cast<void*>(GetProcAddress(library, "GlobeWarp")));
        if (warp == nullptr) {
            Say("no GlobeWarp\n");
            return 1;
        }
        std::fflush(stdout);
        const int32_t status = warp(argv[2], argv[3]);
        std::snprintf(line, sizeof line, "status %d\n", int(status));
        Say(line);
    }
    std::fflush(stdout);
    return FreeLibrary(library) ? 0 : 1;
}
