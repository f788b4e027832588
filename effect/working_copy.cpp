/*
 * Hands out uninitialised heap blocks, on Linux aligned to 2 MiB once they reach 8 MiB, which the
 * caller must release.
 */
#include "effect/working_copy.h"

#include <cstdlib>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace globewarp {

uint8_t* AllocateLargeBlock(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (size >= 4 * kHugePage) {
        // Rounded up because aligned_alloc expects a multiple of the alignment: 9 MiB becomes 10
        // MiB.
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE); // advice only: failure is harmless
        return static_cast<uint8_t*>(block);
    }
#endif
    return static_cast<uint8_t*>(std::malloc(size));
}

// One free serves both aligned_alloc and malloc blocks, and null.
void FreeLargeBlock(uint8_t* block) { std::free(block); }

} // namespace globewarp
