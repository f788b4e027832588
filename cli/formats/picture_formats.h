// Pictures in PNG, JPEG and 24-bit BMP files, for the tool: decoded into one
// plain record whose pixel rows are laid out as a BMP stores them, and
// encoded back. PNG and JPEG go through the system's libpng and libjpeg; a
// build without them (GLOBEWARP_PICTURE_FORMATS=OFF) keeps BMP alone and
// refuses the others by name.
//
// Nothing here throws: every call returns a Result, and a failed call leaves
// its output as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace globewarp_formats {

enum class Format { Unknown, Bmp, Png, Jpeg };

// A BMP file's headers: the bytes GlobeWarpInspect reads to tell of a file,
// and those its refusals and warnings count from.
constexpr std::size_t kBmpHeadersSize = 54;

enum class ResolutionUnit {
    None,          // no unit: x and y give the pixels' aspect ratio alone
    PerMetre,      // PNG and BMP
    PerInch,       // JPEG (JFIF unit 1)
    PerCentimetre  // JPEG (JFIF unit 2)
};

struct Resolution {
    uint32_t x = 0, y = 0; // 0: none given
    ResolutionUnit unit = ResolutionUnit::None;
};

// A decoded picture. Rows are stored bottom row first, each starting stride
// bytes after the one before (stride: the row's samples padded to a multiple
// of 4 bytes, this record's own layout; a BMP file's rows are where the
// library's inspection of it says). A pixel's samples come in BMP's order:
// grey; grey, alpha; blue, green, red; blue, green, red, alpha. A 2-byte
// sample is little-endian. The library's band call warps the rows as they lie
// (GlobeWarpBand, pixelSize = channels * bytesPerSample, any stride), every
// pixel moved whole by the map the warp of the same picture in a BMP file
// uses.
struct Picture {
    int32_t width = 0, height = 0;
    int32_t channels = 0;       // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha
    int32_t bytesPerSample = 0; // 1 or 2
    int64_t stride = 0;
    std::vector<uint8_t> pixels; // stride * height bytes

    std::vector<uint8_t> icc;  // the ICC profile, empty when there is none
    Resolution resolution;
    std::vector<uint8_t> exif; // EXIF in TIFF form (a JPEG's APP1 without its "Exif\0\0", a PNG's eXIf)
    int32_t orientation = 0;   // EXIF orientation 1 to 8, 0 when none is given; reported, never applied
};

// A picture as its file's headers tell it, before its pixels are decoded,
// and the memory decoding it takes.
struct PictureShape {
    int32_t width = 0, height = 0, channels = 0, bytesPerSample = 0; // as decoded into a Picture
    uint64_t pixelBytes = 0;   // the Picture's pixel block
    uint64_t decoderBytes = 0; // the decoder's own meanwhile (a progressive JPEG's coefficients)
    uint64_t profileBytes = 0; // the ICC profile's
};

// Called by a decoder once the headers are read and before the pixel block
// is made; it may wait. A non-empty answer is the decode's failure.
using ShapeCheck = std::string (*)(void* context, const PictureShape& shape);

// What a picture may claim before it is decoded: a file's header alone can
// ask for any size, and a few bytes can claim 100000 x 100000 pixels.
struct Limits {
    int64_t maxWidth = 100000;
    int64_t maxHeight = 100000;
    int64_t maxPixelBytes = int64_t(1) << 30; // width * height * channels * bytesPerSample, decoded
    ShapeCheck check = nullptr;               // none: every shape within the limits above is decoded
    void* checkContext = nullptr;
};

// The memory encoding a picture of shape in format takes beside its pixels:
// the copy in 8-bit samples without alpha where the format takes no other,
// and the file made, with the room a PNG or JPEG file is given at once (a
// little more than the pixels it is made from).
uint64_t EncodingBytes(const PictureShape& shape, Format format);

struct EncodeOptions {
    int jpegQuality = 90;        // 1 to 100
    bool jpegFullChroma = false; // 4:4:4; by default colour is sampled 4:2:0, as most encoders do
    int pngCompression = 6;      // zlib level 0 to 9; the level changes the file's size, never a pixel
};

struct Result {
    bool ok = false;
    std::string reason;  // why the call failed; empty when it did not
    std::string warning; // on success, what a file could not carry or a decoder could not read (empty: nothing lost)
};

// The format of a file by its first bytes: PNG's signature, JPEG's SOI and a
// marker, BMP's "BM".
Format DetectFormat(const uint8_t* data, std::size_t size);

// Where a PNG or JPEG file ends, found from its bytes as they come in, so
// that a stream of files is read no further than each one's end: a PNG's
// chunks are walked to its IEND chunk, a JPEG's markers to its EOI, the
// entropy-coded data after each scan's header searched for the marker that
// ends it (a 0xFF followed by neither a stuffed 0 nor a restart's number).
struct EndSearch {
    std::size_t at = 0; // where the walk goes on; once the end is found, the file's length
};

// BytesBeforeTheEnd's answer for a file whose bytes break its format's layout
// (a PNG chunk's length past 2^31 - 1, a JPEG segment's below 2): no end
// can be told.
constexpr std::size_t kNoEnd = SIZE_MAX;

// Walks on through the first size bytes of a file of format (PNG or JPEG),
// which begin with its signature, from where search left off. Returns how
// many more bytes the file holds at the least: 0 once its end is found
// (search->at, which lies before size only in a file too short to be one),
// or kNoEnd.
std::size_t BytesBeforeTheEnd(Format format, const uint8_t* data, std::size_t size, EndSearch* search);

// A format by its name or a file's extension, any case: bmp, png, jpg, jpeg.
Format FormatFromName(std::string_view name);

// The format a file's extension asks for; Unknown for none or another one.
Format FormatForPath(const std::filesystem::path& path);

// "BMP", "PNG", "JPEG" or "unknown".
const char* FormatName(Format format);

// Whether this build reads and writes the format (BMP always; PNG and JPEG
// when built with their codecs).
bool FormatAvailable(Format format);

// Decodes by the format DetectFormat finds.
Result DecodePicture(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture);
Result DecodePng(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture);
Result DecodeJpeg(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture);
// Uncompressed 24-bit BMP files, bottom-up or top-down (as the library warps them).
Result DecodeBmp(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture);

// Encodes into file bytes. PNG keeps the channels, 16-bit samples, the ICC
// profile, the resolution and EXIF. JPEG and BMP take 8-bit grey or colour:
// 16-bit samples are scaled to 8 bits and alpha is composed over white; JPEG
// keeps the ICC profile, the resolution and EXIF, BMP the resolution alone.
Result EncodePicture(const Picture& picture, Format format, const EncodeOptions& options, std::vector<uint8_t>& file);
Result EncodePng(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file);
Result EncodeJpeg(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file);
// A 24-bit BMP, laid out by the library (GlobeWarpNewBitmap).
Result EncodeBmp(const Picture& picture, std::vector<uint8_t>& file);

} // namespace globewarp_formats
