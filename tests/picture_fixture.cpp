/*
 * Builds PNG and JPEG files in memory from a recipe and works out what a decoder must give for
 * them. For PNG one hash, RawSample, feeds both sides: the rows that are written, and the expected
 * picture, which is computed again from the hash without decoding anything. JPEG loses detail, so
 * there the answers are libjpeg's own decode and the samples that went in. Profiles, EXIF blocks
 * and single chunks are put together byte by byte, which also allows files that libpng would not
 * write. A failure in libpng or libjpeg ends the program, so callers get no error to check.
 */
#include "picture_fixture.h"

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formats/formats_internal.h"

namespace picture_fixture {
namespace {

using globewarp_formats::Picture;

// A sample as PNG stores it, before any transform: a hash of its place, so
// that swapped channels, flipped rows and shifted pixels all show.
uint32_t RawSample(int x, int y, int c, int bitDepth) {
    // The products wrap in 32 bits, which is well defined for unsigned values. c + 1 lets the
    // first channel add its share too. The shifts bring high bits down, since only the lowest
    // bitDepth bits are kept in the end: a mask of 1 for 1 bit, 65535 for 16.
    uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u ^ uint32_t(c + 1) * 3266489917u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return h & ((1u << bitDepth) - 1);
}

int SamplesPerPixel(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1; // palette index
    }
}

int PaletteEntries(const PngRecipe& s) { return 1 << s.bitDepth; }
// The casts keep the low 8 bits, so the values wrap: entry 1 is 50, 100, 224, and the blue of
// entry 9 is 255 - 279, which becomes 232. The factors are odd, so no two of up to 256 entries
// share a colour.
png_color PaletteColour(int i) {
    return png_color{png_byte(i * 47 + 3), png_byte(i * 89 + 11), png_byte(255 - i * 31)};
}
// Leaves the last quarter of the palette without a tRNS entry, and PNG takes such entries as
// opaque: 3 of 4 have an alpha at 2 bits, 192 of 256 at 8 bits. At 1 bit the quarter rounds down
// to none.
int TransparentEntries(const PngRecipe& s) { return PaletteEntries(s) - PaletteEntries(s) / 4; }
png_byte PaletteAlpha(int i) { return png_byte(i * 53 + 17); }

// The one transparent grey or colour of a tRNS chunk: a pixel's own, so that
// some pixels are transparent.
uint32_t TransparentSample(int c, int bitDepth) { return RawSample(1, 1, c, bitDepth); }

// A pixel is transparent when all its samples equal the one in tRNS. They are compared at the
// file's own depth, before any scaling to 8 bits.
bool IsTransparent(const PngRecipe& s, int x, int y) {
    const int samples = s.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    for (int c = 0; c < samples; ++c)
        if (RawSample(x, y, c, s.bitDepth) != TransparentSample(c, s.bitDepth)) return false;
    return true;
}

[[noreturn]] void FixtureFailure(const char* what) {
    std::fprintf(stderr, "picture fixture: %s\n", what);
    std::abort();
}

// libpng requires that its error handler does not return. Ending the program meets that without
// any setjmp in MakePng.
void OnPngError(png_structp, png_const_charp message) { FixtureFailure(message); }
// The io pointer is the Bytes object that MakePng hands to png_set_write_fn.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

Bytes PngRow(const PngRecipe& s, int y) {
    const int samples = SamplesPerPixel(s.colorType);
    // Rows are padded to whole bytes: three pixels of 2 bits are 6 bits and take one byte. The
    // zeros matter, because samples under 8 bits are OR-ed in.
    Bytes row((std::size_t(s.width) * samples * s.bitDepth + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < s.width; ++x)
        for (int c = 0; c < samples; ++c, bit += s.bitDepth) {
            const uint32_t v = RawSample(x, y, c, s.bitDepth);
            if (s.bitDepth == 16) {
                // PNG stores 16-bit samples high byte first.
                row[bit / 8] = uint8_t(v >> 8);
                row[bit / 8 + 1] = uint8_t(v);
            } else if (s.bitDepth == 8) {
                row[bit / 8] = uint8_t(v);
            } else {
                // The first pixel goes into the highest bits. At 2 bits, pixel 1 starts at bit 2
                // and is shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] |= uint8_t(v << (8 - s.bitDepth - bit % 8));
            }
        }
    return row;
}

// Low byte first, the order of the picture's 16-bit samples and the opposite of PNG's.
void PutSample(uint8_t* at, uint32_t v, int bytes) {
    at[0] = uint8_t(v);
    if (bytes == 2) at[1] = uint8_t(v >> 8);
}

void PutBe32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

void SetBe32(Bytes& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint32_t Be32(const Bytes& b, std::size_t at) {
    // Each byte is widened before the shift, since shifting a promoted int by 24 could run into
    // its sign bit.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

} // namespace

// The information chunks are all set before png_write_info, which writes them ahead of the pixels.
Bytes MakePng(const PngRecipe& s) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendToBytes, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.bitDepth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
        // The palette is filled to the full 2^bitDepth entries, because the hash can give any
        // index of that depth.
        for (int i = 0; i < PaletteEntries(s); ++i) palette.push_back(PaletteColour(i));
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    if (s.transparency) {
        if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
            for (int i = 0; i < TransparentEntries(s); ++i) alphas.push_back(PaletteAlpha(i));
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else {
            // The grey and the three colours are all set, and libpng takes the ones that suit the
            // colour type. Channel 0 of the hash is red, as in a PNG row.
            png_color_16 colour{};
            colour.gray = png_uint_16(TransparentSample(0, s.bitDepth));
            colour.red = png_uint_16(TransparentSample(0, s.bitDepth));
            colour.green = png_uint_16(TransparentSample(1, s.bitDepth));
            colour.blue = png_uint_16(TransparentSample(2, s.bitDepth));
            png_set_tRNS(png, info, nullptr, 0, &colour);
        }
    }
    if (!s.icc.empty()) png_set_iCCP(png, info, "fixture", 0, s.icc.data(), png_uint_32(s.icc.size()));
    if (s.xPerMetre != 0) png_set_pHYs(png, info, s.xPerMetre, s.yPerMetre, PNG_RESOLUTION_METER);
    // A copy, because libpng asks for a pointer to bytes that are not const.
    Bytes exif = s.exif;
    if (!exif.empty()) png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    png_write_info(png, info);
    std::vector<Bytes> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < s.height; ++y) rows.push_back(PngRow(s, y));
    for (Bytes& row : rows) pointers.push_back(row.data());
    // Takes whole rows for interlaced files as well and makes the seven passes itself. The rows
    // have to live until it returns.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Follows the picture's layout: bottom row first, blue before red, alpha last. The orientation is
// not filled in, so tests check it against the value they gave MakeExif.
Picture ExpectedPicture(const PngRecipe& s) {
    const bool grey = s.colorType == PNG_COLOR_TYPE_GRAY || s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
    // The palette type has no alpha bit, so a palette gets a fourth channel from tRNS alone.
    const bool alpha = (s.colorType & PNG_COLOR_MASK_ALPHA) != 0 || s.transparency;
    const int channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
    const int bytes = s.bitDepth == 16 ? 2 : 1;
    const uint32_t max = bytes == 2 ? 65535 : 255;
    Picture p;
    globewarp_formats::ShapePicture(p, s.width, s.height, channels, bytes);
    for (int y = 0; y < s.height; ++y) {
        // Row 0 of the PNG is the top one and lands in the last row of the block.
        uint8_t* row = p.pixels.data() + int64_t(s.height - 1 - y) * p.stride;
        for (int x = 0; x < s.width; ++x) {
            uint32_t v[4] = {}; // in the picture's own order
            if (s.colorType == PNG_COLOR_TYPE_PALETTE) {
                const int i = int(RawSample(x, y, 0, s.bitDepth));
                const png_color colour = PaletteColour(i);
                v[0] = colour.blue, v[1] = colour.green, v[2] = colour.red;
                v[3] = i < TransparentEntries(s) ? PaletteAlpha(i) : 255;
            } else if (grey) {
                const uint32_t raw = RawSample(x, y, 0, s.bitDepth);
                // Spreads low depths over 0 to 255. The division is exact, as 255 is a multiple of
                // 1, 3 and 15: the 2-bit value 2 becomes 170.
                v[0] = s.bitDepth < 8 ? raw * 255 / ((1u << s.bitDepth) - 1) : raw;
                // Without an alpha channel or tRNS this value is still worked out but never
                // stored, because channels ends before it.
                v[1] = s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? RawSample(x, y, 1, s.bitDepth)
                                                                  : (IsTransparent(s, x, y) ? 0 : max);
            } else {
                for (int c = 0; c < 3; ++c) v[2 - c] = RawSample(x, y, c, s.bitDepth);
                v[3] = s.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? RawSample(x, y, 3, s.bitDepth)
                                                                 : (IsTransparent(s, x, y) ? 0 : max);
            }
            for (int c = 0; c < channels; ++c) PutSample(row + (x * channels + c) * bytes, v[c], bytes);
        }
    }
    p.icc = s.icc;
    p.exif = s.exif;
    if (s.xPerMetre != 0)
        p.resolution = {s.xPerMetre, s.yPerMetre, globewarp_formats::ResolutionUnit::PerMetre};
    return p;
}

// Smooth ramps, which JPEG keeps closely, with another slope in each channel so that swaps show.
// The cast wraps larger pictures round: x = 42 gives 252, x = 43 gives 2.
Bytes JpegSourceSamples(const JpegRecipe& s) {
    Bytes samples;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < s.components; ++c) {
                const int values[4] = {x * 6, y * 10, (x * 3 + y * 5) & 255, 50};
                samples.push_back(uint8_t(values[c]));
            }
    return samples;
}

Bytes MakeJpeg(const JpegRecipe& s) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and may replace it as the file grows, so buffer and size are to
    // be read only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
    // Needs the input colour space set above, and resets the other parameters, so what the recipe
    // asks for has to follow it.
    jpeg_set_defaults(&cinfo);
    // Must come before the sampling is changed, because it sets the sampling factors anew.
    if (s.ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    // For colour the default is 2 x 2 for the first component and 1 x 1 for chroma, which is
    // 4:2:0. Lowering the first to 1 x 1 makes it 4:4:4.
    if (s.fullChroma) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    if (s.progressive) jpeg_simple_progression(&cinfo);
    cinfo.density_unit = s.densityUnit;
    cinfo.X_density = s.xDensity;
    cinfo.Y_density = s.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    if (!s.exif.empty()) {
        // In a JPEG the EXIF block stands in an APP1 segment behind these six bytes. Markers may
        // be written only after jpeg_start_compress and before the first row.
        Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), s.exif.begin(), s.exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), unsigned(app1.size()));
    }
    // Splits a long profile over as many APP2 segments as it needs.
    if (!s.icc.empty()) jpeg_write_icc_profile(&cinfo, s.icc.data(), unsigned(s.icc.size()));
    Bytes samples = JpegSourceSamples(s);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = samples.data() + std::size_t(cinfo.next_scanline) * s.width * s.components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // The buffer belongs to the caller and came from malloc; destroying the compressor does not
    // release it.
    std::free(buffer);
    return out;
}

