/* A program that depends on the installed library alone: its header through
 * the include path, its version macros, and every call.
 *   consumer INPUT.bmp OUTPUT.bmp   exits 0 when the picture was warped, and
 *   the calls in memory and the quiet file call gave GlobeWarp's bytes */
#include <globewarp/globe_warp.h>

#include <errno.h>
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

/* The whole file in a new block, its length in *size; null when it cannot be read. */
static unsigned char* ReadWhole(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    unsigned char* bytes = NULL;
    size_t have = 0, room = 0;
    for (;;) {
        if (have == room) {
            room = room == 0 ? 65536 : room * 2;
            unsigned char* grown = realloc(bytes, room);
            if (grown == NULL) break;
            bytes = grown;
        }
        const size_t got = fread(bytes + have, 1, room - have, file);
        have += got;
        if (got == 0) break;
    }
    fclose(file);
    *size = have;
    return bytes;
}

static int Fail(const char* what, int32_t status) {
    fprintf(stderr, "%s: %s (%s)\n", what, GlobeWarpStatusText(status), strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    printf("globewarp %s (%d.%d.%d.%d), library %s\n", GLOBEWARP_VERSION_STRING, GLOBEWARP_VERSION_MAJOR,
           GLOBEWARP_VERSION_MINOR, GLOBEWARP_VERSION_PATCH, GLOBEWARP_VERSION_TWEAK, GlobeWarpVersionString());
    if (strcmp(GlobeWarpVersionString(), GLOBEWARP_VERSION_STRING) != 0) return 1;

    GlobeWarpChar* in = Wide(argv[1]);
    GlobeWarpChar* out = Wide(argv[2]);
    const int32_t status = GlobeWarp(in, out);
    free(in);
    free(out);
    if (status != GLOBEWARP_SUCCESS) return 1;

    size_t inputSize = 0, expectedSize = 0, needed = 0, written = 0;
    unsigned char* input = ReadWhole(argv[1], &inputSize);
    unsigned char* expected = ReadWhole(argv[2], &expectedSize);
    if (input == NULL || expected == NULL) return 1;

    /* The file in memory: the size first, then the bytes. */
    int32_t result = GlobeWarpBitmap(input, inputSize, NULL, 0, &needed);
    if (result != GLOBEWARP_BUFFER_TOO_SMALL) return Fail("GlobeWarpBitmap", result);
    unsigned char* warped = malloc(needed);
    result = GlobeWarpBitmap(input, inputSize, warped, needed, &written);
    if (result != GLOBEWARP_OK) return Fail("GlobeWarpBitmap", result);
    if (written != expectedSize || memcmp(warped, expected, written) != 0) return 1;

    /* The pixel block alone, at the offset the headers give (54 here). */
    const int32_t width = (int32_t)(input[18] | input[19] << 8 | input[20] << 16 | (uint32_t)input[21] << 24);
    const int32_t height = (int32_t)(input[22] | input[23] << 8 | input[24] << 16 | (uint32_t)input[25] << 24);
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    result = GlobeWarpPixels(input + 54, width, height < 0 ? -height : height, stride);
    if (result != GLOBEWARP_OK) return Fail("GlobeWarpPixels", result);
    if (memcmp(input + 54, expected + 54, expectedSize - 54) != 0) return 1;

    /* The quiet file call, onto the output itself. */
    result = GlobeWarpFile(argv[1], argv[2]);
    if (result != GLOBEWARP_OK) return Fail("GlobeWarpFile", result);
    free(warped);
    free(expected);
    expected = ReadWhole(argv[2], &written);
    if (expected == NULL || written != expectedSize || memcmp(expected + 54, input + 54, written - 54) != 0) return 1;
    free(expected);
    free(input);
    return 0;
}
