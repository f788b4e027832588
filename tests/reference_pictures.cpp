#include "reference_pictures.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

namespace fixture {

std::vector<ReferencePicture> ReferencePictures() {
    std::vector<ReferencePicture> pictures;
    auto add = [&](int32_t w, int32_t h, uint16_t bits = 24) {
        pictures.push_back({std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(bits), w, h, bits});
    };
    // Widths 1 to 40 at 24 bits meet every row padding from 0 to 3 bytes.
    for (int32_t h = 1; h <= 40; ++h)
        for (int32_t w = 1; w <= 40; ++w) add(w, h);
    for (int32_t n : {100, 1001, 4096}) {
        add(1, n);
        add(n, 1);
        add(2, n);
        add(n, 2);
    }
    for (auto [w, h] : {std::pair{101, 100}, {100, 101}, {333, 222}, {222, 333}, {255, 257}, {640, 479}}) add(w, h);
    add(64, -48); // top-down: rows in storage order all the same
    add(-63, -47);
    add(50, 40, 32);
    add(41, 33, 32);
    add(2000, 1500);
    return pictures;
}

std::vector<ReferencePicture> LargeReferencePictures() {
    std::vector<ReferencePicture> pictures;
    for (auto [w, h] : {std::pair{6000, 6000}, {6001, 4201}, {4197, 5003}})
        pictures.push_back({std::to_string(w) + "x" + std::to_string(h) + "x24", w, h, 24});
    return pictures;
}

int32_t ReferenceStride(const ReferencePicture& picture) {
    const int64_t width = picture.biWidth < 0 ? -int64_t(picture.biWidth) : picture.biWidth;
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits give (120 + 31) / 32 * 4
    // = 16 bytes.
    return int32_t((int64_t(picture.biBitCount) * width + 31) / 32 * 4);
}

std::vector<uint8_t> ReferencePixels(const ReferencePicture& picture) {
    const int32_t width = picture.biWidth < 0 ? -picture.biWidth : picture.biWidth;
    const int32_t height = picture.biHeight < 0 ? -picture.biHeight : picture.biHeight;
    const int32_t stride = ReferenceStride(picture);
    // Bytes no pixel covers keep 0xC3, so padding that gets altered changes the checksum.
    std::vector<uint8_t> pixels(std::size_t(stride) * std::size_t(height), 0xC3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Unsigned products wrap at 32 bits, so the pixels are the same on every platform.
            uint32_t v = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u;
            v ^= v >> 15;
            uint8_t* p = &pixels[std::size_t(y) * std::size_t(stride) + std::size_t(x) * 3];
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
        }
    return pixels;
}

std::string Checksum(const uint8_t* bytes, std::size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;
    // This is 64-bit FNV-1a: xor first, then multiply, so the order of the bytes matters.
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::map<std::string, std::string> ReadReferenceChecksums(const std::string& path) {
    std::map<std::string, std::string> checksums;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, checksum;
        // A line without two fields is skipped, and a repeated name keeps its last checksum. A
        // file that cannot be opened gives an empty map.
        if (fields >> name >> checksum) checksums[name] = checksum;
    }
    return checksums;
}

} // namespace fixture
