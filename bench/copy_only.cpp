// The floor for a whole-process warp: the same file work with no warp. Reads
// the file into one heap block, copies that block into a second one, which is
// allocated the way the warp allocates its working copy, and writes the first
// block out.
//
//   copy-only INPUT OUTPUT

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effect/working_copy.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy-only INPUT OUTPUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    auto* block = static_cast<unsigned char*>(std::malloc(std::size_t(size)));
    if (block == nullptr || std::fread(block, 1, std::size_t(size), in) != std::size_t(size)) return 1;
    std::fclose(in);

    uint8_t* copy = globewarp::AllocateLargeBlock(std::size_t(size));
    if (copy == nullptr) return 1;
    std::memcpy(copy, block, std::size_t(size));

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(block, 1, std::size_t(size), out) == std::size_t(size);
    if (std::fclose(out) != 0 || !written) return 1;
    // Keep the copy observable so that it is not optimised away.
    const int check = copy[std::size_t(size) / 2];
    globewarp::FreeLargeBlock(copy);
    std::free(block);
    return check < 0;
}
