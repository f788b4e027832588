// The file calls' work on paths as the system opens them (null: a path that
// names no file): a picture read, warped and written, and bytes written, both
// by the output route of files/output_file.h. Neither prints or throws; each
// returns GLOBEWARP_OK or the cause, with errno as the system set it at the
// failure (0 where no system call failed, and on success).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/bitmap_layout.h"
#include "files/output_file.h"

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

} // namespace globewarp
