// The tool on PNG and JPEG files: their pixels warped as the same picture
// would be as a 24-bit BMP, alpha and 16-bit samples moved whole, the ICC
// profile kept, and names and files it cannot take refused with nothing
// written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <globewarp/globe_warp.h>

#include "bmp_fixture.h"
#include "formats/picture_formats.h"
#include "picture_fixture.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace globewarp_formats;
using picture_fixture::Bytes;

// Arguments starting with @ are paths in dir.
fixture::ProgramRun RunCli(const fixture::ScratchDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const std::string& arg : args) paths.push_back(arg[0] == '@' ? (dir / arg.substr(1)).string() : arg);
    return fixture::RunProgram(GLOBEWARP_CLI_PATH, paths, dir.path());
}

Picture DecodedFile(const fs::path& path) {
    const Bytes file = fixture::ReadBytes(path);
    Picture picture;
    const Result r = DecodePicture(file.data(), file.size(), {}, picture);
    EXPECT_TRUE(r.ok) << path << ": " << r.reason;
    return picture;
}

picture_fixture::PngRecipe Png(int width, int height, int colorType = 2, int bitDepth = 8) {
    picture_fixture::PngRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.colorType = colorType;
    recipe.bitDepth = bitDepth;
    return recipe;
}

// A JPEG sampled 4:2:0, as most are.
Bytes SampledJpeg(int width, int height) {
    picture_fixture::JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.quality = 80;
    recipe.fullChroma = false;
    return picture_fixture::MakeJpeg(recipe);
}

// The names in dir that the tool would have written: out.*.
std::vector<std::string> Outputs(const fs::path& dir) {
    std::vector<std::string> outputs;
    for (const std::string& name : fixture::Entries(dir))
        if (name.rfind("out.", 0) == 0) outputs.push_back(name);
    return outputs;
}

struct RouteCase {
    const char* name;
    Bytes input;
    const char* inputName;
};

class CliFormatsRouteTest : public testing::TestWithParam<RouteCase> {
protected:
    fixture::ScratchDir dir_;
};

