// PNG and JPEG through the picture formats: every kind of PNG decoded to the
// pixels its pattern gives and written back without a change; JPEG decoded
// as libjpeg decodes it, in the picture's layout; the metadata kept from a
// file to the next; and damaged, hostile and unsupported files refused with
// their reason, nothing decoded.

#include <gtest/gtest.h>

#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/picture_formats.h"
#include "picture_fixture.h"

namespace {

using namespace globewarp_formats;
using picture_fixture::Bytes;
using picture_fixture::JpegRecipe;
using picture_fixture::PngRecipe;

// A failed decode is recorded with EXPECT, because ASSERT can't be used in a function that returns
// a value. The caller then goes on with whatever p holds, so after one refusal later checks may
// fail as well.
Picture Decoded(const Bytes& file) {
    Picture p;
    const Result r = DecodePicture(file.data(), file.size(), {}, p);
    EXPECT_TRUE(r.ok) << r.reason;
    return p;
}

// Counts a warning as a failure, so a round trip through here also shows that nothing had to be
// left out of the file. A test that expects a warning or a refusal has to call the encoder
// directly.
Bytes Encoded(const Picture& p, Format format, const EncodeOptions& options = {}) {
    Bytes file;
    const Result r = EncodePicture(p, format, options, file);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.warning.empty()) << r.warning;
    return file;
}

// Compares the shape and then the whole pixel block, padding at the row ends included. The blocks
// are compared inside EXPECT_TRUE so that a mismatch prints one line and not thousands of bytes.
// Metadata is not looked at.
void ExpectSamePixels(const Picture& actual, const Picture& expected) {
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.bytesPerSample, expected.bytesPerSample);
    EXPECT_EQ(actual.stride, expected.stride);
    EXPECT_TRUE(actual.pixels == expected.pixels) << "the pixels differ";
}

// The transparency flag asks for a tRNS chunk. It stays false for the types with an alpha channel
// of their own, where PNG forbids that chunk.
struct PngCase {
    const char* name;
    int colorType, bitDepth;
    bool transparency;
};

// Holds each pairing of colour type and bit depth that PNG allows: grey at 1 to 16 bits, palettes
// at 1 to 8, the others at 8 and 16. The tRNS chunk is added for some of them.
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
    // 22 kinds, each plain and interlaced, make 44 files.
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
            // The round trip is held against the first decode and not against the pattern. A wrong
            // decode therefore shows in the check before, and a failure here points at the
            // writing.
            ExpectSamePixels(Decoded(Encoded(decoded, Format::Png)), decoded);
        }
}

TEST(PngFiles, KeepTheirIccProfileResolutionAndExif) {
    // One type without colour and one with it, because a profile names its colour space and must
    // fit the picture it goes with.
    for (int colorType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB_ALPHA}) {
        PngRecipe recipe;
        recipe.colorType = colorType;
        recipe.icc = picture_fixture::MakeIccProfile(colorType == PNG_COLOR_TYPE_GRAY, 4000, 3);
        // The two values differ so that swapped axes would show. 3780 pixels per metre is about 96
        // per inch, 1890 about 48.
        recipe.xPerMetre = 3780;
        recipe.yPerMetre = 1890;
        recipe.exif = picture_fixture::MakeExif(6, true, 100);
        const Picture first = Decoded(picture_fixture::MakePng(recipe));
        // The second picture has been through the encoder, so checking both tells a loss in
        // reading from a loss in writing.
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
    // Calls EncodePng itself, since Encoded() would fail the test on the very warning that is
    // wanted here.
    const Result r = EncodePng(p, {}, file);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NE(r.warning.find("PNG"), std::string::npos) << r.warning;
    // Reading the file back proves that the profile is absent and that the file is still a good
    // PNG without it.
    EXPECT_TRUE(Decoded(file).icc.empty());
}

// The compression level changes the file, never a pixel.
TEST(PngFiles, EveryCompressionLevelGivesThePixelsBack) {
    PngRecipe recipe;
    recipe.width = 64;
    recipe.height = 40;
    const Picture p = Decoded(picture_fixture::MakePng(recipe));
    // 0 stores the data uncompressed and 9 is zlib's strongest level, so both ends of the range
    // are covered.
    for (int level : {0, 1, 6, 9}) {
        EncodeOptions options;
        options.pngCompression = level;
        ExpectSamePixels(Decoded(Encoded(p, Format::Png, options)), p);
    }
    Bytes file;
    EncodeOptions bad;
    // One past the highest level: the encoder has to refuse it, not bring it down to 9.
    bad.pngCompression = 10;
    EXPECT_FALSE(EncodePng(p, bad, file).ok);
}

