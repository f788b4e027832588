#include "picture_bytes.h"

#include <cstdlib>

#if defined(__linux__)
#  include <sys/mman.h>
#endif

namespace globewarp_cli {

void* AllocatePictureBlock(std::size_t size) {
    void* block = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The tool's one threshold: a block of one huge page or more. The tool
    // reads a large input into its block on threads and warps from it, and
    // for its pictures of a few megabytes (a million pixels is 3 MB) huge
    // pages from the first one make the run about a quarter quicker than the
    // library's own threshold of four (effect/working_copy.cpp), which the
    // tool cannot link: it is a consumer of the public calls alone.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (size >= kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        block = std::aligned_alloc(kHugePage, rounded);
        if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE); // advice only: failure is harmless
    }
#endif
    if (block == nullptr) block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreePictureBlock(void* block) noexcept { std::free(block); }

} // namespace globewarp_cli
