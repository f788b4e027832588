// A host program that loads globewarp.dll as a plug-in, by its full path,
// from wherever it lies, and calls its export.
//
//   plugin-host DLL [INPUT OUTPUT]
//
// Prints "loaded" or "load failed: <error>", then, given two paths, the
// library's own line and "status <status>". Exits 0 when the DLL loaded.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY); // lines end as the library's do
    if (argc != 2 && argc != 4) {
        std::fputs("usage: plugin-host DLL [INPUT OUTPUT]\n", stderr);
        return 2;
    }
    const HMODULE library = LoadLibraryW(argv[1]);
    if (library == nullptr) {
        std::printf("load failed: %lu\n", GetLastError());
        return 1;
    }
    std::printf("loaded\n");
    if (argc == 4) {
        using GlobeWarpFunction = int32_t (*)(const wchar_t*, const wchar_t*);
        const auto warp =
            reinterpret_cast<GlobeWarpFunction>(reinterpret_cast<void*>(GetProcAddress(library, "GlobeWarp")));
        if (warp == nullptr) {
            std::printf("no GlobeWarp\n");
            return 1;
        }
        std::fflush(stdout);
        const int32_t status = warp(argv[2], argv[3]);
        std::printf("status %d\n", int(status));
    }
    std::fflush(stdout);
    return FreeLibrary(library) ? 0 : 1;
}