// The picture's samples at (x, y) counted from the top, in libjpeg's order:
// grey, or red, green, blue.
Bytes TopDownInLibjpegOrder(const Picture& p) {
    // Made for 8-bit pictures of one or three channels. Pixels are addressed through the stride,
    // so the padding never reaches the result: a colour row 37 wide has 111 bytes of samples in a
    // stride of 112.
    Bytes out;
    // The picture's first row in memory is the bottom one, so counting down from height - 1 gives
    // the top row first. y is signed so that it can reach -1 and end the loop.
    for (int32_t y = p.height - 1; y >= 0; --y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* at = p.pixels.data() + y * p.stride + x * p.channels;
            if (p.channels == 1) out.push_back(at[0]);
            else out.insert(out.end(), {at[2], at[1], at[0]});
        }
    return out;
}

// The largest gap between two bytes at the same place. It stops at the end of the shorter block,
// and an empty block gives 0.
int LargestDifference(const Bytes& a, const Bytes& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// The reference is libjpeg's own decode of the same bytes, and the samples must be equal to the
// last bit. Another choice of inverse transform or chroma upsampling in the decoder would show as
// a difference.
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
        // Makes sure that the fixture really wrote the kind of file the case names; otherwise the
        // progressive cases could pass on baseline files.
        ASSERT_EQ(reference.progressive, c.progressive);
        const Picture p = Decoded(file);
        EXPECT_EQ(p.width, 37);
        EXPECT_EQ(p.height, 21);
        EXPECT_EQ(p.channels, c.components);
        EXPECT_EQ(p.bytesPerSample, 1);
        // Rows are padded to a multiple of four bytes: 37 colour pixels take 111 bytes and a
        // stride of 112, 37 grey ones a stride of 40.
        EXPECT_EQ(p.stride, (37 * c.components + 3) / 4 * 4);
        EXPECT_TRUE(TopDownInLibjpegOrder(p) == reference.samples) << "not libjpeg's pixels";
        // Guards against the reference itself being wrong, by going back to the samples that were
        // compressed. With 4:2:0 the chroma is averaged over 2 x 2 pixels, so no such bound is
        // asked there. At 37 x 21 the source ramps peak at 216, 200 and 208, so none wraps past
        // 255 and makes a hard edge.
        if (c.fullChroma) {
            EXPECT_LE(LargestDifference(reference.samples, picture_fixture::JpegSourceSamples(recipe)), 12);
        }
    }
}

// Four-component files come in two forms, plain CMYK and YCCK. Both must be refused with a reason
// that names CMYK, and no pixels may be left in the picture.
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

