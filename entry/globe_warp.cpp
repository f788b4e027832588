// The exported call: read the input picture, warp it, write it, report.

#include "entry/globe_warp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#if defined(_WIN32)
#  include <io.h>
#  if !defined(NOMINMAX)
#    define NOMINMAX // std::min and std::max, not the system's macros
#  endif
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include "bitmap/bitmap_file.h"
#include "effect/sphere_effect.h"
#include "effect/working_copy.h"
#if !defined(_WIN32)
#  include "entry/narrow_path.h"
#endif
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
// stream's descriptor; on Windows by its UTF-16 name, not inherited, and
// letting the output be replaced when it is the same file.
FileHandle OpenInput(const GlobeWarpChar* path) {
    if (path == nullptr) return nullptr;
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(intptr_t(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) _close(fd);
    return FileHandle(stream);
#else
    const std::optional<std::string> name = NarrowPath(path);
    if (!name) return nullptr;
    const int fd = OpenAboveStandardStreams([&] { return open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return FileHandle(stream);
#endif
}

// Reads and checks the headers, then allocates the pixel block. The file's
// length is checked before anything is allocated.
Outcome ReadHeaders(std::FILE* input, BitmapHeaders* headers, PixelLayout* layout, PixelBuffer* pixels) {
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
    return *pixels ? Outcome::kOk : Outcome::kNoMemory;
}

Outcome CommitOutcome(OutputFile* output) {
    switch (CommitOutput(output)) {
    case Committed::kDone: return Outcome::kOk;
    case Committed::kOutputChanged: return Outcome::kOutputOpen; // another file is there now: it is left alone
    case Committed::kFailed: break;
    }
    return Outcome::kOutputWrite;
}

// Writes the whole picture by the prepared route, so that the output path
// holds either what it held before or the complete new picture.
Outcome WriteOutput(OutputRoute route, OutputFile* output, const BitmapHeaders& headers, const PixelLayout& layout,
                    const uint8_t* pixels) {
    if (route == OutputRoute::kRefused || (route == OutputRoute::kInPlace && !OpenPreparedInPlace(output)))
        return Outcome::kOutputOpen;
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    if (!ReserveRoom(output, WrittenFileSize(layout)) || !WriteImage(output->stream, headers, layout, pixels))
        return Outcome::kOutputWrite;
    return CommitOutcome(output);
}

// Rows of the pixel block read so far: [0, front) and [back, height).
struct RowsRead {
    int32_t front, back;
};

// Reads whatever is not yet read of rows [0, through) and [from, height).
bool ReadRowsUpTo(std::FILE* input, const PixelLayout& layout, uint8_t* pixels, int32_t through, int32_t from,
                  RowsRead* read) {
    const int32_t frontEnd = std::min(through, read->back);
    if (frontEnd > read->front) {
        if (!ReadPixelRows(input, layout, read->front, frontEnd - read->front, pixels)) return false;
        read->front = frontEnd;
    }
    const int32_t backStart = std::max(from, read->front);
    if (backStart < read->back) {
        if (!ReadPixelRows(input, layout, backStart, read->back - backStart, pixels)) return false;
        read->back = backStart;
    }
    return true;
}

// Bytes of one band buffer: the band's rows stay in the processor's cache
// between the warp that writes them and the write that takes them.
constexpr int32_t kBandBytes = 256 * 1024;

int32_t BandRows(const PixelLayout& layout) {
    const int32_t rows = kBandBytes / layout.rowStride;
    return std::clamp(rows, 1, SphereKeyRows(layout.height));
}

// Warps the picture band by band from the outside in: key rows y0 .. y1 - 1
// go to one buffer and their mirror rows to another. Key row y reads only
// rows <= y and its mirror row h - y only rows >= h - y - 1, so the input is
// read from both ends inward, a band's worth ahead of the warp, and each
// band's sources are among the rows read last. Every row is written at its
// place in the file.
Outcome WarpBandByBand(std::FILE* input, std::FILE* output, const BitmapHeaders& headers, const PixelLayout& layout,
                       uint8_t* pixels, uint8_t* buffers) {
    if (!WriteBitmapHeaders(output, headers)) return Outcome::kOutputWrite;
    const int32_t h = layout.height, keyRows = SphereKeyRows(h), bandRows = BandRows(layout);
    const std::size_t stride = std::size_t(layout.rowStride);
    uint8_t* keyBand = buffers;
    uint8_t* mirrorBand = buffers + std::size_t(bandRows) * stride;
    const SphereRowSource source{pixels, layout.width, h, layout.rowStride, BestSphereKernel()};
    RowsRead read{0, h};
    for (int32_t y0 = 0; y0 < keyRows; y0 += bandRows) {
        const int32_t y1 = std::min(y0 + bandRows, keyRows);
        if (!ReadRowsUpTo(input, layout, pixels, y1, h - y1, &read)) return Outcome::kInputRead;
        const int32_t mirrorFirst = h - y1 + 1; // the mirror row of y1 - 1, the band's first
        for (int32_t y = y0; y < y1; ++y)
            WarpSphereRowPair(source, y, keyBand + std::size_t(y - y0) * stride,
                              mirrorBand + std::size_t(h - y - mirrorFirst) * stride);
        if (!WritePixelRows(output, layout, y0, y1 - y0, keyBand)) return Outcome::kOutputWrite;
        // The mirror rows that exist: those past the last key row.
        const int32_t first = std::max(mirrorFirst, keyRows), last = std::min(h - y0, h - 1);
        if (first <= last &&
            !WritePixelRows(output, layout, first, last - first + 1,
                            mirrorBand + std::size_t(first - mirrorFirst) * stride))
            return Outcome::kOutputWrite;
    }
    return std::fflush(output) == 0 ? Outcome::kOk : Outcome::kOutputWrite;
}

struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};

// The whole call band by band, where the output is a new file (so neither
// the input nor the old output is touched until the rename). Nothing when the
// picture or the output needs the whole picture read first: the band buffers
// cannot be had (the route is then still open), or the output is written in
// place and may be the input (route says so).
std::optional<Outcome> WarpByBands(FileHandle* input, const GlobeWarpChar* outputPath, const BitmapHeaders& headers,
                                   const PixelLayout& layout, uint8_t* pixels, OutputFile* output,
                                   std::optional<OutputRoute>* route) {
    if (layout.blockSize <= 0 || !SphereWarpsByRows(layout.width, layout.height)) return std::nullopt;
    const std::unique_ptr<uint8_t, FreeBlock> buffers(
        static_cast<uint8_t*>(std::malloc(2 * std::size_t(BandRows(layout)) * std::size_t(layout.rowStride))));
    if (!buffers) return std::nullopt;
    *route = PrepareOutput(outputPath, output);
    switch (**route) {
    case OutputRoute::kNewFile: break;
    case OutputRoute::kInPlace: return std::nullopt;
    case OutputRoute::kRefused: // the input's own failure is told first
        return ReadPixels(input->get(), layout, pixels) ? Outcome::kOutputOpen : Outcome::kInputRead;
    }
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    const Outcome warped = WarpBandByBand(input->get(), output->stream, headers, layout, pixels, buffers.get());
    if (warped != Outcome::kOk) return warped;
    input->reset(); // every row is read; an input that is the output itself must be closed to be replaced
    return CommitOutcome(output);
}

Outcome WarpFile(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, SphereWarp warp) {
    BitmapHeaders headers;
    PixelLayout layout;
    PixelBuffer pixels;
    OutputFile output;                // whatever is left of it is released on every way out
    std::optional<OutputRoute> route; // decided once
    {
        FileHandle input = OpenInput(inputPath);
        if (!input) return Outcome::kInputOpen;
        const Outcome read = ReadHeaders(input.get(), &headers, &layout, &pixels);
        if (read != Outcome::kOk) return read;
        // The fast warp goes band by band where it can; its bytes are the same.
        if (warp == ApplySphereEffect) {
            const std::optional<Outcome> banded =
                WarpByBands(&input, outputPath, headers, layout, pixels.get(), &output, &route);
            if (banded) return *banded;
        }
        if (!ReadPixels(input.get(), layout, pixels.get())) return Outcome::kInputRead;
    } // the input is closed before the output is opened: both may name one file
    if (!warp(pixels.get(), layout.width, layout.height, layout.rowStride))
        return Outcome::kNoMemory;
    // Unless the banded route decided it, the output is looked at only now, after the warp.
    if (!route) route = PrepareOutput(outputPath, &output);
    return WriteOutput(*route, &output, headers, layout, pixels.get());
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
