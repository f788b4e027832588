// Pictures in PNG and JPEG files, and BMP pictures written as those: decoded
// by the picture formats, warped by the library's band call with every pixel
// moved whole, and encoded into the output's format.
#pragma once

#include <string>
#include <vector>

#include "formats/picture_formats.h"
#include "memory_budget.h"
#include "picture_bytes.h"

namespace globewarp_cli {

// The extension a batch gives an output of format: ".bmp", ".png", ".jpg".
const char* ExtensionOf(globewarp_formats::Format format);

// Replaces file, a PNG or JPEG file, with the file of its warped picture in
// format target, metadata kept as far as target holds it; what it could not
// hold goes into warnings. Returns the reason it failed, or an empty string
// (file then holds the new file). A large picture is shared among up to
// processors threads. The job's claim on memory is taken once the picture's
// headers are read, before it is decoded.
std::string WarpCodedPicture(PictureBytes* file, globewarp_formats::Format target,
                             const globewarp_formats::EncodeOptions& options, unsigned processors, MemoryClaim* claim,
                             std::vector<std::string>* warnings);

// Replaces file, a warped 24-bit BMP file, with the same picture in format
// target. Returns the reason it failed, or an empty string.
std::string EncodeWarpedBmp(PictureBytes* file, globewarp_formats::Format target,
                            const globewarp_formats::EncodeOptions& options, std::vector<std::string>* warnings);

} // namespace globewarp_cli
