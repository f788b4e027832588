// Reading the headers and pixel rows of a BMP file, and writing them back.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap_headers.h"

namespace globewarp {

// Reads the 54 header bytes from the start of the stream, with no seek before
// them. False when the stream holds fewer.
bool ReadBitmapHeaders(std::FILE* input, BitmapHeaders* headers);

// The stream's length in bytes, or -1 when it cannot be told (a pipe, say).
int64_t StreamLength(std::FILE* input);

// Seeks to the pixel offset and reads the whole pixel block into pixels,
// which holds layout.blockSize bytes. False unless every byte was read.
bool ReadPixels(std::FILE* input, const PixelLayout& layout, uint8_t* pixels);

// Reads size bytes from offset on into data. False unless every byte was read.
bool ReadBytesAt(std::FILE* input, int64_t offset, std::size_t size, uint8_t* data);

// Parts of the pixel block, for a caller that reads or writes it in pieces
// (seekable streams only): rows firstRow .. firstRow + rows - 1, at their
// place in the file. ReadPixelRows puts them at their place in pixels, which
// holds the whole block; WritePixelRows takes them from data. False unless
// every byte was read or written.
bool ReadPixelRows(std::FILE* input, const PixelLayout& layout, int32_t firstRow, int32_t rows, uint8_t* pixels);
bool WritePixelRows(std::FILE* output, const PixelLayout& layout, int32_t firstRow, int32_t rows,
                    const uint8_t* data);

// Writes the 54 header bytes, byte for byte.
bool WriteBitmapHeaders(std::FILE* output, const BitmapHeaders& headers);

// Writes the headers byte for byte, zeros up to the pixel offset (or, for an
// offset inside the headers, seeks back to it) and the pixel block, then
// flushes. False if any of these failed. The caller closes
// the stream and must check that close too.
bool WriteImage(std::FILE* output, const BitmapHeaders& headers, const PixelLayout& layout,
                const uint8_t* pixels);

} // namespace globewarp
