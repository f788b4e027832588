/* A consumer's shared object that calls the library: it exports its own call
 * and nothing of the library's, shared or static. */
#include <globewarp/globe_warp.h>
#include <string.h>

__attribute__((visibility("default"))) int PluginWarpsAndMatchesTheVersion(uint8_t* pixels, int32_t width,
                                                                           int32_t height) {
    /* Every call referenced, so that a static library gives all its objects. */
    if (GlobeWarpPixels(pixels, width, height, width * 3) != GLOBEWARP_OK ||
        GlobeWarpBitmap(NULL, 0, NULL, 0, NULL) != GLOBEWARP_INVALID_ARGUMENT ||
        GlobeWarpFile(NULL, NULL) != GLOBEWARP_INVALID_ARGUMENT || GlobeWarp(NULL, NULL) != GLOBEWARP_FAILURE ||
        GlobeWarpStatusText(GLOBEWARP_OK) == NULL)
        return 0;
    return strcmp(GlobeWarpVersionString(), GLOBEWARP_VERSION_STRING) == 0;
}
