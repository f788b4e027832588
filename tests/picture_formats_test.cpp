// The tool's picture formats: telling formats apart and choosing one by a
// name; 24-bit BMP files in memory and the conversions to 8-bit opaque
// pixels; where the build has the codecs, every kind of PNG decoded to the
// pixels its pattern gives and written back without a change, and JPEG
// decoded as libjpeg decodes it, in the picture's layout, the metadata kept
// from a file to the next; damaged, hostile and unsupported files of every
// format refused with their reason, nothing decoded, and the limits on a
// picture's size the same for every format; and the warp of a decoded
// picture matching the warp of its BMP file.

#include <gtest/gtest.h>

#if GLOBEWARP_PICTURE_CODECS
#  include <cstdio> // jpeglib.h needs FILE and size_t first
#  include <jpeglib.h>
#  include <png.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "formats/picture_formats.h"
#include "globewarp/globe_warp.h"
#if GLOBEWARP_PICTURE_CODECS
#  include "picture_fixture.h"
#endif

namespace {

using namespace globewarp_formats;
using Bytes = std::vector<uint8_t>;
#if GLOBEWARP_PICTURE_CODECS
using picture_fixture::JpegRecipe;
using picture_fixture::PngRecipe;
#endif

// Puts four bytes together lowest first, the byte order of BMP header fields, whatever the
// machine's own order. The caller must know that at + 3 lies inside b, as nothing here checks it.
uint32_t Le32(const Bytes& b, std::size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A picture whose every sample byte differs from its neighbours', padding
// left zero.
Picture PatternPicture(int32_t width, int32_t height, int32_t channels, int32_t bytes) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.bytesPerSample = bytes;
    // Rounds the row up to a multiple of 4 bytes, as BMP rows are: 7 pixels of 3 bytes make 21,
    // stored as 24. The width is widened first so that the product is worked out in 64 bits.
    p.stride = (int64_t(width) * channels * bytes + 3) / 4 * 4;
    p.pixels.assign(std::size_t(p.stride) * height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int64_t i = 0; i < int64_t(width) * channels * bytes; ++i)
            p.pixels[y * p.stride + i] = uint8_t((y * 131 + i * 29 + 7) % 251);
    return p;
}

TEST(PictureFormats, DetectsFormatsByTheirFirstBytes) {
    struct Case {
        Bytes bytes;
        Format format;
    };
    // The near misses matter most here: a PNG signature one byte short, one whose carriage return
    // has become a line feed, and a JPEG start without its third 0xFF must all stay Unknown rather
    // than match on a prefix. The empty case passes a size of 0, where data() may be null.
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, Format::Png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, Format::Unknown}, // a signature cut short
        {{0x89, 'P', 'N', 'G', '\n', '\n', 0x1A, '\n'}, Format::Unknown},
        {{0xFF, 0xD8, 0xFF, 0xE0}, Format::Jpeg},
        {{0xFF, 0xD8, 0x00}, Format::Unknown},
        {{'B', 'M'}, Format::Bmp},
        {{'B'}, Format::Unknown},
        {{}, Format::Unknown},
        {{'G', 'I', 'F', '8', '9', 'a'}, Format::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectFormat(c.bytes.data(), c.bytes.size()), c.format) << c.bytes.size();
}

// The end of a PNG or JPEG file found as a stream gives its bytes, asked
// for as BytesBeforeTheEnd asks: never a byte past the end, where another
// file begins, and the end where the file's layout puts it (the PNG's IEND,
// whatever bytes its chunks hold; the JPEG's EOI, past segments and
// entropy-coded data with stuffed bytes, restarts and fill that look like
// markers). A layout that is broken has no end.
TEST(PictureFormats, TheEndOfAFileInAStreamIsFoundWithoutReadingPastIt) {
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                       0, 0, 0, 4, 'I', 'H', 'D', 'R', 'I', 'E', 'N', 'D', 1, 2, 3, 4, // data that reads IEND
                       0, 0, 0, 0, 'I', 'D', 'A', 'T', 5, 6, 7, 8,
                       0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 6, 0xFF, 0xD9, 1, 2,  // APP0 whose data holds an EOI
                        0xFF, 0xFF, 0xDB, 0, 2,                          // fill, then DQT
                        0xFF, 0xDA, 0, 3, 9,                             // a scan's header
                        7, 0xFF, 0x00, 8, 0xFF, 0xD3, 0xFF, 0xFF, 0x00,  // stuffed, restart, fill then stuffed
                        0xFF, 0xC4, 0, 4, 0xFF, 0xD9,                    // DHT whose data holds an EOI
                        0xFF, 0xDA, 0, 2, 3, 0xFF, 0xD0, 4,              // a second scan
                        0xFF, 0xD9};
    Bytes brokenPng = png;
    brokenPng[8] = 0x80;
    Bytes brokenJpeg = jpeg;
    brokenJpeg[13] = 0;
    brokenJpeg[14] = 1;
    const struct {
        const char* name;
        Format format;
        Bytes file;
        std::size_t end; // 0: none is found
    } cases[] = {
        {"PNG", Format::Png, png, png.size()},
        {"JPEG", Format::Jpeg, jpeg, jpeg.size()},
        {"PNG, a chunk's length past 2^31 - 1", Format::Png, brokenPng, 0},
        {"JPEG, a segment's length below 2", Format::Jpeg, brokenJpeg, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.file;
        stream.insert(stream.end(), {0xFF, 0xD9, 'B', 'M'}); // what may follow: never read
        EndSearch search;
        std::size_t have = 8, more = 0;
        while ((more = BytesBeforeTheEnd(c.format, stream.data(), have, &search)) != 0 && more != kNoEnd) {
            ASSERT_LE(have + more, c.file.size());
            have += more == 1 ? 1 : more - 1; // in two reads, as a stream may give them
        }
        if (c.end == 0) {
            EXPECT_EQ(more, kNoEnd);
        } else {
            EXPECT_EQ(more, 0u);
            EXPECT_EQ(search.at, c.end);
            EXPECT_EQ(have, c.end);
        }
    }
}

