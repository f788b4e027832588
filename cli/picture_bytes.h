// The bytes of a picture the tool holds in memory, from its input to its
// output: one buffer, warped in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace globewarp_cli {

// A block of size bytes, on huge pages where the system offers them and the
// block is large; throws std::bad_alloc when none can be had.
void* AllocatePictureBlock(std::size_t size);
void FreePictureBlock(void* block) noexcept;

// A picture's buffer that is not zeroed as it grows (every byte is read into
// before it is used) and that a large picture gets on huge pages: reading it
// in and warping it there then take far fewer page faults.
template <class T>
struct PictureAllocator {
    using value_type = T;
    PictureAllocator() = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(AllocatePictureBlock(n * sizeof(T))); }
    void deallocate(T* block, std::size_t) noexcept { FreePictureBlock(block); }
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U; // left as it is
    }
    template <class U>
    friend bool operator==(const PictureAllocator&, const PictureAllocator<U>&) {
        return true;
    }
};

using PictureBytes = std::vector<uint8_t, PictureAllocator<uint8_t>>;

} // namespace globewarp_cli
