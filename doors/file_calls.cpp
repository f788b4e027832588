// The calls on files: each turns its paths into the system's form and hands
// them to the file job in core/; GlobeWarp then prints its line. Only that
// line takes standard output's lock, and only around its write: the quiet
// calls never touch standard output.

#include "doors/file_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

#include "core/system_path.h"
#include "core/warp_file.h"
#include "doors/nearest_rounding.h"
#include "files/output_file.h"

namespace globewarp {
namespace {

#if defined(_WIN32)
// Whether a mode _setmode gave back is one of the wide text modes, in which
// the stream takes wide characters only and writes them as UTF-16 or UTF-8.
bool IsWideTextMode(int mode) { return mode != -1 && (mode & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0; }

// The line as wide text, for a stream in a wide text mode; the texts are ASCII.
void PutWide(const char* text, std::FILE* stream) {
    wchar_t wide[80];
    std::size_t i = 0;
    for (; text[i] != 0 && i + 1 < sizeof wide / sizeof wide[0]; ++i) wide[i] = wchar_t(text[i]);
    wide[i] = 0;
    std::fputws(wide, stream);
}
#endif

// One locked write and flush, so that lines of concurrent calls never mix.
void PrintLine(const char* text) {
#if defined(_WIN32)
    // The line goes out as written, a single line feed at its end, even when
    // the host's standard output is in text mode; where the host has put it
    // in a wide text mode (_O_U16TEXT and the like), whose stream bytes would
    // corrupt, it goes out as wide text in that mode.
    _lock_file(stdout);
    std::fflush(stdout);
    const int mode = _setmode(_fileno(stdout), _O_BINARY);
    if (IsWideTextMode(mode)) {
        _setmode(_fileno(stdout), mode);
        PutWide(text, stdout);
    } else {
        std::fwrite(text, 1, std::strlen(text), stdout);
    }
    std::fflush(stdout);
    if (mode != -1 && !IsWideTextMode(mode)) _setmode(_fileno(stdout), mode);
    _unlock_file(stdout);
#else
    const QuietWriteSignals quiet; // a standard output whose reader has gone must not end the caller
    flockfile(stdout);
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
    funlockfile(stdout);
#endif
}

void PrintStatusLine(int32_t status) {
    char line[80]; // the longest text and its line feed, with room to spare; no allocation can fail here
    std::snprintf(line, sizeof line, "%s\n",
                  status == GLOBEWARP_OK ? "Sphere effect applied and saved to output.bmp" : GlobeWarpStatusText(status));
    PrintLine(line);
}

int32_t Refused(int32_t status, int error) {
    errno = error;
    return status;
}

} // namespace

int32_t WarpAndReport(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath, WarpMethod method) {
    int32_t status = GLOBEWARP_NO_MEMORY;
    try {
        const std::optional<SystemPath> input = SystemPathOfWide(inputPath), output = SystemPathOfWide(outputPath);
        const NearestRounding nearest;
        status = WarpFileQuietly(NameOrNull(input), NameOrNull(output), method, PixelRule::kThreeByteGroups);
    } catch (...) { // only a path's allocation can throw
    }
    PrintStatusLine(status);
    return status == GLOBEWARP_OK ? GLOBEWARP_SUCCESS : GLOBEWARP_FAILURE;
}

} // namespace globewarp

using namespace globewarp;

extern "C" int32_t GlobeWarp(const GlobeWarpChar* inputPath, const GlobeWarpChar* outputPath) {
    return WarpAndReport(inputPath, outputPath, WarpMethod::kFast);
}

extern "C" GlobeWarpStatus GlobeWarpFile(const char* inputPath, const char* outputPath) {
    if (inputPath == nullptr || outputPath == nullptr) return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    try {
        const std::optional<SystemPath> input = SystemPathOfNarrow(inputPath), output = SystemPathOfNarrow(outputPath);
        const NearestRounding nearest;
        const int32_t status =
            WarpFileQuietly(NameOrNull(input), NameOrNull(output), WarpMethod::kFast, PixelRule::kWholePixels);
        // A name that is not UTF-8 names no file on Windows.
        if ((status == GLOBEWARP_INPUT_OPEN && !input) || (status == GLOBEWARP_OUTPUT_OPEN && !output)) errno = EILSEQ;
        return GlobeWarpStatus(status);
    } catch (...) { // only a path's allocation can throw
        return Refused(GLOBEWARP_NO_MEMORY, ENOMEM);
    }
}

extern "C" GlobeWarpStatus GlobeWarpWriteFile(const char* outputPath, const void* bytes, size_t size) {
    if (outputPath == nullptr || (bytes == nullptr && size > 0) || size > size_t(INT64_MAX))
        return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    try {
        const std::optional<SystemPath> output = SystemPathOfNarrow(outputPath);
        const int32_t status = WriteFileQuietly(NameOrNull(output), bytes, size);
        if (status != GLOBEWARP_OK && !output) errno = EILSEQ; // as for GlobeWarpFile
        return GlobeWarpStatus(status);
    } catch (...) { // only the path's allocation can throw
        return Refused(GLOBEWARP_NO_MEMORY, ENOMEM);
    }
}

extern "C" GlobeWarpStatus GlobeWarpWriteFileWith(const char* outputPath, size_t size, uint32_t flags,
                                                  GlobeWarpFill fill, void* context) {
    if (outputPath == nullptr || fill == nullptr || (flags & ~GLOBEWARP_WRITE_NO_REPLACE) != 0 ||
        size > size_t(INT64_MAX))
        return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    try {
        const std::optional<SystemPath> output = SystemPathOfNarrow(outputPath);
        const int32_t status = WriteFileWithQuietly(NameOrNull(output), size,
                                                    (flags & GLOBEWARP_WRITE_NO_REPLACE) != 0, fill, context);
        if (status == GLOBEWARP_OUTPUT_OPEN && !output) errno = EILSEQ; // as for GlobeWarpFile
        return GlobeWarpStatus(status);
    } catch (...) { // only the path's allocation can throw
        return Refused(GLOBEWARP_NO_MEMORY, ENOMEM);
    }
}

namespace {

constexpr uint32_t kPartsFlags = GLOBEWARP_WRITE_NO_REPLACE | GLOBEWARP_WRITE_NO_FOLLOW;

bool BadPartsArguments(size_t size, uint32_t flags, GlobeWarpFillParts fill) {
    return fill == nullptr || (flags & ~kPartsFlags) != 0 || size > size_t(INT64_MAX);
}

} // namespace

extern "C" GlobeWarpStatus GlobeWarpWriteFileInParts(const char* outputPath, size_t size, uint32_t flags,
                                                     GlobeWarpFillParts fill, void* context) {
    if (outputPath == nullptr || BadPartsArguments(size, flags, fill)) return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    try {
        const std::optional<SystemPath> output = SystemPathOfNarrow(outputPath);
        const int32_t status = WriteFileInPartsQuietly(NameOrNull(output), size, flags, fill, context);
        if (status == GLOBEWARP_OUTPUT_OPEN && !output) errno = EILSEQ; // as for GlobeWarpFile
        return GlobeWarpStatus(status);
    } catch (...) { // only the path's allocation can throw
        return Refused(GLOBEWARP_NO_MEMORY, ENOMEM);
    }
}

#if !defined(_WIN32)
extern "C" GlobeWarpStatus GlobeWarpWriteFileInPartsAt(int directory, const char* name, size_t size, uint32_t flags,
                                                       GlobeWarpFillParts fill, void* context) {
    if (name == nullptr || std::strchr(name, '/') != nullptr || BadPartsArguments(size, flags, fill))
        return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    return GlobeWarpStatus(WriteFileInPartsAtQuietly(directory, name, size, flags, fill, context));
}
#endif

extern "C" GlobeWarpStatus GlobeWarpWritePart(GlobeWarpParts* parts, size_t offset, const void* bytes, size_t size) {
    if (parts == nullptr || (bytes == nullptr && size > 0) || offset > parts->size || size > parts->size - offset)
        return Refused(GLOBEWARP_INVALID_ARGUMENT, EINVAL);
    return GlobeWarpStatus(WritePartOf(parts, offset, bytes, size));
}