TEST(PictureFormats, ChoosesTheOutputFormatByExtensionInAnyCase) {
    struct Case {
        const char* path;
        Format format;
    };
    // Only the text after the last dot of the file name counts, so h.png.gz is not a PNG. A bare
    // .png has no name before its dot, and dir.png/ ends in a separator, so neither chooses a
    // format. A trailing space is not trimmed.
    const Case cases[] = {
        {"a.png", Format::Png},      {"A.PNG", Format::Png},       {"dir/b.Jpg", Format::Jpeg},
        {"c.JPEG", Format::Jpeg},    {"d.bmp", Format::Bmp},       {"e.BmP", Format::Bmp},
        {"f.tif", Format::Unknown},  {"g", Format::Unknown},       {".png", Format::Unknown},
        {"h.png.gz", Format::Unknown}, {"i.jpe", Format::Unknown}, {"j.", Format::Unknown},
        {"k.png ", Format::Unknown}, {"dir.png/", Format::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatForPath(c.path), c.format) << c.path;
    // FormatFromName takes the bare format name without a dot, again in any case. An empty name
    // gives Unknown, not a default.
    EXPECT_EQ(FormatFromName("PNG"), Format::Png);
    EXPECT_EQ(FormatFromName("jpeg"), Format::Jpeg);
    EXPECT_EQ(FormatFromName("Jpg"), Format::Jpeg);
    EXPECT_EQ(FormatFromName("bmp"), Format::Bmp);
    EXPECT_EQ(FormatFromName("tiff"), Format::Unknown);
    EXPECT_EQ(FormatFromName(""), Format::Unknown);
}

TEST(PictureFormats, AnUnknownFormatIsRefusedAndNothingIsWritten) {
    // The output starts with bytes of its own, so clearing or partly filling it before the refusal
    // would show.
    Bytes file = {1, 2, 3};
    const Result r = EncodePicture(PatternPicture(4, 3, 3, 1), Format::Unknown, {}, file);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("extension"), std::string::npos) << r.reason;
    EXPECT_EQ(file, (Bytes{1, 2, 3}));
}

TEST(PictureFormats, InconsistentPicturesAreRefusedByEveryEncoder) {
    // A row of 5 colour pixels takes 15 bytes, padded to 16, and three rows take 48. A stride of
    // 14 cannot hold a row, and popping one byte leaves a block of 47.
    Picture shortStride = PatternPicture(5, 3, 3, 1);
    shortStride.stride = 14;
    Picture shortBlock = PatternPicture(5, 3, 3, 1);
    shortBlock.pixels.pop_back();
    Picture fiveChannels = PatternPicture(5, 3, 3, 1);
    fiveChannels.channels = 5;
    Picture threeBytes = PatternPicture(5, 3, 3, 1);
    threeBytes.bytesPerSample = 3;
    for (const Picture* p : {&shortStride, &shortBlock, &fiveChannels, &threeBytes})
        for (Format format : {Format::Bmp, Format::Png, Format::Jpeg}) {
            // Only a refusal with some reason is asked for, not its wording, so the test also
            // holds in a build without codecs, where PNG and JPEG are refused anyway.
            Bytes file = {9};
            const Result r = EncodePicture(*p, format, {}, file);
            EXPECT_FALSE(r.ok) << FormatName(format);
            EXPECT_FALSE(r.reason.empty());
            EXPECT_EQ(file, Bytes{9});
        }
}

