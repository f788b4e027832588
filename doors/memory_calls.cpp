// The warp of a pixel block, of one band of a picture and of a whole BMP file
// in memory: the same checks and the same bytes as the file call, without a
// file; and the layout of a new BMP file.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bitmap/bitmap_layout.h"
#include "core/warp_bitmap.h"
#include "doors/nearest_rounding.h"
#include "effect/sphere_effect.h"
#include "effect/sphere_map.h"
#include "effect/sphere_plan.h"
#include "globewarp/globe_warp.h"

namespace {

// Whether the blocks and sizes of a band call can be worked on.
bool BandArguments(const uint8_t* source, const uint8_t* target, int32_t width, int32_t height, int32_t rowStride,
                   int32_t pixelSize, int32_t band, int32_t bandCount) {
    const int64_t rowBytes = rowStride < 0 ? -int64_t(rowStride) : rowStride;
    return source != nullptr && target != nullptr && source != target && width >= 0 && height >= 0 &&
           pixelSize >= 1 && pixelSize <= GLOBEWARP_LARGEST_PIXEL && rowBytes >= int64_t(width) * pixelSize &&
           rowBytes <= INT32_MAX && bandCount >= 1 && band >= 0 && band < bandCount;
}

} // namespace

extern "C" GlobeWarpStatus GlobeWarpPixels(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride) {
    if (pixels == nullptr || width < 0 || height < 0 || rowStride < 0 || int64_t(rowStride) < int64_t(width) * 3)
        return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    return globewarp::ApplySphereEffect(pixels, width, height, rowStride) ? GLOBEWARP_OK : GLOBEWARP_NO_MEMORY;
}

extern "C" GlobeWarpStatus GlobeWarpBand(const uint8_t* source, uint8_t* target, int32_t width, int32_t height,
                                         int32_t rowStride, int32_t pixelSize, int32_t band, int32_t bandCount) {
    if (!BandArguments(source, target, width, height, rowStride, pixelSize, band, bandCount))
        return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    const globewarp::KeyRowRange keys = globewarp::PlanSphereBand(width, height, band, bandCount);
    globewarp::WarpSphereKeyBand(source, target, width, height, rowStride, pixelSize, keys.first, keys.count);
    return GLOBEWARP_OK;
}

extern "C" GlobeWarpStatus GlobeWarpMapSize(int32_t width, int32_t height, size_t* size) {
    if (width < 0 || height < 0 || size == nullptr) return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    *size = std::size_t(globewarp::SphereMapSize(width, height));
    return GLOBEWARP_OK;
}

extern "C" GlobeWarpStatus GlobeWarpMakeMap(int32_t width, int32_t height, void* map, size_t size) {
    if (width < 0 || height < 0 || map == nullptr) return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    if (size < globewarp::SphereMapSize(width, height)) return GLOBEWARP_BUFFER_TOO_SMALL;
    globewarp::MakeSphereMap(width, height, static_cast<uint8_t*>(map));
    return GLOBEWARP_OK;
}

extern "C" GlobeWarpStatus GlobeWarpApplyMap(const void* map, size_t mapSize, const uint8_t* source, uint8_t* target,
                                             int32_t width, int32_t height, int32_t rowStride, int32_t pixelSize,
                                             int32_t band, int32_t bandCount) {
    if (map == nullptr || !BandArguments(source, target, width, height, rowStride, pixelSize, band, bandCount))
        return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    const globewarp::KeyRowRange keys = globewarp::PlanSphereBand(width, height, band, bandCount);
    const uint8_t* bytes = static_cast<const uint8_t*>(map);
    if (!globewarp::SphereMapFits(bytes, mapSize, width, height, keys.first, keys.count))
        return GLOBEWARP_INVALID_ARGUMENT;
    globewarp::WarpSphereKeyBandByMap(bytes, source, target, width, height, rowStride, pixelSize, keys.first,
                                      keys.count);
    return GLOBEWARP_OK;
}

extern "C" GlobeWarpStatus GlobeWarpBitmap(const void* input, size_t inputSize, void* output, size_t outputCapacity,
                                           size_t* outputSize) {
    if (input == nullptr || outputSize == nullptr) return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    return globewarp::WarpBitmapBytes(static_cast<const uint8_t*>(input), inputSize, static_cast<uint8_t*>(output),
                                      outputCapacity, outputSize, globewarp::PixelRule::kWholePixels);
}

extern "C" GlobeWarpStatus GlobeWarpBitmapBand(const void* input, size_t inputSize, void* output,
                                               size_t outputCapacity, size_t* outputSize, int32_t band,
                                               int32_t bandCount) {
    if (input == nullptr || outputSize == nullptr || input == output || bandCount < 1 || band < 0 ||
        band >= bandCount)
        return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    return globewarp::WarpBitmapBand(static_cast<const uint8_t*>(input), inputSize, static_cast<uint8_t*>(output),
                                     outputCapacity, outputSize, band, bandCount);
}

extern "C" GlobeWarpStatus GlobeWarpBitmapPart(const void* input, size_t inputSize, int32_t part, int32_t partCount,
                                               void* buffer, size_t capacity, size_t* offset, size_t* length) {
    if (input == nullptr || offset == nullptr || length == nullptr || input == buffer || partCount < 1 || part < 0 ||
        part >= partCount)
        return GLOBEWARP_INVALID_ARGUMENT;
    const globewarp::NearestRounding nearest;
    return globewarp::WarpBitmapPart(static_cast<const uint8_t*>(input), inputSize, part, partCount,
                                     static_cast<uint8_t*>(buffer), capacity, offset, length);
}

extern "C" GlobeWarpStatus GlobeWarpNewBitmap(int32_t width, int32_t height, int32_t pixelSize, int32_t xPelsPerMeter,
                                              int32_t yPelsPerMeter, void* file, size_t capacity, size_t* fileSize) {
    if (width < 0 || height < 0 || pixelSize < 3 || pixelSize > 16 || fileSize == nullptr)
        return GLOBEWARP_INVALID_ARGUMENT;
    uint8_t headers[globewarp::kHeadersSize];
    globewarp::PixelLayout layout;
    if (!globewarp::NewBitmapHeaders(width, height, pixelSize, xPelsPerMeter, yPelsPerMeter, headers, &layout))
        return GLOBEWARP_UNSUPPORTED;
    *fileSize = std::size_t(globewarp::WrittenFileSize(layout));
    if (file == nullptr || capacity < *fileSize) return GLOBEWARP_BUFFER_TOO_SMALL;
    std::memcpy(file, headers, sizeof headers);
    std::memset(static_cast<uint8_t*>(file) + sizeof headers, 0, *fileSize - sizeof headers);
    return GLOBEWARP_OK;
}
