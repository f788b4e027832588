// The file calls' work on paths as the system opens them (null: a path that
// names no file): a picture read, warped and written, and bytes written, both
// by the output route of files/output_file.h. Neither prints or throws; each
// returns GLOBEWARP_OK or the cause, with errno as the system set it at the
// failure (0 where no system call failed, and on success).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "bitmap/bitmap_layout.h"
#include "files/output_file.h"

// An output being made in parts: where each part goes, and what the parts
// have done so far. Counted without a lock: parts arrive from the caller's
// threads at once.
struct GlobeWarpParts {
    int descriptor = -1;     // the new file's, each part written at its offset; -1: into block
    uint8_t* block = nullptr; // the whole output in memory, written by the route once fill returns
    std::size_t size = 0;
    std::atomic<std::size_t> written{0};
    std::atomic<int> error{0}; // the system's errno for the first part that failed
};

namespace globewarp {

// How the pixels are warped.
enum class WarpMethod {
    kFast,    // the library's own: band by band into a new output where it can
    kLiteral, // the literal evaluation, on the whole picture, for timing beside the fast one
};

// rule: how a picture of more than 24 bits a pixel is warped.
int32_t WarpFileQuietly(const SystemChar* inputPath, const SystemChar* outputPath, WarpMethod method,
                        PixelRule rule);

int32_t WriteFileQuietly(const SystemChar* outputPath, const void* bytes, std::size_t size);

// The bytes made by fill in the one block it is given (see
// GlobeWarpWriteFileWith); noReplace: only a name that holds nothing is
// written.
int32_t WriteFileWithQuietly(const SystemChar* outputPath, std::size_t size, bool noReplace, GlobeWarpFill fill,
                             void* context);

// The bytes made by fill in parts (see GlobeWarpWriteFileInParts); flags as
// that call takes them, checked by the caller.
int32_t WriteFileInPartsQuietly(const SystemChar* outputPath, std::size_t size, uint32_t flags,
                                GlobeWarpFillParts fill, void* context);
#if !defined(_WIN32)
// The same for the output name in the directory open at directory.
int32_t WriteFileInPartsAtQuietly(int directory, const char* name, std::size_t size, uint32_t flags,
                                  GlobeWarpFillParts fill, void* context);
#endif

// One part of such an output: bytes, size bytes, at offset, within the
// output (checked by the caller). GLOBEWARP_OK or GLOBEWARP_OUTPUT_WRITE
// (errno), which also gives the whole write up.
int32_t WritePartOf(GlobeWarpParts* parts, std::size_t offset, const void* bytes, std::size_t size);

} // namespace globewarp
