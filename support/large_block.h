// The one allocator of large blocks, for the library (a call's pixel block,
// the literal warp's working copy) and the tool (the pictures it holds):
// a block of one huge page or more is backed by huge pages where the system
// offers them, so that reading a picture into it and warping it there take
// far fewer page faults and TLB misses, and releasing it far less
// unmapping. Header-only, in a namespace of its own, as support/wtf8.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace globewarp_support {

// A block of size bytes (at least one), or null.
inline uint8_t* AllocateLargeBlock(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    // A size within a huge page of the largest would round past it to a
    // small block: such a block is asked of malloc, which refuses it.
    if (size >= kHugePage && size <= SIZE_MAX - (kHugePage - 1)) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        void* block = std::aligned_alloc(kHugePage, rounded);
        if (block != nullptr) {
            madvise(block, rounded, MADV_HUGEPAGE); // advice only: failure is harmless
            return static_cast<uint8_t*>(block);
        }
    }
#endif
    return static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
}

inline void FreeLargeBlock(void* block) { std::free(block); }

} // namespace globewarp_support
