#include "picture_bytes.h"

#include "large_block.h"

namespace globewarp_cli {

void* AllocatePictureBlock(std::size_t size) {
    void* block = globewarp_support::AllocateLargeBlock(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreePictureBlock(void* block) noexcept { globewarp_support::FreeLargeBlock(block); }

} // namespace globewarp_cli
