// A fixed set of pictures made by the tests, and the checksums of their warped
// pixel blocks as the literal evaluation gives them on x86-64, stored in the
// tree (tests/data/warp_reference.txt): every build, on every processor and
// system, must give the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fixture {

struct ReferencePicture {
    std::string name;
    int32_t biWidth, biHeight;
    uint16_t biBitCount;
};

// Every size from 1 x 1 to 40 x 40, long thin pictures both ways, odd and even
// mixes, top-down and 32-bit rows, and one of 2000 x 1500.
std::vector<ReferencePicture> ReferencePictures();

// Large pictures, whose checksums are stored after the fixed set's: 6000 x
// 6000 and two of odd, unequal sides, each with a radius past 2048, where the
// square of a pixel's offset is no longer exact in single precision. A build
// whose arithmetic differs anywhere (a reciprocal for a division, a
// reassociated sum, a fused multiply-add) gives other bytes here even where
// the fixed set's smaller pictures come out the same. Each takes seconds
// where the fixed set takes a fraction of one, so they are apart: natively
// and in the WebAssembly build, not under an emulator.
std::vector<ReferencePicture> LargeReferencePictures();

// The picture's pixel block: every pixel's bytes a mix of its x and y, so a
// pixel taken from the wrong source shows in the checksum; padding 0xC3.
std::vector<uint8_t> ReferencePixels(const ReferencePicture& picture);

int32_t ReferenceStride(const ReferencePicture& picture);

// 64-bit FNV-1a of the bytes, as 16 hexadecimal digits.
std::string Checksum(const uint8_t* bytes, std::size_t size);

// The stored checksums by picture name, of both sets; empty when the file
// cannot be read.
std::map<std::string, std::string> ReadReferenceChecksums(const std::string& path);

} // namespace fixture