// An 8-bit colour picture's pixels are the BMP's pixel block as they are.
TEST(BmpInMemory, AColourPictureIsWrittenAsTheHeadersAndItsOwnRows) {
    Picture p = PatternPicture(7, 5, 3, 1); // 21-byte rows, padded to 24
    p.resolution = {72, 72, ResolutionUnit::PerInch};
    Bytes file;
    ASSERT_TRUE(EncodeBmp(p, file).ok);
    // The pixels start at 54, after a 14-byte file header and a 40-byte info header. Five rows of
    // 24 bytes make the file 174 bytes long.
    ASSERT_EQ(file.size(), 54u + 24 * 5);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 7u);
    EXPECT_EQ(Le32(file, 22), 5u); // positive: bottom row first, as the picture's rows are
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(Le32(file, 30), 0u);
    EXPECT_EQ(Le32(file, 34), 24u * 5);
    // BMP keeps its resolution in pixels per metre: 72 per inch is 72 / 0.0254 = 2834.6, rounded
    // to 2835.
    EXPECT_EQ(Le32(file, 38), 2835u);
    EXPECT_EQ(Le32(file, 42), 2835u);
    // The padding is compared too, which works because PatternPicture leaves it zero.
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), p.pixels);

    Picture back;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), {}, back).ok);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.bytesPerSample, 1);
    EXPECT_EQ(back.stride, 24);
    EXPECT_EQ(back.pixels, p.pixels);
    // The inches do not survive the round trip: the file holds only the figure per metre, so 72
    // per inch comes back as 2835 per metre.
    EXPECT_EQ(back.resolution.x, 2835u);
    EXPECT_EQ(back.resolution.unit, ResolutionUnit::PerMetre);
}

TEST(BmpInMemory, ATopDownFileIsReadBottomRowFirst) {
    const Bytes file = fixture::MakeBmp({5, -3});
    Picture p;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), {}, p).ok);
    ASSERT_EQ(p.height, 3);
    // Picture row 0 is the bottom one, which a top-down file stores last: for y = 0 the file row
    // is 2, at 54 + 2 * 16 = 86. Only the 15 pixel bytes of each 16-byte row are compared, not the
    // padding.
    for (int32_t y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(p.pixels.data() + y * p.stride, file.data() + 54 + (2 - y) * 16, 15), 0) << y;
}

// Grey, alpha and 16-bit samples become the 8-bit blue, green, red a 24-bit
// BMP holds: alpha over white, 16 bits rounded to 8.
TEST(BmpInMemory, OtherPixelsAreConvertedToOpaqueEightBitColour) {
    struct Case {
        int32_t channels, bytes;
        Bytes samples; // one pixel, as the picture stores it
        Bytes bgr;
    };
    const Case cases[] = {
        {1, 1, {77}, {77, 77, 77}},
        {2, 1, {0, 0}, {255, 255, 255}},     // transparent: white
        {2, 1, {10, 255}, {10, 10, 10}},     // opaque
        {2, 1, {0, 128}, {127, 127, 127}},   // half over white
        {3, 1, {1, 2, 3}, {1, 2, 3}},
        {4, 1, {1, 2, 3, 0}, {255, 255, 255}},
        {4, 1, {0, 100, 200, 255}, {0, 100, 200}},
        {1, 2, {0x80, 0x80}, {128, 128, 128}},                        // 0x8080 little-endian
        {1, 2, {0xFF, 0xFF}, {255, 255, 255}},
        {3, 2, {0x00, 0x00, 0x7F, 0x00, 0xFF, 0xFF}, {0, 0, 255}},     // 0, 127 (rounds to 0), 65535
        {4, 2, {0, 0, 0, 0, 0, 0, 0, 0}, {255, 255, 255}},
        {4, 2, {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        Picture p = PatternPicture(1, 1, c.channels, c.bytes);
        std::copy(c.samples.begin(), c.samples.end(), p.pixels.begin());
        Bytes file;
        ASSERT_TRUE(EncodeBmp(p, file).ok);
        EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 57), c.bgr) << c.channels << " channels, " << c.bytes << " bytes";
    }
}

#if GLOBEWARP_PICTURE_CODECS
Picture Decoded(const Bytes& file) {
    Picture p;
    const Result r = DecodePicture(file.data(), file.size(), {}, p);
    EXPECT_TRUE(r.ok) << r.reason;
    return p;
}

Bytes Encoded(const Picture& p, Format format, const EncodeOptions& options = {}) {
    Bytes file;
    const Result r = EncodePicture(p, format, options, file);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.warning.empty()) << r.warning;
    return file;
}

void ExpectSamePixels(const Picture& actual, const Picture& expected) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.bytesPerSample, expected.bytesPerSample);
    EXPECT_EQ(actual.stride, expected.stride);
    EXPECT_TRUE(actual.pixels == expected.pixels) << "the pixels differ";
}

struct PngCase {
    const char* name;
    int colorType, bitDepth;
    bool transparency;
};

