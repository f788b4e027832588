/* A program built and linked as Microsoft's tools would (clang for the MSVC
 * target, lld-link, /SAFESEH on 32-bit x86, stdcall as the default calling
 * convention there, as with /Gz), against globewarp.lib and the header, with
 * no C runtime: it exits 0 when the DLL's calls answer as documented. */
#include <globewarp/globe_warp.h>

int ProgramEntry(void) {
    const char* loaded = GlobeWarpVersionString();
    const char* header = GLOBEWARP_VERSION_STRING;
    while (*loaded != '\0' && *loaded == *header) {
        ++loaded;
        ++header;
    }
    if (*loaded != *header) return 1;
    if (GlobeWarpFile(0, 0) != GLOBEWARP_INVALID_ARGUMENT) return 2;
    return GlobeWarpStatusText(GLOBEWARP_OK)[0] == '\0' ? 3 : 0;
}