// For grey and three-component files. Apart from the output colour space the settings are
// libjpeg's defaults, which is what makes the result a reference.
Decoded ReferenceDecode(const Bytes& jpeg) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Decoded d;
    d.width = int(cinfo.output_width);
    d.height = int(cinfo.output_height);
    d.components = cinfo.output_components;
    // The first component's factors tell the chroma sampling: 2 and 2 is 4:2:0 and 1 and 1 is
    // 4:4:4, with chroma at 1 x 1.
    d.hSampling = cinfo.comp_info[0].h_samp_factor;
    d.vSampling = cinfo.comp_info[0].v_samp_factor;
    d.progressive = cinfo.progressive_mode != 0;
    d.samples.resize(std::size_t(d.width) * d.height * d.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = d.samples.data() + std::size_t(cinfo.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// The result has a 128-byte header, a tag count of 4 bytes and one entry of 12, so the tag's data
// starts at 144. The seed shifts the letters of the text, which makes profiles of equal size
// differ.
Bytes MakeIccProfile(bool grey, std::size_t size, uint8_t seed) {
    if (size < 144 || size % 4 != 0) FixtureFailure("an ICC profile of that size cannot be made");
    Bytes p;
    PutBe32(p, uint32_t(size));
    PutBe32(p, 0);          // preferred CMM
    PutBe32(p, 0x02100000); // version 2.1
    // The colour space named here is what decides whether the profile fits a grey or a colour
    // picture.
    for (const char* text : {"mntr", grey ? "GRAY" : "RGB ", "XYZ "}) p.insert(p.end(), text, text + 4);
    // 24 bytes are in place by now. Each resize fills with zeros up to the offset where the next
    // field must stand.
    p.resize(36, 0); // the date
    p.insert(p.end(), {'a', 'c', 's', 'p'});
    p.resize(64, 0);                  // platform, flags, device, attributes
    PutBe32(p, 0);                    // perceptual intent
    for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du}) PutBe32(p, v); // D50
    p.resize(128, 0);
    PutBe32(p, 1); // one tag: a copyright text over the rest
    p.insert(p.end(), {'c', 'p', 'r', 't'});
    PutBe32(p, 144);
    // The entry's length has to end exactly at the profile's end: with a size of 600 the text tag
    // holds 456 bytes.
    PutBe32(p, uint32_t(size - 144));
    p.insert(p.end(), {'t', 'e', 'x', 't', 0, 0, 0, 0});
    while (p.size() < size) p.push_back(uint8_t('a' + (p.size() * 7 + seed) % 26));
    return p;
}