const PngCase kPngCases[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey 2, a transparent grey", PNG_COLOR_TYPE_GRAY, 2, true},
    {"grey 8, a transparent grey", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey 16, a transparent grey", PNG_COLOR_TYPE_GRAY, 16, true},
    {"grey + alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey + alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false},
    {"RGB 8, a transparent colour", PNG_COLOR_TYPE_RGB, 8, true},
    {"RGB 16, a transparent colour", PNG_COLOR_TYPE_RGB, 16, true},
    {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette 2 with tRNS", PNG_COLOR_TYPE_PALETTE, 2, true},
    {"palette 8 with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
};

// Each kind, plain and interlaced, decodes to the pixels its pattern gives,
// and written as PNG and read again gives them unchanged: the same channels
// and sample size, 16 bits kept.
TEST(PngFiles, EveryColourTypeDepthAndInterlaceDecodesAndRoundTrips) {
    for (const PngCase& c : kPngCases)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
            PngRecipe recipe;
            recipe.colorType = c.colorType;
            recipe.bitDepth = c.bitDepth;
            recipe.transparency = c.transparency;
            recipe.interlaced = interlaced;
            const Picture decoded = Decoded(picture_fixture::MakePng(recipe));
            ExpectSamePixels(decoded, picture_fixture::ExpectedPicture(recipe));
            ExpectSamePixels(Decoded(Encoded(decoded, Format::Png)), decoded);
        }
}

TEST(PngFiles, KeepTheirIccProfileResolutionAndExif) {
    for (int colorType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
        PngRecipe recipe;
        recipe.colorType = colorType;
        recipe.icc = picture_fixture::MakeIccProfile(colorType == PNG_COLOR_TYPE_GRAY, 4000, 3);
        recipe.xPerMetre = 3780;
        recipe.yPerMetre = 1890;
        recipe.exif = picture_fixture::MakeExif(6, true, 100);
        const Picture first = Decoded(picture_fixture::MakePng(recipe));
        const Picture second = Decoded(Encoded(first, Format::Png));
        for (const Picture* p : {&first, &second}) {
            EXPECT_EQ(p->icc, recipe.icc);
            EXPECT_EQ(p->resolution.x, 3780u);
            EXPECT_EQ(p->resolution.y, 1890u);
            EXPECT_EQ(p->resolution.unit, ResolutionUnit::PerMetre);
            EXPECT_EQ(p->exif, recipe.exif);
            EXPECT_EQ(p->orientation, 6);
        }
    }
}

// A profile for grey pictures cannot go into a colour PNG: the file is made
// without it, and the warning says so.
TEST(PngFiles, AProfileUnfitForThePictureIsLeftOutWithAWarning) {
    Picture p = Decoded(picture_fixture::MakePng(PngRecipe{}));
    p.icc = picture_fixture::MakeIccProfile(true, 400, 1);
    Bytes file;
    const Result r = EncodePng(p, {}, file);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NE(r.warning.find("PNG"), std::string::npos) << r.warning;
    EXPECT_TRUE(Decoded(file).icc.empty());
}

// The compression level changes the file, never a pixel.
TEST(PngFiles, EveryCompressionLevelGivesThePixelsBack) {
    PngRecipe recipe;
    recipe.width = 64;
    recipe.height = 40;
    const Picture p = Decoded(picture_fixture::MakePng(recipe));
    for (int level : {0, 1, 6, 9}) {
        EncodeOptions options;
        options.pngCompression = level;
        ExpectSamePixels(Decoded(Encoded(p, Format::Png, options)), p);
    }
    Bytes file;
    EncodeOptions bad;
    bad.pngCompression = 10;
    EXPECT_FALSE(EncodePng(p, bad, file).ok);
}

// The picture's samples at (x, y) counted from the top, in libjpeg's order:
// grey, or red, green, blue.
Bytes TopDownInLibjpegOrder(const Picture& p) {
    Bytes out;
    for (int32_t y = p.height - 1; y >= 0; --y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* at = p.pixels.data() + y * p.stride + x * p.channels;
            if (p.channels == 1) out.push_back(at[0]);
            else out.insert(out.end(), {at[2], at[1], at[0]});
        }
    return out;
}

int LargestDifference(const Bytes& a, const Bytes& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

TEST(JpegFiles, BaselineProgressiveAndGreyDecodeAsLibjpegDecodesThem) {
    struct Case {
        const char* name;
        int components;
        bool progressive, fullChroma;
    };
    const Case cases[] = {
        {"colour, baseline, 4:4:4", 3, false, true}, {"colour, baseline, 4:2:0", 3, false, false},
        {"colour, progressive, 4:4:4", 3, true, true}, {"colour, progressive, 4:2:0", 3, true, false},
        {"grey, baseline", 1, false, true},          {"grey, progressive", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegRecipe recipe;
        recipe.width = 37; // not a whole number of blocks
        recipe.height = 21;
        recipe.components = c.components;
        recipe.progressive = c.progressive;
        recipe.fullChroma = c.fullChroma;
        const Bytes file = picture_fixture::MakeJpeg(recipe);
        const picture_fixture::Decoded reference = picture_fixture::ReferenceDecode(file);
        ASSERT_EQ(reference.progressive, c.progressive);
        const Picture p = Decoded(file);
        EXPECT_EQ(p.width, 37);
        EXPECT_EQ(p.height, 21);
        EXPECT_EQ(p.channels, c.components);
        EXPECT_EQ(p.bytesPerSample, 1);
        EXPECT_EQ(p.stride, (37 * c.components + 3) / 4 * 4);
        EXPECT_TRUE(TopDownInLibjpegOrder(p) == reference.samples) << "not libjpeg's pixels";
        if (c.fullChroma) {
            EXPECT_LE(LargestDifference(reference.samples, picture_fixture::JpegSourceSamples(recipe)), 12);
        }
    }
}

TEST(JpegFiles, CmykIsRefusedWithItsReason) {
    for (bool ycck : {false, true}) {
        JpegRecipe recipe;
        recipe.components = 4;
        recipe.ycck = ycck;
        const Bytes file = picture_fixture::MakeJpeg(recipe);
        Picture p;
        const Result r = DecodePicture(file.data(), file.size(), {}, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reason.find("CMYK"), std::string::npos) << r.reason;
        EXPECT_TRUE(p.pixels.empty());
    }
}

TEST(JpegFiles, KeepTheirExifIccProfileAndDensity) {
    struct Case {
        const char* name;
        int components;
        bool bigEndian;
        int orientation;
        std::size_t iccSize;
    };
    const Case cases[] = {
        {"colour, big-endian EXIF, small profile", 3, true, 6, 600},
        {"grey, little-endian EXIF", 1, false, 8, 0},
        // More than one APP2 segment holds (65519 bytes).
        {"colour, a profile of three segments", 3, false, 3, 150000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegRecipe recipe;
        recipe.components = c.components;
        recipe.exif = picture_fixture::MakeExif(c.orientation, c.bigEndian, 2000);
        if (c.iccSize > 0) recipe.icc = picture_fixture::MakeIccProfile(c.components == 1, c.iccSize, 9);
        recipe.densityUnit = 1;
        recipe.xDensity = 300;
        recipe.yDensity = 150;
        const Picture first = Decoded(picture_fixture::MakeJpeg(recipe));
        const Picture second = Decoded(Encoded(first, Format::Jpeg));
        for (const Picture* p : {&first, &second}) {
            EXPECT_EQ(p->exif, recipe.exif);
            EXPECT_EQ(p->orientation, c.orientation);
            EXPECT_EQ(p->icc, recipe.icc);
            EXPECT_EQ(p->resolution.x, 300u);
            EXPECT_EQ(p->resolution.y, 150u);
            EXPECT_EQ(p->resolution.unit, ResolutionUnit::PerInch);
        }
    }
}

// Orientation is reported, never applied: the pixels are the same whatever it says.
TEST(JpegFiles, OrientationIsReportedAndNotApplied) {
    JpegRecipe recipe;
    const Picture plain = Decoded(picture_fixture::MakeJpeg(recipe));
    recipe.exif = picture_fixture::MakeExif(6, false, 0);
    const Picture turned = Decoded(picture_fixture::MakeJpeg(recipe));
    EXPECT_EQ(turned.orientation, 6);
    EXPECT_EQ(plain.orientation, 0);
    ExpectSamePixels(turned, plain);
}

TEST(JpegFiles, AreWrittenAtTheQualityAndSamplingAsked) {
    JpegRecipe recipe;
    recipe.width = 64;
    recipe.height = 48;
    const Picture p = Decoded(picture_fixture::MakeJpeg(recipe));
    EncodeOptions full;
    full.jpegFullChroma = true;
    full.jpegQuality = 100;
    EncodeOptions low;
    low.jpegQuality = 30;
    const picture_fixture::Decoded byDefault = picture_fixture::ReferenceDecode(Encoded(p, Format::Jpeg));
    const picture_fixture::Decoded fullChroma = picture_fixture::ReferenceDecode(Encoded(p, Format::Jpeg, full));
    EXPECT_EQ(byDefault.hSampling, 2); // 4:2:0
    EXPECT_EQ(byDefault.vSampling, 2);
    EXPECT_EQ(fullChroma.hSampling, 1); // 4:4:4
    EXPECT_EQ(fullChroma.vSampling, 1);
    EXPECT_LE(LargestDifference(fullChroma.samples, TopDownInLibjpegOrder(p)), 4);
    EXPECT_LT(Encoded(p, Format::Jpeg, low).size(), Encoded(p, Format::Jpeg).size());
    Bytes file;
    for (int quality : {0, 101}) {
        EncodeOptions bad;
        bad.jpegQuality = quality;
        EXPECT_FALSE(EncodeJpeg(p, bad, file).ok) << quality;
    }
}

// A JPEG holds 8-bit grey or colour: grey stays grey, alpha is composed over
// white, 16 bits go to 8.
TEST(JpegFiles, OtherPicturesAreWrittenAsOpaqueEightBitOnes) {
    struct Case {
        int colorType, bitDepth;
        int components;
    };
    for (const Case c : {Case{PNG_COLOR_TYPE_GRAY, 16, 1}, Case{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1},
                         Case{PNG_COLOR_TYPE_RGB_ALPHA, 16, 3}}) {
        PngRecipe recipe;
        recipe.colorType = c.colorType;
        recipe.bitDepth = c.bitDepth;
        const Picture png = Decoded(picture_fixture::MakePng(recipe));
        Bytes bmp;
        ASSERT_TRUE(EncodeBmp(png, bmp).ok);
        const Picture flat = Decoded(bmp); // the same conversion, by the BMP route
        EncodeOptions exact;
        exact.jpegQuality = 100;
        exact.jpegFullChroma = true;
        const Picture jpeg = Decoded(Encoded(png, Format::Jpeg, exact));
        EXPECT_EQ(jpeg.channels, c.components);
        Bytes flatSamples;
        for (int32_t y = 0; y < flat.height; ++y)
            for (int32_t x = 0; x < flat.width; x += 1)
                for (int32_t k = 0; k < c.components; ++k)
                    flatSamples.push_back(flat.pixels[y * flat.stride + x * 3 + k]);
        Bytes jpegSamples;
        for (int32_t y = 0; y < jpeg.height; ++y)
            jpegSamples.insert(jpegSamples.end(), jpeg.pixels.begin() + y * jpeg.stride,
                               jpeg.pixels.begin() + y * jpeg.stride + jpeg.width * jpeg.channels);
        // The patterns are noise, which JPEG keeps only roughly even at 100.
        EXPECT_LE(LargestDifference(jpegSamples, flatSamples), 40);
    }
}

#endif

// Damaged, hostile and unsupported files of every format are refused with
// their reason, before any pixel block is made for a size they merely claim;
// the picture passed in stays as it was; nothing leaks (the asan preset
// checks). A BMP case goes to the BMP decoder itself, the others to the call
// that tells the formats apart (to which a BMP without its signature is no
// BMP at all).
using Decoder = Result (*)(const uint8_t*, std::size_t, const Limits&, Picture&);

struct RefusedFile {
    const char* name;
    Bytes bytes;
    const char* reason;
    Decoder decode = DecodePicture;
};

void ExpectRefused(const RefusedFile& c, const Limits& limits) {
    Picture p = PatternPicture(2, 2, 3, 1);
    const Picture before = p;
    const Result r = c.decode(c.bytes.data(), c.bytes.size(), limits, p);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
    EXPECT_EQ(p.width, before.width) << c.name;
    EXPECT_EQ(p.pixels, before.pixels) << c.name;
}

Bytes WithField(Bytes b, std::size_t at, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * i));
    return b;
}

#if GLOBEWARP_PICTURE_CODECS
Bytes Cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + std::min(size, b.size())); }

Bytes WithByte(Bytes b, std::size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// The PNG with its IDAT chunk moved before IHDR.
Bytes IdatFirst(const Bytes& png) {
    const std::size_t ihdr = picture_fixture::ChunkAt(png, "IHDR");
    const std::size_t idat = picture_fixture::ChunkAt(png, "IDAT");
    const Bytes ihdrChunk = picture_fixture::ChunkBytes(png, ihdr);
    const Bytes idatChunk = picture_fixture::ChunkBytes(png, idat);
    Bytes out(png.begin(), png.begin() + 8);
    out.insert(out.end(), idatChunk.begin(), idatChunk.end());
    out.insert(out.end(), ihdrChunk.begin(), ihdrChunk.end());
    out.insert(out.end(), png.begin() + idat + idatChunk.size(), png.end());
    return out;
}

// The PNG without its chunk of that type.
Bytes Without(const Bytes& png, const char* type) {
    const std::size_t at = picture_fixture::ChunkAt(png, type);
    Bytes out(png.begin(), png.begin() + at);
    out.insert(out.end(), png.begin() + at + picture_fixture::ChunkBytes(png, at).size(), png.end());
    return out;
}

// The PNG with its IDAT data replaced, the CRC right.
Bytes WithIdat(const Bytes& png, const Bytes& data) {
    const std::size_t at = picture_fixture::ChunkAt(png, "IDAT");
    Bytes out(png.begin(), png.begin() + at);
    const Bytes chunk = picture_fixture::MakeChunk("IDAT", data);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + at + picture_fixture::ChunkBytes(png, at).size(), png.end());
    return out;
}

// A JPEG whose frame header claims width x height.
Bytes JpegClaiming(Bytes jpeg, uint16_t width, uint16_t height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A JPEG whose frame header gives another sample precision.
Bytes WithSamplePrecision(Bytes jpeg, uint8_t bits) {
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 4] = bits;
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The PNG and JPEG files the damaged ones are made from.
struct CodecFiles {
    Bytes png, palette, jpeg, progressive;
    std::size_t ihdr, idat, idatCrc;
};

CodecFiles MakeCodecFiles() {
    CodecFiles f;
    PngRecipe pngRecipe;
    pngRecipe.width = 64;
    pngRecipe.height = 64;
    f.png = picture_fixture::MakePng(pngRecipe);
    PngRecipe paletteRecipe;
    paletteRecipe.colorType = PNG_COLOR_TYPE_PALETTE;
    f.palette = picture_fixture::MakePng(paletteRecipe);
    f.ihdr = picture_fixture::ChunkAt(f.png, "IHDR");
    f.idat = picture_fixture::ChunkAt(f.png, "IDAT");
    f.idatCrc = f.idat + picture_fixture::ChunkBytes(f.png, f.idat).size() - 4;
    JpegRecipe jpegRecipe;
    jpegRecipe.width = 64;
    jpegRecipe.height = 64;
    f.jpeg = picture_fixture::MakeJpeg(jpegRecipe);
    jpegRecipe.progressive = true;
    f.progressive = picture_fixture::MakeJpeg(jpegRecipe);
    return f;
}
#endif

TEST(DamagedPictureFiles, AreRefusedWithTheirReason) {
    const Bytes good = fixture::MakeBmp({6, 4});
    std::vector<RefusedFile> cases = {
        RefusedFile{"BMP: no signature", WithField(good, 0, 'X', 1), "not a BMP", DecodeBmp},
        RefusedFile{"BMP: headers cut", Bytes(good.begin(), good.begin() + 40), "inside its headers", DecodeBmp},
        RefusedFile{"BMP: pixels cut", Bytes(good.begin(), good.end() - 1), "ends before its pixels", DecodeBmp},
        RefusedFile{"BMP: 16-bit", fixture::MakeBmp({6, 4, 16}), "not uncompressed 24-bit", DecodeBmp},
        RefusedFile{"BMP: compressed", WithField(good, 30, 1, 4), "not uncompressed 24-bit", DecodeBmp},
        RefusedFile{"BMP: OS/2 header", WithField(good, 14, 12, 4), "OS/2", DecodeBmp},
        RefusedFile{"BMP: negative width", WithField(good, 18, uint32_t(-6), 4), "out of range", DecodeBmp},
        RefusedFile{"BMP: offset in headers", WithField(good, 10, 20, 4), "inside its headers", DecodeBmp},
    };
#if GLOBEWARP_PICTURE_CODECS
    const CodecFiles f = MakeCodecFiles();
    const Bytes &png = f.png, &palette = f.palette, &jpeg = f.jpeg, &progressive = f.progressive;
    const std::size_t ihdr = f.ihdr, idat = f.idat, idatCrc = f.idatCrc;
    cases.insert(cases.end(), {
        RefusedFile{"PNG: IHDR's CRC wrong", WithByte(png, ihdr + 8 + 13, png[ihdr + 8 + 13] ^ 1), "CRC"},
        RefusedFile{"PNG: IDAT's CRC wrong", WithByte(png, idatCrc, png[idatCrc] ^ 0x40), "CRC"},
        RefusedFile{"PNG: a byte of IDAT changed", WithByte(png, idat + 9, png[idat + 9] ^ 0x40), "not a readable PNG"},
        RefusedFile{"PNG: IDAT before IHDR", IdatFirst(png), "IHDR"},
        RefusedFile{"PNG: a palette without PLTE", Without(palette, "PLTE"), "PLTE"},
        RefusedFile{"PNG: IDAT not zlib data", WithIdat(png, Bytes(40, 0x55)), "IDAT"},
        RefusedFile{"PNG: too little IDAT data", WithIdat(png, Bytes{0x78, 0x9C, 0x03, 0x00}), "not a readable PNG"},
        RefusedFile{"PNG: the signature alone", Cut(png, 8), "ends early"},
        RefusedFile{"PNG: cut inside IHDR", Cut(png, 20), "ends early"},
        RefusedFile{"PNG: cut inside IDAT", Cut(png, idat + 30), "ends early"},
        RefusedFile{"PNG: no IEND", Cut(png, png.size() - 12), "ends early"},
        RefusedFile{"PNG: zero wide", picture_fixture::PngClaiming(0, 5), "not a readable PNG"},
        RefusedFile{"JPEG: cut in the middle", Cut(jpeg, jpeg.size() / 2), "Premature end"},
        RefusedFile{"JPEG: progressive, cut in the middle", Cut(progressive, progressive.size() / 2), "Premature end"},
        RefusedFile{"JPEG: no EOI", Cut(jpeg, jpeg.size() - 2), "Premature end"},
        RefusedFile{"JPEG: SOI alone", Cut(jpeg, 3), "Premature end"},
        RefusedFile{"JPEG: zero high", JpegClaiming(jpeg, 64, 0), "not a readable JPEG"},
        RefusedFile{"JPEG: 12-bit samples", WithSamplePrecision(jpeg, 12), "precision 12"},
        RefusedFile{"JPEG: not a marker after SOI", WithByte(jpeg, 2, 0x00), "not a PNG, JPEG or BMP"},
        RefusedFile{"neither", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "not a PNG, JPEG or BMP"},
    });
#endif
    for (const RefusedFile& c : cases) ExpectRefused(c, {});
}

// The limits on a picture's size hold alike for every format: a file that
// claims sides past the defaults is refused, as is one whose sides have no
// limit but whose bytes would be more than the limit (counted without
// overflow, for the largest sides a file can claim).
TEST(DamagedPictureFiles, ClaimedSizesPastTheLimitsAreRefused) {
    std::vector<RefusedFile> cases = {
        RefusedFile{"BMP: 100000 x 100000", fixture::MakeHeaders({100000, 100000}), "more than the limit", DecodeBmp},
        RefusedFile{"BMP: 100001 x 1", fixture::MakeHeaders({100001, 1}), "more than the limit", DecodeBmp},
    };
    std::vector<RefusedFile> unboundedSides = {
        RefusedFile{"BMP: 2^31 - 1 a side", fixture::MakeHeaders({INT32_MAX, INT32_MAX}), "more than the limit",
                    DecodeBmp},
    };
#if GLOBEWARP_PICTURE_CODECS
    const CodecFiles f = MakeCodecFiles();
    const Bytes &jpeg = f.jpeg, &progressive = f.progressive;
    cases.insert(cases.end(), {
        RefusedFile{"PNG: 100000 x 100000", picture_fixture::PngClaiming(100000, 100000), "more than the limit"},
        RefusedFile{"PNG: 100001 wide", picture_fixture::PngClaiming(100001, 1), "more than the limit"},
        RefusedFile{"PNG: 2^31 wide", picture_fixture::PngClaiming(0x80000000u, 1), "more than the limit"},
        RefusedFile{"JPEG: 65000 x 65000", JpegClaiming(jpeg, 65000, 65000), "more than the limit"},
        RefusedFile{"JPEG: progressive 65000 x 65000", JpegClaiming(progressive, 65000, 65000), "more than the limit"},
    });
    unboundedSides.push_back(RefusedFile{"PNG: 2^31 - 1 a side", picture_fixture::PngClaiming(0x7FFFFFFF, 0x7FFFFFFF),
                                         "more than the limit"});
#endif
    for (const RefusedFile& c : cases) ExpectRefused(c, {});
    Limits unbounded;
    unbounded.maxWidth = unbounded.maxHeight = INT64_MAX;
    for (const RefusedFile& c : unboundedSides) ExpectRefused(c, unbounded);
}

// The limits are the caller's: a picture within the defaults is refused
// under smaller ones, by side or by bytes, for every format.
TEST(DamagedPictureFiles, TheCallersLimitsHold) {
    std::vector<Bytes> files{fixture::MakeBmp({40, 30})};
#if GLOBEWARP_PICTURE_CODECS
    PngRecipe pngRecipe;
    pngRecipe.width = 40;
    pngRecipe.height = 30;
    JpegRecipe jpegRecipe;
    jpegRecipe.width = 40;
    jpegRecipe.height = 30;
    files.push_back(picture_fixture::MakePng(pngRecipe));
    files.push_back(picture_fixture::MakeJpeg(jpegRecipe));
#endif
    for (const Bytes& file : files) {
        SCOPED_TRACE(FormatName(DetectFormat(file.data(), file.size())));
        Picture p;
        Limits narrow;
        narrow.maxWidth = 39;
        EXPECT_FALSE(DecodePicture(file.data(), file.size(), narrow, p).ok);
        Limits low;
        low.maxHeight = 29;
        EXPECT_FALSE(DecodePicture(file.data(), file.size(), low, p).ok);
        Limits small;
        small.maxPixelBytes = 120 * 30 - 1; // 40 colour pixels a row: 120 bytes
        const Result r = DecodePicture(file.data(), file.size(), small, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reason.find("bytes"), std::string::npos) << r.reason;
        small.maxPixelBytes = 120 * 30;
        EXPECT_TRUE(DecodePicture(file.data(), file.size(), small, p).ok);
    }
}

// The tool warps a decoded picture with GlobeWarpBand, each pixel moved whole;
// made into a 24-bit BMP afterwards, it is the library's warp of the picture
// made into a BMP first, for every layout.
TEST(WarpOfADecodedPicture, IsTheWarpOfItsBmpFile) {
    struct Case {
        int32_t channels, bytes;
    };
    for (const Case c : {Case{3, 1}, Case{1, 1}, Case{2, 1}, Case{4, 1}, Case{1, 2}, Case{3, 2}, Case{4, 2}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bytes) + " bytes");
        const Picture p = PatternPicture(41, 29, c.channels, c.bytes);
        Picture warped = p;
        ASSERT_EQ(GlobeWarpBand(p.pixels.data(), warped.pixels.data(), p.width, p.height, int32_t(p.stride),
                                c.channels * c.bytes, 0, 1),
                  GLOBEWARP_OK);
        Bytes viaPicture, bmp;
        ASSERT_TRUE(EncodeBmp(warped, viaPicture).ok);
        ASSERT_TRUE(EncodeBmp(p, bmp).ok);
        Bytes viaBmp(bmp.size());
        std::size_t written = 0;
        ASSERT_EQ(GlobeWarpBitmap(bmp.data(), bmp.size(), viaBmp.data(), viaBmp.size(), &written), GLOBEWARP_OK);
        viaBmp.resize(written);
        EXPECT_EQ(viaPicture, viaBmp);
    }
}

#if !GLOBEWARP_PICTURE_CODECS
TEST(PictureFormats, ABuildWithoutCodecsRefusesPngAndJpegByName) {
    EXPECT_TRUE(FormatAvailable(Format::Bmp));
    EXPECT_FALSE(FormatAvailable(Format::Png));
    EXPECT_FALSE(FormatAvailable(Format::Jpeg));
    const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    Picture p;
    const Result decoded = DecodePicture(png.data(), png.size(), {}, p);
    EXPECT_FALSE(decoded.ok);
    EXPECT_NE(decoded.reason.find("without PNG"), std::string::npos) << decoded.reason;
    Bytes file;
    const Result encoded = EncodePicture(PatternPicture(2, 2, 3, 1), Format::Jpeg, {}, file);
    EXPECT_FALSE(encoded.ok);
    EXPECT_NE(encoded.reason.find("without JPEG"), std::string::npos) << encoded.reason;
}
#endif

} // namespace