// A PNG or JPEG written as PNG has the very pixels the tool's BMP route
// gives for its decoded picture saved as a 24-bit BMP.
TEST_P(CliFormatsRouteTest, PixelsAreTheBmpRoutes) {
    const RouteCase& c = GetParam();
    fixture::WriteBytes(dir_ / c.inputName, c.input);
    const fixture::ProgramRun run = RunCli(dir_, {std::string("@") + c.inputName, "@out.png"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");

    Bytes bmp;
    ASSERT_TRUE(EncodeBmp(DecodedFile(dir_ / c.inputName), bmp).ok);
    fixture::WriteBytes(dir_ / "same.bmp", bmp);
    ASSERT_EQ(RunCli(dir_, {"@same.bmp", "@same-warped.bmp"}).exitCode, 0);

    const Picture viaBmp = DecodedFile(dir_ / "same-warped.bmp");
    const Picture viaPng = DecodedFile(dir_ / "out.png");
    EXPECT_EQ(viaPng.width, viaBmp.width);
    EXPECT_EQ(viaPng.height, viaBmp.height);
    EXPECT_EQ(viaPng.channels, 3);
    EXPECT_TRUE(viaPng.pixels == viaBmp.pixels) << "the pixels differ from the BMP route's";
}

INSTANTIATE_TEST_SUITE_P(Cli, CliFormatsRouteTest,
                         testing::Values(RouteCase{"png_to_png", picture_fixture::MakePng(Png(61, 37)),
                                                   "in.png"},
                                         RouteCase{"jpeg_to_png", SampledJpeg(64, 48), "in.jpg"}),
                         [](const auto& info) { return std::string(info.param.name); });

class CliFormatsTest : public testing::Test {
protected:
    fixture::ScratchDir dir_;
};

// Alpha and 16-bit samples stay in a PNG written as PNG: each pixel's bytes
// move together to where the warp's map puts them.
TEST_F(CliFormatsTest, AlphaAndDeepSamplesMoveWhole) {
    const picture_fixture::PngRecipe recipes[] = {
        Png(29, 23, 6, 8),
        Png(29, 23, 0, 16),
        Png(29, 23, 6, 16),
    };
    for (const picture_fixture::PngRecipe& recipe : recipes) {
        SCOPED_TRACE("colour type " + std::to_string(recipe.colorType) + ", " + std::to_string(recipe.bitDepth) +
                     " bits");
        fixture::WriteBytes(dir_ / "in.png", picture_fixture::MakePng(recipe));
        const fixture::ProgramRun run = RunCli(dir_, {"@in.png", "@out.png"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Picture in = DecodedFile(dir_ / "in.png");
        const Picture out = DecodedFile(dir_ / "out.png");
        ASSERT_EQ(out.channels, in.channels);
        ASSERT_EQ(out.bytesPerSample, in.bytesPerSample);
        ASSERT_EQ(out.stride, in.stride);
        Bytes expected(in.pixels.size());
        ASSERT_EQ(GlobeWarpBand(in.pixels.data(), expected.data(), in.width, in.height, int32_t(in.stride),
                                in.channels * in.bytesPerSample, 0, 1),
                  GLOBEWARP_OK);
        EXPECT_TRUE(out.pixels == expected) << "the pixels were not moved whole";
        EXPECT_FALSE(out.pixels == in.pixels) << "nothing was warped";
    }
}

// The ICC profile goes from a PNG to its PNG and a JPEG to its JPEG.
TEST_F(CliFormatsTest, IccProfileIsKept) {
    const Bytes icc = picture_fixture::MakeIccProfile(false, 480, 7);
    picture_fixture::PngRecipe png;
    png.icc = icc;
    picture_fixture::JpegRecipe jpeg;
    jpeg.icc = icc;
    struct Case {
        const char* in;
        const char* out;
        Bytes file;
    } cases[] = {
        {"in.png", "out.png", picture_fixture::MakePng(png)},
        {"in.jpg", "out.jpg", picture_fixture::MakeJpeg(jpeg)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        fixture::WriteBytes(dir_ / c.in, c.file);
        const fixture::ProgramRun run = RunCli(dir_, {std::string("@") + c.in, std::string("@") + c.out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(DecodedFile(dir_ / c.out).icc, icc);
    }
}

#if !defined(_WIN32)
// Under an address-space limit (RLIMIT_AS) that holds one decoded picture
// and its warped copy at a time, a batch of PNG files on three threads is
// warped one after another, every output right; a PNG whose header claims
// more than the limit is refused with the reason before it is decoded.
TEST_F(CliFormatsTest, DecodedPicturesKeepWithinTheMemoryTheToolMayUse) {
    if (const char* why = fixture::NoAddressSpaceLimitHere()) GTEST_SKIP() << why;
    constexpr unsigned long long kLimit = 150000000;
    const std::vector<std::string> names = {"a.png", "b.png", "c.png"};
    fs::create_directories(dir_ / "pics");
    for (const std::string& name : names) // 27 MB decoded, and as much warped
        fixture::WriteBytes(dir_ / "pics" / name, picture_fixture::MakePng(Png(3000, 3000)));
    fixture::WriteBytes(dir_ / "pics" / "huge.png", picture_fixture::PngClaiming(8000, 8000));
    const fixture::ProgramRun run = fixture::RunProgramInAddressSpace(
        kLimit, GLOBEWARP_CLI_PATH, {"-j", "3", "-o", (dir_ / "out").string(), (dir_ / "pics").string()}, dir_.path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("warped 3 of 4 files, 1 failed:\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("huge.png: needs 390.1 MB of memory, more than the "), std::string::npos) << run.err;
    EXPECT_EQ(fixture::Entries(dir_ / "out"), names);
    const Picture in = DecodedFile(dir_ / "pics" / "a.png");
    Bytes expected(in.pixels.size());
    ASSERT_EQ(GlobeWarpBand(in.pixels.data(), expected.data(), in.width, in.height, int32_t(in.stride), 3, 0, 1),
              GLOBEWARP_OK);
    for (const std::string& name : names) EXPECT_TRUE(DecodedFile(dir_ / "out" / name).pixels == expected) << name;
}
#endif

// A profile larger than libpng's default limit for a chunk (8 MB; profiles
// compress well, so the file is small) is kept in the PNG and the JPEG
// written of it. One an output cannot hold (a BMP's), or that the PNG holds
// damaged, is left out with a warning, which --strict makes a refusal.
TEST_F(CliFormatsTest, LargeIccProfilesAreKeptOrWarnedAbout) {
    const Bytes large = picture_fixture::MakeIccProfile(false, 12000000, 3);
    picture_fixture::PngRecipe recipe;
    recipe.icc = large;
    const Bytes withLarge = picture_fixture::MakePng(recipe);
    ASSERT_LT(withLarge.size(), std::size_t(1) << 20);
    fixture::WriteBytes(dir_ / "large.png", withLarge);
    // The same with its profile's compressed stream cut in half (its CRC right).
    recipe.icc = picture_fixture::MakeIccProfile(false, 4000, 5);
    Bytes damaged = picture_fixture::MakePng(recipe);
    const std::size_t at = picture_fixture::ChunkAt(damaged, "iCCP");
    ASSERT_NE(at, 0u);
    const Bytes chunk = picture_fixture::ChunkBytes(damaged, at);
    const Bytes cut(chunk.begin() + 8, chunk.begin() + 8 + (chunk.size() - 12) / 2);
    const Bytes replaced = picture_fixture::MakeChunk("iCCP", cut);
    damaged.erase(damaged.begin() + at, damaged.begin() + at + chunk.size());
    damaged.insert(damaged.begin() + at, replaced.begin(), replaced.end());
    fixture::WriteBytes(dir_ / "damaged.png", damaged);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* warning; // "": none
        const Bytes* icc;    // the output's; null: none written
    } cases[] = {
        {{"@large.png", "@out.png"}, 0, "", &large},
        {{"@large.png", "@out.jpg"}, 0, "", &large},
        {{"@large.png", "@out.bmp"}, 0, "large.png: warning: BMP: the ICC profile is not carried into a BMP file", nullptr},
        {{"@damaged.png", "@out.png"}, 0, "damaged.png: warning: PNG: the ICC profile could not be read and was left out", nullptr},
        {{"--strict", "@damaged.png", "@out.png"}, 1, "PNG: the ICC profile could not be read and was left out (iCCP: ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2] + " -> " + c.args.back());
        const fixture::ProgramRun run = RunCli(dir_, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (*c.warning == '\0') EXPECT_EQ(run.err, "");
        else EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        const fs::path out = dir_ / c.args.back().substr(1);
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("(refused: --strict)"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(out));
        } else if (c.icc != nullptr) {
            EXPECT_TRUE(DecodedFile(out).icc == *c.icc);
        } else if (c.args.back() != "@out.bmp") {
            EXPECT_TRUE(DecodedFile(out).icc.empty());
        }
        fs::remove(out);
    }
}

// What cannot be written or read is refused with its reason, and no output
// is made: an extension that names no format (before the input is read),
// --format's unknown name, and a PNG whose data is damaged.
TEST_F(CliFormatsTest, RefusalsWriteNothing) {
    Bytes damaged = picture_fixture::MakePng({});
    const std::size_t data = picture_fixture::ChunkAt(damaged, "IDAT");
    ASSERT_NE(data, 0u);
    damaged[data + 10] ^= 0xFF; // the CRC no longer matches
    fixture::WriteBytes(dir_ / "in.png", picture_fixture::MakePng({}));
    fixture::WriteBytes(dir_ / "bad.png", damaged);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"@in.png", "@out.gif"}, 2, "out.gif: the extension names no format"},
        {{"@absent.png", "@out.tiff"}, 2, "out.tiff: the extension names no format"},
        {{"--format", "gif", "@in.png", "@out.png"}, 2, "--format: 'gif' is not bmp, png or jpeg"},
        {{"--quality", "0", "@in.png", "@out.jpg"}, 2, "--quality: '0' is not a whole number from 1 to 100"},
        {{"@bad.png", "@out.png"}, 1, "bad.png: not a readable PNG file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        const fixture::ProgramRun run = RunCli(dir_, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Outputs(dir_.path()), std::vector<std::string>{});
    }
}

// A batch into a directory keeps each file's format, or writes --format's
// under that extension.
TEST_F(CliFormatsTest, BatchKeepsEachFormatUnlessAsked) {
    fs::create_directories(dir_ / "pics");
    fixture::WriteBytes(dir_ / "pics" / "a.png", picture_fixture::MakePng({}));
    fixture::WriteBytes(dir_ / "pics" / "b.JPEG", picture_fixture::MakeJpeg({}));
    fixture::WriteBytes(dir_ / "pics" / "c.bmp", fixture::MakeBmp({12, 10}));
    ASSERT_EQ(RunCli(dir_, {"-q", "-o", "@own", "@pics"}).exitCode, 0);
    EXPECT_EQ(fixture::Entries(dir_ / "own"), (std::vector<std::string>{"a.png", "b.JPEG", "c.bmp"}));
    for (const char* name : {"a.png", "b.JPEG", "c.bmp"}) {
        const Bytes file = fixture::ReadBytes(dir_ / "own" / name);
        EXPECT_EQ(DetectFormat(file.data(), file.size()), FormatForPath(name)) << name;
    }
    const fixture::ProgramRun asked = RunCli(dir_, {"-q", "--format", "jpeg", "-o", "@jpegs", "@pics"});
    ASSERT_EQ(asked.exitCode, 0) << asked.err;
    EXPECT_EQ(fixture::Entries(dir_ / "jpegs"), (std::vector<std::string>{"a.jpg", "b.JPEG", "c.jpg"}));
    for (const char* name : {"a.jpg", "b.JPEG", "c.jpg"}) {
        const Bytes file = fixture::ReadBytes(dir_ / "jpegs" / name);
        EXPECT_EQ(DetectFormat(file.data(), file.size()), Format::Jpeg) << name;
    }
}

} // namespace

namespace {

// A PNG of a million pixels or more is warped in bands on many threads: the
// same pixels as on one.
TEST_F(CliFormatsTest, LargePictureOnManyThreadsGivesTheSamePixels) {
    fixture::WriteBytes(dir_ / "big.png", picture_fixture::MakePng(Png(1100, 1000, 6, 8)));
    ASSERT_EQ(RunCli(dir_, {"-j", "1", "@big.png", "@out.one.png"}).exitCode, 0);
    ASSERT_EQ(RunCli(dir_, {"-j", "4", "@big.png", "@out.many.png"}).exitCode, 0);
    EXPECT_TRUE(DecodedFile(dir_ / "out.many.png").pixels == DecodedFile(dir_ / "out.one.png").pixels);
}

} // namespace