Bytes MakeExif(int orientation, bool bigEndian, std::size_t padding) {
    const char make[] = "globewarp fixture";
    // 8 bytes of header, 2 for the count, two entries of 12 and 4 for the next directory come to
    // 38.
    const std::size_t makeAt = 8 + 2 + 2 * 12 + 4; // after the one directory
    Bytes t(makeAt + sizeof make + padding, 0);
    // Each 32-bit value goes through set16 as two halves, so the byte order is decided in one
    // place and swaps both the halves and the bytes within them.
    auto set16 = [&](std::size_t at, uint32_t v) {
        t[at + (bigEndian ? 1 : 0)] = uint8_t(v);
        t[at + (bigEndian ? 0 : 1)] = uint8_t(v >> 8);
    };
    auto set32 = [&](std::size_t at, uint32_t v) {
        set16(at + (bigEndian ? 2 : 0), v & 0xFFFF);
        set16(at + (bigEndian ? 0 : 2), v >> 16);
    };
    t[0] = t[1] = bigEndian ? 'M' : 'I';
    set16(2, 42);
    set32(4, 8); // the directory
    set16(8, 2); // two entries
    // The text is 18 bytes with its final zero. That is more than the 4 an entry can hold, so the
    // entry gives its offset, 38.
    set16(10, 0x010F), set16(12, 2), set32(14, sizeof make), set32(18, makeAt); // Make: ASCII
    // A single SHORT fits into the entry and stands in the first two bytes of the value field in
    // either byte order. It is therefore written with set16; set32 would put it in the wrong half
    // when big-endian.
    set16(22, 0x0112), set16(24, 3), set32(26, 1), set16(30, uint32_t(orientation)); // Orientation: one SHORT
    // (no next directory: the 4 bytes at 34 stay 0)
    std::memcpy(t.data() + makeAt, make, sizeof make);
    // Bytes that change from one to the next, so that a cut or shifted block does not compare
    // equal.
    for (std::size_t i = 0; i < padding; ++i) t[makeAt + sizeof make + i] = uint8_t(i * 13 + 1);
    return t;
}

