// The file job behind GlobeWarp and GlobeWarpFile, as one straight run: open
// the input, inspect it, choose the output's route once, warp and write,
// commit. And the bytes of GlobeWarpWriteFile and GlobeWarpWriteFileWith,
// written by the same route.

#include "core/warp_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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
#include "bitmap/bitmap_layout.h"
#include "core/warp_bitmap.h"
#include "effect/sphere_effect.h"
#include "support/large_block.h"

namespace globewarp {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
    void operator()(uint8_t* block) const { globewarp_support::FreeLargeBlock(block); }
};
using PixelBuffer = std::unique_ptr<uint8_t[], FreeDeleter>;

struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
using BandBuffers = std::unique_ptr<uint8_t, FreeBlock>;

// How the picture goes from the input to the output.
enum class Run {
    // Band by band from the outside in, each band written as soon as it is
    // warped, into a new file (so that neither the input nor the old output is
    // touched until the rename). Where the output turns out to be written in
    // place, and so may be the input, or the band buffers cannot be had, the
    // picture is taken whole after all.
    kBands,
    // Read whole, the input closed, warped, then written.
    kWholePicture,
};

// Everything one job holds. Whatever is left of it is released on every way
// out; a new output file not yet in place is removed.
struct WarpJob {
    const SystemChar* inputPath = nullptr;
    const SystemChar* outputPath = nullptr;
    WarpMethod method = WarpMethod::kFast;
    PixelRule rule = PixelRule::kThreeByteGroups;
    OutputFile output;
    OutputRoute route = OutputRoute::kRefused; // decided once, by PrepareOutput
    Run run = Run::kWholePicture;
    BitmapHeaders headers;
    PixelLayout layout;
    PixelBuffer pixels;
    BandBuffers bands; // the key band and the mirror band, for Run::kBands
    FileHandle input;
};

// The input, open for reading: on Linux close-on-exec and never on a standard
// stream's descriptor; on Windows by its UTF-16 name, not inherited, and
// letting the output be replaced when it is the same file.
FileHandle OpenInput(const SystemChar* path) {
    if (path == nullptr) return nullptr;
#if defined(_WIN32)
    if (!TakenAsWritten(path)) return nullptr;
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
    const int fd = OpenToRead(path);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return FileHandle(stream);
#endif
}

// Reads and checks the headers. The file's length is checked before
// anything is allocated.
int32_t InspectInput(WarpJob* job) {
    if (!ReadBitmapHeaders(job->input.get(), &job->headers)) return GLOBEWARP_INPUT_READ;
    switch (InspectBitmap(job->headers, StreamLength(job->input.get()), &job->layout)) {
    case BitmapCheck::kAccepted: return GLOBEWARP_OK;
    case BitmapCheck::kTruncated: return GLOBEWARP_INPUT_READ;
    default: return GLOBEWARP_UNSUPPORTED;
    }
}

// Allocates the pixel block.
int32_t AllocatePixels(WarpJob* job) {
    // An empty picture still gets a block, so that null means only "no memory".
    // Huge pages where the system gives them: reading into the block takes far
    // fewer page faults, and releasing it far less unmapping.
    const int64_t blockSize = job->layout.blockSize;
    job->pixels.reset(globewarp_support::AllocateLargeBlock(blockSize > 0 ? std::size_t(blockSize) : 1));
    return job->pixels ? GLOBEWARP_OK : GLOBEWARP_NO_MEMORY;
}

// Bytes of one band buffer: the band's rows stay in the processor's cache
// between the warp that writes them and the write that takes them.
constexpr int32_t kBandBytes = 256 * 1024;

int32_t BandRows(const PixelLayout& layout) {
    const int32_t rows = kBandBytes / layout.rowStride;
    return std::clamp(rows, 1, SphereKeyRows(layout.height));
}

// Band by band for the fast warp of a picture it can warp by rows; the
// literal warp always takes the whole picture.
Run ChooseRun(const WarpJob& job) {
    const PixelLayout& layout = job.layout;
    return job.method == WarpMethod::kFast && layout.blockSize > 0 && SphereWarpsByRows(layout.width, layout.height)
               ? Run::kBands
               : Run::kWholePicture;
}

// Reads the rest of the picture, closes the input (so that an output that is
// the same file can be opened) and warps the picture by the job's method.
int32_t TakeWholePicture(WarpJob* job) {
    const PixelLayout& layout = job->layout;
    if (!ReadPixels(job->input.get(), layout, job->pixels.get())) return GLOBEWARP_INPUT_READ;
    job->input.reset();
    uint8_t* pixels = job->pixels.get();
    const bool warped = job->method == WarpMethod::kLiteral
                            ? ApplySphereEffectLiteral(pixels, layout.width, layout.height, layout.rowStride)
                            : ApplySphereEffect(pixels, layout.width, layout.height, layout.rowStride);
    return warped ? GLOBEWARP_OK : GLOBEWARP_NO_MEMORY;
}

