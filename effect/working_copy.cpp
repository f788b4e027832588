#include "effect/working_copy.h"

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

#include "effect/sphere_effect.h"

namespace globewarp {

uint8_t* AllocateLargeBlock(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (size >= 4 * kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE); // advice only: failure is harmless
        return static_cast<uint8_t*>(block);
    }
#endif
    return static_cast<uint8_t*>(std::malloc(size));
}

void FreeLargeBlock(uint8_t* block) { std::free(block); }

bool WithWorkingCopy(uint8_t* pixels, int32_t width, int32_t height, int32_t rowStride, WarpRows warpRows) {
    if (width <= 0 || height <= 0) return true; // no pixel to visit
    const std::size_t size = std::size_t(height) * std::size_t(rowStride);
    uint8_t* copy = AllocateLargeBlock(size + 1);
    if (copy == nullptr) return false;
    std::memcpy(copy, pixels, size);
    copy[size] = 0;
    warpRows(pixels, copy, width, height, rowStride);
    FreeLargeBlock(copy);
    return true;
}

} // namespace globewarp
