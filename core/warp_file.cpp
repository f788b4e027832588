// The exported call: read the input picture, warp it, write it, report.

#include "globewarp/globe_warp.h"

#include <algorithm>
#include <cerrno>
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
#  include "core/narrow_path.h"
#endif
#include "files/output_file.h"
#include "core/warp_file.h"

namespace globewarp {
namespace {

// The call's result: a status and, where the system refused something, the
// errno it gave then (0 otherwise), kept across the clean-up that follows.
struct Result {
    int32_t status;
    int error;
};

Result Done(int32_t status) { return {status, status == GLOBEWARP_OK ? 0 : LastSystemError()}; }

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
FileHandle OpenInput(const SystemChar* path) {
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
    const int fd = OpenAboveStandardStreams([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return FileHandle(stream);
#endif
}

// Reads and checks the headers, then allocates the pixel block. The file's
// length is checked before anything is allocated.
int32_t ReadHeaders(std::FILE* input, BitmapHeaders* headers, PixelLayout* layout, PixelBuffer* pixels) {
    if (!ReadBitmapHeaders(input, headers)) return GLOBEWARP_INPUT_READ;
    switch (InspectBitmap(*headers, StreamLength(input), layout)) {
    case BitmapCheck::kAccepted: break;
    case BitmapCheck::kTruncated: return GLOBEWARP_INPUT_READ;
    default: return GLOBEWARP_UNSUPPORTED;
    }
    // An empty picture still gets a block, so that null means only "no memory".
    // Huge pages where the system gives them: reading into the block takes far
    // fewer page faults, and releasing it far less unmapping.
    pixels->reset(AllocateLargeBlock(layout->blockSize > 0 ? std::size_t(layout->blockSize) : 1));
    return *pixels ? GLOBEWARP_OK : GLOBEWARP_NO_MEMORY;
}

// Writes the whole picture by the prepared route, so that the output path
// holds either what it held before or the complete new picture.
int32_t WriteOutput(OutputRoute route, OutputFile* output, const BitmapHeaders& headers, const PixelLayout& layout,
                    const uint8_t* pixels) {
    return WriteByRoute(route, output, WrittenFileSize(layout),
                        [&](std::FILE* stream) { return WriteImage(stream, headers, layout, pixels); });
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
int32_t WarpBandByBand(std::FILE* input, std::FILE* output, const BitmapHeaders& headers, const PixelLayout& layout,
                       uint8_t* pixels, uint8_t* buffers) {
    if (!WriteBitmapHeaders(output, headers)) return GLOBEWARP_OUTPUT_WRITE;
    const int32_t h = layout.height, keyRows = SphereKeyRows(h), bandRows = BandRows(layout);
    const std::size_t stride = std::size_t(layout.rowStride);
    uint8_t* keyBand = buffers;
    uint8_t* mirrorBand = buffers + std::size_t(bandRows) * stride;
    const SphereRowSource source{pixels, layout.width, h, layout.rowStride, BestSphereKernel()};
    RowsRead read{0, h};
    for (int32_t y0 = 0; y0 < keyRows; y0 += bandRows) {
        const int32_t y1 = std::min(y0 + bandRows, keyRows);
        if (!ReadRowsUpTo(input, layout, pixels, y1, h - y1, &read)) return GLOBEWARP_INPUT_READ;
        const int32_t mirrorFirst = h - y1 + 1; // the mirror row of y1 - 1, the band's first
        for (int32_t y = y0; y < y1; ++y)
            WarpSphereRowPair(source, y, keyBand + std::size_t(y - y0) * stride,
                              mirrorBand + std::size_t(h - y - mirrorFirst) * stride);
        if (!WritePixelRows(output, layout, y0, y1 - y0, keyBand)) return GLOBEWARP_OUTPUT_WRITE;
        // The mirror rows that exist: those past the last key row.
        const int32_t first = std::max(mirrorFirst, keyRows), last = std::min(h - y0, h - 1);
        if (first <= last &&
            !WritePixelRows(output, layout, first, last - first + 1,
                            mirrorBand + std::size_t(first - mirrorFirst) * stride))
            return GLOBEWARP_OUTPUT_WRITE;
    }
    return std::fflush(output) == 0 ? GLOBEWARP_OK : GLOBEWARP_OUTPUT_WRITE;
}

struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};

// The whole call band by band, where the output is a new file (so neither
// the input nor the old output is touched until the rename). Nothing when the
// picture or the output needs the whole picture read first: the band buffers
// cannot be had (the route is then still open), or the output is written in
// place and may be the input (route says so).
std::optional<int32_t> WarpByBands(FileHandle* input, const SystemChar* outputPath, const BitmapHeaders& headers,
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
        return ReadPixels(input->get(), layout, pixels) ? GLOBEWARP_OUTPUT_OPEN : GLOBEWARP_INPUT_READ;
    }
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    const int32_t warped = WarpBandByBand(input->get(), output->stream, headers, layout, pixels, buffers.get());
    if (warped != GLOBEWARP_OK) return warped;
    input->reset(); // every row is read; an input that is the output itself must be closed to be replaced
    return CommitStatus(output);
}

// Reads, warps and writes. Every failure's errno is taken where it happens,
// before the clean-up of what the call held can change it.
Result WarpFile(const SystemChar* inputPath, const SystemChar* outputPath, SphereWarp warp) {
    BitmapHeaders headers;
    PixelLayout layout;
    PixelBuffer pixels;
    OutputFile output;                // whatever is left of it is released on every way out
    std::optional<OutputRoute> route; // decided once
    {
        FileHandle input = OpenInput(inputPath);
        if (!input) return Done(GLOBEWARP_INPUT_OPEN);
        const int32_t read = ReadHeaders(input.get(), &headers, &layout, &pixels);
        if (read != GLOBEWARP_OK) return Done(read);
        // The fast warp goes band by band where it can; its bytes are the same.
        if (warp == ApplySphereEffect) {
            const std::optional<int32_t> banded =
                WarpByBands(&input, outputPath, headers, layout, pixels.get(), &output, &route);
            if (banded) return Done(*banded);
        }
        if (!ReadPixels(input.get(), layout, pixels.get())) return Done(GLOBEWARP_INPUT_READ);
    } // the input is closed before the output is opened: both may name one file
    if (!warp(pixels.get(), layout.width, layout.height, layout.rowStride)) return Done(GLOBEWARP_NO_MEMORY);
    // Unless the banded route decided it, the output is looked at only now, after the warp.
    if (!route) route = PrepareOutput(outputPath, &output);
    return Done(WriteOutput(*route, &output, headers, layout, pixels.get()));
}

// The call on system paths, printing nothing; errno as the failure left it.
int32_t WarpFileQuietly(const SystemChar* inputPath, const SystemChar* outputPath, SphereWarp warp) {
    ClearSystemError();
    Result result;
    try {
        result = WarpFile(inputPath, outputPath, warp);
    } catch (...) { // only a path's allocation can throw
        result = {GLOBEWARP_NO_MEMORY, ENOMEM};
    }
    errno = result.error;
    return result.status;
}

// A path GlobeWarp takes, as its system opens it; none where it names no file.
std::optional<SystemPath> SystemPathOf(const GlobeWarpChar* path) {
    if (path == nullptr) return std::nullopt;
#if defined(_WIN32)
    return SystemPath(path);
#else
    return NarrowPath(path);
#endif
}

// A path GlobeWarpFile takes, likewise: on Windows UTF-8, opened by its
// UTF-16 form; none for text that is not UTF-8.
std::optional<SystemPath> SystemPathOf(const char* path) {
    if (path == nullptr) return std::nullopt;
#if defined(_WIN32)
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (units <= 0) return std::nullopt;
    SystemPath wide(std::size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), units);
    wide.resize(std::size_t(units) - 1);
    return wide;
#else
    return SystemPath(path);
#endif
}

const SystemChar* NameOrNull(const std::optional<SystemPath>& path) { return path ? path->c_str() : nullptr; }

} // namespace

int32_t WarpBitmapFile(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, SphereWarp warp) {
    int32_t status = GLOBEWARP_NO_MEMORY;
    try {
        const std::optional<SystemPath> input = SystemPathOf(inputPath), output = SystemPathOf(outputPath);
        status = WarpFileQuietly(NameOrNull(input), NameOrNull(output), warp);
    } catch (...) { // only a path's allocation can throw
    }
    char line[80]; // the longest text and its line feed, with room to spare; no allocation can fail here
    std::snprintf(line, sizeof line, "%s\n",
                  status == GLOBEWARP_OK ? "Sphere effect applied and saved to output.bmp" : GlobeWarpStatusText(status));
    PrintLine(line);
    return status == GLOBEWARP_OK ? GLOBEWARP_SUCCESS : GLOBEWARP_FAILURE;
}

} // namespace globewarp

