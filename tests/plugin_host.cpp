// A host program that loads globewarp.dll as a plug-in, by its full path,
// from wherever it lies, and calls its export.
//
//   plugin-host [-u16 | -wtext | -ucrt-u16] DLL [INPUT OUTPUT]
//
// Prints "loaded" or "load failed: <error>", then, given two paths, the
// library's own line and "status <status>". Exits 0 when the DLL loaded.
// Its standard output is binary, or with -u16 or -wtext in the C runtime's
// UTF-16 text mode of that name (_O_U16TEXT, _O_WTEXT), in which a program
// writes wide text only. With -ucrt-u16 it writes as a program built on the
// universal C runtime (ucrtbase.dll) does, through that runtime's standard
// output in _O_U16TEXT: a runtime of its own, apart from the DLL's.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

bool gWide = false; // standard output takes wide text

// The universal C runtime's standard output, where the host writes through it.
struct UniversalRuntime {
    std::FILE* (*stream)(unsigned) = nullptr; // __acrt_iob_func
    int (*setMode)(int, int) = nullptr;
    int (*putWide)(const wchar_t*, std::FILE*) = nullptr;
    int (*flush)(std::FILE*) = nullptr;
} gUniversal;

bool UseUniversalRuntime() {
    const HMODULE runtime = LoadLibraryW(L"ucrtbase.dll");
    if (runtime == nullptr) return false;
    const auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); };
    gUniversal.stream = reinterpret_cast<std::FILE* (*)(unsigned)>(find("__acrt_iob_func"));
    gUniversal.setMode = reinterpret_cast<int (*)(int, int)>(find("_setmode"));
    gUniversal.putWide = reinterpret_cast<int (*)(const wchar_t*, std::FILE*)>(find("fputws"));
    gUniversal.flush = reinterpret_cast<int (*)(std::FILE*)>(find("fflush"));
    return gUniversal.stream != nullptr && gUniversal.setMode != nullptr && gUniversal.putWide != nullptr &&
           gUniversal.flush != nullptr && gUniversal.setMode(1, _O_U16TEXT) != -1;
}

void Say(const char* text) {
    if (!gWide) {
        std::fputs(text, stdout);
        return;
    }
    wchar_t wide[128] = {};
    for (std::size_t i = 0; text[i] != 0 && i + 1 < sizeof wide / sizeof wide[0]; ++i) wide[i] = wchar_t(text[i]);
    if (gUniversal.stream == nullptr) {
        std::fputws(wide, stdout);
        return;
    }
    gUniversal.putWide(wide, gUniversal.stream(1));
    gUniversal.flush(gUniversal.stream(1));
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    int mode = _O_BINARY; // lines end as the library's do
    if (argc > 1 && std::wcscmp(argv[1], L"-ucrt-u16") == 0) {
        if (!UseUniversalRuntime()) {
            std::fputs("no universal C runtime here\n", stderr);
            return 3;
        }
        gWide = true;
        --argc;
        ++argv;
    } else if (argc > 1 && (std::wcscmp(argv[1], L"-u16") == 0 || std::wcscmp(argv[1], L"-wtext") == 0)) {
        mode = std::wcscmp(argv[1], L"-u16") == 0 ? _O_U16TEXT : _O_WTEXT;
        gWide = true;
        --argc;
        ++argv;
    }
    _setmode(_fileno(stdout), mode);
    if (argc != 2 && argc != 4) {
        std::fputs("usage: plugin-host [-u16 | -wtext | -ucrt-u16] DLL [INPUT OUTPUT]\n", stderr);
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
