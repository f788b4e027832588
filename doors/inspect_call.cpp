// What a BMP file's headers say, for a caller deciding what to do with it.

#include "bitmap/picture_facts.h"
#include "globewarp/globe_warp.h"

extern "C" GlobeWarpStatus GlobeWarpInspect(const void* head, size_t headSize, uint64_t fileLength,
                                            GlobeWarpPictureFacts* facts) {
    return globewarp::InspectPicture(static_cast<const uint8_t*>(head), headSize, fileLength, facts);
}