extern "C" int32_t GlobeWarp(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath) {
    return globewarp::WarpBitmapFile(inputPath, outputPath, globewarp::ApplySphereEffect);
}

extern "C" GlobeWarpStatus GlobeWarpFile(const char* inputPath, const char* outputPath) {
    if (inputPath == nullptr || outputPath == nullptr) {
        errno = EINVAL;
        return GLOBEWARP_INVALID_ARGUMENT;
    }
    try {
        const std::optional<globewarp::SystemPath> input = globewarp::SystemPathOf(inputPath);
        const std::optional<globewarp::SystemPath> output = globewarp::SystemPathOf(outputPath);
        const int32_t status = globewarp::WarpFileQuietly(globewarp::NameOrNull(input), globewarp::NameOrNull(output),
                                                          globewarp::ApplySphereEffect);
        // A name that is not UTF-8 names no file on Windows.
        if ((status == GLOBEWARP_INPUT_OPEN && !input) || (status == GLOBEWARP_OUTPUT_OPEN && !output)) errno = EILSEQ;
        return GlobeWarpStatus(status);
    } catch (...) {
        errno = ENOMEM;
        return GLOBEWARP_NO_MEMORY;
    }
}

extern "C" GlobeWarpStatus GlobeWarpWriteFile(const char* outputPath, const void* bytes, size_t size) {
    if (outputPath == nullptr || (bytes == nullptr && size > 0) || size > size_t(INT64_MAX)) {
        errno = EINVAL;
        return GLOBEWARP_INVALID_ARGUMENT;
    }
    globewarp::ClearSystemError();
    try {
        const std::optional<globewarp::SystemPath> output = globewarp::SystemPathOf(outputPath);
        int error = 0;
        int32_t status;
        {
            globewarp::OutputFile file; // released before errno is given back
            status = globewarp::WriteByRoute(
                globewarp::PrepareOutput(globewarp::NameOrNull(output), &file), &file, int64_t(size),
                [&](std::FILE* stream) {
                    return std::fwrite(bytes, 1, size, stream) == size && std::fflush(stream) == 0;
                });
            error = globewarp::LastSystemError();
        }
        errno = status == GLOBEWARP_OK ? 0 : (!output ? EILSEQ : error);
        return GlobeWarpStatus(status);
    } catch (...) {
        errno = ENOMEM;
        return GLOBEWARP_NO_MEMORY;
    }
}
