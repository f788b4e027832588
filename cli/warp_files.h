// The tool's two forms: one input to one output (either may be "-", a pipe),
// and a batch of inputs into a directory or in place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "formats/picture_formats.h"

namespace globewarp_cli {

struct ToolOptions {
    std::filesystem::path outputDirectory; // the batch form's -o
    bool inPlace = false;
    bool recursive = false;
    bool strict = false;    // refuse what would only be warned about
    bool quiet = false;     // nothing but errors
    bool verbose = false;   // name each file as it is done
    bool noClobber = false; // keep outputs that exist
    bool force = false;     // write a picture to a terminal all the same
    unsigned jobs = 0;      // 0: one per processor; never more than the processors
    // --format: the outputs' format; Unknown: by the output's name (one
    // file) or the input's own format (a batch).
    globewarp_formats::Format format = globewarp_formats::Format::Unknown;
    globewarp_formats::EncodeOptions encoding; // --quality
};

enum ExitStatus { kAllWarped = 0, kSomeFailed = 1, kUsageError = 2 };

// Why this build cannot read or write format, or an empty string.
std::string Unavailable(globewarp_formats::Format format);

// globewarp [options] INPUT OUTPUT: the output's format by --format or its
// name (a usage error for an extension that names none), BMP for '-', a
// name without an extension and a stream. From standard input down standard
// output, the pictures of a stream one after another (BMP files, each read
// no further than its headers say; PNG and JPEG files, each to its end).
int WarpOnePath(const std::filesystem::path& input, const std::filesystem::path& output, const ToolOptions& options);

// globewarp [options] (-o DIR | --in-place) FILE...
int WarpBatch(const std::vector<std::filesystem::path>& inputs, const ToolOptions& options);

// Prints "globewarp: PROBLEM" and the hint to --help on standard error.
int UsageError(const std::string& problem);

} // namespace globewarp_cli