// The cases mix both byte orders of EXIF, three orientations, and profiles that are absent, small
// or split. Each file is read, written as JPEG and read again, and both pictures must hold the
// same metadata.
TEST(JpegFiles, KeepTheirExifIccProfileAndDensity) {
    struct Case {
        const char* name;
        int components;
        bool bigEndian;
        int orientation;
        // 0 means no profile. 150000 bytes need three segments, since two hold only 131038.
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
        // Without a profile recipe.icc stays empty, and the comparison below then checks that none
        // is made up.
        if (c.iccSize > 0) recipe.icc = picture_fixture::MakeIccProfile(c.components == 1, c.iccSize, 9);
        // Unit 1 is dots per inch in a JFIF header. The two densities differ so that swapped axes
        // would show.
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
    // The plain file has no EXIF and must report orientation 0, so 0 means that nothing was
    // stated. The turned one differs from it by the EXIF block alone.
    JpegRecipe recipe;
    const Picture plain = Decoded(picture_fixture::MakeJpeg(recipe));
    recipe.exif = picture_fixture::MakeExif(6, false, 0);
    const Picture turned = Decoded(picture_fixture::MakeJpeg(recipe));
    EXPECT_EQ(turned.orientation, 6);
    EXPECT_EQ(plain.orientation, 0);
    // Orientation 6 asks for a quarter turn. Had it been applied, the rows would no longer match.
    ExpectSamePixels(turned, plain);
}

// What was written is read from the file with libjpeg, not taken from the options: the sampling
// factors come from its frame header.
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
    // Encoding without options must give 4:2:0, that is, a first component sampled twice as
    // densely each way.
    const picture_fixture::Decoded byDefault = picture_fixture::ReferenceDecode(Encoded(p, Format::Jpeg));
    const picture_fixture::Decoded fullChroma = picture_fixture::ReferenceDecode(Encoded(p, Format::Jpeg, full));
    EXPECT_EQ(byDefault.hSampling, 2); // 4:2:0
    EXPECT_EQ(byDefault.vSampling, 2);
    EXPECT_EQ(fullChroma.hSampling, 1); // 4:4:4
    EXPECT_EQ(fullChroma.vSampling, 1);
    // At quality 100 and full chroma little more than rounding is lost, hence the tight bound of
    // 4. Both sides are top row first in red, green, blue order, so a flipped picture or swapped
    // channels would break it too.
    EXPECT_LE(LargestDifference(fullChroma.samples, TopDownInLibjpegOrder(p)), 4);
    EXPECT_LT(Encoded(p, Format::Jpeg, low).size(), Encoded(p, Format::Jpeg).size());
    Bytes file;
    // The values just outside 1 to 100. libjpeg's own quality function would clamp them, so the
    // refusal has to come from the encoder's check.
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
        // The components expected in the JPEG: dropping the alpha channel leaves one for grey and
        // three for colour.
        int components;
    };
    // Together the cases cover 16 bits without alpha, alpha at 8 bits, and both at once in colour.
    for (const Case c : {Case{PNG_COLOR_TYPE_GRAY, 16, 1}, Case{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1},
                         Case{PNG_COLOR_TYPE_RGB_ALPHA, 16, 3}}) {
        PngRecipe recipe;
        recipe.colorType = c.colorType;
        recipe.bitDepth = c.bitDepth;
        const Picture png = Decoded(picture_fixture::MakePng(recipe));
        Bytes bmp;
        ASSERT_TRUE(EncodeBmp(png, bmp).ok);
        const Picture flat = Decoded(bmp); // the same conversion, by the BMP route
        // The best quality and full chroma, so that what differs from the BMP comes as little as
        // possible from JPEG itself.
        EncodeOptions exact;
        exact.jpegQuality = 100;
        exact.jpegFullChroma = true;
        const Picture jpeg = Decoded(Encoded(png, Format::Jpeg, exact));
        EXPECT_EQ(jpeg.channels, c.components);
        // The BMP decodes to three channels even for a grey picture, where one is enough to
        // compare: k runs to 1 for grey and to 3 for colour. Both pictures are in the same row and
        // channel order, so nothing has to be turned round.
        Bytes flatSamples;
        for (int32_t y = 0; y < flat.height; ++y)
            for (int32_t x = 0; x < flat.width; x += 1)
                for (int32_t k = 0; k < c.components; ++k)
                    flatSamples.push_back(flat.pixels[y * flat.stride + x * 3 + k]);
        // Copied row by row up to width * channels, which leaves out the padding so that both
        // lists line up sample for sample.
        Bytes jpegSamples;
        for (int32_t y = 0; y < jpeg.height; ++y)
            jpegSamples.insert(jpegSamples.end(), jpeg.pixels.begin() + y * jpeg.stride,
                               jpeg.pixels.begin() + y * jpeg.stride + jpeg.width * jpeg.channels);
        // The patterns are noise, which JPEG keeps only roughly even at 100.
        EXPECT_LE(LargestDifference(jpegSamples, flatSamples), 40);
    }
}

// A size past the end gives the whole file.
Bytes Cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + std::min(size, b.size())); }

// Takes its own copy, so the one good file can serve many cases. The place must lie inside the
// file.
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
    // The first 8 bytes are the signature, which must stay in front for the file to be taken as a
    // PNG at all.
    Bytes out(png.begin(), png.begin() + 8);
    out.insert(out.end(), idatChunk.begin(), idatChunk.end());
    out.insert(out.end(), ihdrChunk.begin(), ihdrChunk.end());
    // Goes on after IDAT, so chunks that stood between IHDR and IDAT are not carried over. Both
    // moved chunks keep their CRC, which leaves the order as the one fault.
    out.insert(out.end(), png.begin() + idat + idatChunk.size(), png.end());
    return out;
}

// The PNG without its chunk of that type.
Bytes Without(const Bytes& png, const char* type) {
    // The chunk must be there: ChunkAt gives 0 when it finds none, and that is not the place of a
    // chunk. With several of the type, the first one goes.
    const std::size_t at = picture_fixture::ChunkAt(png, type);
    Bytes out(png.begin(), png.begin() + at);
    out.insert(out.end(), png.begin() + at + picture_fixture::ChunkBytes(png, at).size(), png.end());
    return out;
}

