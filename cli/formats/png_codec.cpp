// PNG files through libpng.
//
// libpng reports an error by a longjmp back to the setjmp of the function that
// called it. So each function that sets one takes plain records alone, holds
// no local object with a destructor and changes no local after its setjmp;
// the C++ objects (the picture, the row list, the file) belong to the callers
// above it, which the jump never crosses.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "formats/formats_internal.h"
#include "formats/picture_formats.h"

namespace globewarp_formats {
namespace {

// Fixed arrays rather than strings, because the handlers fill them just before a jump that runs no
// destructors. The record sits inside PngReader or PngWriter in the caller's frame, so the text
// can still be read once the jump has landed.
struct PngMessages {
    char error[256] = {};
    char warning[256] = {};
};

// An error handler must not return to libpng. The text is copied first, then the jump makes setjmp
// yield 1, so the function that set it returns false and its caller builds the reason from the
// copy.
void OnPngError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    CopyMessage(messages->error, sizeof messages->error, message);
    png_longjmp(png, 1);
}

// The first warning is kept: on writing it says what was left out.
void OnPngWarning(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages->warning[0] == '\0') CopyMessage(messages->warning, sizeof messages->warning, message);
}

struct PngReader {
    PngMessages messages;
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;
    png_uint_32 maxWidth = 0, maxHeight = 0;
    png_alloc_size_t chunkMax = 0; // the most a chunk's data may take, decompressed (an ICC profile's)
    // The picture as the transforms below deliver it.
    png_uint_32 width = 0, height = 0;
    int channels = 0, bitDepth = 0;
    std::size_t rowBytes = 0;
};

// libpng expects exactly length bytes or an error, never a short read. png_error does not return,
// so the copy below runs only when the bytes are there.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    // at never passes size, so the subtraction cannot wrap, while at + length could. With size 100
    // and at 96, a request for 8 bytes exceeds the 4 left and fails.
    if (length > reader->size - reader->at) png_error(png, "the file ends early");
    std::memcpy(out, reader->data + reader->at, length);
    reader->at += length;
}

// Reads the chunks before the pixels and sets the transforms to the
// picture's layout: 8 or 16 bits (little-endian), palettes and transparent
// colours as alpha channels, colour in blue, green, red order, interlaced
// passes merged.
bool ReadPngHeader(PngReader* r) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_set_read_fn(r->png, r, ReadFromMemory);
    png_set_user_limits(r->png, r->maxWidth, r->maxHeight);
    png_set_chunk_malloc_max(r->png, r->chunkMax);
    png_read_info(r->png, r->info);
    const int colorType = png_get_color_type(r->png, r->info);
    const int bitDepth = png_get_bit_depth(r->png, r->info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
    if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
    if (bitDepth == 16) png_set_swap(r->png);
    if ((colorType & PNG_COLOR_MASK_COLOR) != 0) png_set_bgr(r->png);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    r->width = png_get_image_width(r->png, r->info);
    r->height = png_get_image_height(r->png, r->info);
    r->channels = png_get_channels(r->png, r->info);
    r->bitDepth = png_get_bit_depth(r->png, r->info);
    r->rowBytes = png_get_rowbytes(r->png, r->info);
    return true;
}

// Reads the pixels into the rows given, then the chunks up to IEND.
bool ReadPngPixels(PngReader* r, png_bytep* rows) {
    if (setjmp(png_jmpbuf(r->png))) return false;
    png_read_image(r->png, rows);
    // Passing info lets an eXIf chunk stored after the pixels reach CopyPngMetadata. Damage here
    // fails the decode even though the rows have all arrived.
    png_read_end(r->png, r->info);
    return true;
}

// Releases libpng's structs on each return and when an exception unwinds the caller. It is
// declared after the reader it points to, so it runs while that still exists, and it copes with
// info still being null.
struct PngReadGuard {
    PngReader* reader;
    ~PngReadGuard() { png_destroy_read_struct(&reader->png, &reader->info, nullptr); }
};

std::string PngError(const PngMessages& messages) {
    return std::string("not a readable PNG file: ") + messages.error;
}

