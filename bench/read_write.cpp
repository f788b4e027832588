// The floor for a whole-process warp: the file read into one heap block and
// written out again, with no warp and no copy.
//
//   read-write INPUT OUTPUT

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read-write INPUT OUTPUT\n");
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
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(block, 1, std::size_t(size), out) == std::size_t(size);
    std::free(block);
    return std::fclose(out) != 0 || !written;
}