// Writes the whole picture by the decided route and commits it, so that the
// output path holds either what it held before or the complete new picture.
int32_t WriteWholePicture(WarpJob* job) {
    return WriteByRoute(job->route, &job->output, WrittenFileSize(job->layout), [&](std::FILE* stream) {
        return WriteImage(stream, job->headers, job->layout, job->pixels.get());
    });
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

// Warps band by band into the new file and commits it.
int32_t WarpBandsIntoNewFile(WarpJob* job) {
#if !defined(_WIN32)
    const QuietWriteSignals quiet; // a closed pipe or the file-size limit fails the write, not the caller
#endif
    const int32_t warped = WarpBandByBand(job->input.get(), job->output.stream, job->headers, job->layout,
                                          job->pixels.get(), job->bands.get());
    if (warped == GLOBEWARP_OUTPUT_WRITE)
        errno = globewarp_support::ErrnoOfFailedWrite(job->output.stream, errno, uint64_t(WrittenFileSize(job->layout)));
    if (warped != GLOBEWARP_OK) return warped;
    job->input.reset(); // every row is read; an input that is the output itself must be closed to be replaced
    return CommitStatus(&job->output);
}

// The whole picture, read and warped, then written by the decided route.
int32_t TakeAndWriteWholePicture(WarpJob* job) {
    const int32_t taken = TakeWholePicture(job);
    return taken == GLOBEWARP_OK ? WriteWholePicture(job) : taken;
}

// The band run, by the route decided for it: into a new file where its band
// buffers can be had, else as a whole picture.
int32_t RunBands(WarpJob* job) {
    switch (job->route) {
    case OutputRoute::kNewFile: {
        const std::size_t bytes = 2 * std::size_t(BandRows(job->layout)) * std::size_t(job->layout.rowStride);
        job->bands.reset(static_cast<uint8_t*>(std::malloc(bytes)));
        return job->bands ? WarpBandsIntoNewFile(job) : TakeAndWriteWholePicture(job);
    }
    case OutputRoute::kInPlace: return TakeAndWriteWholePicture(job);
    case OutputRoute::kRefused: break;
    }
    // The input's own failure is told first.
    return ReadPixels(job->input.get(), job->layout, job->pixels.get()) ? GLOBEWARP_OUTPUT_OPEN : GLOBEWARP_INPUT_READ;
}

// Writes size bytes from block through the stream; null only with size 0,
// which fwrite must not be given.
bool WriteBlock(std::FILE* stream, const void* block, std::size_t size) {
    return (size == 0 || std::fwrite(block, 1, size, stream) == size) && std::fflush(stream) == 0;
}

// A picture of whole wide pixels: read whole (its headers and every byte up
// to the end of its pixel block), the input closed, warped in memory as
// GlobeWarpBitmap warps it, then written by the route decided once it is.
int32_t WarpWholePixelFile(WarpJob* job) {
    const PixelLayout& layout = job->layout;
    const std::size_t size = std::size_t(WrittenFileSize(layout));
    const PixelBuffer file(globewarp_support::AllocateLargeBlock(size));
    if (!file) return GLOBEWARP_NO_MEMORY;
    uint8_t headerBytes[kHeadersSize];
    EncodeBitmapHeaders(job->headers, headerBytes);
    std::memcpy(file.get(), headerBytes, kHeadersSize);
    if (!ReadBytesAt(job->input.get(), int64_t(kHeadersSize), size - kHeadersSize, file.get() + kHeadersSize))
        return GLOBEWARP_INPUT_READ;
    job->input.reset();
    std::size_t written = 0;
    const int32_t warped = WarpBitmapBytes(file.get(), size, file.get(), size, &written, PixelRule::kWholePixels);
    if (warped != GLOBEWARP_OK) return warped;
    job->route = PrepareOutput(job->outputPath, &job->output);
    return WriteByRoute(job->route, &job->output, int64_t(written),
                        [&](std::FILE* stream) { return WriteBlock(stream, file.get(), written); });
}

// The job's status; errno is left as the failure set it.
int32_t RunWarpJob(WarpJob* job) {
    job->input = OpenInput(job->inputPath);
    if (!job->input) return GLOBEWARP_INPUT_OPEN;
    const int32_t inspected = InspectInput(job);
    if (inspected != GLOBEWARP_OK) return inspected;
    // An empty picture is written as its headers alone by either rule; its
    // pixel offset may lie past the 54 bytes that the whole-pixel route reads.
    if (job->layout.blockSize > 0 && MovedPixelSize(job->headers.info.biBitCount, job->rule) != 3)
        return WarpWholePixelFile(job);
    const int32_t allocated = AllocatePixels(job);
    if (allocated != GLOBEWARP_OK) return allocated;
    job->run = ChooseRun(*job);
    // The whole picture is warped, and the input closed, before the output
    // is looked at: both may name one file.
    if (job->run == Run::kWholePicture) {
        const int32_t taken = TakeWholePicture(job);
        if (taken != GLOBEWARP_OK) return taken;
    }
    job->route = PrepareOutput(job->outputPath, &job->output);
    return job->run == Run::kBands ? RunBands(job) : WriteWholePicture(job);
}

// Whether a status is one of the causes a call returns.
bool IsCause(int32_t status) { return status >= GLOBEWARP_INPUT_OPEN && status <= GLOBEWARP_INVALID_ARGUMENT; }

// Calls fill on the block: GLOBEWARP_OK, or where it gave up its cause
// (GLOBEWARP_OUTPUT_WRITE for anything else it returned), errno then as it
// left it, or ECANCELED where it left none.
int32_t CallFill(GlobeWarpFill fill, void* context, uint8_t* block, std::size_t size) {
    ClearSystemError();
    const int32_t filled = fill(context, block, size);
    if (filled == GLOBEWARP_OK) return GLOBEWARP_OK;
    if (errno == 0) errno = ECANCELED;
    return IsCause(filled) ? filled : GLOBEWARP_OUTPUT_WRITE;
}

// The caller's bytes for an output the route decided: made by fill in the
// new file's own mapping where the route makes a new file and the mapping
// can be had; else in a block of memory, then written by the route (in
// place: the file is not opened for writing until every byte is made).
int32_t FillByRoute(OutputRoute route, OutputFile* output, std::size_t size, GlobeWarpFill fill, void* context) {
    if (route == OutputRoute::kRefused) return GLOBEWARP_OUTPUT_OPEN;
    if (route == OutputRoute::kNewFile && size > 0) {
        uint8_t* mapped = nullptr;
        Mapped made;
        {
#if !defined(_WIN32)
            const QuietWriteSignals quiet; // the file-size limit fails the reservation; fill runs unmasked
#endif
            made = MapNewFile(output, size, &mapped);
        }
        switch (made) {
        case Mapped::kYes: {
            const int32_t filled = CallFill(fill, context, mapped, size);
            if (filled != GLOBEWARP_OK) return filled;
            return UnmapNewFile(output) ? CommitStatus(output) : GLOBEWARP_OUTPUT_WRITE;
        }
        case Mapped::kFailed: return GLOBEWARP_OUTPUT_WRITE;
        case Mapped::kNo: break;
        }
    }
    uint8_t empty = 0; // fill gets a block even for no bytes
    const BandBuffers heap(size > 0 ? static_cast<uint8_t*>(std::malloc(size)) : nullptr);
    if (size > 0 && !heap) {
        errno = ENOMEM;
        return GLOBEWARP_NO_MEMORY;
    }
    uint8_t* block = size > 0 ? heap.get() : &empty;
    const int32_t filled = CallFill(fill, context, block, size);
    if (filled != GLOBEWARP_OK) return filled;
    return WriteByRoute(route, output, int64_t(size),
                        [&](std::FILE* stream) { return WriteBlock(stream, block, size); });
}


// Calls fill to make the output in parts: GLOBEWARP_OK once it returned so
// and its parts covered every byte, else its cause (as CallFill), the first
// failed part's (GLOBEWARP_OUTPUT_WRITE with its errno), or
// GLOBEWARP_INVALID_ARGUMENT (EINVAL) where the parts fell short.
int32_t CallFillParts(GlobeWarpFillParts fill, void* context, GlobeWarpParts* parts) {
    ClearSystemError();
    const int32_t filled = fill(context, parts, parts->size);
    if (const int error = parts->error.load(); error != 0) {
        errno = error;
        return GLOBEWARP_OUTPUT_WRITE;
    }
    if (filled != GLOBEWARP_OK) {
        if (errno == 0) errno = ECANCELED;
        return IsCause(filled) ? filled : GLOBEWARP_OUTPUT_WRITE;
    }
    if (parts->written.load() == parts->size) return GLOBEWARP_OK;
    errno = EINVAL;
    return GLOBEWARP_INVALID_ARGUMENT;
}

// The parts of an output the route decided: written straight into the new
// file at their offsets where the route makes one (no copy of the whole
// output is ever held), else gathered in a block of memory and written by the
// route as GlobeWarpWriteFileWith writes its block.
int32_t PartsByRoute(OutputRoute route, OutputFile* output, std::size_t size, GlobeWarpFillParts fill,
                     void* context) {
    if (route == OutputRoute::kRefused) return GLOBEWARP_OUTPUT_OPEN;
    GlobeWarpParts parts;
    parts.size = size;
#if !defined(_WIN32)
    if (route == OutputRoute::kNewFile) {
        if (!MayGrowTo(int64_t(size))) return GLOBEWARP_OUTPUT_WRITE; // before a part could raise SIGXFSZ
        parts.descriptor = fileno(output->stream);
        const int32_t filled = CallFillParts(fill, context, &parts);
        if (filled != GLOBEWARP_OK) return filled;
        // Parts that overlap may add up to size and still leave its end
        // unwritten: the file has its length all the same.
        if (ftruncate(parts.descriptor, off_t(size)) != 0) return GLOBEWARP_OUTPUT_WRITE;
        return CommitStatus(output);
    }
#endif
    // Zeros where no part lands, as in the new file's unwritten bytes: never
    // what the memory held before.
    const BandBuffers heap(size > 0 ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr);
    if (size > 0 && !heap) {
        errno = ENOMEM;
        return GLOBEWARP_NO_MEMORY;
    }
    parts.block = heap.get();
    const int32_t filled = CallFillParts(fill, context, &parts);
    if (filled != GLOBEWARP_OK) return filled;
    return WriteByRoute(route, output, int64_t(size),
                        [&](std::FILE* stream) { return WriteBlock(stream, parts.block, size); });
}

// Runs one quiet call's work: errno 0 at its start and on success, else as
// the failure set it; an allocation that throws is GLOBEWARP_NO_MEMORY.
template <class Work>
int32_t RunQuietly(Work work) {
    ClearSystemError();
    int32_t status = GLOBEWARP_NO_MEMORY;
    int error = ENOMEM;
    try {
        status = work();
        error = status == GLOBEWARP_OK ? 0 : LastSystemError(); // before the release of what it held can change it
    } catch (...) { // only an allocation of the output route's (names, a file's extent map) can throw
        status = GLOBEWARP_NO_MEMORY;
        error = ENOMEM;
    }
    errno = error;
    return status;
}

} // namespace