// Runs after ReadPngPixels, so chunks from both sides of the pixels are known, and before the
// guard frees info. The getters hand out pointers into libpng's own storage, hence the copies.
void CopyPngMetadata(const PngReader& r, Picture& picture) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileLength) && profile != nullptr)
        picture.icc.assign(profile, profile + profileLength);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // A side of 0 means no resolution in Picture, so such a chunk is dropped whole. A unit other
    // than the metre leaves the pair as an aspect ratio.
    if (png_get_pHYs(r.png, r.info, &x, &y, &unit) && x > 0 && y > 0)
        picture.resolution = {x, y, unit == PNG_RESOLUTION_METER ? ResolutionUnit::PerMetre : ResolutionUnit::None};
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(r.png, r.info, &exifLength, &exif) && exif != nullptr) {
        picture.exif.assign(exif, exif + exifLength);
        picture.orientation = ExifOrientation(picture.exif);
    }
}

// The picture its header step found, with libpng's two rows and the
// profile it holds.
PictureShape ShapeOf(const PngReader& r) {
    PictureShape shape;
    shape.width = int32_t(r.width);
    shape.height = int32_t(r.height);
    shape.channels = r.channels;
    shape.bytesPerSample = r.bitDepth == 16 ? 2 : 1;
    shape.decoderBytes = 2 * (uint64_t(r.rowBytes) + 1);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(r.png, r.info, &name, &compression, &profile, &profileLength)) shape.profileBytes = profileLength;
    return shape;
}

// Brings a limit into PNG's own range for a side, 1 to 2^31 - 1. Without the clamp a limit of
// 4294967301 would be cut to 5 by the cast; with it, it becomes 2147483647.
png_uint_32 PngLimit(int64_t limit) { return png_uint_32(std::clamp<int64_t>(limit, 1, 0x7FFFFFFF)); }

// The most a chunk's data may take once decompressed: all that deflate can
// make of the whole file (a real ICC profile of any size fits), never less
// than libpng's own default, and within the caller's limit on the pixels,
// so that a hostile profile costs no more than a picture may.
png_alloc_size_t ChunkLimit(std::size_t size, const Limits& limits) {
    constexpr uint64_t kDeflateMostGrowth = 1032;
    constexpr uint64_t kLibpngDefault = 8000000;
    const uint64_t most = uint64_t(std::max<int64_t>(limits.maxPixelBytes, int64_t(kLibpngDefault)));
    const uint64_t all = size > most / kDeflateMostGrowth ? most : uint64_t(size) * kDeflateMostGrowth;
    return png_alloc_size_t(std::min<uint64_t>(std::max(all, kLibpngDefault), PNG_SIZE_MAX));
}

// Whether the file has a chunk of type before its pixels, by the chunks'
// lengths alone.
bool HasChunkBeforePixels(const uint8_t* data, std::size_t size, const char* type) {
    for (std::size_t at = 8; at + 8 <= size;) {
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) return false;
        if (std::memcmp(data + at + 4, type, 4) == 0) return true;
        const uint64_t length = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 |
                                data[at + 3];
        if (length > size - at - 8) return false;
        at += std::size_t(length) + 12;
    }
    return false;
}

// What the file held that the picture lost: an ICC profile libpng could not
// read (damaged, or too large for its limit), with libpng's words for it.
std::string DroppedMetadata(const PngReader& r, const Picture& picture) {
    if (!picture.icc.empty() || !HasChunkBeforePixels(r.data, r.size, "iCCP")) return {};
    std::string warning = "PNG: the ICC profile could not be read and was left out";
    if (std::strncmp(r.messages.warning, "iCCP", 4) == 0) warning += std::string(" (") + r.messages.warning + ")";
    return warning;
}

