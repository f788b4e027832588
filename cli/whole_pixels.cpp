#include "whole_pixels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace globewarp_cli {
namespace {

constexpr int64_t kHeadersSize = 54;
constexpr int32_t kLargestPixel = 16; // the most bytes GlobeWarpRows moves as one pixel

} // namespace

int32_t WholePixelSize(const GlobeWarpPictureFacts& facts) {
    const int32_t bits = facts.bitCount;
    if (bits <= 24 || bits % 8 != 0 || bits / 8 > kLargestPixel) return 0;
    return bits / 8;
}

int32_t WarpWholePixels(const PictureBytes& file, const GlobeWarpPictureFacts& facts, PictureBytes* warped) {
    try {
        warped->resize(std::size_t(facts.outputSize));
    } catch (const std::bad_alloc&) {
        return GLOBEWARP_NO_MEMORY;
    } catch (const std::length_error&) {
        return GLOBEWARP_NO_MEMORY;
    }
    // Below an offset of 54 the block lies over the headers' tail, as in the
    // library's layout; the bytes it does not cover are the headers as read.
    const int64_t kept = std::min(std::max(int64_t(facts.pixelOffset), kHeadersSize), facts.outputSize);
    std::memcpy(warped->data(), file.data(), std::size_t(kept));
    if (facts.pixelBlockSize == 0) return GLOBEWARP_OK;
    const uint8_t* source = file.data() + facts.pixelOffset;
    uint8_t* target = warped->data() + facts.pixelOffset;
    // An accepted picture's sizes fit 32 bits.
    return GlobeWarpRows(source, target, facts.width, facts.height, int32_t(facts.rowStride), WholePixelSize(facts), 0,
                         facts.height);
}

} // namespace globewarp_cli
