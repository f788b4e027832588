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
#  include <windows.h>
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
struct WideLine {
    wchar_t text[80];
    explicit WideLine(const char* line) {
        std::size_t i = 0;
        for (; line[i] != 0 && i + 1 < sizeof text / sizeof text[0]; ++i) text[i] = wchar_t(line[i]);
        text[i] = 0;
    }
};

// The standard output of a host built on the universal C runtime
// (ucrtbase.dll), which keeps its streams and their modes apart from this
// DLL's msvcrt.dll: where that runtime is loaded and its standard output is
// in a wide text mode, the line goes through that stream, in its mode, under
// its lock. False where it is not, with nothing written.
bool PutThroughUniversalRuntime(const char* line) {
    HMODULE runtime = nullptr;
    if (!GetModuleHandleExW(0, L"ucrtbase.dll", &runtime) && !GetModuleHandleExW(0, L"ucrtbased.dll", &runtime))
        return false;
    const auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(runtime, name)); };
    const auto stream = reinterpret_cast<std::FILE* (__cdecl*)(unsigned)>(find("__acrt_iob_func"));
    const auto setMode = reinterpret_cast<int(__cdecl*)(int, int)>(find("_setmode"));
    const auto putWide = reinterpret_cast<int(__cdecl*)(const wchar_t*, std::FILE*)>(find("fputws"));
    const auto flush = reinterpret_cast<int(__cdecl*)(std::FILE*)>(find("fflush"));
    const auto lock = reinterpret_cast<void(__cdecl*)(std::FILE*)>(find("_lock_file"));
    const auto unlock = reinterpret_cast<void(__cdecl*)(std::FILE*)>(find("_unlock_file"));
    bool wide = false;
    if (stream != nullptr && setMode != nullptr && putWide != nullptr && flush != nullptr && lock != nullptr &&
        unlock != nullptr) {
        std::FILE* out = stream(1);
        lock(out);
        flush(out);
        const int mode = setMode(1, _O_BINARY); // the only way to read the mode; given back at once
        wide = IsWideTextMode(mode);
        if (mode != -1) setMode(1, mode);
        if (wide) {
            putWide(WideLine(line).text, out);
            flush(out);
        }
        unlock(out);
    }
    FreeLibrary(runtime);
    return wide;
}
#endif

// One locked write and flush, so that lines of concurrent calls never mix.
void PrintLine(const char* text) {
#if defined(_WIN32)
    // The line goes out as written, a single line feed at its end, even when
    // the host's standard output is in text mode; where the host has put it
    // in a wide text mode (_O_U16TEXT and the like), whose stream bytes would
    // corrupt, it goes out as wide text in that mode: the mode of this DLL's
    // C runtime, or of the universal one's where the host is built on that.
    _lock_file(stdout);
    std::fflush(stdout);
    const int mode = _setmode(_fileno(stdout), _O_BINARY);
    if (IsWideTextMode(mode)) {
        _setmode(_fileno(stdout), mode);
        std::fputws(WideLine(text).text, stdout);
    } else if (!PutThroughUniversalRuntime(text)) {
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
