// Writes the picture decoders' seed corpora: DIR/png holds a small PNG of
// every colour type, bit depth and interlace, with and without transparency
// and metadata; DIR/jpeg small JPEGs baseline and progressive, colour, grey
// and CMYK, 4:4:4 and 4:2:0, with and without EXIF and an ICC profile.
//
//   make-picture-corpus DIR

#include <cstdio>
#include <filesystem>
#include <string>

#include "bmp_fixture.h"
#include "picture_fixture.h"

namespace {

namespace fs = std::filesystem;
using picture_fixture::JpegRecipe;
using picture_fixture::PngRecipe;

// Returns the number of files written: 15 pairs of colour type and depth in four variants each, 60
// in all.
int WritePngSeeds(const fs::path& dir) {
    struct Kind {
        int colorType;
        std::initializer_list<int> depths;
    };
    // The bit depths that the PNG standard allows for each colour type.
    const Kind kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    int count = 0;
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (int variant = 0; variant < 4; ++variant) {
                // A fresh recipe each time, so that nothing set for one variant carries over to
                // the next.
                PngRecipe recipe;
                recipe.width = 9;
                recipe.height = 5;
                recipe.colorType = kind.colorType;
                recipe.bitDepth = depth;
                // The variant's bits choose the features: 0 is plain, 1 interlaced, 2 transparent,
                // and 3 both, with metadata added.
                recipe.interlaced = (variant & 1) != 0;
                // Bit 4 of the colour type means an alpha channel, as in types 4 and 6, where PNG
                // forbids a separate transparency chunk.
                recipe.transparency = (variant & 2) != 0 && (kind.colorType & 4) == 0;
                if (variant == 3) {
                    // Bit 2 of the colour type means colour. Palette pictures (3) have it set, so
                    // they get a colour profile; types 0 and 4 get a grey one.
                    const bool grey = (kind.colorType & 2) == 0;
                    // The running count gives each seed's profile a different last argument; it
                    // stays below 60, so the cast loses nothing.
                    recipe.icc = picture_fixture::MakeIccProfile(grey, 160, uint8_t(count));
                    // 2835 pixels per metre is about 72 per inch.
                    recipe.xPerMetre = 2835;
                    recipe.yPerMetre = 2835;
                    recipe.exif = picture_fixture::MakeExif(3, false, 4);
                }
                std::string name = "type";
                name += std::to_string(kind.colorType) + "-" + std::to_string(depth) + "-" + std::to_string(variant) + ".png";
                fixture::WriteBytes(dir / name, picture_fixture::MakePng(recipe));
                ++count;
            }
    return count;
}

// Returns the number of files written, 3 * 4 + 1 = 13. Bit 1 of the variant works the other way
// round here: variants 0 and 1 keep full chroma, 2 and 3 do not.
int WriteJpegSeeds(const fs::path& dir) {
    int count = 0;
    for (int components : {1, 3, 4})
        for (int variant = 0; variant < 4; ++variant) {
            JpegRecipe recipe;
            recipe.width = 19;
            recipe.height = 11;
            recipe.components = components;
            recipe.progressive = (variant & 1) != 0;
            recipe.fullChroma = (variant & 2) == 0;
            recipe.quality = 75;
            if (variant == 3) {
                recipe.exif = picture_fixture::MakeExif(6, true, 8);
                // The profile is made either grey or colour, and neither suits four components, so
                // those seeds go without.
                if (components != 4) recipe.icc = picture_fixture::MakeIccProfile(components == 1, 160, 5);
                // In JFIF, unit 1 means dots per inch.
                recipe.densityUnit = 1;
                recipe.xDensity = recipe.yDensity = 96;
            }
            std::string name = "c";
            name += std::to_string(components) + "-" + std::to_string(variant) + ".jpg";
            fixture::WriteBytes(dir / name, picture_fixture::MakeJpeg(recipe));
            ++count;
        }
    // One more four-component file, stored as YCCK; whatever is not set here keeps the recipe's
    // defaults.
    JpegRecipe ycck;
    ycck.components = 4;
    ycck.ycck = true;
    fixture::WriteBytes(dir / "ycck.jpg", picture_fixture::MakeJpeg(ycck));
    return count + 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-picture-corpus DIR\n");
        return 2;
    }
    // Each decoder has its own fuzz target, so the two formats go into separate directories that
    // can be replayed on their own.
    const fs::path dir = argv[1];
    fs::create_directories(dir / "png");
    fs::create_directories(dir / "jpeg");
    const int png = WritePngSeeds(dir / "png");
    const int jpeg = WriteJpegSeeds(dir / "jpeg");
    std::printf("%d PNG and %d JPEG seeds in %s\n", png, jpeg, argv[1]);
    return 0;
}
