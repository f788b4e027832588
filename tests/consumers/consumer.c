/* A program that depends on the installed library alone: its header through
 * the include path, its version macros, and one call.
 *   consumer INPUT.bmp OUTPUT.bmp   exits 0 when the picture was warped */
#include <globewarp/globe_warp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The path as UTF-16 code units (ASCII paths only, enough here). */
static GlobeWarpChar* Wide(const char* path) {
    size_t n = strlen(path);
    GlobeWarpChar* wide = malloc((n + 1) * sizeof *wide);
    for (size_t i = 0; i <= n; ++i) wide[i] = (GlobeWarpChar)(unsigned char)path[i];
    return wide;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    printf("globewarp %s (%d.%d.%d.%d)\n", GLOBEWARP_VERSION_STRING, GLOBEWARP_VERSION_MAJOR,
           GLOBEWARP_VERSION_MINOR, GLOBEWARP_VERSION_PATCH, GLOBEWARP_VERSION_TWEAK);
    GlobeWarpChar* in = Wide(argv[1]);
    GlobeWarpChar* out = Wide(argv[2]);
    const int32_t status = GlobeWarp(in, out);
    free(in);
    free(out);
    return status == GLOBEWARP_SUCCESS ? 0 : 1;
}
