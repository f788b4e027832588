/*
 * Builds BMP files from a shape, moves bytes to and from disk, keeps scratch directories, and
 * converts paths to the forms the library takes. MakeBmp extends the bytes of MakeHeaders, and
 * both size the pixel block with StrideOf and Magnitude, so headers and contents agree as long as
 * the sizes fit. The fields are written here without the library's encoder, so the test input does
 * not depend on the code under test.
 */
#include "bmp_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace fixture {
namespace {

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Low byte first whatever the host's byte order, as BMP stores its fields.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Widened before negation, since the smallest int32_t has no positive counterpart in 32 bits.
int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

} // namespace

int64_t StrideOf(const BmpShape& shape) {
    return (int64_t(shape.biBitCount) * Magnitude(shape.biWidth) + 31) / 32 * 4;
}

// Neighbours differ by 7 modulo 251 and the sequence repeats after 251 bytes, so successive rows
// start at different values unless the stride is a multiple of 251.
uint8_t PatternByte(std::size_t i) { return uint8_t((i * 7 + 1) % 251); }

std::vector<uint8_t> MakeHeaders(const BmpShape& shape) {
    // Sizes that do not fit wrap, as a hostile file would have them.
    const uint32_t block = uint32_t(uint64_t(StrideOf(shape)) * uint64_t(Magnitude(shape.biHeight)));
    std::vector<uint8_t> headers(54);
    uint8_t* h = headers.data();
    Put16(h + 0, 0x4D42);
    Put32(h + 2, shape.bfOffBits + block);
    Put16(h + 6, 0x1234);
    Put16(h + 8, 0x5678);
    Put32(h + 10, shape.bfOffBits);
    // Only the field changes: a longer header claimed here adds no bytes, so the caller raises
    // bfOffBits to make room, as with 108 and 54 + 68.
    Put32(h + 14, shape.biSize);
    Put32(h + 18, uint32_t(shape.biWidth));
    Put32(h + 22, uint32_t(shape.biHeight));
    Put16(h + 26, 1);
    Put16(h + 28, shape.biBitCount);
    Put32(h + 30, 0);
    Put32(h + 34, block);
    Put32(h + 38, 2835);
    Put32(h + 42, 0xFFFFF000u);
    Put32(h + 46, 0x01020304u);
    Put32(h + 50, 0xA1B2C3D4u);
    return headers;
}

std::vector<uint8_t> MakeBmp(const BmpShape& shape) {
    const std::size_t block = std::size_t(StrideOf(shape) * Magnitude(shape.biHeight));
    const std::size_t offset = shape.bfOffBits;
    std::vector<uint8_t> file = MakeHeaders(shape);
    // For 40 by 30 at 24 bits the stride is 120, so the file is 54 + 3600 = 3654 bytes. Resizing
    // keeps the headers and fills only what is new.
    file.resize(std::max<std::size_t>(54, offset + block), 0xEE);
    // A pixel offset below 54 overlaps the headers, which stay as they are.
    for (std::size_t i = 0; i < block; ++i)
        if (offset + i >= 54) file[offset + i] = PatternByte(i);
    return file;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators skip no whitespace, so bytes such as 0x20 and 0x0A survive.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration promises no order, and tests compare this list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

ScratchDir::ScratchDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "globewarp-test-%08x", unsigned(random()));
        path_ = std::filesystem::temp_directory_path() / name;
        // False means the directory already exists, so another name is tried; other failures
        // throw.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot make a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload, because an exception leaving a destructor would end the program.
    std::filesystem::remove_all(path_, ignored);
}

WideString Wide(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    const std::u8string utf8 = path.u8string();
    WideString out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        // The lead byte keeps 5, 4 or 3 bits for one, two or three following bytes, and each of
        // those adds six: C3 A9 gives 3 << 6 | 0x29 = 0xE9. The text must be valid UTF-8.
        c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += std::size_t(extra) + 1;
        if (c >= 0x10000) {
            // Values past 16 bits become a surrogate pair: 0x1F30D leaves 0xF30D, giving 0xD83C
            // and 0xDF0D.
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
#endif
}

std::string FileCallPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    // The bytes go through unchanged, so names that are not UTF-8 still find their file.
    return path.native();
#endif
}

#if !defined(_WIN32)
void EndFifoWaits(const std::filesystem::path& path) {
    // Must come first: a non-blocking open for writing fails when the FIFO has no reader, and this
    // descriptor provides one.
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK); // a writer's open returns
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK); // a reader's open returns
    if (writer >= 0) close(writer);
    // Held a moment: the library's writer looks for a reader in short pauses.
    if (reader >= 0) usleep(100 * 1000);
    if (reader >= 0) close(reader);
}
#endif

} // namespace fixture
