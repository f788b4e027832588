// The smallest program that calls the library: warp one file in place.
#include <cstdio>

#include <globewarp/globe_warp.h>

int main() {
    const GlobeWarpChar* path = GLOBEWARP_TEXT("picture.bmp");
    const int32_t status = GlobeWarp(path, path); // prints one line itself
    if (status != GLOBEWARP_SUCCESS) {
        std::fprintf(stderr, "warp failed with status %d\n", int(status));
        return 1;
    }
    return 0;
}