// The sides IHDR claims, checked before libpng reads anything, for the
// limit's own reason (libpng's is "Invalid IHDR data").
std::string SidesOverLimits(const uint8_t* data, std::size_t size, const Limits& limits) {
    // The signature takes 8 bytes and the chunk length 4, so the name stands at 12, the width at
    // 16 and the height at 20, ending at 24. Anything shaped otherwise gets no reason here and
    // goes on to libpng.
    if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return {};
    auto be32 = [&](std::size_t at) {
        // Each byte is widened before its shift, so a high top byte cannot run into an int's sign.
        // Bytes 00 01 86 A1 give 65536 + 34304 + 161 = 100001, one more than the default limit.
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    const int64_t width = be32(16), height = be32(20);
    if (width <= limits.maxWidth && height <= limits.maxHeight) return {};
    // The layout is not known yet, so one channel of one byte stands in; the real layout is
    // checked after ReadPngHeader.
    return OverLimits(width, height, 1, 1, limits);
}

Result DecodePngUnguarded(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    const std::string sides = SidesOverLimits(data, size, limits);
    if (!sides.empty()) return Failed(sides);
    PngReader reader;
    reader.data = data;
    reader.size = size;
    reader.maxWidth = PngLimit(limits.maxWidth);
    reader.maxHeight = PngLimit(limits.maxHeight);
    reader.chunkMax = ChunkLimit(size, limits);
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader.messages, OnPngError, OnPngWarning);
    if (reader.png == nullptr) return Failed("not enough memory to read a PNG file");
    PngReadGuard guard{&reader};
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return Failed("not enough memory to read a PNG file");

    if (!ReadPngHeader(&reader)) return Failed(PngError(reader.messages));
    const int32_t bytesPerSample = reader.bitDepth == 16 ? 2 : 1;
    const std::string over = OverLimits(reader.width, reader.height, reader.channels, bytesPerSample, limits);
    if (!over.empty()) return Failed(over);
    if (int64_t(reader.rowBytes) != RowBytes(reader.width, reader.channels, bytesPerSample))
        return Failed("the PNG file's rows are not of the expected size");
    const std::string refused = CheckShape(limits, ShapeOf(reader));
    if (!refused.empty()) return Failed(refused);

    Picture decoded;
    ShapePicture(decoded, int32_t(reader.width), int32_t(reader.height), reader.channels, bytesPerSample);
    std::vector<png_bytep> rows(reader.height);
    for (png_uint_32 y = 0; y < reader.height; ++y)
        rows[y] = decoded.pixels.data() + int64_t(reader.height - 1 - y) * decoded.stride; // bottom row first
    if (!ReadPngPixels(&reader, rows.data())) return Failed(PngError(reader.messages));
    CopyPngMetadata(reader, decoded);
    std::string dropped = DroppedMetadata(reader, decoded);
    picture = std::move(decoded);
    return Succeeded(std::move(dropped));
}

// Filled in completely before WritePng sets its jump. The icc, exif and file pointers are borrowed
// from the picture and from the encoder's local buffer, which must outlive the write.
struct PngWriter {
    PngMessages messages;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* file = nullptr;
    // What goes into the file, as plain values.
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, compression = 0;
    const uint8_t* icc = nullptr;
    png_uint_32 iccLength = 0;
    bool resolution = false;
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int resolutionUnit = 0;
    const uint8_t* exif = nullptr;
    png_uint_32 exifLength = 0;
};

// Lack of memory comes back from AppendBytes as false and is turned into a libpng error, since a
// C++ exception must not travel through libpng's C frames.
void WriteToMemory(png_structp png, png_bytep bytes, png_size_t length) {
    auto* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
    if (!AppendBytes(writer->file, bytes, length)) png_error(png, "not enough memory for the file");
}

// Passed explicitly because libpng, given no flush function, uses its default one, which would
// treat the PngWriter pointer as a FILE.
void FlushNothing(png_structp) {}

