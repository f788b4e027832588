/* Prints GlobeWarpPictureFacts as this compiler lays it out, for the Python
 * package's test of its ctypes copy: "sizeof <bytes>", then one line a field,
 * "<name> <offset> <size>", in the order the header declares them. */
#include <globewarp/globe_warp.h>

#include <stddef.h>
#include <stdio.h>

#define PRINT_FIELD(name)                                                   \
    printf(#name " %zu %zu\n", offsetof(GlobeWarpPictureFacts, name), \
           sizeof(((GlobeWarpPictureFacts*)0)->name))

int main(void) {
    printf("sizeof %zu\n", sizeof(GlobeWarpPictureFacts));
    PRINT_FIELD(structSize);
    PRINT_FIELD(width);
    PRINT_FIELD(height);
    PRINT_FIELD(bitCount);
    PRINT_FIELD(topDown);
    PRINT_FIELD(compression);
    PRINT_FIELD(pixelOffset);
    PRINT_FIELD(refusal);
    PRINT_FIELD(rowStride);
    PRINT_FIELD(pixelBlockSize);
    PRINT_FIELD(fileSizeNeeded);
    PRINT_FIELD(outputSize);
    PRINT_FIELD(warnings);
    PRINT_FIELD(pixelSize);
    return 0;
}
