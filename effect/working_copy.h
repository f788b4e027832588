// Large blocks: a call's pixel buffer and the literal warp's working copy,
// allocated and released per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace globewarp {

// A block of size bytes, or null. Large blocks are backed by huge pages where
// the system offers them: filling one takes far fewer page faults, and reading
// it at scattered places far fewer TLB misses.
uint8_t* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(uint8_t* block);

} // namespace globewarp