bool WritePng(PngWriter* w, png_bytep* rows) {
    if (setjmp(png_jmpbuf(w->png))) return false;
    png_set_write_fn(w->png, w, WriteToMemory, FlushNothing);
    // A profile libpng finds unfit for the picture (a grey one for colour,
    // say) is left out with a warning rather than failing the file.
    png_set_benign_errors(w->png, 1);
    png_set_compression_level(w->png, w->compression);
    png_set_IHDR(w->png, w->info, w->width, w->height, w->bitDepth, w->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (w->icc != nullptr) png_set_iCCP(w->png, w->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, w->icc, w->iccLength);
    if (w->resolution) png_set_pHYs(w->png, w->info, w->xPerUnit, w->yPerUnit, w->resolutionUnit);
    if (w->exif != nullptr) png_set_eXIf_1(w->png, w->info, w->exifLength, const_cast<png_bytep>(w->exif));
    png_write_info(w->png, w->info);
    // The reverse of the reader's transforms, turning Picture's little-endian, blue-first samples
    // into PNG's order. They act on libpng's own copy of a row, so the picture stays unchanged.
    if (w->bitDepth == 16) png_set_swap(w->png);
    if ((w->colorType & PNG_COLOR_MASK_COLOR) != 0) png_set_bgr(w->png);
    png_write_image(w->png, rows);
    png_write_end(w->png, nullptr);
    return true;
}

struct PngWriteGuard {
    PngWriter* writer;
    ~PngWriteGuard() { png_destroy_write_struct(&writer->png, &writer->info); }
};

int PngColorType(int32_t channels) {
    switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 2: return PNG_COLOR_TYPE_GRAY_ALPHA;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// Stores pointers into the picture, not copies. Lengths are held to 2^31 - 1, the most a PNG chunk
// may have.
void PlanPngMetadata(const Picture& picture, PngWriter& w) {
    if (!picture.icc.empty() && picture.icc.size() <= 0x7FFFFFFF) {
        w.icc = picture.icc.data();
        w.iccLength = png_uint_32(picture.icc.size());
    }
    const Resolution& r = picture.resolution;
    if (ResolutionWorthWriting(r)) {
        w.resolution = true;
        // A bare ratio must not be converted, only capped to PNG's integer range. The other units
        // become pixels per metre: 300 per inch is about 11811.
        if (r.unit == ResolutionUnit::None) {
            w.xPerUnit = std::min<png_uint_32>(r.x, 0x7FFFFFFF);
            w.yPerUnit = std::min<png_uint_32>(r.y, 0x7FFFFFFF);
            w.resolutionUnit = PNG_RESOLUTION_UNKNOWN;
        } else {
            w.xPerUnit = PixelsPerMetre(r.x, r.unit);
            w.yPerUnit = PixelsPerMetre(r.y, r.unit);
            w.resolutionUnit = PNG_RESOLUTION_METER;
        }
    }
    if (!picture.exif.empty() && picture.exif.size() <= 0x7FFFFFFF) {
        w.exif = picture.exif.data();
        w.exifLength = png_uint_32(picture.exif.size());
    }
}

Result EncodePngUnguarded(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file) {
    const std::string inconsistent = Inconsistent(picture);
    if (!inconsistent.empty()) return Failed(inconsistent);
    if (picture.width == 0 || picture.height == 0) return Failed("a PNG file cannot hold an empty picture");
    if (options.pngCompression < 0 || options.pngCompression > 9)
        return Failed("the PNG compression level is not 0 to 9");

    PngWriter writer;
    std::vector<uint8_t> bytes;
    bytes.reserve(FileRoom(uint64_t(picture.stride) * uint64_t(picture.height)));
    writer.file = &bytes;
    writer.width = png_uint_32(picture.width);
    writer.height = png_uint_32(picture.height);
    writer.bitDepth = picture.bytesPerSample * 8;
    writer.colorType = PngColorType(picture.channels);
    writer.compression = options.pngCompression;
    PlanPngMetadata(picture, writer);
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer.messages, OnPngError, OnPngWarning);
    if (writer.png == nullptr) return Failed("not enough memory to write a PNG file");
    PngWriteGuard guard{&writer};
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) return Failed("not enough memory to write a PNG file");

    std::vector<png_bytep> rows(std::size_t(picture.height));
    for (int32_t y = 0; y < picture.height; ++y) // libpng only reads them
        rows[y] = const_cast<png_bytep>(picture.pixels.data() + int64_t(picture.height - 1 - y) * picture.stride);
    if (!WritePng(&writer, rows.data())) return Failed(std::string("the PNG file could not be made: ") + writer.messages.error);
    std::string warning = writer.messages.warning[0] != '\0' ? std::string("PNG: ") + writer.messages.warning : std::string();
    file = std::move(bytes);
    return Succeeded(std::move(warning));
}

} // namespace

Result DecodePng(const uint8_t* data, std::size_t size, const Limits& limits, Picture& picture) {
    return NoThrow([&] { return DecodePngUnguarded(data, size, limits, picture); });
}

Result EncodePng(const Picture& picture, const EncodeOptions& options, std::vector<uint8_t>& file) {
    return NoThrow([&] { return EncodePngUnguarded(picture, options, file); });
}

} // namespace globewarp_formats
