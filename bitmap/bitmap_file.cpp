#include "bitmap/bitmap_file.h"

namespace globewarp {
namespace {

bool SeekFromStart(std::FILE* stream, int64_t offset) {
#if defined(_WIN32)
    // A long is 32 bits on Windows, so plain fseek could not reach rows past 2 GiB.
    return _fseeki64(stream, offset, SEEK_SET) == 0;
#else
    return fseeko(stream, off_t(offset), SEEK_SET) == 0;
#endif
}

// A count of zero or less writes nothing and succeeds, which WriteImage needs: a pixel offset of
// 10 gives 10 - 54 = -44. A count of 5000 goes out as 4096 bytes, then 904.
bool WriteZeros(std::FILE* output, int64_t count) {
    static const uint8_t kZeros[4096] = {};
    for (; count > 0; count -= int64_t(sizeof kZeros)) {
        const std::size_t n = count < int64_t(sizeof kZeros) ? std::size_t(count) : sizeof kZeros;
        if (std::fwrite(kZeros, 1, n, output) != n) return false;
    }
    return true;
}

} // namespace

bool ReadBitmapHeaders(std::FILE* input, BitmapHeaders* headers) {
    uint8_t bytes[kHeadersSize];
    if (std::fread(bytes, 1, kHeadersSize, input) != kHeadersSize) return false;
    DecodeBitmapHeaders(bytes, headers);
    return true;
}

int64_t StreamLength(std::FILE* input) {
#if defined(_WIN32)
    if (_fseeki64(input, 0, SEEK_END) != 0) return -1;
    return _ftelli64(input);
#else
    if (fseeko(input, 0, SEEK_END) != 0) return -1;
    return int64_t(ftello(input));
#endif
}

bool ReadBytesAt(std::FILE* input, int64_t offset, std::size_t size, uint8_t* data) {
    return SeekFromStart(input, offset) && std::fread(data, 1, size, input) == size;
}

bool ReadPixels(std::FILE* input, const PixelLayout& layout, uint8_t* pixels) {
    if (!SeekFromStart(input, layout.pixelOffset)) return false;
    const std::size_t size = std::size_t(layout.blockSize);
    return std::fread(pixels, 1, size, input) == size;
}

int64_t RowOffset(const PixelLayout& layout, int32_t row) {
    // Widened before the product and the sum, since an offset and a block that each fit 32 bits
    // can together pass 2^31. With offset 54 and stride 12, row 3 starts at 90.
    return int64_t(layout.pixelOffset) + int64_t(row) * layout.rowStride;
}

bool ReadPixelRows(std::FILE* input, const PixelLayout& layout, int32_t firstRow, int32_t rows, uint8_t* pixels) {
    if (!SeekFromStart(input, RowOffset(layout, firstRow))) return false;
    const std::size_t size = std::size_t(rows) * std::size_t(layout.rowStride);
    return std::fread(pixels + std::size_t(firstRow) * std::size_t(layout.rowStride), 1, size, input) == size;
}

bool WriteBitmapHeaders(std::FILE* output, const BitmapHeaders& headers) {
    uint8_t bytes[kHeadersSize];
    EncodeBitmapHeaders(headers, bytes);
    return std::fwrite(bytes, 1, kHeadersSize, output) == kHeadersSize;
}

bool WritePixelRows(std::FILE* output, const PixelLayout& layout, int32_t firstRow, int32_t rows,
                    const uint8_t* data) {
    if (!SeekFromStart(output, RowOffset(layout, firstRow))) return false;
    const std::size_t size = std::size_t(rows) * std::size_t(layout.rowStride);
    return std::fwrite(data, 1, size, output) == size;
}

bool WriteImage(std::FILE* output, const BitmapHeaders& headers, const PixelLayout& layout,
                const uint8_t* pixels) {
    if (!WriteBitmapHeaders(output, headers)) return false;
    // The stream already stands at byte 54. The span up to a later offset is
    // written as zeros rather than skipped, so that a pipe or FIFO takes any
    // layout and a file written over its old bytes keeps none of them.
    if (layout.pixelOffset < int32_t(kHeadersSize) && !SeekFromStart(output, layout.pixelOffset)) return false;
    // An empty block gets no padding, so the file stays at 54 bytes, as WrittenFileSize tells.
    if (layout.blockSize > 0 && !WriteZeros(output, int64_t(layout.pixelOffset) - int64_t(kHeadersSize)))
        return false;
    const std::size_t size = std::size_t(layout.blockSize);
    if (std::fwrite(pixels, 1, size, output) != size) return false;
    // Buffered bytes may leave the process only now, so a full disk can first show here.
    return std::fflush(output) == 0;
}

} // namespace globewarp