// The PNG with its IDAT data replaced, the CRC right.
Bytes WithIdat(const Bytes& png, const Bytes& data) {
    const std::size_t at = picture_fixture::ChunkAt(png, "IDAT");
    Bytes out(png.begin(), png.begin() + at);
    // A right CRC matters here: the decoder has to get as far as unpacking the data and not stop
    // at the checksum.
    const Bytes chunk = picture_fixture::MakeChunk("IDAT", data);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + at + picture_fixture::ChunkBytes(png, at).size(), png.end());
    return out;
}

// A JPEG whose frame header claims width x height.
Bytes JpegClaiming(Bytes jpeg, uint16_t width, uint16_t height) {
    // Looks for the marker FF C0 (baseline) or FF C2 (progressive) byte by byte from just after
    // SOI, without following segment lengths. After the marker come two bytes of length, one of
    // precision, then height and width.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Height comes before width, each high byte first: 65000 is written as FD E8.
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    // Marks the test as failed, so that an unchanged file is not mistaken for a case that ran.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A JPEG whose frame header gives another sample precision.
Bytes WithSamplePrecision(Bytes jpeg, uint8_t bits) {
    // Only a baseline header, FF C0, is looked for. The precision is the byte after the marker and
    // the two length bytes, hence i + 4.
    for (std::size_t i = 2; i + 4 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 4] = bits;
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// Damaged, hostile and unsupported files are refused with their reason,
// before any pixel block is made for a size they merely claim; the picture
// passed in stays as it was; nothing leaks (the asan preset checks).
TEST(DamagedPictureFiles, AreRefusedWithTheirReason) {
    // 64 x 64 gives an IDAT long enough for the cut 30 bytes into it to fall inside its data.
    PngRecipe pngRecipe;
    pngRecipe.width = 64;
    pngRecipe.height = 64;
    const Bytes png = picture_fixture::MakePng(pngRecipe);
    PngRecipe paletteRecipe;
    paletteRecipe.colorType = PNG_COLOR_TYPE_PALETTE;
    const Bytes palette = picture_fixture::MakePng(paletteRecipe);
    const std::size_t ihdr = picture_fixture::ChunkAt(png, "IHDR");
    const std::size_t idat = picture_fixture::ChunkAt(png, "IDAT");
    // A chunk is length, type, data and a 4-byte CRC, so the last four bytes of the IDAT chunk are
    // its CRC and this is the first of them.
    const std::size_t idatCrc = idat + picture_fixture::ChunkBytes(png, idat).size() - 4;
    JpegRecipe jpegRecipe;
    jpegRecipe.width = 64;
    jpegRecipe.height = 64;
    const Bytes jpeg = picture_fixture::MakeJpeg(jpegRecipe);
    jpegRecipe.progressive = true;
    const Bytes progressive = picture_fixture::MakeJpeg(jpegRecipe);

    struct Case {
        const char* name;
        Bytes bytes;
        // A piece of text that must occur in the reason, not the whole of it.
        const char* reason;
    };
    // In the first case 8 bytes of length and type and 13 of data put IHDR's CRC at ihdr + 21.
    // IDAT's data starts at idat + 8, so idat + 9 is its second byte. An IEND chunk is 12 bytes
    // without data, and EOI is 2. The cut to 3 bytes keeps SOI and the FF after it, which is still
    // recognised as JPEG; with that third byte changed, the file counts as no known format.
    const Case cases[] = {
        {"PNG: IHDR's CRC wrong", WithByte(png, ihdr + 8 + 13, png[ihdr + 8 + 13] ^ 1), "CRC"},
        {"PNG: IDAT's CRC wrong", WithByte(png, idatCrc, png[idatCrc] ^ 0x40), "CRC"},
        {"PNG: a byte of IDAT changed", WithByte(png, idat + 9, png[idat + 9] ^ 0x40), "not a readable PNG"},
        {"PNG: IDAT before IHDR", IdatFirst(png), "IHDR"},
        {"PNG: a palette without PLTE", Without(palette, "PLTE"), "PLTE"},
        {"PNG: IDAT not zlib data", WithIdat(png, Bytes(40, 0x55)), "IDAT"},
        {"PNG: too little IDAT data", WithIdat(png, Bytes{0x78, 0x9C, 0x03, 0x00}), "not a readable PNG"},
        {"PNG: the signature alone", Cut(png, 8), "ends early"},
        {"PNG: cut inside IHDR", Cut(png, 20), "ends early"},
        {"PNG: cut inside IDAT", Cut(png, idat + 30), "ends early"},
        {"PNG: no IEND", Cut(png, png.size() - 12), "ends early"},
        {"PNG: 100000 x 100000", picture_fixture::PngClaiming(100000, 100000), "more than the limit"},
        {"PNG: 100001 wide", picture_fixture::PngClaiming(100001, 1), "more than the limit"},
        {"PNG: 2^31 wide", picture_fixture::PngClaiming(0x80000000u, 1), "more than the limit"},
        {"PNG: zero wide", picture_fixture::PngClaiming(0, 5), "not a readable PNG"},
        {"JPEG: cut in the middle", Cut(jpeg, jpeg.size() / 2), "Premature end"},
        {"JPEG: progressive, cut in the middle", Cut(progressive, progressive.size() / 2), "Premature end"},
        {"JPEG: no EOI", Cut(jpeg, jpeg.size() - 2), "Premature end"},
        {"JPEG: SOI alone", Cut(jpeg, 3), "Premature end"},
        {"JPEG: 65000 x 65000", JpegClaiming(jpeg, 65000, 65000), "more than the limit"},
        {"JPEG: progressive 65000 x 65000", JpegClaiming(progressive, 65000, 65000), "more than the limit"},
        {"JPEG: zero high", JpegClaiming(jpeg, 64, 0), "not a readable JPEG"},
        {"JPEG: 12-bit samples", WithSamplePrecision(jpeg, 12), "precision 12"},
        {"JPEG: not a marker after SOI", WithByte(jpeg, 2, 0x00), "not a PNG, JPEG or BMP"},
        {"neither", Bytes{'G', 'I', 'F', '8', '9', 'a'}, "not a PNG, JPEG or BMP"},
    };
    for (const Case& c : cases) {
        // The picture is filled with marks before the call. Finding them afterwards proves that a
        // refusal, however late it comes, leaves the caller's picture alone.
        Picture p;
        p.width = 3;
        p.pixels = {1, 2, 3};
        const Result r = DecodePicture(c.bytes.data(), c.bytes.size(), {}, p);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
        EXPECT_EQ(p.width, 3) << c.name;
        // The inner parentheses keep the macro from splitting its argument at the commas between
        // the braces.
        EXPECT_EQ(p.pixels, (Bytes{1, 2, 3})) << c.name;
    }
}

// The limits are the caller's: a picture within the defaults is refused
// under smaller ones, by side or by bytes, for either codec.
TEST(DamagedPictureFiles, TheCallersLimitsHold) {
    PngRecipe pngRecipe;
    pngRecipe.width = 40;
    pngRecipe.height = 30;
    JpegRecipe jpegRecipe;
    jpegRecipe.width = 40;
    jpegRecipe.height = 30;
    // A PNG and a JPEG of the same size go through the same limits, so neither codec can skip a
    // check the other makes.
    for (const Bytes& file : {picture_fixture::MakePng(pngRecipe), picture_fixture::MakeJpeg(jpegRecipe)}) {
        Picture p;
        Limits narrow;
        // One less than the picture's side, the nearest limit that must refuse it.
        narrow.maxWidth = 39;
        EXPECT_FALSE(DecodePicture(file.data(), file.size(), narrow, p).ok);
        Limits low;
        low.maxHeight = 29;
        EXPECT_FALSE(DecodePicture(file.data(), file.size(), low, p).ok);
        Limits small;
        // 120 * 30 is 3600 bytes, and 120 needs no padding. With 3599 the picture is refused.
        small.maxPixelBytes = 120 * 30 - 1; // 40 colour pixels a row: 120 bytes
        const Result r = DecodePicture(file.data(), file.size(), small, p);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reason.find("bytes"), std::string::npos) << r.reason;
        // A limit equal to the need is enough, so the limit is inclusive. The same p is used
        // again, which shows that the refusals before do not hinder a later decode.
        small.maxPixelBytes = 120 * 30;
        EXPECT_TRUE(DecodePicture(file.data(), file.size(), small, p).ok);
    }
    // Sides without a limit: the bytes a claim of the largest sides would
    // need are still counted without overflow, and refused.
    Limits unbounded;
    // Only the sides are opened; the limit on pixel bytes keeps its default and has to do the
    // refusing.
    unbounded.maxWidth = unbounded.maxHeight = INT64_MAX;
    // 2^31 - 1 is the largest side PNG allows. At three bytes a pixel the block would take about
    // 1.4e19 bytes, more than the 9.2e18 an int64_t can hold, so a plain product would overflow
    // and might slip under the limit.
    const Bytes largest = picture_fixture::PngClaiming(0x7FFFFFFF, 0x7FFFFFFF);
    Picture p;
    const Result r = DecodePicture(largest.data(), largest.size(), unbounded, p);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("more than the limit"), std::string::npos) << r.reason;
}

} // namespace
