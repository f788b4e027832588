// PNG and JPEG files made by libpng and libjpeg themselves, of every kind the
// picture formats read, for their tests and the fuzz targets' seeds; and what
// the decoder must make of them, worked out from the pattern, not the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/picture_formats.h"

namespace picture_fixture {

using Bytes = std::vector<uint8_t>;

struct PngRecipe {
    int width = 13, height = 7; // odd sizes: padded rows, every interlace pass partial
    int colorType = 2;          // PNG's: 0 grey, 2 colour, 3 palette, 4 grey + alpha, 6 colour + alpha
    int bitDepth = 8;
    bool interlaced = false;
    bool transparency = false; // a tRNS chunk: palette alphas, or one transparent grey or colour
    Bytes icc;
    uint32_t xPerMetre = 0, yPerMetre = 0; // a pHYs chunk when not 0
    Bytes exif;                            // an eXIf chunk when not empty
};

Bytes MakePng(const PngRecipe& recipe);

// The picture the decoder must give for MakePng(recipe): its pixels and metadata.
globewarp_formats::Picture ExpectedPicture(const PngRecipe& recipe);

struct JpegRecipe {
    int width = 40, height = 24;
    int components = 3; // 1 grey, 3 colour, 4 CMYK
    bool ycck = false;  // 4 components stored as YCCK
    bool progressive = false;
    int quality = 95;
    bool fullChroma = true; // 4:4:4, else libjpeg's 4:2:0
    Bytes icc;
    Bytes exif; // in TIFF form; written as APP1 with its "Exif\0\0"
    uint8_t densityUnit = 0;
    uint16_t xDensity = 1, yDensity = 1;
};

Bytes MakeJpeg(const JpegRecipe& recipe);

// A JPEG decoded by libjpeg as a program would: rows top first, samples in
// grey or red, green, blue.
struct Decoded {
    int width = 0, height = 0, components = 0;
    int hSampling = 0, vSampling = 0; // the first component's sampling factors
    bool progressive = false;
    Bytes samples;
};
Decoded ReferenceDecode(const Bytes& jpeg);

// The samples the JPEG fixtures encode, rows top first, in their components' order.
Bytes JpegSourceSamples(const JpegRecipe& recipe);

// An ICC profile of size bytes (a multiple of 4, at least 144) that libpng
// takes for grey or colour pictures, its tag data a pattern seeded by seed.
Bytes MakeIccProfile(bool grey, std::size_t size, uint8_t seed);

// EXIF in TIFF form with an orientation tag, in either byte order, and
// padding bytes that make it distinctive.
Bytes MakeExif(int orientation, bool bigEndian, std::size_t padding);

// The offset of a PNG chunk's length field, for the first chunk of that
// type; 0 when there is none.
std::size_t ChunkAt(const Bytes& png, const char* type);
// The whole chunk at offset (length, type, data, CRC).
Bytes ChunkBytes(const Bytes& png, std::size_t offset);
// A chunk with its CRC computed.
Bytes MakeChunk(const char* type, const Bytes& data);

// A PNG signature and IHDR claiming width x height 8-bit colour, then a
// little pixel data and IEND, every CRC right.
Bytes PngClaiming(uint32_t width, uint32_t height);

} // namespace picture_fixture
