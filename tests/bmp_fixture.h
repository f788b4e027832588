// Crafted BMP files and scratch directories for the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "globewarp/globe_warp.h"

namespace fixture {

struct BmpShape {
    int32_t biWidth = 4;
    int32_t biHeight = 3;
    uint16_t biBitCount = 24;
    uint32_t bfOffBits = 54;
    uint32_t biSize = 40;
};

// Rows of the BMP stride rule for the shape.
int64_t StrideOf(const BmpShape& shape);

// The 54 header bytes alone.
std::vector<uint8_t> MakeHeaders(const BmpShape& shape);

// A whole file: headers with distinctive values in every unexamined field, the
// span up to bfOffBits filled with 0xEE, and a pixel block in which every byte
// differs from its neighbours (padding included), so that swaps, shifts and
// touched padding all show.
std::vector<uint8_t> MakeBmp(const BmpShape& shape);

// The byte a MakeBmp pixel block holds at offset i.
uint8_t PatternByte(std::size_t i);

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// The names in a directory, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A path as GlobeWarp takes it: UTF-16 code units.
using WideString = std::basic_string<GlobeWarpChar>;

// The path as the UTF-16 string GlobeWarp takes.
WideString Wide(const std::filesystem::path& path);

// The path as GlobeWarpFile takes it: the system's bytes on Linux, UTF-8 on Windows.
std::string FileCallPath(const std::filesystem::path& path);

#if !defined(_WIN32)
// Ends the wait of any thread still blocked opening the FIFO at path (for
// reading or for writing), as when the program that should have opened it
// failed first: the thread's peer comes and goes at once, so its read sees
// an empty stream and its writes fail (with SIGPIPE ignored); the reader
// stays a tenth of a second, so that a writer that looks for one in pauses
// (the library's) sees it too. Nothing happens to a FIFO no one waits on.
void EndFifoWaits(const std::filesystem::path& path);
#endif

} // namespace fixture
