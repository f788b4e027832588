// Writes the fuzz target's seed corpus into a directory: one small crafted
// file for each header kind, bit count and compression the BMP format knows,
// top-down and bottom-up, huge and zero sizes, pixel offsets before, inside
// and past the end of the file, and truncations at every header boundary.
//
//   make-fuzz-corpus DIR

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stores v low byte first, as BMP fields are. Neither this nor Put32 checks or grows the vector:
// the bytes from at on must exist.
void Put16(Bytes& b, std::size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The name becomes the file name, so two seeds with one name would leave a single file, the later
// one.
struct Seed {
    std::string name;
    Bytes bytes;
};

// A file with an information header of biSize bytes, a colour table for the
// low bit counts, and pixel rows of the BMP stride.
Bytes WithHeaderOfSize(uint32_t biSize, uint16_t bitCount, int32_t width, int32_t height, uint32_t compression) {
    // Four bytes for each of 2^bitCount colours: 8 bits give 4 << 8 = 1024 bytes. A bit count of 0
    // or above 8 has no table.
    const uint32_t palette = bitCount <= 8 && bitCount > 0 ? (4u << bitCount) : 0;
    const uint32_t offset = 14 + biSize + palette;
    // Rows are rounded up to whole 32-bit words: 7 pixels of 24 bits are 168 bits, (168 + 31) / 32
    // = 6 words, 24 bytes.
    const uint32_t stride = (uint32_t(bitCount) * uint32_t(std::abs(width)) + 31) / 32 * 4;
    const uint32_t block = stride * uint32_t(std::abs(height));
    // At least 54 bytes, so that the field writes below stay inside even with a short header and
    // no pixels.
    Bytes b(std::max<uint32_t>(54, offset + block), 0);
    Put16(b, 0, 0x4D42);
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, offset);
    Put32(b, 14, biSize);
    if (biSize == 12) { // OS/2 core header: 16-bit sizes, planes, bit count
        Put16(b, 18, uint16_t(width));
        Put16(b, 20, uint16_t(height));
        Put16(b, 22, 1);
        Put16(b, 24, bitCount);
    } else {
        // A negative size is stored as its two's complement, so -6 becomes FFFFFFFA.
        Put32(b, 18, uint32_t(width));
        Put32(b, 22, uint32_t(height));
        Put16(b, 26, 1);
        Put16(b, 28, bitCount);
        Put32(b, 30, compression);
        Put32(b, 34, block);
    }
    for (uint32_t i = 0; i < block; ++i) b[offset + i] = fixture::PatternByte(i);
    return b;
}

std::vector<Seed> Seeds() {
    std::vector<Seed> seeds;
    for (uint32_t biSize : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
        seeds.push_back({"header-" + std::to_string(biSize), WithHeaderOfSize(biSize, 24, 7, 5, 0)});
    for (uint16_t bits : {0, 1, 2, 4, 8, 16, 24, 32, 64})
        seeds.push_back({"bits-" + std::to_string(bits), WithHeaderOfSize(40, bits, 7, 5, 0)});
    seeds.push_back({"rle8", WithHeaderOfSize(40, 8, 6, 4, 1)});
    seeds.push_back({"rle4", WithHeaderOfSize(40, 4, 6, 4, 2)});
    seeds.push_back({"bitfields-16", WithHeaderOfSize(56, 16, 6, 4, 3)});
    seeds.push_back({"bitfields-32", WithHeaderOfSize(108, 32, 6, 4, 3)});
    Bytes jpeg = WithHeaderOfSize(40, 0, 6, 4, 4);
    jpeg.insert(jpeg.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0xFF, 0xD9});
    seeds.push_back({"embedded-jpeg", jpeg});
    Bytes png = WithHeaderOfSize(40, 0, 6, 4, 5);
    png.insert(png.end(), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0, 'I', 'E', 'N', 'D'});
    seeds.push_back({"embedded-png", png});
    seeds.push_back({"top-down", WithHeaderOfSize(40, 24, 9, -6, 0)});
    seeds.push_back({"negative-width", WithHeaderOfSize(40, 24, -9, 6, 0)});
    seeds.push_back({"square-32", WithHeaderOfSize(40, 24, 32, 32, 0)});
    seeds.push_back({"zero-width", WithHeaderOfSize(40, 24, 0, 6, 0)});
    seeds.push_back({"zero-height", WithHeaderOfSize(40, 24, 6, 0, 0)});
    seeds.push_back({"zero-width-32-late-offset", WithHeaderOfSize(108, 32, 0, 6, 3)});
    seeds.push_back({"zero-height-64-late-offset", WithHeaderOfSize(124, 64, 6, 0, 0)});
    seeds.push_back({"zero-width-int32-max-rows-32", fixture::MakeHeaders({0, 0x7FFFFFFF, 32})});
    seeds.push_back({"huge-claimed", fixture::MakeHeaders({30000, 30000})});
    seeds.push_back({"huge-overflowing", fixture::MakeHeaders({0x7FFFFFFF, 0x7FFFFFFF})});
    seeds.push_back({"int-min-width", fixture::MakeHeaders({INT32_MIN, 2})});
    seeds.push_back({"tall-thin", fixture::MakeBmp({1, 300})});
    seeds.push_back({"short-wide", fixture::MakeBmp({300, 1})});
    for (uint32_t offset : {0u, 10u, 30u, 53u, 54u, 70u, 5000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        Bytes b = fixture::MakeBmp({6, 6});
        Put32(b, 10, offset);
        seeds.push_back({"offset-" + std::to_string(offset), b});
    }
    const Bytes good = fixture::MakeBmp({5, 3});
    for (std::size_t cut : {0, 1, 2, 6, 8, 10, 13, 14, 18, 22, 26, 28, 30, 34, 38, 42, 46, 50, 53, 54, 60, 101})
        seeds.push_back({"truncated-" + std::to_string(cut), Bytes(good.begin(), good.begin() + cut)});
    return seeds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-corpus DIR\n");
        return 2;
    }
    fs::create_directories(argv[1]);
    const std::vector<Seed> seeds = Seeds();
    for (const Seed& seed : seeds) fixture::WriteBytes(fs::path(argv[1]) / (seed.name + ".bmp"), seed.bytes);
    std::printf("%zu seeds in %s\n", seeds.size(), argv[1]);
    return 0;
}
