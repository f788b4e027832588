// The picture formats' parts that need no codec: telling formats apart,
// choosing one by a name, 24-bit BMP files in memory, the conversions to
// 8-bit opaque pixels, and the warp of a decoded picture matching the warp of
// its BMP file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "formats/picture_formats.h"
#include "globewarp/globe_warp.h"

namespace {

using namespace globewarp_formats;
using Bytes = std::vector<uint8_t>;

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

TEST(PictureFormats, ChoosesTheOutputFormatByExtensionInAnyCase) {
    struct Case {
        const char* path;
        Format format;
    };
    const Case cases[] = {
        {"a.png", Format::Png},      {"A.PNG", Format::Png},       {"dir/b.Jpg", Format::Jpeg},
        {"c.JPEG", Format::Jpeg},    {"d.bmp", Format::Bmp},       {"e.BmP", Format::Bmp},
        {"f.tif", Format::Unknown},  {"g", Format::Unknown},       {".png", Format::Unknown},
        {"h.png.gz", Format::Unknown}, {"i.jpe", Format::Unknown}, {"j.", Format::Unknown},
        {"k.png ", Format::Unknown}, {"dir.png/", Format::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatForPath(c.path), c.format) << c.path;
    EXPECT_EQ(FormatFromName("PNG"), Format::Png);
    EXPECT_EQ(FormatFromName("jpeg"), Format::Jpeg);
    EXPECT_EQ(FormatFromName("Jpg"), Format::Jpeg);
    EXPECT_EQ(FormatFromName("bmp"), Format::Bmp);
    EXPECT_EQ(FormatFromName("tiff"), Format::Unknown);
    EXPECT_EQ(FormatFromName(""), Format::Unknown);
}

TEST(PictureFormats, AnUnknownFormatIsRefusedAndNothingIsWritten) {
    Bytes file = {1, 2, 3};
    const Result r = EncodePicture(PatternPicture(4, 3, 3, 1), Format::Unknown, {}, file);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.reason.find("extension"), std::string::npos) << r.reason;
    EXPECT_EQ(file, (Bytes{1, 2, 3}));
}

TEST(PictureFormats, InconsistentPicturesAreRefusedByEveryEncoder) {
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
    EXPECT_EQ(Le32(file, 38), 2835u);
    EXPECT_EQ(Le32(file, 42), 2835u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), p.pixels);

    Picture back;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), {}, back).ok);
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 5);
    EXPECT_EQ(back.channels, 3);
    EXPECT_EQ(back.bytesPerSample, 1);
    EXPECT_EQ(back.stride, 24);
    EXPECT_EQ(back.pixels, p.pixels);
    EXPECT_EQ(back.resolution.x, 2835u);
    EXPECT_EQ(back.resolution.unit, ResolutionUnit::PerMetre);
}

TEST(BmpInMemory, ATopDownFileIsReadBottomRowFirst) {
    const Bytes file = fixture::MakeBmp({5, -3});
    Picture p;
    ASSERT_TRUE(DecodeBmp(file.data(), file.size(), {}, p).ok);
    ASSERT_EQ(p.height, 3);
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

TEST(BmpInMemory, RefusesWhatIsNotAWhole24BitFile) {
    auto with = [](Bytes b, std::size_t at, uint32_t v, int size) {
        for (int i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * i));
        return b;
    };
    const Bytes good = fixture::MakeBmp({6, 4});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"no signature", with(good, 0, 'X', 1), "not a BMP"},
        {"headers cut", Bytes(good.begin(), good.begin() + 40), "inside its headers"},
        {"pixels cut", Bytes(good.begin(), good.end() - 1), "ends before its pixels"},
        {"16-bit", fixture::MakeBmp({6, 4, 16}), "not uncompressed 24-bit"},
        {"compressed", with(good, 30, 1, 4), "not uncompressed 24-bit"},
        {"OS/2 header", with(good, 14, 12, 4), "OS/2"},
        {"negative width", with(good, 18, uint32_t(-6), 4), "out of range"},
        {"offset in headers", with(good, 10, 20, 4), "inside its headers"},
        {"100000 x 100000", fixture::MakeHeaders({100000, 100000}), "more than the limit"},
        {"100001 x 1", fixture::MakeHeaders({100001, 1}), "more than the limit"},
    };
    Limits unbounded; // sides without a limit: the bytes are still counted without overflow
    unbounded.maxWidth = unbounded.maxHeight = INT64_MAX;
    const Bytes largest = fixture::MakeHeaders({INT32_MAX, INT32_MAX});
    Picture q;
    EXPECT_NE(DecodeBmp(largest.data(), largest.size(), unbounded, q).reason.find("more than the limit"), std::string::npos);
    for (const Case& c : cases) {
        Picture p = PatternPicture(2, 2, 3, 1);
        const Bytes before = p.pixels;
        const Result r = DecodeBmp(c.bytes.data(), c.bytes.size(), {}, p);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.name << ": " << r.reason;
        EXPECT_EQ(p.pixels, before) << c.name;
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
