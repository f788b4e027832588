// The exported call: read the input picture, warp it, write it, report.

#include "entry/globe_warp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

#include "bitmap/bitmap_file.h"
#include "effect/sphere_effect.h"
#include "effect/working_copy.h"
#include "entry/narrow_path.h"
#include "entry/output_file.h"
#include "entry/warp_bitmap_file.h"

namespace globewarp {
namespace {

enum class Outcome { kOk, kInputOpen, kInputRead, kUnsupported, kNoMemory, kOutputOpen, kOutputWrite };

const char* MessageFor(Outcome outcome) {
    switch (outcome) {
    case Outcome::kOk: return "Sphere effect applied and saved to output.bmp\n";
    case Outcome::kInputOpen: return "Failed to open input file.\n";
    case Outcome::kInputRead: return "Failed to read input file.\n";
    case Outcome::kUnsupported: return "Unsupported input file.\n";
    case Outcome::kNoMemory: return "Not enough memory.\n";
    case Outcome::kOutputOpen: return "Failed to open output file.\n";
    case Outcome::kOutputWrite: return "Failed to write output file.\n";
    }
    return "";
}

// One locked write and flush, so that lines of concurrent calls never mix.
void PrintLine(const char* text) {
#if defined(_WIN32)
    // The line goes out as written, a single line feed at its end, even when
    // the host's standard output is in text mode.
    _lock_file(stdout);
    std::fflush(stdout);
    const int mode = _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
    if (mode != -1) _setmode(_fileno(stdout), mode);
    _unlock_file(stdout);
#else
    const QuietWriteSignals quiet; // a standard output whose reader has gone must not end the caller
    flockfile(stdout);
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
    funlockfile(stdout);
#endif
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
    void operator()(uint8_t* block) const { FreeLargeBlock(block); }
};
using PixelBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// The input, open for reading: on Linux close-on-exec and never on a standard
// stream's descriptor.
FileHandle OpenInput(const std::optional<std::string>& name) {
    if (!name) return nullptr;
#if defined(_WIN32)
    return FileHandle(std::fopen(name->c_str(), "rb"));
#else
    const int fd = OpenAboveStandardStreams([&] { return open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return FileHandle(stream);
#endif
}

// Reads and checks the headers, then reads the pixel block into a new buffer.
// The file's length is checked before anything is allocated.
Outcome ReadInput(std::FILE* input, BitmapHeaders* headers, PixelLayout* layout, PixelBuffer* pixels) {
    if (!ReadBitmapHeaders(input, headers)) return Outcome::kInputRead;
    switch (InspectBitmap(*headers, StreamLength(input), layout)) {
    case BitmapCheck::kAccepted: break;
    case BitmapCheck::kUnsupported: return Outcome::kUnsupported;
    case BitmapCheck::kTruncated: return Outcome::kInputRead;
    }
    // An empty picture still gets a block, so that null means only "no memory".
    // Huge pages where the system gives them: reading into the block takes far
    // fewer page faults, and releasing it far less unmapping.
    pixels->reset(AllocateLargeBlock(layout->blockSize > 0 ? std::size_t(layout->blockSize) : 1));
    if (!*pixels) return Outcome::kNoMemory;
    if (!ReadPixels(input, *layout, pixels->get())) return Outcome::kInputRead;
    return Outcome::kOk;
}

// Writes the picture so that the output path holds either what it held before
// or the complete new picture.
Outcome WriteOutput(const std::optional<std::string>& name, const BitmapHeaders& headers,
                    const PixelLayout& layout, const uint8_t* pixels) {
    OutputFile output; // whatever is left of it is released on every way out
    if (!name || !OpenOutput(*name, &output)) return Outcome::kOutputOpen;
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    if (!WriteImage(output.stream, headers, layout, pixels)) return Outcome::kOutputWrite;
    return CommitOutput(&output) ? Outcome::kOk : Outcome::kOutputWrite;
}

Outcome WarpFile(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, SphereWarp warp) {
    BitmapHeaders headers;
    PixelLayout layout;
    PixelBuffer pixels;
    {
        FileHandle input = OpenInput(NarrowPath(inputPath));
        if (!input) return Outcome::kInputOpen;
        const Outcome read = ReadInput(input.get(), &headers, &layout, &pixels);
        if (read != Outcome::kOk) return read;
    } // the input is closed before the output is opened: both may name one file
    if (!warp(pixels.get(), layout.width, layout.height, layout.rowStride))
        return Outcome::kNoMemory;
    // The output path is narrowed only now, after the warp.
    return WriteOutput(NarrowPath(outputPath), headers, layout, pixels.get());
}

} // namespace

int32_t WarpBitmapFile(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, SphereWarp warp) {
    Outcome outcome;
    try {
        outcome = WarpFile(inputPath, outputPath, warp);
    } catch (...) { // only a path's allocation can throw
        outcome = Outcome::kNoMemory;
    }
    PrintLine(MessageFor(outcome));
    return outcome == Outcome::kOk ? GLOBEWARP_SUCCESS : GLOBEWARP_FAILURE;
}

} // namespace globewarp

extern "C" int32_t GlobeWarp(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath) {
    return globewarp::WarpBitmapFile(inputPath, outputPath, globewarp::ApplySphereEffect);
}