int32_t WarpFileQuietly(const SystemChar* inputPath, const SystemChar* outputPath, WarpMethod method,
                        PixelRule rule) {
    return RunQuietly([&] {
        WarpJob job;
        job.inputPath = inputPath;
        job.outputPath = outputPath;
        job.method = method;
        job.rule = rule;
        return RunWarpJob(&job);
    });
}

int32_t WriteFileQuietly(const SystemChar* outputPath, const void* bytes, std::size_t size) {
    return RunQuietly([&] {
        OutputFile output;
        return WriteByRoute(PrepareOutput(outputPath, &output), &output, int64_t(size),
                            [&](std::FILE* stream) { return WriteBlock(stream, bytes, size); });
    });
}

int32_t WriteFileWithQuietly(const SystemChar* outputPath, std::size_t size, bool noReplace, GlobeWarpFill fill,
                             void* context) {
    return RunQuietly([&] {
        OutputFile output;
        output.noReplace = noReplace;
        return FillByRoute(PrepareOutput(outputPath, &output), &output, size, fill, context);
    });
}

int32_t WriteFileInPartsQuietly(const SystemChar* outputPath, std::size_t size, uint32_t flags,
                                GlobeWarpFillParts fill, void* context) {
    return RunQuietly([&] {
        OutputFile output;
        output.noReplace = (flags & GLOBEWARP_WRITE_NO_REPLACE) != 0;
        output.noFollow = (flags & GLOBEWARP_WRITE_NO_FOLLOW) != 0;
        return PartsByRoute(PrepareOutput(outputPath, &output), &output, size, fill, context);
    });
}

#if !defined(_WIN32)
int32_t WriteFileInPartsAtQuietly(int directory, const char* name, std::size_t size, uint32_t flags,
                                  GlobeWarpFillParts fill, void* context) {
    return RunQuietly([&] {
        OutputFile output;
        output.noReplace = (flags & GLOBEWARP_WRITE_NO_REPLACE) != 0;
        output.noFollow = (flags & GLOBEWARP_WRITE_NO_FOLLOW) != 0;
        return PartsByRoute(PrepareOutputAt(directory, name, &output), &output, size, fill, context);
    });
}
#endif

int32_t WritePartOf(GlobeWarpParts* parts, std::size_t offset, const void* bytes, std::size_t size) {
    if (parts->block != nullptr) {
        if (size > 0) std::memcpy(parts->block + offset, bytes, size);
    }
#if !defined(_WIN32)
    else if (!WriteAtOffset(parts->descriptor, offset, bytes, size)) {
        int expected = 0;
        const int error = errno != 0 ? errno : EIO;
        parts->error.compare_exchange_strong(expected, error);
        errno = error;
        return GLOBEWARP_OUTPUT_WRITE;
    }
#endif
    parts->written.fetch_add(size);
    return GLOBEWARP_OK;
}

} // namespace globewarp