// Steps from chunk to chunk by their lengths, so the same four letters inside some data are not
// taken for a type. IHDR is at 8 with 13 bytes of data, so the next chunk is at 8 + 12 + 13 = 33.
// 0 means not found, as the signature stands there.
std::size_t ChunkAt(const Bytes& png, const char* type) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) return at;
        at += 12 + Be32(png, at);
    }
    return 0;
}

// The offset must be the start of a chunk, since the length is read from there. The 12 are length,
// type and CRC.
Bytes ChunkBytes(const Bytes& png, std::size_t offset) {
    return Bytes(png.begin() + offset, png.begin() + offset + 12 + Be32(png, offset));
}

Bytes MakeChunk(const char* type, const Bytes& data) {
    Bytes chunk(12 + data.size());
    SetBe32(chunk, 0, uint32_t(data.size()));
    std::memcpy(chunk.data() + 4, type, 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    // The CRC covers the type and the data but not the length, hence the start at 4.
    SetBe32(chunk, 8 + data.size(), uint32_t(crc32(0, chunk.data() + 4, uInt(4 + data.size()))));
    return chunk;
}

// The chunks are well formed with right CRCs, and IDAT holds 64 zero bytes whatever the size
// claimed, so the claim itself is what a decoder has to judge. Made without libpng, which would
// refuse to write a width of 0.
Bytes PngClaiming(uint32_t width, uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit colour, not interlaced
    const Bytes raw(64, 0);
    Bytes packed(compressBound(uLong(raw.size())));
    uLongf packedSize = uLongf(packed.size());
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    // compressBound gives the worst case; compress then sets packedSize to what it used, and the
    // rest is cut off so that IDAT has no stray bytes.
    packed.resize(packedSize);
    for (const Bytes& chunk : {MakeChunk("IHDR", ihdr), MakeChunk("IDAT", packed), MakeChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    return png;
}

} // namespace picture_fixture
