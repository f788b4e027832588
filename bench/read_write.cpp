// The floors for a whole-process warp: the same file work with no warp. Reads
// the file into one heap block and writes it out again; with --copy it also
// copies the block into a second one, allocated the way the literal warp
// allocates its working copy.
//
//   read-write [--copy] INPUT OUTPUT

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/large_block.h"

int main(int argc, char** argv) {
    const bool copy = argc == 4 && std::strcmp(argv[1], "--copy") == 0;
    if (argc != (copy ? 4 : 3)) {
        std::fprintf(stderr, "usage: read-write [--copy] INPUT OUTPUT\n");
        return 2;
    }
    const char* input = argv[argc - 2];
    const char* output = argv[argc - 1];
    std::FILE* in = std::fopen(input, "rb");
    if (in == nullptr) return 1;
    std::fseek(in, 0, SEEK_END);
    const long size = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    auto* block = static_cast<unsigned char*>(std::malloc(std::size_t(size)));
    if (block == nullptr || std::fread(block, 1, std::size_t(size), in) != std::size_t(size)) return 1;
    std::fclose(in);

    uint8_t* second = nullptr;
    if (copy) {
        second = globewarp_support::AllocateLargeBlock(std::size_t(size));
        if (second == nullptr) return 1;
        std::memcpy(second, block, std::size_t(size));
    }

    std::FILE* out = std::fopen(output, "wb");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(block, 1, std::size_t(size), out) == std::size_t(size);
    if (std::fclose(out) != 0 || !written) return 1;
    // Keep the copy observable so that it is not optimised away.
    const int check = second != nullptr ? second[std::size_t(size) / 2] : 0;
    globewarp_support::FreeLargeBlock(second);
    std::free(block);
    return check < 0;
}
